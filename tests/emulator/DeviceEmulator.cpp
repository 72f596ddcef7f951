/*
 * Plays a set of network devices that answer management messages in Ethernet frames.
 * DeviceEmulator::OnFrame checks a frame, brings each device's power state up to the clock and
 * passes the message to the devices it addresses; EmulatedDevice::Handle applies the configured
 * faults, lets the handler for the request type build the confirm, and then carries out a restart
 * or image start the handler asked for through m_After. Confirms without delay are returned at
 * once, delayed ones wait in m_Pending until TakeDue. Flash outlives a restart, while memory, open
 * transfers and sessions do not, and Reboot derives the MAC, version and firmware state from flash
 * again. Time comes from the injected clock, so power returns and silences take effect when a
 * later call looks at the clock.
 */
#include "emulator/DeviceEmulator.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string_view>

#include "common/images/Checksum.h"

namespace emulator {

namespace {

// Message writes these bytes into what the devices send, and OnFrame demands them of what they
// receive: a message with other bytes here is dropped without an answer or a record.
constexpr std::uint8_t kOui[3] = {0x02, 0xE3, 0xD7};

constexpr std::size_t kMaxRecordedRequests = 4096;
// When this many sessions are open, a start with a new session id pushes out the first one in the
// container's order; a start with a known id replaces that session and needs no room.
constexpr std::size_t kMaxSessions = 16;
// Keeps the long network information confirm within an Ethernet payload of 1500 bytes: 46 + 24 *
// 60 = 1486, while 61 records would take 1510.
constexpr std::size_t kMaxStationsInFrame = 60;
// CapabilityRecord writes nothing beyond byte 74; the rest of the record goes out as zeros.
constexpr std::size_t kCapabilityRecordLength = 114;
// Has two uses in an NVM header: at offset 32 of the first header it tells a container from a
// plain PIB, and at offset 28 it marks, like 0, the last image of the chain.
constexpr std::uint32_t kNoHeader = 0xFFFFFFFF;

// Message offsets (from the MMV byte).
constexpr std::size_t kBody = 6;         // MMV 0: body behind MMV, MMTYPE and OUI
// The two FMI bytes move the OUI from 3 to 5 and with it the body from 6 to 8.
constexpr std::size_t kBodyWithFmi = 8;  // MMV 1: FMI before the OUI

// Module-operation message.
constexpr std::size_t kOpCount = 10;
// ModuleOperation reads the block through a view that starts here, so its field offsets count from
// this byte and not from the MMV byte.
constexpr std::size_t kOpBlock = 11;
// Counts from the MMV byte, unlike the block's own fields: the block at 11 plus the 23 bytes of a
// write's block header.
constexpr std::size_t kOpWriteData = 34;
constexpr std::size_t kCnfBlockCount = 14;
constexpr std::size_t kCnfBlock = 15;
// Just holds the longest echo, a commit of ten modules: 17 + 4 * 10 = 57. Raising
// kMaxSessionModules without this would cut the last results off the confirm.
constexpr std::size_t kCnfBlockRoom = 57;
constexpr std::uint16_t kOpRead = 0x0000;
constexpr std::uint16_t kOpStart = 0x0010;
constexpr std::uint16_t kOpWrite = 0x0011;
constexpr std::uint16_t kOpCommit = 0x0012;
// A commit with this code writes flash but leaves the device running; with another code it
// restarts.
constexpr std::uint32_t kCommitWithoutReset = 3;
constexpr std::size_t kMaxSessionModules = 10;
// Shared by session writes and applet parts. The larger of the two messages is 54 + 1400 = 1454
// bytes, which still fits an Ethernet payload.
constexpr std::uint32_t kMaxModuleWrite = 1400;
constexpr std::uint32_t kMaxRead = 1024;
// The largest image a device takes into a session or an applet transfer: the lengths come
// from the request, and a device has no room for more.
constexpr std::uint32_t kMaxImageLength = 16 * 1024 * 1024;

// Applet message.
constexpr std::size_t kAppletData = 54;
// Looked at only on the part that completes the image; on earlier parts the mode has no effect.
constexpr std::uint32_t kAppletRunMode = 3;
constexpr std::uint8_t kAppletPib = 0;
constexpr std::uint8_t kAppletPibByOffset = 5;

// Memory messages: at most 1024 bytes per write or read; a device holds at most this much
// in its memory.
constexpr std::uint32_t kMaxMemoryTransfer = 1024;
// WriteRam holds the sum of the regions to this, so overwriting bytes already held costs nothing.
constexpr std::uint64_t kMaxRam = 32 * 1024 * 1024;
// Bounds the list that PibInRam searches from its newest end; when it is full the oldest address
// is forgotten.
constexpr std::size_t kMaxWriteAddresses = 4096;
constexpr std::size_t kMaxLinkStatistics = 343;

// Directly behind the MAC (12 + 6), so a PIB needs 18 bytes for its MAC and 16 more for the key.
constexpr std::size_t kPibDakOffset = 18;

// The id fills the upper half and the sub id the lower: id 2 with sub id 1 gives 0x00020001. The
// id is widened before the shift because a 16-bit value would be promoted to a signed int, which
// ids from 0x8000 up would overflow.
std::uint32_t FlashKey(std::uint16_t id, std::uint16_t subId) { return (std::uint32_t{id} << 16) | subId; }

// A zeroed message of `length` bytes with MMV, MMTYPE and the OUI written (behind a zero
// FMI for MMV 1).
Bytes Message(std::uint16_t mmType, std::size_t length, std::uint8_t mmv = 0)
{
    Bytes b(length, 0);
    ByteWriter w(b);
    w.U8(0, mmv);
    w.LE16(1, mmType);
    // Callers write their fields at fixed offsets behind the OUI, so `length` has to cover at
    // least the header: 6 bytes for MMV 0 and 8 for MMV 1.
    w.Bytes(mmv == 1 ? 5 : 3, kOui, sizeof kOui);
    return b;
}

// A refusal knob replaces the status the handler found, cut here to its low 8 bits. It changes
// only what is reported, so handlers test f.refusal themselves before they change any state.
std::uint8_t Status8(const Faults& f, std::uint32_t own) { return std::uint8_t(f.refusal.value_or(own)); }
std::uint16_t Status16(const Faults& f, std::uint32_t own) { return std::uint16_t(f.refusal.value_or(own)); }

// Returns at least one field, an empty one for empty text, and keeps empty fields between dashes:
// "A--B" gives "A", "" and "B". The fields are views into `text`, which has to outlive them.
std::vector<std::string_view> SplitDashes(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t dash = text.find('-', start);
        fields.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos)
            return fields;
        start = dash + 1;
    }
}

// Stops at the first character that is not a digit: "01" gives 1, "7x" gives 7, and "B" or an
// empty field gives 0. There is no overflow check; a longer number wraps modulo 2^32.
std::uint32_t LeadingNumber(std::string_view field)
{
    std::uint32_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + std::uint32_t(c - '0');
    }
    return value;
}

// The result has to fit two bits, since CapabilityRecord puts the zero-cross code right above it;
// a frequency other than 0, 50 or 60 becomes 3.
std::uint8_t LineFrequencyCode(int hz)
{
    switch (hz) {
    case 0: return 0;
    case 50: return 1;
    case 60: return 2;
    default: return 3;
    }
}

// Also limited to two bits: 0 to 2 pass through, and a negative or larger state becomes 3.
std::uint8_t ZeroCrossCode(int state) { return state >= 0 && state <= 2 ? std::uint8_t(state) : 3; }

// The firmware capability record of the attributes confirm, filled from the version text.
Bytes CapabilityRecord(const std::string& version, const DeviceConfig& config)
{
    Bytes r(kCapabilityRecordLength, 0);
    ByteWriter w(r);
    // Cuts the text to its room. A text that fills the room has no zero behind it; a shorter one
    // is followed by the zeros the record started with.
    auto text = [&](std::size_t offset, std::size_t room, std::string_view s) {
        w.Bytes(offset, s.data(), std::min(room, s.size()));
    };
    std::vector<std::string_view> f = SplitDashes(version);
    // A field the version text lacks reads as empty, so short versions leave zeros in the record
    // and never index past the end.
    auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string_view{}; };
    text(0, 16, field(0));
    text(16, 16, field(1));
    w.LE32(32, LeadingNumber(field(2)));
    w.LE32(36, LeadingNumber(field(3)));
    w.LE32(40, LeadingNumber(field(4)));
    // Stays in place when the version has no 8-character field from index 5 on, or nothing two
    // fields behind it.
    w.U8(72, 0xFF);
    // The number of fields before the date varies, so the first 8-character field from index 5 on
    // is taken as the date and its neighbours are found from it. In
    // "ZEV3500-MAC-7-0-7000-01-2100-20240301-FINAL-B" that is index 7: 2100 goes to 48, the date
    // to 52, FINAL to 60 and the letter B to 72.
    for (std::size_t i = 5; i < f.size(); ++i) {
        if (f[i].size() != 8)
            continue;
        w.LE32(48, LeadingNumber(f[i - 1]));
        text(52, 8, f[i]);
        text(60, 12, field(i + 1));
        if (!field(i + 2).empty())
            w.U8(72, std::uint8_t(field(i + 2)[0]));
        break;
    }
    // Frequency in bits 0 and 1, zero-cross in bits 2 and 3: 50 Hz with state 2 gives 1 | (2 << 2)
    // = 9.
    w.U8(74, std::uint8_t(LineFrequencyCode(config.lineFrequency) | (ZeroCrossCode(config.zeroCross) << 2)));
    return r;
}

// Walks the 96-byte headers of an NVM container and returns the image of `type`.
std::optional<std::span<const std::uint8_t>> FindNvmImage(std::span<const std::uint8_t> container,
                                                          std::uint32_t type)
{
    // Anything whose first header lacks the mark at offset 32 is not treated as a container, which
    // lets callers pass a plain image and get nullopt.
    ByteView v(container);
    if (!v.Has(0, 96) || v.LE32(32) != kNoHeader)
        return std::nullopt;
    std::uint64_t pos = 0;
    // Each round moves on by at least the 96 header bytes, so the walk ends by itself; the guard
    // caps it at 256 headers.
    for (int guard = 0; guard < 256 && v.Has(pos, 96); ++guard) {
        std::uint32_t length = v.LE32(pos + 16);
        if (!v.Has(pos + 96, length))
            return std::nullopt;
        // Compared before the end mark is looked at, so the last image of the chain can be found
        // too. The returned span points into `container`.
        if (v.LE32(pos + 36) == type)
            return container.subspan(pos + 96, length);
        // Used only to see whether another header follows. Its position is not taken from this
        // field: the next header is expected right behind the image, for a length of 1000 at pos +
        // 1096.
        std::uint32_t next = v.LE32(pos + 28);
        if (next == 0 || next == kNoHeader)
            return std::nullopt;
        pos += 96 + std::uint64_t{length};
    }
    return std::nullopt;
}

