#pragma once
// The PIB image as the library knows it, and the table of bound images.
//
// A PIB is a block of little-endian fields at fixed offsets behind a 12-byte header:
//   0 major version, 1 minor version, 2 u16 layout marker (0x3520 while a PX3520-family image
//   is bound), 4 u16 image length (the checksum covers length / 4 words), 6 u16 cleared at
//   unbinding, 8 u32 checksum, then the device's fields.
// Three switches place the remaining fields: the marker layout (u16 at 2 is 0x3520), major
// version 5, and version 5.6 (for the chip signature only). A handle fixes its layout when the
// image is bound, so later writes of the marker field do not move the fields under it.
//
// Every access through a handle is checked against the length of the bound image: a field
// that does not lie wholly inside it does not exist for that image.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/values/ByteCodec.h"

class CPib;

namespace lorvane {

namespace pib {
inline constexpr std::uint32_t kStandardSize = 16440;
inline constexpr std::uint16_t kPx3520Marker = 0x3520;

inline constexpr std::size_t kMajorVersion = 0;
inline constexpr std::size_t kMinorVersion = 1;
inline constexpr std::size_t kLayoutMarker = 2;
inline constexpr std::size_t kImageLength = 4;
inline constexpr std::size_t kUnbindWord = 6;
inline constexpr std::size_t kChecksum = 8;
inline constexpr std::size_t kHeaderSize = 12;

inline constexpr std::size_t kMacAddress = 12;
inline constexpr std::size_t kDak = 18;
inline constexpr std::size_t kManufacturerHfid = 36;
inline constexpr std::size_t kNmk = 100;
inline constexpr std::size_t kDeviceHfid = 116;
inline constexpr std::size_t kNetworkHfid = 180;
inline constexpr std::size_t kCCoSelection = 244;
inline constexpr std::size_t kNid = 248;
// Cleared whenever the NID is rewritten.
inline constexpr std::size_t kNidWord = 7820;

inline constexpr std::size_t kMacSize = 6;
inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kHfidSize = 64;
inline constexpr std::size_t kNidSize = 7;

// Marker layout.
inline constexpr std::size_t kMarkerNvakCount = 266;
inline constexpr std::size_t kMarkerNvakKey = 268;
inline constexpr std::size_t kMarkerNvakBlock = 18;  // 266..283, cleared together
inline constexpr std::size_t kMarkerChipSignature = 288;
inline constexpr std::size_t kMarkerHostEthernet = 969;
inline constexpr std::size_t kMarkerHostSpiSlave = 970;
inline constexpr std::size_t kMarkerHostUart = 971;
inline constexpr std::size_t kMarkerCouplingFirst = 5631;
inline constexpr std::size_t kMarkerCouplingSecond = 5632;

// Other images.
inline constexpr std::size_t kNvakCount = 10409;
inline constexpr std::size_t kNvakKey = 10410;
inline constexpr std::size_t kNvakClearedByte = 10820;
inline constexpr std::size_t kChipSignatureFromEnd56 = 53;
inline constexpr std::size_t kChipSignatureFromEnd = 85;
inline constexpr std::size_t kCouplingFirst = 11464;
inline constexpr std::size_t kCouplingSecond = 11465;

// TR-069 block: base 11564 for major 5, 11464 for any other major version.
inline constexpr std::size_t kTr069BaseMajor5 = 11564;
inline constexpr std::size_t kTr069BaseOther = 11464;
inline constexpr std::size_t kAcsUrl = 1;
inline constexpr std::size_t kAcsUserName = 260;
inline constexpr std::size_t kAcsPassword = 517;
inline constexpr std::size_t kAcsFieldSize = 257;
inline constexpr std::size_t kAcsMaxText = 256;
// The block ends after the three u16 at base + 784, + 786 and + 788.
inline constexpr std::size_t kTr069BlockSize = 790;

// The largest length GetPibLength believes: a plain PIB's length is a u16; a container adds a
// manifest and two headers. Anything longer comes from a damaged or foreign header.
inline constexpr std::uint32_t kMaxPibLength = 0x100000;
}  // namespace pib

// Results of the operations on a bound image.
enum class PibResult : std::int32_t {
    Done = 0,
    ContentOutOfRange = 2,  // the validator refused the image
    NotValid = 4,           // the image is not valid, or the field does not exist in it
    NoImage = 5,
    BadArgument = 8,
    TextTooLong = 12,
};

// The three layout switches, read once when an image is bound.
struct PibLayout {
    bool marker = false;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;

