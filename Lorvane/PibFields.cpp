// The field operations of CPibTranslator: single fields of a bound PIB image, read and
// written in place at the positions of the layout fixed when the image was bound. A field
// that does not lie wholly inside the image does not exist for it. Every refusal leaves the
// image unchanged; nothing here reports the keys or texts it moves.

#include <algorithm>
#include <array>
#include <cstring>

#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"

using lorvane::CPibAccessor;
using lorvane::PibResult;
namespace pib = lorvane::pib;

namespace {

// The exported form of an internal result.
std::int32_t Exported(PibResult result) { return result == PibResult::Done ? 0 : -1; }

// The common preconditions of every operation: an image, and one the validator accepted.
PibResult Usable(const CPibAccessor& a)
{
    // The layout and the bytes mean something only once both tests have passed, so the operations
    // that use them directly call this first.
    if (!a.image)
        return PibResult::NoImage;
    if (!a.valid)
        return PibResult::NotValid;
    return PibResult::Done;
}

// Reads `out.size()` bytes at `offset`.
template <typename Value>
PibResult ReadBytes(const CPibAccessor& a, std::size_t offset, Value& out)
{
    if (const PibResult r = Usable(a); r != PibResult::Done)
        return r;
    // The length comes from the caller's container, so its size decides how many bytes must exist.
    // On a refusal `out` is not touched.
    if (!a.Has(offset, out.size()))
        return PibResult::NotValid;
    a.View().CopyTo(offset, out.data(), out.size());
    return PibResult::Done;
}

// Most setters write through here. The whole range is checked before the first byte is stored, so
// a field that runs past the end is refused as a whole and not written in part.
PibResult WriteBytes(const CPibAccessor& a, std::size_t offset, const void* data, std::size_t count)
{
    if (const PibResult r = Usable(a); r != PibResult::Done)
        return r;
    if (!a.Has(offset, count))
        return PibResult::NotValid;
    a.Writer().Bytes(offset, data, count);
    return PibResult::Done;
}

PibResult ReadByte(const CPibAccessor& a, std::size_t offset, std::uint8_t& out)
{
    if (const PibResult r = Usable(a); r != PibResult::Done)
        return r;
    if (!a.Has(offset, 1))
        return PibResult::NotValid;
    out = a.View().U8(offset);
    return PibResult::Done;
}

// Shares the checks of WriteBytes, with the parameter itself as the one-byte source.
PibResult WriteByte(const CPibAccessor& a, std::size_t offset, std::uint8_t value)
{
    return WriteBytes(a, offset, &value, 1);
}

// Refuses addresses that must not become a device's own: group addresses, marked by the lowest bit
// of the first byte, and three fixed ones. With the prefix below, a last byte of 1, 2 or 3 is
// refused, while 0 or 4 passes.
bool IsRefusedMac(const CCMACAddress& mac)
{
    static constexpr std::array<std::uint8_t, 5> kLocalPrefix = {0x02, 0xE3, 0xD7, 0x00, 0x00};
    const auto& b = mac.Bytes();
    if ((b[0] & 0x01) != 0)
        return true;  // a group address
    return std::equal(kLocalPrefix.begin(), kLocalPrefix.end(), b.begin()) && b[5] >= 1 && b[5] <= 3;
}

// The HomePlug AV network identifier of an NMK: SHA-256 of the key, then four more times of
// the digest; bytes 0 to 5 of the digest, and byte 6 holding the security level in bits 4-5
// over the digest's byte 6 shifted right by four.
std::array<std::uint8_t, pib::kNidSize> NidFromNmk(const CCEncryptionKey& nmk, std::uint8_t securityLevel)
{
    CSha256 sha;
    sha.Update(nmk.data(), static_cast<std::uint32_t>(nmk.size()));
    sha.Final();
    // Together with the hash above this makes five rounds. The digest is copied so that the input
    // of Update is not part of the object being updated.
    for (int i = 0; i < 4; ++i) {
        const CSha256::Digest digest = sha.GetDigest();
        sha.Update(digest.data(), static_cast<std::uint32_t>(digest.size()));
        sha.Final();
    }
    const CSha256::Digest& d = sha.GetDigest();
    std::array<std::uint8_t, pib::kNidSize> nid{};
    std::copy_n(d.begin(), 6, nid.begin());
    // With level 1 and a digest byte of 0xAB the result is 0x1A: the level moves to bits 4-5 and
    // the digest's upper half fills the low four bits. SetNMK passes level 0, which leaves the
    // upper half zero.
    nid[6] = static_cast<std::uint8_t>((securityLevel << 4) | (d[6] >> 4));
    return nid;
}

// Accepts the null that a handle without an accessor yields, so the public getters can pass the
// lookup straight in. The key is read into a local array first and `out` is set only on success; a
// caller's key survives a refusal.
PibResult GetKey(const CPibAccessor* a, std::size_t offset, CCEncryptionKey& out)
{
    if (!a)
        return PibResult::NotValid;
    std::array<std::uint8_t, CCEncryptionKey::kSize> value{};
    const PibResult r = ReadBytes(*a, offset, value);
    if (r == PibResult::Done)
        out.Set(value);
    return r;
}

PibResult GetHfid(const CPibAccessor* a, std::size_t offset, CCHFID& out)
{
    if (!a)
        return PibResult::NotValid;
    // Read into a local value so that `out` keeps its old content when the field cannot be read.
    CCHFID value;
    const PibResult r = ReadBytes(*a, offset, value);
    if (r == PibResult::Done)
        out = value;
    return r;
}

// An empty text is refused; a longer one keeps its first 64 bytes.
PibResult SetHfid(const CPibAccessor* a, std::size_t offset, const char* text)
{
    if (!a)
        return PibResult::NotValid;
    if (!text || *text == '\0')
        return PibResult::BadArgument;
    // Starting from zeros clears what an older, longer name left behind. "abc" is stored as three
    // letters and 61 zeros; a text of 64 bytes or more fills the field and leaves no room for a
    // NUL.
    std::array<std::uint8_t, pib::kHfidSize> field{};
    std::memcpy(field.data(), text, ::strnlen(text, field.size()));
    return WriteBytes(*a, offset, field.data(), field.size());
}

// The three ACS texts: 257 bytes each, NUL-terminated, at most 256 characters.
PibResult GetAcsText(const CPibAccessor* a, std::size_t field, const char** out)
{
    if (!a || !out)
        return PibResult::NotValid;
    // Needed before the layout is used and before a pointer into the image is formed below.
    if (const PibResult r = Usable(*a); r != PibResult::Done)
        return r;
    const std::size_t offset = a->layout.Tr069Base() + field;
    if (!a->Has(offset, pib::kAcsFieldSize))
        return PibResult::NotValid;
    const auto* text = reinterpret_cast<const char*>(a->image + offset);
    // The caller gets a plain C string, so a NUL must lie within the field; without this test,
    // reading the text could run on into the bytes after it. What is handed out points into the
    // image and is no copy: it lasts only as long as the image does, and a later write to the
    // field changes it.
    if (std::memchr(text, 0, pib::kAcsFieldSize) == nullptr)
        return PibResult::TextTooLong;
    *out = text;
    return PibResult::Done;
}

PibResult SetAcsText(const CPibAccessor* a, std::size_t field, const char* text)
{
    if (!a)
        return PibResult::NotValid;
    // Null is refused, but an empty text is accepted and clears the field, unlike in SetHfid.
    if (!text)
        return PibResult::BadArgument;
    // Looking one byte past the limit is enough to tell a text that fits from one that does not:
    // 256 characters pass, 257 or more are refused and not shortened. The count stops there,
    // however long the text is.
    const std::size_t length = ::strnlen(text, pib::kAcsMaxText + 1);
    if (length > pib::kAcsMaxText)
        return PibResult::BadArgument;
    // The whole field is written, so no byte of an older, longer text stays behind it.
    std::array<std::uint8_t, pib::kAcsFieldSize> value{};
    std::memcpy(value.data(), text, length);
    return WriteBytes(*a, a->layout.Tr069Base() + field, value.data(), value.size());
}

PibResult SetHostInterface(const CPibAccessor* a, std::size_t offset, bool enable)
{
    if (!a)
        return PibResult::NotValid;
    if (const PibResult r = Usable(*a); r != PibResult::Done)
        return r;
    // The interface bytes exist only in the layout with the marker. In another image the same
    // offset would belong to something else, so the write is refused.
    if (!a->layout.marker)
        return PibResult::NotValid;
    return WriteByte(*a, offset, enable ? 1 : 0);
}

}  // namespace