void NoteWriteAddress(std::deque<std::uint32_t>& addresses, std::uint32_t address)
{
    addresses.push_back(address);
    if (addresses.size() > kMaxWriteAddresses)
        addresses.pop_front();
}

// Ends at the first zero byte, after `limit` characters or at the end of the bytes, whichever
// comes first, so the source needs no terminator.
std::string ZeroTerminated(std::span<const std::uint8_t> bytes, std::size_t limit)
{
    std::string s;
    for (std::size_t i = 0; i < bytes.size() && s.size() < limit && bytes[i] != 0; ++i)
        s.push_back(char(bytes[i]));
    return s;
}

}  // namespace

// A second address, which a device accepts beside its own when its configuration sets
// answersLocalAddress.
CMAC_ADDR LocalDeviceAddress() { return CMAC_ADDR(std::string_view("02:E3:D7:00:00:01")); }
// The address a device falls back to when a PIB is present but not valid, as after
// pibLostAtRestarts has blanked it.
CMAC_ADDR DefaultDeviceAddress() { return CMAC_ADDR(std::string_view("02:E3:D7:00:00:03")); }

// Short messages are padded with zeros to the minimum frame length. The receiver cannot tell the
// padding from the message, so a length check there may count padding bytes. The EtherType is
// big-endian, while the message's own fields are little-endian.
Bytes MakeFrame(const CMAC_ADDR& destination, const CMAC_ADDR& source, std::span<const std::uint8_t> message)
{
    Bytes frame(std::max(kMinFrameLength, 14 + message.size()), 0);
    ByteWriter w(frame);
    w.Bytes(0, destination.data(), 6);
    w.Bytes(6, source.data(), 6);
    w.BE16(12, kEtherTypeMme);
    w.Bytes(14, message);
    return frame;
}

Bytes MakePibImage(const CMAC_ADDR& mac, std::uint16_t length, std::uint8_t major, std::uint8_t minor)
{
    // The MAC occupies bytes 12 to 17, so 18 bytes are the least that hold it.
    if (length < 18)
        throw std::invalid_argument("PIB image of " + std::to_string(length) + " bytes has no room for its MAC");
    Bytes pib(length, 0);
    ByteWriter w(pib);
    w.U8(0, major);
    w.U8(1, minor);
    w.LE16(4, length);
    w.Bytes(12, mac.data(), 6);
    // Written last, while its own field is still zero; ValidPib zeroes that field again before it
    // recomputes the sum.
    w.LE32(8, Checksum32(pib));
    return pib;
}

Bytes MakePibImage(const CMAC_ADDR& mac, const Key& dak, std::uint16_t length, std::uint8_t major,
                   std::uint8_t minor)
{
    if (length < kPibDakOffset + dak.size())
        throw std::invalid_argument("PIB image of " + std::to_string(length) + " bytes has no room for its DAK");
    Bytes pib = MakePibImage(mac, length, major, minor);
    ByteWriter w(pib);
    w.Bytes(kPibDakOffset, dak.data(), dak.size());
    // The field holds the sum of the image without the key. It has to be zero again before the new
    // sum is taken, or ValidPib would reject the image.
    w.LE32(8, 0);
    w.LE32(8, Checksum32(pib));
    return pib;
}

namespace {

// The plain PIB of an image (itself, or the type-15 image of an NVM container) up to its
// header length, when its checksum matches.
std::optional<std::span<const std::uint8_t>> ValidPib(std::span<const std::uint8_t> image)
{
    std::span<const std::uint8_t> pib = image;
    // An image with the container mark at offset 32 is searched for its PIB; a container without
    // one yields nullopt and is not tried as a plain PIB.
    if (ByteView(image).Has(32, 4) && ByteView(image).LE32(32) == kNoHeader) {
        auto inner = FindNvmImage(image, 15);
        if (!inner)
            return std::nullopt;
        pib = *inner;
    }
    ByteView v(pib);
    if (!v.Has(0, 18))
        return std::nullopt;
    std::uint16_t length = v.LE16(4);
    // The image may be longer than the PIB's own length, and the surplus is ignored. PibInRam
    // needs this, as it passes everything from an address to the end of a memory region.
    if (length < 18 || length > pib.size())
        return std::nullopt;
    // The checksum is taken with the checksum and the layout marker fields zero.
    Bytes copy(pib.begin(), pib.begin() + length);
    // Works on a copy because the image belongs to the caller and the two fields have to be zeroed
    // for the sum.
    ByteWriter w(copy);
    w.LE16(2, 0);
    w.LE32(8, 0);
    if (Checksum32(copy) != v.LE32(8))
        return std::nullopt;
    // A view into the caller's image, cut to the PIB's own length; it lives no longer than that
    // image.
    return pib.first(length);
}

}  // namespace

// Gives nullopt for an image that is not a valid PIB; Reboot and RunLoadedImage then use
// DefaultDeviceAddress instead.
std::optional<CMAC_ADDR> PibMacAddress(std::span<const std::uint8_t> image)
{
    auto pib = ValidPib(image);
    if (!pib)
        return std::nullopt;
    return CMAC_ADDR(pib->data() + 12);
}

// A PIB can be valid and still too short for a key: from 18 to 33 bytes it has a MAC but gives
// nullopt here.
std::optional<Key> PibDak(std::span<const std::uint8_t> image)
{
    auto pib = ValidPib(image);
    if (!pib || pib->size() < kPibDakOffset + Key{}.size())
        return std::nullopt;
    Key dak{};
    std::copy_n(pib->data() + kPibDakOffset, dak.size(), dak.begin());
    return dak;
}

Bytes DeviceConfig::DefaultLinkStatistics()
{
    // Frames sent, acknowledged, collided, failed; then frames received, with errors and
    // the average PHY rate in Mbps: a healthy link.
    Bytes b(28, 0);
    ByteWriter w(b);
    // The numbers agree with each other: 9990 acknowledged, 6 collided and 4 failed add up to the
    // 10000 sent.
    w.LE32(0, 10000);
    w.LE32(4, 9990);
    w.LE32(8, 6);
    w.LE32(12, 4);
    w.LE32(16, 10000);
    w.LE32(20, 3);
    w.LE32(24, 150);
    return b;
}

// Looks first for a text in the type-14 image of a container and otherwise searches the raw bytes
// for a known mark. RunLoadedImage relies on the form of the result: its second dash-separated
// field tells a softloader from firmware.
std::optional<std::string> FirmwareVersionText(std::span<const std::uint8_t> image)
{
    if (auto manifest = FindNvmImage(image, 14)) {
        ByteView m(*manifest);
        std::uint64_t pos = 0;
        // The manifest is a run of records, each with a 4-byte type, a 4-byte length and the
        // value. A record that reaches past the end stops the walk, and the search of the raw
        // bytes below takes over.
        while (m.Has(pos, 8)) {
            std::uint32_t type = m.LE32(pos);
            std::uint32_t length = m.LE32(pos + 4);
            if (!m.Has(pos + 8, length))
                break;
            if (type == 16) {
                std::string text = ZeroTerminated(m.Bytes(pos + 8, length), 155);
                if (!text.empty())
                    return text;
            }
            pos += 8 + std::uint64_t{length};
        }
    }
    // None of these is the beginning of another, so their order does not matter; the earliest
    // position in the image decides.
    static constexpr std::string_view kMarks[] = {"ZEV2180-MAC", "ZEV3500-MAC", "ZEV2180-SFLD", "ZEV3500-SFLD"};
    std::string_view all(reinterpret_cast<const char*>(image.data()), image.size());
    // Scans every position because the text may stand anywhere in the image. The compare is cut at
    // the end of the data, so a mark that is only partly there does not match.
    for (std::size_t pos = 0; pos < all.size(); ++pos) {
        for (std::string_view mark : kMarks) {
            if (all.compare(pos, mark.size(), mark) == 0)
                return ZeroTerminated(image.subspan(pos), 64);
        }
    }
    return std::nullopt;
}

// With requiresSoftloader set, a session start is refused with MissingSoftloader unless flash
// already holds a softloader or the session lists one. The separate boot loader id is what
// ReportedDeviceId gives in that state.
DeviceConfig NewestFamilyDevice(const CMAC_ADDR& mac, FirmwareState state)
{
    DeviceConfig c;
    c.mac = mac;
    c.deviceId = 33;
    c.chipId = 0x1B5800;
    c.bootLoaderDeviceId = 6;
    c.versionText = "ZEV3500-MAC-7-0-7000-01-2100-20240301-FINAL-B";
    c.softloaderVersionText = "ZEV3500-SFLD-7-0-7000";
    c.firmwareState = state;
    c.requiresSoftloader = true;
    return c;
}

// ---------------------------------------------------------------------------------------
// EmulatedDevice

EmulatedDevice::EmulatedDevice(DeviceConfig deviceConfig) : config(std::move(deviceConfig))
{
    // The running state starts from the configuration and not from flash. An image put in with
    // SetFlash changes the MAC, version or firmware state only at the next Reboot.
    state.powered = config.poweredAtStart;
    state.mac = config.mac;
    state.firmwareState = config.firmwareState;
    state.versionText = config.versionText;
}

// Type 0 serves the requests that have no entry of their own. The count starts again, so knobs
// such as powerCutAt and refusalAt count requests from this call on.
void EmulatedDevice::SetFaults(std::uint16_t requestMmType, const Faults& faults)
{
    m_Faults[requestMmType] = faults;
    m_FaultCounts[requestMmType] = 0;
}

// Also forgets the confirms kept for replayPrevious. What a knob has already done to the device
// stays, for example silentForever after silentAfter.
void EmulatedDevice::ClearFaults()
{
    m_Faults.clear();
    m_FaultCounts.clear();
    m_LastConfirms.clear();
}

