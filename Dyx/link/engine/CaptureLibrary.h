#pragma once
// The capture library layer: the table of the PC's network adapters, promiscuous capture
// with a filter that passes HomePlug AV management frames (EtherType 0x88E1) only, sending
// and reading one raw frame, and the conversion of the network-information messages between
// the long layout the station builds and parses and the short one the older devices use.
//
// The table is an object of its station (CCaptureLibrary); each adapter owns the capture it
// opened from it, and its handler's read and send threads use that capture at the same time.
// Nothing here raises errors or shows messages: every function reports by its result.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/values/MacAddr.h"
#include "platform/capture/Capture.h"

inline constexpr std::uint32_t kMaxAdapters = 16;
inline constexpr std::size_t kMaxDescriptionText = 511;
// The largest frame the station takes in: 1514 bytes, or 1518 with an 802.1Q tag.
inline constexpr std::uint32_t kMaxReceivedFrame = 1518;
// The smallest and largest frame the station sends.
inline constexpr std::uint16_t kMinSentFrame = 60;
inline constexpr std::uint16_t kMaxSentFrame = 1514;
// Length of a network-information confirm rebuilt into the long layout.
inline constexpr std::uint32_t kLongNwInfoCnfLength = 84;

// One adapter of the table; its capture is its adapter's (CAdapter).
struct ADAPTER_ENTRY {
    // The library's list entry: interface name and description.
    platform::CaptureDeviceInfo m_Device;
    // The adapter's hardware address.
    std::array<std::uint8_t, 6> m_MacAddress{};
    // The adapter's name for people: the quoted name of its description, or the interface
    // name where the description is empty (always on Linux). At most 511 characters.
    std::string m_Description;
    // 1 for the first adapter with a given description text, one more than the nearest
    // earlier adapter with the same text otherwise; 0 for an empty text.
    std::uint8_t m_Instance = 0;
};

// The table of the PC's network adapters, read through the capture backend it was made with.
// Each station makes its own from the backend it was handed; nothing here is shared between
// two of them. The table is filled by EnumerateAdapters before any adapter is opened; an
// adapter then opens its entry and owns the capture it gets (CAdapter). Any thread.
class CCaptureLibrary {
public:
    // Null: libpcap.
    explicit CCaptureLibrary(std::shared_ptr<platform::ICaptureBackend> backend = nullptr);
    CCaptureLibrary(const CCaptureLibrary&) = delete;
    CCaptureLibrary& operator=(const CCaptureLibrary&) = delete;

    // Refreshes the table. With print 0 it publishes the number of adapters found and returns
    // it; otherwise it prints one line per adapter and returns 0, leaving the published count
    // as it was. A failed refresh publishes 0 and returns 0. Loopback interfaces and
    // interfaces without a non-zero 6-byte hardware address get no entry; at most 16 adapters
    // are kept. Captures already open stay their adapters'.
    std::uint32_t EnumerateAdapters(std::uint32_t print);
    std::uint32_t GetAdapterCount() const;
    // The entry's MAC; all zero for an index not below the count.
    CMAC_ADDR GetAdapterMac(std::uint32_t index) const;
    // A copy of the entry; an empty entry for a bad index.
    ADAPTER_ENTRY GetAdapterEntry(std::uint32_t index) const;
    // Opens the entry for promiscuous capture with the management-message filter: the capture
    // (the caller's from now on), or null with the reason in `error` (also for an index not
    // below the published count).
    std::unique_ptr<platform::ICaptureHandle> OpenAdapterCapture(std::uint32_t index, std::string& error) const;

private:
    const std::shared_ptr<platform::ICaptureBackend> m_Backend;
    mutable std::mutex m_Mutex;
    std::vector<ADAPTER_ENTRY> m_Entries;
    std::uint32_t m_PublishedCount = 0;
};

// Sends one frame on the capture: shorter than 60 bytes it goes out padded with zeros to 60,
// longer than 1514 it is not sent. 1 sent, 0 not sent. The caller's bytes are not changed:
// with `shortNetworkInfo` (the peers speak the short layout) a network-information request is
// converted in the copy that goes out.
std::uint32_t SendFrame(platform::ICaptureHandle& capture, const std::uint8_t* frame, std::uint16_t length,
                        bool shortNetworkInfo);
// Reads the next waiting frame of the capture into the buffer (the station's is 1,524 bytes)
// and returns its length; 0 when nothing was read. Frames that are cut short, longer than
// 1518 bytes, carry an 802.1Q tag or another EtherType than 0x88E1, or do not fit the buffer
// are dropped and the next waiting frame is read instead. A short-layout network-information
// confirm comes out in the long layout, 84 bytes. When the read failed (the capture reported
// an error, or the read raised one), `error`, if given, gets the reason; otherwise it is
// cleared.
std::uint32_t ReceiveFrame(platform::ICaptureHandle& capture, std::span<std::uint8_t> buffer,
                           std::string* error = nullptr);

// The filter program the layer installs: EtherType 0x88E1 passes, everything else is dropped.
const std::array<platform::FilterInstruction, 4>& GetMmeFilterProgram();

// The description text of a device description: what stands after the first "'" up to the
// first "(" after it, or up to the next "'" when no "(" follows (the rest when neither
// does); a description without "'" is taken whole. Cut to 511 characters.
std::string DescriptionText(const std::string& description);
// The adapter's name for people as the table keeps it (ADAPTER_ENTRY::m_Description): the
// description text of the library's description, or the interface name where that is empty.
std::string AdapterDescription(const platform::CaptureDeviceInfo& device);

// The network-information request (MMTYPE 0xA038, long layout) rewritten into the short one:
// MMV 0, the OUI moved forward over the fragmentation field, bytes 20 to 25 zero. False, and
// the frame unchanged, when it is no such request or shorter than 60 bytes.
bool ConvertNwInfoReqToShort(std::span<std::uint8_t> frame);
// The network-information confirm (MMTYPE 0xA039) in the short layout (MMV 0) rebuilt into
// `out` in the long layout; returns 84, or 0 when `in` is no such confirm, is shorter than
// 60 bytes or `out` holds fewer than 84 bytes. `in` and `out` may be the same bytes.
std::uint32_t ConvertNwInfoCnfToLong(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