std::int32_t CPibTranslator::GetMacAddress(void* handle, CCMACAddress& out)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    CCMACAddress value;
    // The caller's address is replaced only after a complete read.
    const PibResult r = ReadBytes(*a, pib::kMacAddress, value);
    if (r == PibResult::Done)
        out = value;
    return Exported(r);
}

std::int32_t CPibTranslator::SetMacAddress(void* handle, const CCMACAddress& mac)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    // Checked before anything is written, so a refused address leaves the old one in place.
    if (IsRefusedMac(mac))
        return Exported(PibResult::BadArgument);
    return Exported(WriteBytes(*a, pib::kMacAddress, mac.data(), mac.size()));
}

std::int32_t CPibTranslator::GetDAK(void* handle, CCEncryptionKey& out)
{
    return Exported(GetKey(Accessor(handle), pib::kDak, out));
}

std::int32_t CPibTranslator::SetDAK(void* handle, const CCEncryptionKey& key)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    return Exported(WriteBytes(*a, pib::kDak, key.data(), key.size()));
}

std::int32_t CPibTranslator::GetNMK(void* handle, CCEncryptionKey& out)
{
    return Exported(GetKey(Accessor(handle), pib::kNmk, out));
}

// Stores the key and keeps the network identifier in step with it, since the identifier is
// computed from the key. The key, the identifier and the word at kNidWord change together or not
// at all.
std::int32_t CPibTranslator::SetNMK(void* handle, const CCEncryptionKey& key)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    if (const PibResult r = Usable(*a); r != PibResult::Done)
        return Exported(r);
    // Every byte this may write must exist before any is written.
    if (!a->Has(pib::kNmk, pib::kKeySize) || !a->Has(pib::kNid, pib::kNidSize) || !a->Has(pib::kNidWord, 4))
        return Exported(PibResult::NotValid);

    ByteWriter writer = a->Writer();
    // Must be worked out before the key is written; afterwards the two would be equal whatever was
    // there before.
    const bool changed = std::memcmp(a->image + pib::kNmk, key.data(), key.size()) != 0;
    writer.Bytes(pib::kNmk, key.data(), key.size());
    const auto nid = NidFromNmk(key, 0);
    // Setting the same key again while its identifier already matches leaves the image as it was,
    // including the word at kNidWord. With the same key but a different identifier, for instance
    // one made with another security level, the steps below still run.
    if (!changed && std::memcmp(a->image + pib::kNid, nid.data(), nid.size()) == 0)
        return 0;
    writer.Bytes(pib::kNid, nid.data(), nid.size());
    // Reset along with the identifier, so it does not outlast the one it was stored with.
    writer.LE32(pib::kNidWord, 0);
    return 0;
}