// The returned key is the one the requests are counted under: types served by entry 0 share a
// single count. The pointer leads to the stored entry so that Handle can use up its countdowns.
std::pair<std::uint16_t, Faults*> EmulatedDevice::FaultsFor(std::uint16_t mmType)
{
    if (auto it = m_Faults.find(mmType); it != m_Faults.end())
        return {mmType, &it->second};
    if (auto it = m_Faults.find(0); it != m_Faults.end())
        return {0, &it->second};
    return {0, nullptr};
}

std::string EmulatedDevice::ReportedVersion() const
{
    switch (state.firmwareState) {
    case FirmwareState::BootLoader: return config.bootLoaderVersionText;
    // A text found in flash or in an image run from memory goes before the configured one.
    case FirmwareState::Softloader:
        return state.softloaderVersionText.empty() ? config.softloaderVersionText : state.softloaderVersionText;
    case FirmwareState::Operational: break;
    }
    return state.versionText;
}

// Only the boot loader can report another id, and only when the configuration gives one.
std::uint8_t EmulatedDevice::ReportedDeviceId() const
{
    if (state.firmwareState == FirmwareState::BootLoader && config.bootLoaderDeviceId)
        return *config.bootLoaderDeviceId;
    return config.deviceId;
}

bool EmulatedDevice::IsSilent(SteadyTime now) const
{
    if (state.silentForever)
        return true;
    // With a cut at 0 s, power back after 5 s and a boot silence of 3 s, the device is silent
    // before 8 s and answers from 8 s on. The answer holds even if CatchUp has not yet recorded
    // the return.
    if (!state.powered) {
        // Back after a power cut only once it has also booted.
        return !state.powerBackAt || now < *state.powerBackAt || now - *state.powerBackAt < config.bootSilence;
    }
    // The bound is exclusive: at silentUntil itself the device answers again.
    return now < state.silentUntil;
}

// Carries out a power return planned by CutPower once its time has passed. No timer does this, so
// callers run it before they look at state.powered.
void EmulatedDevice::CatchUp(SteadyTime now)
{
    if (state.powered || !state.powerBackAt || now < *state.powerBackAt)
        return;
    const SteadyTime back = *state.powerBackAt;
    state.powerBackAt.reset();
    state.powered = true;
    // Starts the silence at the moment the power came back, not at the call: if nobody looks for a
    // minute, the boot is long over and the device answers at once.
    Reboot(back, config.bootSilence);
}

// Flash is kept and only the volatile state goes. The restart itself happens in CatchUp or
// SetPower when power returns.
void EmulatedDevice::CutPower(SteadyTime now, Duration backAfter)
{
    state.powered = false;
    LoseVolatileState();
    // A very long wait counts as no return at all, which also keeps now + backAfter from
    // overflowing. Such a device stays off until SetPower turns it on.
    if (backAfter == kNever || backAfter > std::chrono::hours(24 * 365))
        state.powerBackAt.reset();
    else
        state.powerBackAt = now + backAfter;
}

// Compares with the present MAC, so after a restart or image start that brings another PIB the
// device no longer answers under its former address.
bool EmulatedDevice::IsAddressedBy(const CMAC_ADDR& destination) const
{
    return destination == state.mac || destination.IsBroadcast() ||
           (config.answersLocalAddress && destination == LocalDeviceAddress());
}

// Null means that nothing is stored under this id and sub id, which callers take as the module
// being absent. An image of zero length is not null.
const Bytes* EmulatedDevice::Flash(std::uint16_t moduleId, std::uint16_t subId) const
{
    auto it = state.flash.find(FlashKey(moduleId, subId));
    return it == state.flash.end() ? nullptr : &it->second;
}

void EmulatedDevice::SetFlash(std::uint16_t moduleId, Bytes image, std::uint16_t subId)
{
    state.flash[FlashKey(moduleId, subId)] = std::move(image);
}

// A PIB started from memory hides the one in flash until LoseVolatileState drops it.
const Bytes* EmulatedDevice::CurrentPib() const
{
    return state.runningPib ? &*state.runningPib : Flash(module::Pib);
}

// Follows CurrentPib, so while a PIB started from memory is in use, its key counts and not the one
// in flash.
Key EmulatedDevice::Dak() const
{
    const Bytes* pib = CurrentPib();
    return pib ? PibDak(*pib).value_or(Key{}) : Key{};
}

// Keeps the regions in state.ram apart: two that touch or overlap are merged, so one region always
// covers a whole unbroken stretch. RunImage and PibInRam rely on this when they look at a single
// region. Returns false, with memory unchanged, when the write passes the 32-bit range or the
// memory limit.
bool EmulatedDevice::WriteRam(std::uint32_t address, std::span<const std::uint8_t> data)
{
    const std::uint64_t begin = address;
    const std::uint64_t end = begin + data.size();
    if (end > (std::uint64_t{1} << 32))
        return false;
    // The regions this write touches or overlaps merge into one.
    auto first = state.ram.upper_bound(address);
    // upper_bound finds the first region behind the address, so the one before it may reach up to
    // or into the write. With regions 0x1000-0x13FF and 0x1800-0x1BFF, 0x400 bytes at 0x1400 touch
    // both, and a single region from 0x1000 to 0x1BFF remains.
    if (first != state.ram.begin()) {
        auto before = std::prev(first);
        if (before->first + std::uint64_t{before->second.size()} >= begin)
            first = before;
    }
    std::uint64_t from = begin;
    std::uint64_t to = end;
    std::uint64_t replaced = 0;
    auto last = first;
    // The comparison includes `end` itself so that a region starting right behind the write is
    // merged as well.
    for (; last != state.ram.end() && last->first <= end; ++last) {
        from = std::min<std::uint64_t>(from, last->first);
        to = std::max<std::uint64_t>(to, last->first + std::uint64_t{last->second.size()});
        replaced += last->second.size();
    }
    std::uint64_t held = 0;
    for (const auto& [at, bytes] : state.ram)
        held += bytes.size();
    // Counts the total as it will be after the merge. For 100 bytes held at 0 and 100 written at
    // 50, that is 100 - 100 + 150 = 150, not 200. It comes before any change, so a refused write
    // leaves no trace.
    if (held - replaced + (to - from) > kMaxRam)
        return false;
    if (first != last && std::next(first) == last && first->first <= begin) {
        // Within or behind one region (an image written piece by piece): grow it in place.
        Bytes& region = first->second;
        // Never shrinks the region, since `to` is at least its old end. Growing in place spares a
        // copy of the whole region for each piece of a long image.
        region.resize(to - from);
        std::copy(data.begin(), data.end(), region.begin() + (begin - from));
        return true;
    }
    Bytes merged(to - from, 0);
    // The old contents go in first and the new data over them, so the write wins where they
    // overlap. No gap is left, because the merged regions all touch or overlap the write.
    for (auto it = first; it != last; ++it)
        std::copy(it->second.begin(), it->second.end(), merged.begin() + (it->first - from));
    std::copy(data.begin(), data.end(), merged.begin() + (begin - from));
    // The old regions go first because the merged one may start at the same address as one of
    // them; erasing afterwards would remove it again.
    state.ram.erase(first, last);
    state.ram[std::uint32_t(from)] = std::move(merged);
    return true;
}

// Bytes that were never written read as zero, also between two regions. The callers check the
// length and the 32-bit range beforehand.
Bytes EmulatedDevice::ReadRam(std::uint32_t address, std::uint32_t length) const
{
    Bytes out(length, 0);
    const std::uint64_t begin = address;
    const std::uint64_t end = begin + length;
    auto it = state.ram.upper_bound(address);
    // Steps back to the region that may start before the address and reach into the range. It may
    // also end before the range, which is why the copy below needs from < to.
    if (it != state.ram.begin())
        --it;
    for (; it != state.ram.end() && it->first < end; ++it) {
        const std::uint64_t from = std::max<std::uint64_t>(begin, it->first);
        const std::uint64_t to = std::min<std::uint64_t>(end, it->first + std::uint64_t{it->second.size()});
        if (from < to)
            std::copy(it->second.begin() + (from - it->first), it->second.begin() + (to - it->first),
                      out.begin() + (from - begin));
    }
    return out;
}

void EmulatedDevice::Reboot(SteadyTime now, Duration silence)
{
    // Emulates a PIB lost on restart by filling it with 0xFF at its old size, or 1024 bytes if
    // there was none. Its bytes at 32 then look like the container mark, the length in that header
    // does not fit, and ValidPib fails, so the device comes up with DefaultDeviceAddress.
    if (pibLostAtRestarts > 0) {
        --pibLostAtRestarts;
        const Bytes* pib = Flash(module::Pib);
        SetFlash(module::Pib, Bytes(pib && !pib->empty() ? pib->size() : 1024, 0xFF));
    }
    // Starts from the configured text, so a version left by an image run from memory does not
    // survive; firmware in flash that carries a text overrides it below.
    state.versionText = config.versionText;
    state.softloaderVersionText.clear();
    if (const Bytes* softloader = Flash(module::Softloader)) {
        if (auto text = FirmwareVersionText(*softloader))
            state.softloaderVersionText = *text;
    }
    // Firmware in flash always makes the device operational. A softloader alone counts only if the
    // device is not configured as operational, and with neither image the configured state
    // applies.
    if (const Bytes* firmware = Flash(module::Firmware)) {
        state.firmwareState = FirmwareState::Operational;
        if (auto text = FirmwareVersionText(*firmware))
            state.versionText = *text;
    } else if (Flash(module::Softloader) && config.firmwareState != FirmwareState::Operational) {
        state.firmwareState = FirmwareState::Softloader;
    } else {
        state.firmwareState = config.firmwareState;
    }
    // A PIB that is present but invalid gives the default address, while a missing PIB gives the
    // configured one.
    if (const Bytes* pib = Flash(module::Pib))
        state.mac = PibMacAddress(*pib).value_or(DefaultDeviceAddress());
    else
        state.mac = config.mac;
    // Sessions, staged modules and memory go here. The flash images were read above, so what a
    // commit stored beforehand is already in effect.
    LoseVolatileState();
    state.silentUntil = now + silence;
    ++state.reboots;
}

// Shared by restarts and power cuts. Flash, the MAC and the version texts are not touched; Reboot
// sets the latter two.
void EmulatedDevice::LoseVolatileState()
{
    state.staged.clear();
    state.ram.clear();
    state.ramWriteAddresses.clear();
    state.ramPib.reset();
    state.runningPib.reset();
    state.accessGranted = false;
    state.applet.reset();
    state.sessions.clear();
    state.loopbackUntil = {};
}

