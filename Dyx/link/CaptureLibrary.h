#pragma once
// The capture library layer: the table of the PC's network adapters, promiscuous capture
// with a filter that passes HomePlug AV management frames (EtherType 0x88E1) only, sending
// and reading one raw frame, and the conversion of the network-information messages between
// the long layout the station builds and parses and the short one the older devices use.
//
// The table is filled by EnumerateAdapters before any adapter is opened; afterwards the read
// and send threads of each packet handler use their own entry, at the same time. The read
// thread waits on its entry until a frame may be waiting, and is woken from there to stop. Nothing here
// raises errors or shows messages: every function reports by its result.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

// One adapter of the table.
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

// Refreshes the table (closing every open capture). With print 0 it publishes the number of
// adapters found and returns it; otherwise it prints one line per adapter and returns 0,
// leaving the published count as it was. A failed refresh publishes 0 and returns 0.
// Loopback interfaces and interfaces without a non-zero 6-byte hardware address get no entry;
// at most 16 adapters are kept.
std::uint32_t EnumerateAdapters(std::uint32_t print);
std::uint32_t GetAdapterCount();
// The entry's MAC; all zero for an index not below the count.
CMAC_ADDR GetAdapterMac(std::uint32_t index);
// A copy of the entry (its capture state left out); an empty entry for a bad index.
ADAPTER_ENTRY GetAdapterEntry(std::uint32_t index);

// 1 opened (or already open), 0 failed; GetAdapterCaptureError then says why.
std::uint32_t OpenAdapterCapture(std::uint32_t index);
// 1 done, 0 when the index is not below the published count.
std::uint32_t CloseAdapterCapture(std::uint32_t index);
// The reason of the entry's last failed open; empty after a successful one.
std::string GetAdapterCaptureError(std::uint32_t index);
bool IsAdapterCaptureOpen(std::uint32_t index);

// Sends one frame on the entry: shorter than 60 bytes it goes out padded with zeros to 60,
// longer than 1514 it is not sent. 1 sent, 0 not sent. The caller's bytes are not changed:
// a network-information request that the devices need in the short layout is converted in
// the copy that goes out.
std::uint32_t SendFrame(const std::uint8_t* frame, std::uint16_t length, std::uint32_t index);
// Reads the next waiting frame of the entry into the buffer (the station's is 1,524 bytes)
// and returns its length; 0 when nothing was read. Frames that are cut short, longer than
// 1518 bytes, carry an 802.1Q tag or another EtherType than 0x88E1, or do not fit the buffer
// are dropped and the next waiting frame is read instead. A short-layout network-information
// confirm comes out in the long layout, 84 bytes. When the read failed (the capture reported
// an error, or the read raised one), `error`, if given, gets the reason; otherwise it is
// cleared.
std::uint32_t ReceiveFrame(std::span<std::uint8_t> buffer, std::uint32_t index, std::string* error = nullptr);
// Waits until a frame may be waiting on the entry, WakeAdapterReader is called for it, or
// `timeout` passes (platform::kNoTimeLimit: no limit). Unsupported at once when the entry has
// no capture or its capture cannot wait; the reader then polls with a bounded wait of its own.
// Closing the entry's capture, or a refresh, ends a wait on it with Woken.
platform::CaptureWait WaitForAdapterFrame(std::uint32_t index, std::chrono::steady_clock::duration timeout);
// Ends the current or the next WaitForAdapterFrame on the entry with Woken; nothing when the
// entry has no capture (a reader then waits on its own terms, not on the capture).
void WakeAdapterReader(std::uint32_t index);

// The device types of the DUT and the Golden Node; a type 3 or 5 makes the network-information
// requests go out in the short layout.
std::uint32_t SetDutDeviceType(std::uint32_t type);
std::uint32_t SetGnDeviceType(std::uint32_t type);
std::uint32_t GetDutDeviceType();
std::uint32_t GetGnDeviceType();

// The backend the layer uses; null restores libpcap. Takes effect at the next refresh.
void SetCaptureBackend(std::shared_ptr<platform::ICaptureBackend> backend);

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