std::int32_t CPibTranslator::GetNVAK(void* handle, unsigned char& count, CCEncryptionKey& key)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    if (const PibResult r = Usable(*a); r != PibResult::Done)
        return Exported(r);
    // Both fields must exist before either output is set, so the caller does not get a new count
    // with an old key.
    if (!a->Has(a->layout.NvakCount(), 1) || !a->Has(a->layout.NvakKey(), pib::kKeySize))
        return Exported(PibResult::NotValid);
    count = a->View().U8(a->layout.NvakCount());
    key.Set(a->View().Bytes(a->layout.NvakKey(), pib::kKeySize).first<pib::kKeySize>());
    return 0;
}

// Writes the count and the key as a pair, at places that depend on the layout. Counts 1 to 3 store
// both; count 0 clears the entry and ignores `key`.
std::int32_t CPibTranslator::SetNVAK(void* handle, unsigned char count, const CCEncryptionKey& key)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    if (const PibResult r = Usable(*a); r != PibResult::Done)
        return Exported(r);
    if (count > 3)
        return Exported(PibResult::BadArgument);
    const bool marker = a->layout.marker;
    const std::size_t countAt = a->layout.NvakCount();
    const std::size_t keyAt = a->layout.NvakKey();
    if (!a->Has(countAt, 1) || !a->Has(keyAt, pib::kKeySize))
        return Exported(PibResult::NotValid);
    ByteWriter writer = a->Writer();
    if (count == 0) {
        if (marker) {
            // The block cleared here is a range of its own, so the check of count and key above
            // does not cover it.
            if (!a->Has(pib::kMarkerNvakCount, pib::kMarkerNvakBlock))
                return Exported(PibResult::NotValid);
            writer.Fill(pib::kMarkerNvakCount, pib::kMarkerNvakBlock, 0);
        } else {
            // Tested before the first of the three writes; testing it later could leave the entry
            // half cleared.
            if (!a->Has(pib::kNvakClearedByte, 1))
                return Exported(PibResult::NotValid);
            writer.U8(countAt, 0);
            writer.Fill(keyAt, pib::kKeySize, 0);
            // This layout has one more byte to clear, outside the count and the key.
            writer.U8(pib::kNvakClearedByte, 0);
        }
        return 0;
    }
    writer.U8(countAt, count);
    writer.Bytes(keyAt, key.data(), key.size());
    return 0;
}