// Returns whether the power changed. Switching by hand cancels a return planned by CutPower, even
// when the device is already off and the result is false.
bool EmulatedDevice::SetPower(bool on, SteadyTime now)
{
    state.powerBackAt.reset();
    if (on == state.powered)
        return false;
    state.powered = on;
    if (on)
        Reboot(now, config.bootSilence);
    else
        LoseVolatileState();
    return true;
}

// Starts an image from memory without touching flash and without Reboot, so memory and open
// sessions survive. Only the silence applies if the image has no version text.
void EmulatedDevice::RunLoadedImage(const Bytes& image, SteadyTime now)
{
    state.silentUntil = now + config.runSilence;
    auto text = FirmwareVersionText(image);
    if (!text)
        return;  // an applet that prepares the device; it stays where it was
    std::vector<std::string_view> fields = SplitDashes(*text);
    // The fields come from a text like "ZEV3500-SFLD-7-0-7000", whose second field names the kind;
    // what is not a softloader counts as firmware.
    if (fields.size() > 1 && (fields[1] == "SFLD" || fields[1] == "sfld")) {
        state.firmwareState = FirmwareState::Softloader;
        state.softloaderVersionText = *text;
    } else {
        state.firmwareState = FirmwareState::Operational;
        state.versionText = *text;
    }
    // A PIB delivered by applet goes before one found in memory. Unlike that one it may be
    // invalid, and the device then takes the default address. With neither, the MAC and the PIB in
    // use stay as they are.
    if (state.ramPib) {
        state.mac = PibMacAddress(*state.ramPib).value_or(DefaultDeviceAddress());
        state.runningPib = state.ramPib;
    } else if (auto pib = PibInRam()) {
        // PibInRam returns only a PIB that passed ValidPib, so the address is present. It is read
        // before the PIB is moved away in the next line.
        state.mac = *PibMacAddress(*pib);
        state.runningPib = std::move(pib);
    }
}

// The valid PIB written last into memory (up to its length): a PIB begins at an address
// that a write went to, outside the image being run.
std::optional<Bytes> EmulatedDevice::PibInRam() const
{
    std::set<std::uint32_t> tried;
    // Goes from the newest write back, so a PIB written again later at another address wins over
    // the earlier one.
    for (auto at = state.ramWriteAddresses.rbegin(); at != state.ramWriteAddresses.rend(); ++at) {
        // Bytes inside the running image that happen to look like a PIB must not set the device's
        // address.
        if (m_RunAddress && *at >= *m_RunAddress && *at - *m_RunAddress < m_RunImage.size())
            continue;
        if (!tried.insert(*at).second)
            continue;
        // Regions are merged, so the write's address is usually not the start of a region; the one
        // that holds it is the last starting at or before it.
        auto region = state.ram.upper_bound(*at);
        if (region == state.ram.begin())
            continue;
        --region;
        const std::uint64_t skip = *at - region->first;
        if (skip >= region->second.size())
            continue;
        if (auto pib = ValidPib(std::span<const std::uint8_t>(region->second).subspan(skip)))
            return Bytes(pib->begin(), pib->end());
    }
    return std::nullopt;
}

// The order matters: dropped requests vanish first, then the request is recorded and counted, then
// the handler runs, then a restart or image start follows, and only at the end is the confirm
// dropped, cut or repeated. A device can thus act on a request whose answer never arrives. Returns
// nullopt when nothing is to be sent.
std::optional<EmulatedDevice::Answer> EmulatedDevice::Handle(std::uint16_t mmType, ByteView m,
                                                             const CMAC_ADDR& source,
                                                             const CMAC_ADDR& destination, SteadyTime now)
{
    Faults none;
    auto [knobKey, knobs] = FaultsFor(mmType);
    // Knobs meant for one module operation neither count nor change a request for another; it is
    // handled as if no knobs were set.
    if (knobs && knobs->operation &&
        !(mmType == mmtype::ModuleOperationReq && m.Has(kOpBlock, 2) && m.LE16(kOpBlock) == *knobs->operation))
        knobs = nullptr;  // knobs for another operation
    // A reference, because the drop countdowns below have to persist from one request to the next.
    Faults& stored = knobs ? *knobs : none;
    // A dropped request is treated as never received: it is not in `requests` and does not advance
    // the count for the other knobs.
    if (stored.dropRequests) {
        if (stored.dropRequests != kAlways)
            --stored.dropRequests;
        return std::nullopt;
    }
    requests.push_back({mmType, source, destination, Bytes(m.data(), m.data() + m.size())});
    if (requests.size() > kMaxRecordedRequests)
        requests.pop_front();

    // The knobs as they act on this request: counted ones only on their request.
    const std::uint32_t nth = knobs ? ++m_FaultCounts[knobKey] : 0;
    // The count starts at 1, so powerCutAt 0 never matches. No handler runs, and the request is
    // recorded but has no effect on flash or memory.
    if (knobs && stored.powerCutAt == nth) {
        CutPower(now, stored.powerBackAfter);
        return std::nullopt;
    }
    // A copy for this request alone, so that removing the refusal does not change the stored knob.
    Faults f = stored;
    // With refusalAt 3, only the third counted request is refused; with 0, each one is.
    if (f.refusalAt != 0 && f.refusalAt != nth)
        f.refusal.reset();
    // This request is still answered. OnFrame checks IsSilent before calling Handle, so the
    // silence begins with the next one.
    if (knobs && stored.silentAfter == nth)
        state.silentForever = true;

    // Taken before the handler and any restart, so the confirm of a reset or commit still comes
    // from the address the device had when asked.
    CMAC_ADDR answerSource = f.source.value_or(state.mac);
    m_After = After::Nothing;
    // Cleared for each request, since PibInRam would otherwise leave out the address range of an
    // image from an earlier run.
    m_RunAddress.reset();
    std::optional<Bytes> message;
    try {
        switch (mmType) {
        case mmtype::SwVersionReq: message = SwVersion(f); break;
        case mmtype::WriteMemoryReq: message = WriteMemory(m, f); break;
        case mmtype::ReadMemoryReq: message = ReadMemory(m, f); break;
        case mmtype::RunImageReq: message = RunImage(m, f); break;
        case mmtype::NvmParametersReq: message = NvmParameters(f); break;
        case mmtype::LinkStatsReq: message = LinkStats(m, f); break;
        case mmtype::ResetDeviceReq: message = ResetDevice(f); break;
        case mmtype::DeviceAttributesReq: message = DeviceAttributes(m, f); break;
        case mmtype::NwInfoReq: message = NetworkInformation(f, now); break;
        case mmtype::WriteModuleDataReq: message = WriteModuleData(m, f); break;
        case mmtype::ReadModuleDataReq: message = ReadModuleData(m, f); break;
        case mmtype::CommitModuleReq:
        case mmtype::KeyedCommitModuleReq: message = CommitModule(mmType, m, f); break;
        case mmtype::PacketGeneratorReq: message = PacketGenerator(m, f, now); break;
        case mmtype::LoopbackStatusReq: message = LoopbackStatus(f, now); break;
        case mmtype::SetAccessLevelReq: message = SetAccessLevel(m, f); break;
        case mmtype::WriteAndExecuteAppletReq: message = WriteAndExecuteApplet(m, f); break;
        case mmtype::ModuleOperationReq: message = ModuleOperation(m, f); break;
        default: break;  // a request this device does not know: no answer
        }
    } catch (const ByteRangeError&) {
        // A request too short for its own fields is ignored, as a device would.
        m_After = After::Nothing;
        message.reset();
    }

    // The restart waits until the confirm is built, because the handlers need the state that it
    // clears.
    After after = m_After;
    m_After = After::Nothing;
    if (after == After::Reboot)
        Reboot(now, m_AfterSilence);
    else if (after == After::RunImage)
        RunLoadedImage(m_RunImage, now);

    if (!message)
        return std::nullopt;
    // Unlike dropRequests, this loses only the answer: writes, commits and restarts have already
    // happened.
    if (stored.dropAnswers) {
        if (stored.dropAnswers != kAlways)
            --stored.dropAnswers;
        return std::nullopt;
    }
    // Cuts the message, not the frame; MakeFrame pads a short one with zeros up to the minimum
    // length.
    if (f.truncate && *f.truncate < message->size())
        message->resize(*f.truncate);
    Answer answer{std::move(*message), answerSource, f.delay, 1 + f.duplicates};
    // Sends the previous confirm of the same type along with the new one. The first request has
    // none to repeat and only stores its own, in the form left by `truncate`.
    if (stored.replayPrevious) {
        Bytes& last = m_LastConfirms[mmType];
        if (!last.empty())
            answer.stale = last;
        last = answer.message;
    }
    return answer;
}

// Software version, long form: 6 status, 7 device id, 8 text length, 9 text, then the chip
// id and a second word behind the text area.
std::optional<Bytes> EmulatedDevice::SwVersion(const Faults& f)
{
    const bool wide = config.versionLayout == VersionLayout::Wide;
    const std::size_t length = wide ? 283 : 146;
    const std::size_t chipAt = wide ? 263 : 138;
    // Room for 263 - 10 = 253 characters in the wide layout and 138 - 10 = 128 in the other; a
    // longer version is cut.
    const std::size_t textRoom = chipAt - 9 - 1;  // keeps a zero behind the text
    Bytes b = Message(mmtype::SwVersionReq + 1, length);
    ByteWriter w(b);
    std::string text = ReportedVersion();
    std::size_t n = std::min(text.size(), textRoom);
    w.U8(6, Status8(f, status::Success));
    w.U8(7, ReportedDeviceId());
    // The count knob changes only the length reported, not the text that is sent, so the two can
    // be made to disagree.
    w.U8(8, std::uint8_t(f.count.value_or(n)));
    w.Bytes(9, text.data(), n);
    w.LE32(chipAt, config.chipId);
    w.LE32(chipAt + 4, config.secondChipWord);
    return b;
}