    // From bytes 0 to 3 of an image that has them.
    static PibLayout Of(std::span<const std::uint8_t> image);

    bool Major5() const { return major == 5; }
    bool Version56() const { return major == 5 && minor == 6; }

    std::size_t Tr069Base() const { return Major5() ? pib::kTr069BaseMajor5 : pib::kTr069BaseOther; }
    std::size_t NvakCount() const { return marker ? pib::kMarkerNvakCount : pib::kNvakCount; }
    std::size_t NvakKey() const { return marker ? pib::kMarkerNvakKey : pib::kNvakKey; }
    std::size_t CouplingFirst() const { return marker ? pib::kMarkerCouplingFirst : pib::kCouplingFirst; }
    std::size_t CouplingSecond() const { return marker ? pib::kMarkerCouplingSecond : pib::kCouplingSecond; }
    // True when a coupling byte lies inside the TR-069 block of the same image: on images
    // without the marker whose major version is not 5 both blocks start at 11464, and a
    // coupling write would overwrite the TR-069 enable byte and the ACS URL.
    bool CouplingOverlapsTr069() const;
};

// What a handle knows of its image: the bound CPib's own buffer (not owned), its length, the
// validator's verdict and the layout fixed at binding.
struct CPibAccessor {
    std::uint8_t* image = nullptr;
    std::uint32_t length = 0;
    bool valid = false;
    PibLayout layout;

    ByteView View() const { return ByteView(image, image ? length : 0); }
    ByteWriter Writer() const { return ByteWriter(image, image ? length : 0); }
    // True when `count` bytes at `offset` lie inside the image.
    bool Has(std::uint64_t offset, std::uint64_t count) const
    {
        return image != nullptr && bytes::Fits(length, offset, count);
    }
};

// The opaque handle that BindPib returns; it owns its accessor.
struct CPibHandle {
    CPibAccessor accessor;
};

struct BOUND_PIB_ENTRY {
    std::unique_ptr<CPibHandle> handle;
    std::uint32_t state = 0;  // 1 = bound
    const CPib* pib = nullptr;
    std::uint8_t* image = nullptr;
};

// The translator's bound images, in binding order; lookups are linear, the first match wins.
// The table owns the handles (so none outlives the translator) but not the CPib objects.
class CBoundPibTable {
public:
    CBoundPibTable() = default;
    CBoundPibTable(const CBoundPibTable&) = delete;
    CBoundPibTable& operator=(const CBoundPibTable&) = delete;

    // Appends the entry {handle, 1, pib, image} and returns the handle.
    CPibHandle* Add(std::unique_ptr<CPibHandle> handle, const CPib* pib);
    // The first entry with this handle and state 1; null for a null or unknown handle.
    BOUND_PIB_ENTRY* FindBound(const void* handle);
    // The first entry with this handle, whatever its state.
    BOUND_PIB_ENTRY* Find(const void* handle);
    const BOUND_PIB_ENTRY* Find(const void* handle) const;
    // Erases the first entry with this handle (later entries move up); false when none.
    bool Erase(const void* handle);

    std::size_t Count() const { return m_Entries.size(); }

private:
    std::vector<BOUND_PIB_ENTRY> m_Entries;
};

// Binding of a CPib's image: the chip word (from the CPib's version, else from a temporary
// CPib built from the image) decides whether the marker 0x3520 is written at offset 2; the
// validator then runs. An accepted image also gets, for the marker layout, the marker again
// and its length (16440 when 0) at offset 4, and the handle is returned with its layout
// fixed. A refused image gets its bytes 2 to 5 back and no handle is made.
// Throws std::bad_alloc when the handle or the temporary CPib cannot be allocated.
std::unique_ptr<CPibHandle> BindPibImage(CPib& pib);

// Clears the u16 at offset 6 of the handle's image.
void ClearUnbindWord(const CPibAccessor& accessor);

// The checksum repair: marker and checksum fields := 0, then the checksum of the image's
// (u16 at offset 4) / 4 words at offset 8. Refused (NotValid) when that length does not fit
// the image, and nothing is written then.
PibResult RepairChecksum(CPibAccessor& accessor);

// The length of a raw image of which `available` bytes are at hand: a plain PIB's u16 at
// offset 4, or for an NVM container the manifest and PIB images with their 96-byte headers.
// 0 when the image is null or shorter than 36 bytes (the container marker lies at offset
// 32), when a header needed lies beyond `available`, when a container holds no PIB image,
// and for a length above pib::kMaxPibLength.
std::uint32_t RawPibLength(const std::uint8_t* image, std::uint64_t available);

}  // namespace lorvane