std::int32_t CPibTranslator::GetCCoSelection(void* handle, EECCoModeSelect::tSelect& out)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    std::uint8_t value = 0;
    const PibResult r = ReadByte(*a, pib::kCCoSelection, value);
    // The byte is passed on as stored. An image can hold a value beyond the 0 to 3 that
    // SetCCoSelection accepts, so a caller should be ready for one.
    if (r == PibResult::Done)
        out = static_cast<EECCoModeSelect::tSelect>(value);
    return Exported(r);
}

std::int32_t CPibTranslator::SetCCoSelection(void* handle, const EECCoModeSelect::tSelect& mode)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    if (static_cast<std::uint8_t>(mode) > 3)
        return Exported(PibResult::BadArgument);
    return Exported(WriteByte(*a, pib::kCCoSelection, static_cast<std::uint8_t>(mode)));
}

// The three name getters differ only in the offset they give to GetHfid, and the three setters
// below in the one they give to SetHfid.
std::int32_t CPibTranslator::GetManufacturerString(void* handle, CCHFID& out)
{
    return Exported(GetHfid(Accessor(handle), pib::kManufacturerHfid, out));
}

std::int32_t CPibTranslator::GetDeviceName(void* handle, CCHFID& out)
{
    return Exported(GetHfid(Accessor(handle), pib::kDeviceHfid, out));
}

std::int32_t CPibTranslator::GetNetworkName(void* handle, CCHFID& out)
{
    return Exported(GetHfid(Accessor(handle), pib::kNetworkHfid, out));
}

std::int32_t CPibTranslator::SetManufacturerString(void* handle, const char* text)
{
    return Exported(SetHfid(Accessor(handle), pib::kManufacturerHfid, text));
}

std::int32_t CPibTranslator::SetDeviceName(void* handle, const char* text)
{
    return Exported(SetHfid(Accessor(handle), pib::kDeviceHfid, text));
}

std::int32_t CPibTranslator::SetNetworkName(void* handle, const char* text)
{
    return Exported(SetHfid(Accessor(handle), pib::kNetworkHfid, text));
}

std::int32_t CPibTranslator::GetChipSignatureId(void* handle, std::uint32_t& out)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    if (const PibResult r = Usable(*a); r != PibResult::Done)
        return Exported(r);
    // With the marker the signature has a fixed place. Otherwise it is found by counting back from
    // the end, as given by the length stored in the image, and the distance depends on the
    // version: a length of 1000 and a distance of 100 would give offset 900.
    std::size_t offset = pib::kMarkerChipSignature;
    if (!a->layout.marker) {
        if (!a->Has(pib::kImageLength, 2))
            return -1;
        const std::size_t length = a->View().LE16(pib::kImageLength);
        const std::size_t fromEnd = a->layout.Version56() ? pib::kChipSignatureFromEnd56 : pib::kChipSignatureFromEnd;
        // The subtraction below is unsigned, and a length shorter than the distance would wrap to
        // a huge offset.
        if (length < fromEnd)
            return -1;
        offset = length - fromEnd;
    }
    // The stored length is image data and may not match the real size, so the computed place is
    // checked as well.
    if (!a->Has(offset, 4))
        return -1;
    out = a->View().LE32(offset);
    return 0;
}

std::int32_t CPibTranslator::GetTR069Enabled(void* handle, bool& out)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    std::uint8_t value = 0;
    // The enable flag is the first byte of the TR-069 data, where the ACS texts have their offsets
    // too. Any value but 0 counts as enabled, while SetTR069Enabled writes 1 or 0.
    const PibResult r = ReadByte(*a, a->layout.Tr069Base(), value);
    if (r == PibResult::Done)
        out = value != 0;
    return Exported(r);
}