// Memory write: 6 address, 10 data length (32 bits), 14 data (1 to 1024 bytes). Confirm:
// 6 status, 7 address, 11 length (16 bits).
std::optional<Bytes> EmulatedDevice::WriteMemory(ByteView m, const Faults& f)
{
    const std::uint32_t address = m.LE32(6);
    const std::uint32_t length = m.LE32(10);
    std::uint8_t st = status::Success;
    // The sum is taken in 64 bits: 0x100 bytes at 0xFFFFFF00 end exactly at 2^32 and are accepted,
    // one more is refused. In 32 bits the sum would wrap and pass.
    if (length == 0 || length > kMaxMemoryTransfer || !m.Has(14, length) ||
        std::uint64_t{address} + length > (std::uint64_t{1} << 32))
        st = status::BadLength;
    if (st == status::Success && !f.refusal) {
        if (!WriteRam(address, m.Bytes(14, length))) {
            st = status::BadLength;  // no room left in memory
        } else {
            // Noted so that PibInRam can try this address as the start of a PIB.
            NoteWriteAddress(state.ramWriteAddresses, address);
        }
    }
    Bytes b = Message(mmtype::WriteMemoryReq + 1, 13);
    ByteWriter w(b);
    w.U8(6, Status8(f, st));
    w.LE32(7, address);
    // The request's length has 32 bits and the confirm's 16, so a refused oversized length comes
    // back cut: 0x10001 reads as 1.
    w.LE16(11, std::uint16_t(f.count.value_or(length)));
    return b;
}

// Memory read: 6 address, 10 length (16 bits, 1 to 1024). Confirm: 6 status, 7 address,
// 11 length, 13 data (none on a refusal).
std::optional<Bytes> EmulatedDevice::ReadMemory(ByteView m, const Faults& f)
{
    const std::uint32_t address = m.LE32(6);
    const std::uint16_t length = m.LE16(10);
    std::uint8_t st = status::Success;
    if (length == 0 || length > kMaxMemoryTransfer || std::uint64_t{address} + length > (std::uint64_t{1} << 32))
        st = status::BadLength;
    Bytes data;
    if (st == status::Success && !f.refusal)
        data = ReadRam(address, length);
    Bytes b = Message(mmtype::ReadMemoryReq + 1, 13 + data.size());
    ByteWriter w(b);
    w.U8(6, Status8(f, st));
    w.LE32(7, address);
    // Echoes the requested length even when a refusal carries no data, unless the count knob
    // replaces it.
    w.LE16(11, std::uint16_t(f.count.value_or(length)));
    w.Bytes(13, data);
    return b;
}

// Run image: 6 module (1), 10 load address, 14 image length, 18 image checksum, 22 start
// address. The image must lie in memory at the load address, whole and with that
// checksum; the device then restarts into it (RunLoadedImage). Confirm: 6 status, 7 module.
std::optional<Bytes> EmulatedDevice::RunImage(ByteView m, const Faults& f)
{
    const std::uint8_t mod = m.U8(6);
    const std::uint32_t address = m.LE32(10);
    const std::uint32_t length = m.LE32(14);
    const std::uint32_t checksum = m.LE32(18);
    std::uint8_t st = status::Success;
    Bytes image;
    if (mod != 1) {
        st = status::InvalidModule;
    } else if (length == 0 || length > kMaxImageLength || std::uint64_t{address} + length > (std::uint64_t{1} << 32)) {
        st = status::BadLength;
    } else {
        // Held when one region covers the whole image (touching writes have merged).
        auto next = state.ram.upper_bound(address);
        bool held = false;
        if (next != state.ram.begin()) {
            const auto& [at, bytes] = *std::prev(next);
            // An image of 0x800 bytes at 0x1000 needs one region reaching at least to 0x1800. A
            // gap would have split the region, so checking its end is enough to know that no byte
            // is missing.
            held = std::uint64_t{address} + length <= at + std::uint64_t{bytes.size()};
        }
        if (!held)
            st = status::Refused;  // nothing, or not all of it, was written there
        else if (image = ReadRam(address, length); Checksum32(image) != checksum)
            st = status::BadChecksum;
    }
    // Only notes what to run; Handle starts the image after the confirm is built. The address is
    // kept so that PibInRam can leave the image's own range out.
    if (st == status::Success && !f.refusal) {
        m_After = After::RunImage;
        m_RunImage = std::move(image);
        m_RunAddress = address;
    }
    Bytes b = Message(mmtype::RunImageReq + 1, 8);
    ByteWriter w(b);
    w.U8(6, Status8(f, st));
    w.U8(7, mod);
    return b;
}

// NVM parameters: no body. Confirm: 6 status, 7 four 32-bit words.
std::optional<Bytes> EmulatedDevice::NvmParameters(const Faults& f)
{
    Bytes b = Message(mmtype::NvmParametersReq + 1, 23);
    ByteWriter w(b);
    w.U8(6, Status8(f, status::Success));
    for (std::size_t i = 0; i < config.nvmParameters.size(); ++i)
        w.LE32(7 + 4 * i, config.nvmParameters[i]);
    return b;
}

// Link statistics: 6 control, 7 direction, 8 link id, 9 peer MAC. Confirm: 6 status,
// 7 the three bytes echoed, 10 the statistics block (none on a refusal).
std::optional<Bytes> EmulatedDevice::LinkStats(ByteView m, const Faults& f)
{
    auto echo = m.Bytes(6, 3);
    (void)m.Bytes(9, 6);  // a request without its peer MAC is not taken
    // Limits a configured block that is too long, so the confirm has at most 10 + 343 bytes.
    const std::size_t n = f.refusal ? 0 : std::min(config.linkStatistics.size(), kMaxLinkStatistics);
    Bytes b = Message(mmtype::LinkStatsReq + 1, 10 + n);
    ByteWriter w(b);
    w.U8(6, Status8(f, status::Success));
    w.Bytes(7, echo);
    w.Bytes(10, config.linkStatistics.data(), n);
    return b;
}

// A refusal knob also prevents the restart. Otherwise Handle restarts the device once this confirm
// exists, with the silence set here.
std::optional<Bytes> EmulatedDevice::ResetDevice(const Faults& f)
{
    Bytes b = Message(mmtype::ResetDeviceReq + 1, 7);
    ByteWriter(b).U8(6, Status8(f, status::Success));
    if (!f.refusal) {
        m_After = After::Reboot;
        m_AfterSilence = config.resetSilence;
    }
    return b;
}

// Attributes: request 6 cookie, 10 report type; confirm 6 status (16 bits), 8 cookie,
// 12 report type, 13 data length, 15 the capability record.
std::optional<Bytes> EmulatedDevice::DeviceAttributes(ByteView m, const Faults& f)
{
    std::uint32_t cookie = m.LE32(6);
    std::uint8_t reportType = m.U8(10);
    // Built from ReportedVersion, so the record changes with the firmware state just as the
    // version confirm does.
    Bytes record = CapabilityRecord(ReportedVersion(), config);
    Bytes b = Message(mmtype::DeviceAttributesReq + 1, 15 + record.size());
    ByteWriter w(b);
    w.LE16(6, Status16(f, status::Success));
    w.LE32(8, cookie);
    w.U8(12, reportType);
    w.LE16(13, std::uint16_t(f.count.value_or(record.size())));
    w.Bytes(15, record);
    return b;
}

// Network information. Long layout (MMV 1, FMI at 3): body from 8, number of networks at 13,
// NID 14, SNID 23, TEI 24, role 29, CCo MAC 30, CCo TEI 36, station count 40, 24-byte
// station records from 46. Short layout (MMV 0): number of networks at 6, NID 7, SNID 14,
// TEI 15, role 16, CCo MAC 17, CCo TEI 23, station count 24, 15-byte records from 25 with
// one-byte rates.
std::optional<Bytes> EmulatedDevice::NetworkInformation(const Faults& f, SteadyTime now)
{
    NetworkInfo reported = config.network;
    // An attached medium gets the configured network to fill in or change; if it returns false,
    // the device gives no answer at all.
    if (m_Medium && !m_Medium->NetworkInformation(*this, now, reported))
        return std::nullopt;
    const NetworkInfo& n = reported;
    const std::size_t stations = std::min(n.stations.size(), kMaxStationsInFrame);
    // The count knob changes only the number reported; the records that follow still number
    // `stations`.
    const std::uint8_t stationCount = std::uint8_t(f.count.value_or(stations));
    if (config.shortNetworkInfo) {
        Bytes b = Message(mmtype::NwInfoReq + 1, 25 + 15 * stations);
        ByteWriter w(b);
        w.U8(6, n.networks);
        w.Bytes(7, n.nid.data(), n.nid.size());
        w.U8(14, n.snid);
        w.U8(15, n.tei);
        w.U8(16, n.role);
        w.Bytes(17, n.ccoMac.data(), 6);
        w.U8(23, n.ccoTei);
        w.U8(24, stationCount);
        for (std::size_t i = 0; i < stations; ++i) {
            const StationRecord& s = n.stations[i];
            const std::size_t at = 25 + 15 * i;
            w.Bytes(at, s.mac.data(), 6);
            w.U8(at + 6, s.tei);
            w.Bytes(at + 7, s.bridgedMac.data(), 6);
            // This layout has one byte per rate, so a rate of 300 is reported as 255 and does not
            // wrap to 44.
            w.U8(at + 13, std::uint8_t(std::min<std::uint16_t>(s.txRate, 255)));
            w.U8(at + 14, std::uint8_t(std::min<std::uint16_t>(s.rxRate, 255)));
        }
        return b;
    }
    Bytes b = Message(mmtype::NwInfoReq + 1, 46 + 24 * stations, 1);
    ByteWriter w(b);
    w.U8(kBodyWithFmi, 0);                       // body version
    // Two stations make 46 + 48 = 94 bytes, so the field holds 82.
    w.LE16(10, std::uint16_t(b.size() - 12));  // body bytes behind this field and a reserved byte
    w.U8(13, n.networks);
    w.Bytes(14, n.nid.data(), n.nid.size());
    w.U8(23, n.snid);
    w.U8(24, n.tei);
    w.U8(29, n.role);
    w.Bytes(30, n.ccoMac.data(), 6);
    w.U8(36, n.ccoTei);
    w.U8(40, stationCount);
    for (std::size_t i = 0; i < stations; ++i) {
        const StationRecord& s = n.stations[i];
        const std::size_t at = 46 + 24 * i;
        w.Bytes(at, s.mac.data(), 6);
        w.U8(at + 6, s.tei);
        w.Bytes(at + 10, s.bridgedMac.data(), 6);
        w.LE16(at + 16, s.txRate);
        w.LE16(at + 20, s.rxRate);
    }
    return b;
}