std::int32_t CPibTranslator::SetTR069Enabled(void* handle, bool enable)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    return Exported(WriteByte(*a, a->layout.Tr069Base(), enable ? 1 : 0));
}

// The pointer that this and the next two getters return leads into the bound image; copy the text
// if it is needed for longer.
std::int32_t CPibTranslator::GetACSUrl(void* handle, const char** out)
{
    return Exported(GetAcsText(Accessor(handle), pib::kAcsUrl, out));
}

std::int32_t CPibTranslator::GetACSUserName(void* handle, const char** out)
{
    return Exported(GetAcsText(Accessor(handle), pib::kAcsUserName, out));
}

std::int32_t CPibTranslator::GetACSPassword(void* handle, const char** out)
{
    return Exported(GetAcsText(Accessor(handle), pib::kAcsPassword, out));
}

std::int32_t CPibTranslator::SetACSUrl(void* handle, const char* text)
{
    return Exported(SetAcsText(Accessor(handle), pib::kAcsUrl, text));
}

std::int32_t CPibTranslator::SetACSUserName(void* handle, const char* text)
{
    return Exported(SetAcsText(Accessor(handle), pib::kAcsUserName, text));
}

std::int32_t CPibTranslator::SetACSPassword(void* handle, const char* text)
{
    return Exported(SetAcsText(Accessor(handle), pib::kAcsPassword, text));
}

std::int32_t CPibTranslator::GetHwCouplingState(void* handle, bool& out)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    std::uint8_t value = 0;
    // Reports the second coupling byte alone. SetHwCouplingState stores it with opposite meanings
    // in the two layouts, so the same setting reads back differently with and without the marker.
    const PibResult r = ReadByte(*a, a->layout.CouplingSecond(), value);
    if (r == PibResult::Done)
        out = value != 0;
    return Exported(r);
}

std::int32_t CPibTranslator::SetHwCouplingState(void* handle, bool first, bool second)
{
    const CPibAccessor* a = Accessor(handle);
    if (!a)
        return -1;
    if (const PibResult r = Usable(*a); r != PibResult::Done)
        return Exported(r);
    // Where the coupling bytes are the TR-069 enable byte and the first byte of the ACS URL,
    // a coupling write would corrupt the TR-069 data: such images have no coupling field.
    if (a->layout.CouplingOverlapsTr069())
        return Exported(PibResult::NotValid);
    const std::size_t at1 = a->layout.CouplingFirst();
    const std::size_t at2 = a->layout.CouplingSecond();
    // Both bytes are checked before either is written, since they form one setting.
    if (!a->Has(at1, 1) || !a->Has(at2, 1))
        return Exported(PibResult::NotValid);
    // `x` is 0 only for first without second, and `y` is its opposite. First alone gives x 0 and y
    // 1; second alone, both or neither give x 1 and y 0.
    const std::uint8_t x = (!first || second) ? 1 : 0;
    const std::uint8_t y = x ? 0 : 1;
    ByteWriter writer = a->Writer();
    // The first byte follows `second`; `first` has an effect only through the second byte. First
    // alone therefore stores 0 and 0 with the marker, 0 and 1 without it.
    writer.U8(at1, second ? 1 : 0);
    writer.U8(at2, a->layout.marker ? x : y);
    return 0;
}

// This and the two setters below differ only in the byte they write; SetHostInterface makes the
// checks, and an image without the marker gets -1.
std::int32_t CPibTranslator::HostInterface_Ethernet_SetInterfaceToEnabled(void* handle, bool enable)
{
    return Exported(SetHostInterface(Accessor(handle), pib::kMarkerHostEthernet, enable));
}

std::int32_t CPibTranslator::HostInterface_SpiSlave_SetInterfaceEnabled(void* handle, bool enable)
{
    return Exported(SetHostInterface(Accessor(handle), pib::kMarkerHostSpiSlave, enable));
}

std::int32_t CPibTranslator::HostInterface_Uart_SetInterfaceEnabled(void* handle, bool enable)
{
    return Exported(SetHostInterface(Accessor(handle), pib::kMarkerHostUart, enable));
}