// Classic module write: 6 module, 8 chunk length, 10 offset, 14 chunk checksum, 18 chunk.
// Confirm: 6 status, 7 module, 9 length, 11 offset.
std::optional<Bytes> EmulatedDevice::WriteModuleData(ByteView m, const Faults& f)
{
    const std::uint8_t mod = m.U8(6);
    const std::uint16_t length = m.LE16(8);
    const std::uint32_t offset = m.LE32(10);
    const std::uint32_t checksum = m.LE32(14);
    std::uint8_t st = status::Success;
    // Looked up without creating an entry, so a refused first chunk leaves nothing staged and a
    // later commit still finds nothing to write.
    auto staged = state.staged.find(mod);
    const std::size_t have = staged == state.staged.end() ? 0 : staged->second.size();
    if (mod != 1 && mod != 2)
        st = status::InvalidModule;
    else if (length == 0 || length > kMaxRead || !m.Has(18, length))
        st = status::BadLength;
    else if (Checksum32(m.Bytes(18, length)) != checksum)
        st = status::BadChecksum;
    else if (offset != 0 && offset > have)
        st = status::UnexpectedOffset;
    if (st == status::Success && !f.refusal) {
        Bytes& data = state.staged[mod];
        if (offset == 0)
            data.clear();  // a new image starts
        // Only grows the image, so a repeated earlier chunk overwrites its bytes and keeps what
        // was staged behind them.
        if (data.size() < std::size_t{offset} + length)
            data.resize(std::size_t{offset} + length);
        m.CopyTo(18, data.data() + offset, length);
    }
    Bytes b = Message(mmtype::WriteModuleDataReq + 1, 15);
    ByteWriter w(b);
    w.U8(6, Status8(f, st));
    w.U8(7, mod);
    w.LE16(9, length);
    w.LE32(11, offset);
    return b;
}

// Classic module read: 6 module, 7 access, 8 length, 10 offset, 14 key. Confirm: 6 status,
// 10 module, 12 length, 14 offset, 18 data checksum, 22 data. With checkKeys, a PIB read
// without key, or with another key than the DAK, is refused with 0x3A.
std::optional<Bytes> EmulatedDevice::ReadModuleData(ByteView m, const Faults& f)
{
    const std::uint8_t mod = m.U8(6);
    const std::uint16_t length = m.LE16(8);
    const std::uint32_t offset = m.LE32(10);
    const std::uint8_t accessByte = m.U8(7);
    Key key{};
    // Copied before any check, so a request too short to hold the key raises ByteRangeError and
    // gets no answer rather than a refusal.
    m.CopyTo(14, key.data(), key.size());
    const Bytes* firmware = Flash(module::Firmware);
    const Bytes* pib = CurrentPib();
    std::optional<std::span<const std::uint8_t>> source;
    if (mod == 1 && firmware)
        source = std::span<const std::uint8_t>(*firmware);
    else if (mod == 2 && pib)
        source = std::span<const std::uint8_t>(*pib);
    std::uint8_t st = status::Success;
    if (!source)
        st = status::InvalidModule;
    else if (mod == 2 && config.checkKeys && (accessByte == 0 || key == Key{} || key != Dak()))
        st = status::DakMismatch;
    else if (length == 0 || length > kMaxRead)
        st = status::BadLength;
    else if (offset > source->size())
        st = status::UnexpectedOffset;
    std::size_t n = 0;
    // The last read may be short: at offset 2048 of a 2500-byte image, 1024 requested bytes give
    // 452. An offset equal to the size succeeds with no data, and only one beyond it is refused.
    if (st == status::Success && !f.refusal)
        n = std::min<std::size_t>(length, source->size() - offset);
    std::span<const std::uint8_t> data;
    if (n)
        data = source->subspan(offset, n);
    Bytes b = Message(mmtype::ReadModuleDataReq + 1, 22 + n);
    ByteWriter w(b);
    w.U8(6, Status8(f, st));
    w.U8(10, mod);
    w.LE16(12, std::uint16_t(f.count.value_or(n)));
    w.LE32(14, offset);
    // Covers the bytes actually sent, so it also fits a short last read.
    w.LE32(18, Checksum32(data));
    w.Bytes(22, data);
    return b;
}

// Commit (6 module) and keyed commit (6 module, 8 key): the staged classic modules go to
// flash and the device restarts. Module 3 and the module set 0x13 commit firmware and PIB.
// With checkKeys, a keyed commit needs the DAK of the PIB in flash (else 0x3A).
std::optional<Bytes> EmulatedDevice::CommitModule(std::uint16_t mmType, ByteView m, const Faults& f)
{
    const std::uint8_t mod = m.U8(6);
    std::vector<std::uint8_t> set;
    if (mod == 1 || mod == 2)
        set = {mod};
    else if (mod == 3 || mod == 0x13)
        set = {1, 2};
    // An unknown module number leaves the set empty and is refused here, before the key or the
    // staged data are looked at.
    std::uint8_t st = set.empty() ? status::InvalidModule : status::Success;
    if (st == status::Success && mmType == mmtype::KeyedCommitModuleReq && config.checkKeys) {
        Key key{};
        m.CopyTo(8, key.data(), key.size());
        // A mismatch leaves the staged modules in place, so the commit can be repeated with
        // another key.
        if (key != Dak())
            st = status::DakMismatch;
    }
    // One staged module of the set is enough; the loop below skips one that is missing, and its
    // flash image stays as it was.
    if (st == status::Success &&
        std::none_of(set.begin(), set.end(), [&](std::uint8_t s) { return state.staged.count(s) != 0; }))
        st = status::InvalidModule;  // nothing written to commit
    if (st == status::Success && !f.refusal) {
        for (std::uint8_t s : set) {
            auto it = state.staged.find(s);
            if (it == state.staged.end())
                continue;
            // The staged data is moved, not copied, and the emptied entry is erased right after,
            // so a second commit needs new writes.
            SetFlash(s == 1 ? module::Firmware : module::Pib, std::move(it->second));
            state.staged.erase(it);
            if (s == 2)
                PibCommitted();
        }
        m_After = After::Reboot;
        m_AfterSilence = config.commitSilence;
    }
    Bytes b = Message(std::uint16_t(mmType + 1), 8);
    ByteWriter w(b);
    w.U8(6, Status8(f, st));
    w.U8(7, mod);
    return b;
}

// Packet generator: 6 duration (1 to 60 s), 8 frame length (at most 1038), 10 frame.
// Confirm: 6 status, 7 duration, 8 frame length. The loop-back state stays on for the run.
std::optional<Bytes> EmulatedDevice::PacketGenerator(ByteView m, const Faults& f, SteadyTime now)
{
    const std::uint8_t seconds = m.U8(6);
    const std::uint16_t length = m.LE16(8);
    std::uint8_t st = status::Success;
    if (seconds == 0 || seconds > 60)
        st = status::Refused;
    else if (length == 0 || length > 1038 || !m.Has(10, length))
        st = status::BadLength;
    // The run is recorded for the tests and for OnFrame, which compares generatorRuns before and
    // after Handle to see that one has started.
    if (st == status::Success && !f.refusal) {
        auto frame = m.Bytes(10, length);
        state.generatorFrame.assign(frame.begin(), frame.end());
        state.generatorSeconds = seconds;
        state.loopbackUntil = now + std::chrono::seconds(seconds);
        ++state.generatorRuns;
    }
    Bytes b = Message(mmtype::PacketGeneratorReq + 1, 10);
    ByteWriter w(b);
    w.U8(6, Status8(f, st));
    w.U8(7, seconds);
    w.LE16(8, length);
    return b;
}

// Worked out from the clock at each request; nothing has to switch the state off. At loopbackUntil
// itself it already reads 0, and a restart clears it early.
std::optional<Bytes> EmulatedDevice::LoopbackStatus(const Faults& f, SteadyTime now)
{
    Bytes b = Message(mmtype::LoopbackStatusReq + 1, 8);
    ByteWriter w(b);
    w.U8(6, Status8(f, status::Success));
    w.U8(7, now < state.loopbackUntil ? 1 : 0);
    return b;
}

// Access level: 13 level, 16 key length, 18 the key. Granted (0) for the DAK of the flash
// PIB or the fallback key, at any level; refused (2) for another key or a key length
// other than 16. Confirm: 6 a word the station does not read, 8 the result.
std::optional<Bytes> EmulatedDevice::SetAccessLevel(ByteView m, const Faults& f)
{
    const std::uint16_t keyLength = m.LE16(16);
    Key key{};
    // Reads the full 16 bytes whatever length the request states, so a message that ends earlier
    // is ignored, while a complete one with another stated length is refused.
    m.CopyTo(18, key.data(), key.size());
    const bool known = key == Dak() || (config.fallbackKey && key == *config.fallbackKey);
    const std::uint16_t result = keyLength == key.size() && known ? access::Granted : access::KeyRefused;
    // Stays granted until a restart or power loss; a later attempt with a wrong key does not take
    // it back.
    if (result == access::Granted && !f.refusal)
        state.accessGranted = true;
    Bytes b = Message(mmtype::SetAccessLevelReq + 1, 10);
    ByteWriter(b).LE16(8, Status16(f, result));
    return b;
}

// Applet part: 6 client session, 10 server session, 14 mode (3 on the final part: run),
// 18 memory types, 26 total length, 30 part length, 34 part address, 38 start address,
// 42 checksum of the whole image, 54 data. Confirm: 6 status (32 bits), the request's
// fields echoed from 10 (part length = what was accepted), 58 image address, 62 part address.
std::optional<Bytes> EmulatedDevice::WriteAndExecuteApplet(ByteView m, const Faults& f)
{
    const std::uint32_t client = m.LE32(6);
    const std::uint32_t server = m.LE32(10);
    const std::uint32_t mode = m.LE32(14);
    std::array<std::uint8_t, 8> memoryTypes{};
    m.CopyTo(18, memoryTypes.data(), memoryTypes.size());
    const std::uint32_t total = m.LE32(26);
    const std::uint32_t partLength = m.LE32(30);
    const std::uint32_t partAddress = m.LE32(34);
    const std::uint32_t start = m.LE32(38);
    const std::uint32_t checksum = m.LE32(42);

    // A part continues the open transfer when it describes the same image and lands inside
    // it; any other part starts a new image at its address.
    AppletTransfer* t = state.applet ? &*state.applet : nullptr;
    // The tests for an open transfer come first because the later ones read it. The subtraction
    // cannot go below zero, since the address was just found to be at or above the base.
    const bool continues = t && t->totalLength == total && t->startAddress == start &&
                           t->memoryTypes == memoryTypes && partAddress >= t->baseAddress &&
                           partAddress - t->baseAddress < t->totalLength;
    const std::uint32_t base = continues ? t->baseAddress : partAddress;
    const std::uint64_t offset = partAddress - base;
    // With an acceptLimit of 1000, a part of 1400 bytes is stored up to 1000 and the confirm says
    // so. A sender that goes on at 1400 regardless gets UnexpectedOffset.
    const std::uint32_t accepted = std::min(partLength, f.acceptLimit.value_or(partLength));

    std::uint32_t st = status::Success;
    // Compares the stated length, not the accepted one, with the room left in the image. The
    // offset has 64 bits, so the sum cannot wrap.
    if (partLength == 0 || partLength > kMaxModuleWrite || !m.Has(kAppletData, partLength) ||
        offset + partLength > total || total > kMaxImageLength)
        st = status::BadLength;
    else if (continues && offset > t->received)
        st = status::UnexpectedOffset;  // a gap in the image
    if (st == status::Success && !f.refusal) {
        if (!continues) {
            // Replaces a transfer still open, as only one is kept. The buffer is allocated at full
            // size at once, after `total` was checked against the largest image.
            state.applet = AppletTransfer{base, total, start, memoryTypes, Bytes(total, 0), 0};
            t = &*state.applet;
        }
        m.CopyTo(kAppletData, t->data.data() + offset, accepted);
        // The maximum keeps a repeated earlier part from setting the progress back.
        t->received = std::max(t->received, std::uint32_t(offset + accepted));
        if (t->received == t->totalLength) {
            // The transfer is closed before the checksum is judged, so after a mismatch the whole
            // image has to be sent again. `t` no longer points to anything after the reset.
            Bytes image = std::move(t->data);
            state.applet.reset();
            if (Checksum32(image) != checksum) {
                st = status::BadChecksum;
            } else {
                // Option byte 0: the PIB at its image address; 5: the PIB whose part
                // addresses count from its start, kept apart from memory.
                const bool pib = memoryTypes[0] == kAppletPib || memoryTypes[0] == kAppletPibByOffset;
                if (pib)
                    state.ramPib = image;
                if (mode == kAppletRunMode) {
                    m_After = After::RunImage;
                    m_RunImage = image;
                    m_RunAddress = base;
                }
                // An image kept apart from memory is not written there. For the others the base is
                // noted as a write address, so that PibInRam can find a PIB that arrived this way.
                if (memoryTypes[0] != kAppletPibByOffset && WriteRam(base, image))
                    NoteWriteAddress(state.ramWriteAddresses, base);
            }
        }
    }
    Bytes b = Message(mmtype::WriteAndExecuteAppletReq + 1, 66);
    ByteWriter w(b);
    w.LE32(6, f.refusal.value_or(st));
    w.LE32(10, client);
    w.LE32(14, server);
    w.LE32(18, mode);
    w.Bytes(22, memoryTypes.data(), memoryTypes.size());
    w.LE32(30, total);
    // Reports 0 when the part was refused or the finished image failed its checksum, so the sender
    // cannot take it as stored.
    w.LE32(34, f.count.value_or(st == status::Success && !f.refusal ? accepted : 0));
    w.LE32(38, partAddress);
    w.LE32(42, start);
    w.LE32(46, checksum);
    w.LE32(58, base);
    w.LE32(62, partAddress);
    return b;
}

// Module operation: 6 reserved, 10 block count (1), 11 the operation block (operation,
// block length, reserved, then the operation's fields; a write's data at 34). Confirm:
// 6 status (16 bits), 8 error code, 14 block count, 15 the block echoed (at most 57 bytes),
// a read's data behind it.
std::optional<Bytes> EmulatedDevice::ModuleOperation(ByteView m, const Faults& f)
{
    const std::uint8_t count = m.U8(kOpCount);
    ByteView block = m.From(kOpBlock);
    const std::uint16_t op = block.LE16(0);
    const std::uint16_t blockLength = block.LE16(2);
    // A refusal knob still lets the request be checked, but sessions, flash and access state stay
    // as they are.
    const bool apply = !f.refusal;

    std::uint16_t st = status::Success;
    Bytes echo;
    Bytes data;
    // Sizes the echo, writes the operation and the echo's own length, and returns a writer over
    // it. The length is that of the echo, not of the request's block.
    auto head = [&](std::size_t length) {
        echo.assign(length, 0);
        ByteWriter w(echo);
        w.LE16(0, op);
        w.LE16(2, std::uint16_t(length));
        return w;
    };

    if (count != 1 || blockLength < 8 || !block.Has(0, blockLength)) {
        st = status::BadLength;
    } else if (op == kOpStart) {
        const std::uint32_t session = block.LE32(8);
        const std::uint8_t modules = block.U8(12);
        ModuleSession s{session, {}};
        // Two modules need a block of 13 + 12 * 2 = 37 bytes.
        if (modules == 0 || modules > kMaxSessionModules || blockLength < 13 + 12 * std::size_t{modules}) {
            st = status::BadLength;
        } else {
            for (std::size_t i = 0; i < modules; ++i) {
                const std::size_t at = 13 + 12 * i;
                SessionModule sm;
                sm.id = block.LE16(at);
                sm.subId = block.LE16(at + 2);
                sm.length = block.LE32(at + 4);
                sm.checksum = block.LE32(at + 8);
                if (sm.length > kMaxImageLength)
                    st = status::BadLength;
                s.modules.push_back(std::move(sm));
            }
            // A session that brings the softloader along is allowed on a device that has none yet.
            const bool listsSoftloader = std::any_of(s.modules.begin(), s.modules.end(),
                                                     [](const SessionModule& x) { return x.id == module::Softloader; });
            if (st == status::Success && config.requiresSoftloader && !Flash(module::Softloader) &&
                !listsSoftloader)
                st = status::MissingSoftloader;
        }
        if (st == status::Success && apply) {
            // Memory is taken only after all lengths have passed, since they come from the
            // request.
            for (SessionModule& sm : s.modules)
                sm.data.assign(sm.length, 0);
            if (state.sessions.size() >= kMaxSessions && !state.sessions.count(session))
                state.sessions.erase(state.sessions.begin());
            state.sessions[session] = std::move(s);
        }
        if (st == status::Success) {
            // Echo: session id, module count, then {module id, result} per module.
            ByteWriter w = head(13 + 4 * std::size_t{modules});
            w.LE32(8, session);
            w.U8(12, modules);
            // The ids are read from the request again because the session was moved into
            // state.sessions above. The result word behind each id stays 0.
            for (std::size_t i = 0; i < modules; ++i)
                w.LE16(13 + 4 * i, block.LE16(13 + 12 * i));
        }
    } else if (op == kOpWrite) {
        const std::uint32_t session = block.LE32(8);
        const std::uint16_t id = block.LE16(13);
        const std::uint16_t subId = block.LE16(15);
        const std::uint16_t length = block.LE16(17);
        const std::uint32_t offset = block.LE32(19);
        auto it = state.sessions.find(session);
        SessionModule* sm = nullptr;
        if (it != state.sessions.end()) {
            for (SessionModule& x : it->second.modules)
                if (x.id == id && x.subId == subId)
                    sm = &x;
        }
        std::uint32_t accepted = 0;
        // Has to come first: the checks behind it read through `sm`, which is null for an unknown
        // session or module.
        if (blockLength < 23 || !sm)
            st = status::InvalidModule;
        else if (length == 0 || length > kMaxModuleWrite || !m.Has(kOpWriteData, length) ||
                 std::uint64_t{offset} + length > sm->length)
            st = status::BadLength;
        else if (offset > sm->received)
            st = status::UnexpectedOffset;
        if (st == status::Success) {
            // The confirm carries this number, and the next write has to start no later than
            // offset + accepted.
            accepted = std::min<std::uint32_t>(length, f.acceptLimit.value_or(length));
            if (apply) {
                m.CopyTo(kOpWriteData, sm->data.data() + offset, accepted);
                sm->received = std::max(sm->received, offset + accepted);
            }
            ByteWriter w = head(23);
            w.LE32(8, session);
            w.U8(12, block.U8(12));
            w.LE16(13, id);
            w.LE16(15, subId);
            w.LE16(17, std::uint16_t(f.count.value_or(accepted)));
            w.LE32(19, offset);
        }
    } else if (op == kOpCommit) {
        const std::uint32_t session = block.LE32(8);
        const std::uint32_t code = blockLength >= 16 ? block.LE32(12) : 0;
        auto it = state.sessions.find(session);
        if (blockLength < 16 || it == state.sessions.end()) {
            st = status::InvalidModule;
        } else {
            // Echo: session id, commit code, module count, then {module id, result}.
            const auto& modules = it->second.modules;
            ByteWriter w = head(17 + 4 * modules.size());
            w.LE32(8, session);
            w.LE32(12, code);
            w.U8(16, std::uint8_t(modules.size()));
            for (std::size_t i = 0; i < modules.size(); ++i) {
                const SessionModule& sm = modules[i];
                std::uint16_t result = status::Success;
                // An incomplete module is reported as such without taking its checksum, which
                // could not mean anything over the zeros still in the buffer.
                if (sm.received != sm.length)
                    result = status::BadLength;
                else if (Checksum32(sm.data) != sm.checksum)
                    result = status::BadChecksum;
                w.LE16(17 + 4 * i, sm.id);
                w.LE16(19 + 4 * i, result);
                // The status of the confirm is the first failure, while the loop goes on through
                // the remaining modules.
                if (st == status::Success)
                    st = result;
            }
            // All or nothing: one bad module keeps the whole session out of flash. The session
            // then stays open, so missing data can still be written and the commit repeated.
            if (st == status::Success && apply) {
                for (SessionModule& sm : it->second.modules) {
                    if (sm.id == module::Pib && sm.subId == 0)
                        PibCommitted();
                    SetFlash(sm.id, std::move(sm.data), sm.subId);
                }
                state.sessions.erase(it);
                // Without the restart the new firmware is in flash but not in effect: version,
                // state and MAC change only at the next Reboot.
                if (code != kCommitWithoutReset) {
                    m_After = After::Reboot;
                    m_AfterSilence = config.commitSilence;
                }
            }
        }
    } else if (op == kOpRead) {
        const std::uint16_t id = block.LE16(8);
        const std::uint16_t subId = block.LE16(10);
        const std::uint16_t length = block.LE16(12);
        // A block without the offset field is refused below; reading the field only when present
        // avoids ByteRangeError, which would end in no answer.
        const std::uint32_t offset = blockLength >= 18 ? block.LE32(14) : 0;
        std::optional<std::span<const std::uint8_t>> source;
        // The PIB is read as the device uses it, which may be one started from memory; other
        // modules come straight from flash.
        if (id == module::Pib && subId == 0) {
            if (const Bytes* pib = CurrentPib())
                source = std::span<const std::uint8_t>(*pib);
        } else if (const Bytes* image = Flash(id, subId)) {
            source = std::span<const std::uint8_t>(*image);
        }
        if (blockLength < 18 || !source)
            st = status::InvalidModule;
        else if (id == module::Pib && config.pibReadNeedsAccess && !state.accessGranted)
            st = status::DakMismatch;
        else if (length == 0 || length > kMaxRead)
            st = status::BadLength;
        else if (offset > source->size())
            st = status::UnexpectedOffset;
        if (st == status::Success) {
            if (apply) {
                const std::size_t n = std::min<std::size_t>(length, source->size() - offset);
                data.assign(source->begin() + offset, source->begin() + offset + n);
            }
            ByteWriter w = head(18);
            w.LE16(8, id);
            w.LE16(10, subId);
            w.LE16(12, std::uint16_t(f.count.value_or(data.size())));
            w.LE32(14, offset);
        }
    } else {
        st = status::Refused;
    }

    // Replaces whatever echo the operation had built, also when it succeeded and only the knob
    // refuses it.
    if (st != status::Success || f.refusal) {
        // A refusal echoes the request's block as it came.
        const std::size_t n = std::min({std::size_t{blockLength}, kCnfBlockRoom, block.size()});
        auto bytes = block.Bytes(0, n);
        echo.assign(bytes.begin(), bytes.end());
        data.clear();
        m_After = After::Nothing;
    }
    // The data follows the echo directly, so for a read with its 18-byte echo it starts at 15 + 18
    // = 33.
    echo.resize(std::min(echo.size(), kCnfBlockRoom));
    Bytes b = Message(mmtype::ModuleOperationReq + 1, kCnfBlock + echo.size() + data.size());
    ByteWriter w(b);
    w.LE16(6, Status16(f, st));
    w.U8(kCnfBlockCount, 1);
    w.Bytes(kCnfBlock, echo);
    w.Bytes(kCnfBlock + echo.size(), data);
    return b;
}

// ---------------------------------------------------------------------------------------
// DeviceEmulator

DeviceEmulator::DeviceEmulator(platform::IClock& clock) : m_Clock(clock) {}

// Throws before anything is added if the MAC is null or multicast. The reference stays valid as
// more devices come, because the vector holds pointers and growing it does not move the devices.
EmulatedDevice& DeviceEmulator::AddDevice(DeviceConfig config)
{
    if (config.mac.IsNull() || config.mac.IsMulticast())
        throw std::invalid_argument("emulated device needs a unicast MAC address, not " + config.mac.ToString());
    std::lock_guard lock(m_Mutex);
    m_Devices.push_back(std::make_unique<EmulatedDevice>(std::move(config)));
    return *m_Devices.back();
}

std::size_t DeviceEmulator::DeviceCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_Devices.size();
}

// Throws std::out_of_range for an unknown index. The lock covers the lookup only, not what the
// caller then does with the device.
EmulatedDevice& DeviceEmulator::Device(std::size_t index)
{
    std::lock_guard lock(m_Mutex);
    return *m_Devices.at(index);
}

// Returns the answers due at once, in the order of the devices; a broadcast can draw one from each
// device on the link. Frames that fail a check give an empty result and leave no record in a
// device.
std::vector<Bytes> DeviceEmulator::OnFrame(std::span<const std::uint8_t> frame, unsigned link, Duration age)
{
    std::vector<Bytes> out;
    ByteView v(frame);
    if (v.Has(0, 14) && IsTestTraffic(v.BE16(12))) {
        OnTestTraffic(frame, link, age);
        return out;
    }
    if (!v.Has(0, 14 + 6) || v.BE16(12) != kEtherTypeMme)
        return out;
    const CMAC_ADDR destination(frame.data());
    const CMAC_ADDR source(frame.data() + 6);
    const ByteView message = v.From(14);
    const std::uint8_t mmv = message.U8(0);
    const std::uint16_t mmType = message.LE16(1);
    if (mmv > 1 || mmType < 0xA000 || mmType > 0xBFFF)
        return out;
    // Only the network information comes with MMV 1; devices take it in both layouts.
    if (mmv == 1 && mmType != mmtype::NwInfoReq)
        return out;
    const std::size_t ouiAt = mmv == 1 ? 5 : 3;
    if (!message.Has(ouiAt, 3) || !std::equal(kOui, kOui + 3, message.Bytes(ouiAt, 3).begin()))
        return out;
    // The low two bits of the type tell the kind: 0 is a request, 1 a confirm, 2 an indication and
    // 3 a response. This is why the confirms are built with the request type + 1.
    const std::uint16_t kind = mmType & 3;

    std::lock_guard lock(m_Mutex);
    const SteadyTime now = m_Clock.Now();
    for (std::size_t index = 0; index < m_Devices.size(); ++index) {
        auto& d = m_Devices[index];
        // Runs for devices on other links too, and before the power and silence checks, which
        // would otherwise see a device as off after its power has returned.
        d->CatchUp(now);
        if (d->config.link != link || !d->IsAddressedBy(destination))
            continue;
        // Kept apart from the silent case so that a test can tell a device without power from one
        // that is still booting.
        if (!d->state.powered) {
            ++d->ignoredWhileOff;
            continue;
        }
        if (d->IsSilent(now)) {
            ++d->ignoredWhileSilent;
            continue;
        }
        if (kind == 3) {
            if (mmType == mmtype::DeviceActionRsp && message.Has(kBody, 1) && !destination.IsBroadcast())
                d->actionResponses.push_back(message.U8(kBody));
            continue;
        }
        // Only requests draw an answer, and only from a unicast sender.
        if (kind != 0 || source.IsMulticast())
            continue;
        // Set before Handle because NetworkInformation asks the medium through the device.
        d->m_Medium = m_Medium;
        const std::uint32_t runs = d->state.generatorRuns;
        auto answer = d->Handle(mmType, message, source, destination, now);
        if (d->state.generatorRuns != runs)
            NoteGeneratorRun(index, now);
        // A powerCutAt knob may just have fired inside Handle. Delayed answers to earlier requests
        // are removed as well, so a dead device does not speak later.
        if (!d->state.powered)  // the power failed: what the device still owed is lost
            std::erase_if(m_Pending, [&](const Pending& p) { return p.from == d.get(); });
        if (!answer)
            continue;
        // Goes out before the current confirm and with the same delay; TakeDue keeps that order
        // for equal times.
        if (answer->stale) {
            Bytes stale = MakeFrame(source, answer->source, *answer->stale);
            if (answer->delay > Duration::zero())
                m_Pending.push_back({now + answer->delay, std::move(stale), d.get()});
            else
                out.push_back(std::move(stale));
        }
        Bytes reply = MakeFrame(source, answer->source, answer->message);
        for (std::uint32_t i = 0; i < answer->copies; ++i) {
            if (answer->delay > Duration::zero())
                m_Pending.push_back({now + answer->delay, reply, d.get()});
            else
                out.push_back(reply);
        }
    }
    return out;
}

bool DeviceEmulator::SetPower(std::size_t index, bool on)
{
    std::lock_guard lock(m_Mutex);
    EmulatedDevice& d = *m_Devices.at(index);
    // Applies a return that is already due, so the result compares with the power the device
    // really has now.
    d.CatchUp(m_Clock.Now());
    if (!d.SetPower(on, m_Clock.Now()))
        return false;
    // Answers still waiting go with the power, as they do when a knob cuts it in OnFrame.
    if (!on)
        std::erase_if(m_Pending, [&](const Pending& p) { return p.from == &d; });
    return true;
}

bool DeviceEmulator::IsPowered(std::size_t index) const
{
    std::lock_guard lock(m_Mutex);
    EmulatedDevice& d = *m_Devices.at(index);
    // Changes the device although the method is const: a planned return that has come due is
    // carried out here, including the reboot.
    d.CatchUp(m_Clock.Now());
    return d.state.powered;
}

std::vector<Bytes> DeviceEmulator::TakeDue(unsigned link)
{
    std::lock_guard lock(m_Mutex);
    const SteadyTime now = m_Clock.Now();
    // A stable sort keeps frames with equal times in the order they were queued, so a repeated old
    // confirm still precedes the new one.
    std::stable_sort(m_Pending.begin(), m_Pending.end(),
                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
    std::vector<Bytes> out;
    // Finding the boundary this way needs the sort above. A frame due exactly now counts as due.
    auto firstLater = std::find_if(m_Pending.begin(), m_Pending.end(), [&](const Pending& p) { return p.due > now; });
    // Brings this link's due frames to the front and leaves the others queued. With due frames for
    // links 0, 1, 0, a call for link 0 returns the first and third in order and keeps the one for
    // link 1.
    auto taken = std::stable_partition(m_Pending.begin(), firstLater,
                                       [&](const Pending& p) { return p.from->config.link == link; });
    for (auto it = m_Pending.begin(); it != taken; ++it)
        out.push_back(std::move(it->frame));
    m_Pending.erase(m_Pending.begin(), taken);
    return out;
}

// Looks through the whole queue because it is sorted only when TakeDue runs. Nullopt means that
// nothing waits for this link; a time already past means that TakeDue has frames to give now.
std::optional<SteadyTime> DeviceEmulator::NextDue(unsigned link) const
{
    std::lock_guard lock(m_Mutex);
    std::optional<SteadyTime> next;
    for (const Pending& p : m_Pending) {
        if (p.from->config.link == link && (!next || p.due < *next))
            next = p.due;
    }
    return next;
}

// Only builds the frame, from the device's present MAC, and leaves delivery to the caller; it is
// not put in m_Pending. OnFrame records the station's response to it in actionResponses.
Bytes DeviceEmulator::MakeDeviceActionIndication(std::size_t index, std::uint8_t actionCode,
                                                 const CMAC_ADDR& destination)
{
    std::lock_guard lock(m_Mutex);
    const EmulatedDevice& d = *m_Devices.at(index);
    Bytes message = Message(mmtype::DeviceActionInd, 7);
    ByteWriter(message).U8(kBody, actionCode);
    return MakeFrame(destination, d.state.mac, message);
}

}  // namespace emulator
