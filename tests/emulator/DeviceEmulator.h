#pragma once
// Emulated HomePlug AV devices: the Golden Node and the DUT as the station meets them on
// the wire.
//
// The core knows no transport. `DeviceEmulator::OnFrame` takes one Ethernet frame received
// on a link (the far end of one of the station's adapters; 0 unless there are two) and
// returns the frames the devices on that link send back (each padded to 60 bytes);
// management frames (EtherType 0x88E1) other than requests, and frames addressed to none
// of the link's devices, draw nothing. Test traffic (TestTraffic.h) is counted, never
// answered, and handed on to another link where it is bound for. Answers held back by a
// delay come out of `TakeDue` once the clock has reached them.
//
// The message layouts here are our own encoding of the vendor management messages (OUI
// 02 E3 D7): message offsets count from the MMV byte, numbers are little-endian.
//
// A device keeps what a real one keeps: its MAC, ids and version text, its firmware state,
// the modules in its flash, images loaded into RAM, open module-operation sessions and the
// classic module data written but not yet committed. A reset, a commit and the start of an
// image make it go silent for a while; it then answers under the MAC held in the PIB of its
// flash (02:E3:D7:00:00:03 when that PIB is not valid).
//
// Its device access key (DAK) is the one at offset 18 of that PIB (16 zero bytes without
// a valid PIB). The access-level request always checks the key against it; with
// `checkKeys` on, keyed PIB reads and keyed commits check theirs too.
//
// A device has a power input. Without power it takes and sends nothing; when power comes
// it boots from its flash and stays silent for its boot time, as after a reset.
//
// Firmware states. In its boot loader a device takes images into memory: memory writes and
// a run-image request (older families), or applet parts whose last part has mode 3
// (newest family), with the PIB to run under loaded beside them (applet parts with option
// byte 0 or 5). Started from memory, it runs the image's firmware (operational, or the
// softloader for a version text whose second field is "SFLD") under the MAC of that PIB,
// answers PIB reads with it and takes its DAK, until it restarts or commits a PIB. Flash
// writes then go through classic module data or module-operation sessions. PIB reads give
// the PIB as it was loaded or committed (plain, or the NVM container it came in).

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/values/ByteCodec.h"
#include "common/values/MacAddr.h"
#include "emulator/TestTraffic.h"
#include "platform/system/Clock.h"

namespace emulator {

using Bytes = std::vector<std::uint8_t>;
using platform::Duration;
using platform::SteadyTime;

inline constexpr std::uint16_t kEtherTypeMme = 0x88E1;
inline constexpr std::size_t kMinFrameLength = 60;

// Management-message types the emulated devices know (requests, and what they send).
namespace mmtype {
inline constexpr std::uint16_t SwVersionReq = 0xA000;
inline constexpr std::uint16_t WriteMemoryReq = 0xA004;
inline constexpr std::uint16_t ReadMemoryReq = 0xA008;
inline constexpr std::uint16_t RunImageReq = 0xA00C;
inline constexpr std::uint16_t NvmParametersReq = 0xA010;
inline constexpr std::uint16_t ResetDeviceReq = 0xA01C;
inline constexpr std::uint16_t WriteModuleDataReq = 0xA020;
inline constexpr std::uint16_t ReadModuleDataReq = 0xA024;
inline constexpr std::uint16_t CommitModuleReq = 0xA028;
inline constexpr std::uint16_t LinkStatsReq = 0xA030;
inline constexpr std::uint16_t NwInfoReq = 0xA038;
inline constexpr std::uint16_t PacketGeneratorReq = 0xA048;
inline constexpr std::uint16_t LoopbackStatusReq = 0xA04C;
inline constexpr std::uint16_t DeviceActionInd = 0xA062;
inline constexpr std::uint16_t DeviceActionRsp = 0xA063;
inline constexpr std::uint16_t DeviceAttributesReq = 0xA068;
inline constexpr std::uint16_t KeyedCommitModuleReq = 0xA080;
inline constexpr std::uint16_t WriteAndExecuteAppletReq = 0xA098;
inline constexpr std::uint16_t ModuleOperationReq = 0xA0B0;
inline constexpr std::uint16_t SetAccessLevelReq = 0xA148;
}  // namespace mmtype

// Module ids of the module-operation message; the classic module 1 is kept as 0x7001 and
// module 2 as 0x7002.
namespace module {
inline constexpr std::uint16_t Firmware = 0x7001;
inline constexpr std::uint16_t Pib = 0x7002;
inline constexpr std::uint16_t Softloader = 0x7003;
}  // namespace module

// Status values a device answers with.
namespace status {
inline constexpr std::uint8_t Success = 0x00;
inline constexpr std::uint8_t Refused = 0x01;
inline constexpr std::uint8_t InvalidModule = 0x0A;
inline constexpr std::uint8_t BadLength = 0x0C;
inline constexpr std::uint8_t BadChecksum = 0x0E;
inline constexpr std::uint8_t UnexpectedOffset = 0x14;
inline constexpr std::uint8_t DakMismatch = 0x3A;
inline constexpr std::uint8_t MissingSoftloader = 0x71;
}  // namespace status

// Results of the access-level confirm.
namespace access {
inline constexpr std::uint16_t Granted = 0;
inline constexpr std::uint16_t KeyRefused = 2;
}  // namespace access

// A 16-byte key (DAK, NMK) as it stands in a PIB and on the wire.
using Key = std::array<std::uint8_t, 16>;

// 02:E3:D7:00:00:01, where the device on the station's own link answers before its MAC is
// known, and 02:E3:D7:00:00:03, the MAC of a device without a valid PIB.
CMAC_ADDR LocalDeviceAddress();
CMAC_ADDR DefaultDeviceAddress();

enum class FirmwareState { BootLoader, Softloader, Operational };

// How the software-version confirm is laid out: the text area from offset 9 and behind it
// the chip id and a second word at 138/142 (146 bytes), or at 263/267 in a 283-byte message.
enum class VersionLayout { Standard, Wide };

struct StationRecord {
    CMAC_ADDR mac{};
    std::uint8_t tei = 0;
    CMAC_ADDR bridgedMac{};
    std::uint16_t txRate = 0;  // average PHY rate towards the station, Mbps
    std::uint16_t rxRate = 0;  // average PHY rate from the station, Mbps
};

struct NetworkInfo {
    std::uint8_t networks = 1;
    std::array<std::uint8_t, 7> nid{};
    std::uint8_t snid = 1;
    std::uint8_t tei = 1;
    std::uint8_t role = 0;
    CMAC_ADDR ccoMac;
    std::uint8_t ccoTei = 1;
    // At most 60 fit into one frame; further records are not sent.
    std::vector<StationRecord> stations;
};

// What a device is and how it behaves; fixed unless a test changes it.
struct DeviceConfig {
    // The MAC the device answers under while its flash holds no PIB.
    CMAC_ADDR mac;
    std::uint8_t deviceId = 4;
    std::uint32_t chipId = 0x3500;
    std::uint32_t secondChipWord = 0;
    // Texts reported by state; the operational text is replaced by the version found in
    // firmware that the device commits or runs.
    std::string versionText = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
    std::string softloaderVersionText = "ZEV2180-SFLD-1-0-7";
    std::string bootLoaderVersionText = "BootLoader";
    // The device id reported while in the boot loader (the newest family's boot loader
    // reports 6); none: deviceId in every state.
    std::optional<std::uint8_t> bootLoaderDeviceId{};
    FirmwareState firmwareState = FirmwareState::Operational;
    VersionLayout versionLayout = VersionLayout::Standard;
    // Also takes frames addressed to 02:E3:D7:00:00:01 (the device on the station's link).
    bool answersLocalAddress = false;
    // The link the device's Ethernet side is on: it takes management frames from it alone
    // and answers there.
    unsigned link = 0;
    // The station adapter on the device's Ethernet side: test traffic for it crosses the
    // powerline to this device and leaves on its link.
    std::optional<CMAC_ADDR> adapter{};
    // Older family: the network information goes out in the short layout (MMV 0).
    bool shortNetworkInfo = false;
    // A write-session start that lists no softloader is refused with 0x71 while the flash
    // holds none.
    bool requiresSoftloader = false;
    // Power line as reported in the attributes: 0, 50, 60 Hz or -1 (code 11); zero-cross
    // 0, 1, 2 or -1 (code 11).
    int lineFrequency = 50;
    int zeroCross = 1;
    NetworkInfo network;
    Duration resetSilence = std::chrono::seconds(2);
    Duration commitSilence = std::chrono::seconds(4);
    Duration runSilence = std::chrono::seconds(1);
    // Powered from the start; a device that starts without power boots when it gets it.
    bool poweredAtStart = true;
    // How long the device stays silent after its power comes on.
    Duration bootSilence = std::chrono::seconds(2);
    // The four words of the NVM-parameters confirm: NVM type, page size, block size and
    // size of the device's flash.
    std::array<std::uint32_t, 4> nvmParameters{1, 256, 65536, 2 * 1024 * 1024};
    // The statistics block of the link-statistics confirm (at most 343 bytes are sent).
    Bytes linkStatistics = DefaultLinkStatistics();
    // Keys. An access-level request is granted for the DAK of the flash PIB and for this
    // further key (none: the DAK alone), refused with 2 for any other.
    std::optional<Key> fallbackKey{};
    // On: a classic read of the PIB (module 2) must carry an access byte other than 0 and
    // the DAK; a read without key (access 0 or 16 zero bytes) or with another key is
    // refused with 0x3A (DAK mismatch), as is a keyed commit with another key than the DAK.
    bool checkKeys = false;
    // On: a module-operation read of the PIB (0x7002) is refused with 0x3A unless an
    // access-level request was granted since the device last started.
    bool pibReadNeedsAccess = false;

    static Bytes DefaultLinkStatistics();
};

// A device of the newest chip family as the station meets it: device id 33 and a chip id of
// that family in operational firmware and softloader, device id 6 with "BootLoader" in its
// boot loader; version texts of that family; a write session needs a softloader in flash.
DeviceConfig NewestFamilyDevice(const CMAC_ADDR& mac, FirmwareState state = FirmwareState::Operational);

inline constexpr std::uint32_t kAlways = 0xFFFFFFFF;
// A power cut that never ends.
inline constexpr Duration kNever = Duration::max();

// Fault knobs. A set of knobs applies to one request MMTYPE, or to every request when set
// for MMTYPE 0; knobs for the exact MMTYPE win. Requests that reach the device are counted
// per set of knobs from the moment it was set (the "k-th request" below, from 1).
struct Faults {
    // Requests lost before they reach the device: neither applied nor answered (kAlways:
    // every one).
    std::uint32_t dropRequests = 0;
    // Answers lost: the request takes effect but no confirm goes out (a device that resets
    // before it answers).
    std::uint32_t dropAnswers = 0;
    // Answers go out only this long after the request, on the emulator's clock.
    Duration delay{};
    // Extra copies of each answer.
    std::uint32_t duplicates = 0;
    // Answers carry this source MAC instead of the device's.
    std::optional<CMAC_ADDR> source{};
    // The confirm carries this status and the request has no effect.
    std::optional<std::uint32_t> refusal{};
    // Written into the message's count or length field instead of the true one: the
    // version text length, the attribute data length, the station count, the returned
    // data length of a module read, the accepted length of a module write or applet part.
    std::optional<std::uint32_t> count{};
    // The confirm is cut to this many message bytes (the frame is still padded to 60).
    std::optional<std::size_t> truncate{};
    // Module-operation writes and applet parts are accepted only up to this many bytes
    // (0: every confirm echoes 0 accepted bytes).
    std::optional<std::uint32_t> acceptLimit{};
    // With `refusal`: 0 refuses every request, k only the k-th one.
    std::uint32_t refusalAt = 0;
    // k: the power fails as the k-th request arrives. The request has no effect and no
    // answer; the device loses what it holds in RAM (images, staged data, sessions) and
    // gets its power back `powerBackAfter` later (kNever: never), when it boots from flash
    // and stays silent for its boot time.
    std::uint32_t powerCutAt = 0;
    Duration powerBackAfter = std::chrono::seconds(10);
    // k: the k-th request takes effect and is answered; from then on the device takes and
    // answers nothing, for ever.
    std::uint32_t silentAfter = 0;
    // Module operation (MMTYPE 0xA0B0) only: the knobs act on, and count, requests of this
    // operation alone (0x0000 read, 0x0010 start, 0x0011 write, 0x0012 commit).
    std::optional<std::uint16_t> operation{};
    // Each answer goes out behind a copy of the confirm the device gave to the request of the
    // same MMTYPE before it (nothing before the first one): a device that replays stale
    // confirms, from its own MAC.
    bool replayPrevious = false;
};

struct SessionModule {
    std::uint16_t id = 0;
    std::uint16_t subId = 0;
    std::uint32_t length = 0;
    std::uint32_t checksum = 0;
    Bytes data;
    std::uint32_t received = 0;
};

struct ModuleSession {
    std::uint32_t id = 0;
    std::vector<SessionModule> modules;
};

// An image arriving in applet parts.
struct AppletTransfer {
    std::uint32_t baseAddress = 0;
    std::uint32_t totalLength = 0;
    std::uint32_t startAddress = 0;
    std::array<std::uint8_t, 8> memoryTypes{};
    Bytes data;
    std::uint32_t received = 0;
};

// What the device holds now.
struct DeviceState {
    bool powered = true;
    CMAC_ADDR mac;
    FirmwareState firmwareState = FirmwareState::Operational;
    // The operational version text currently running.
    std::string versionText;
    // The softloader's version text when its image carries one (in flash, or started from
    // memory); empty: the configured one.
    std::string softloaderVersionText;
    // Modules in flash, keyed by (module id << 16) | sub id.
    std::map<std::uint32_t, Bytes> flash;
    // Classic module data written but not committed, keyed by classic module number.
    std::map<std::uint8_t, Bytes> staged;
    // Device memory: the bytes written by memory writes and applet images, as regions keyed
    // by their first address; writes that touch or overlap a region merge with it. Memory
    // never written reads as zero.
    std::map<std::uint32_t, Bytes> ram;
    // Addresses that memory writes and applet images went to, newest last (the newest 4096
    // are kept): where a PIB in memory may begin.
    std::deque<std::uint32_t> ramWriteAddresses;
    // The PIB last loaded into RAM (applet parts with option byte 0 or 5).
    std::optional<Bytes> ramPib;
    // The PIB the image started from memory runs under; until the device restarts or
    // commits a PIB it answers PIB reads with it and takes its DAK.
    std::optional<Bytes> runningPib;
    // An access-level request was granted since the device last started.
    bool accessGranted = false;
    std::optional<AppletTransfer> applet;
    std::map<std::uint32_t, ModuleSession> sessions;
    SteadyTime silentUntil{};
    // After a power cut: when the power comes back (none: never, or no cut).
    std::optional<SteadyTime> powerBackAt;
    // Takes and answers nothing any more (the silentAfter knob).
    bool silentForever = false;
    // Packet generator: the frame it sends and the end of its run.
    Bytes generatorFrame;
    std::uint8_t generatorSeconds = 0;
    SteadyTime loopbackUntil{};
    // Generator runs started.
    std::uint32_t generatorRuns = 0;
    std::uint32_t reboots = 0;
};

class EmulatedDevice;

// What lies between the devices (the powerline, Powerline.h). Its calls come under the
// emulator's lock; it must not call back into the emulator.
class Medium {
public:
    virtual ~Medium() = default;
    // What the device reports in its network information: `info` holds its configured
    // record and may be changed. False: the device does not answer.
    virtual bool NetworkInformation(const EmulatedDevice& device, SteadyTime now, NetworkInfo& info) = 0;
    // Test traffic got across, read at `now` after waiting `age` (zero: it arrived as it was
    // read); a generator run goes on for `lasting`.
    virtual void TrafficFlowed(SteadyTime now, Duration lasting, Duration age = Duration::zero()) = 0;
    // Whether test traffic gets across now.
    virtual bool Carries(SteadyTime now) = 0;
};

struct RequestRecord {
    std::uint16_t mmType = 0;
    CMAC_ADDR source;
    CMAC_ADDR destination;
    // The message from its MMV byte to the end of the frame (padding included).
    Bytes message;
};

class EmulatedDevice {
public:
    explicit EmulatedDevice(DeviceConfig deviceConfig);

    DeviceConfig config;
    DeviceState state;

    // Received requests that reached the device, oldest first (the newest 4096 are kept).
    std::deque<RequestRecord> requests;
    // Action codes of the device-action responses the station sent to this device.
    std::vector<std::uint8_t> actionResponses;
    // Frames addressed to the device while it was silent (booting or restarting).
    std::uint32_t ignoredWhileSilent = 0;
    // Frames addressed to the device while it had no power.
    std::uint32_t ignoredWhileOff = 0;

    // The next this many restarts (commit, reset, power) find the PIB in flash lost (its
    // bytes erased): the device comes back under 02:E3:D7:00:00:03 with the zero DAK.
    std::uint32_t pibLostAtRestarts = 0;

    void SetFaults(std::uint16_t requestMmType, const Faults& faults);
    void ClearFaults();

    // The version text and device id the device reports in its present firmware state.
    std::string ReportedVersion() const;
    std::uint8_t ReportedDeviceId() const;
    // Silent: without power, booting or restarting, or silent for ever.
    bool IsSilent(SteadyTime now) const;
    // Brings back the power after a power cut once its time has come.
    void CatchUp(SteadyTime now);
    // True when the device takes a frame with this destination.
    bool IsAddressedBy(const CMAC_ADDR& destination) const;

    const Bytes* Flash(std::uint16_t moduleId, std::uint16_t subId = 0) const;
    void SetFlash(std::uint16_t moduleId, Bytes image, std::uint16_t subId = 0);

    // The PIB the device runs with: the one it started from memory, else the one in flash
    // (as stored: plain or in an NVM container); null when it has none.
    const Bytes* CurrentPib() const;
    // The DAK of that PIB; 16 zero bytes while there is no valid PIB.
    Key Dak() const;

    // Writes bytes into device memory; false (nothing written) when they run past the
    // 32-bit address space or the device's memory is full.
    bool WriteRam(std::uint32_t address, std::span<const std::uint8_t> data);
    // `length` bytes of device memory from `address` (zero where nothing was written).
    Bytes ReadRam(std::uint32_t address, std::uint32_t length) const;

    // Restarts the device from its flash and keeps it silent for `silence`: the firmware
    // in flash (operational, with the version text found in it), else the softloader,
    // else the configured state; the MAC from the PIB in flash (02:E3:D7:00:00:03 when it
    // is not valid, as after a lost PIB: pibLostAtRestarts), else the configured MAC. RAM,
    // staged data and sessions are lost.
    void Reboot(SteadyTime now, Duration silence);

    // Switches the power. Off: the device goes quiet at once and loses what it holds in RAM
    // (images, staged data, sessions; a packet-generator run ends); its flash stays. On: it
    // boots (Reboot) and stays silent for config.bootSilence. False when the power already
    // was as asked, which changes nothing else; either way a return still due after a power
    // cut (Faults::powerCutAt) is called off. On a wire, switch through DeviceEmulator::SetPower,
    // which also drops the answers the device still owes.
    bool SetPower(bool on, SteadyTime now);

private:
    friend class DeviceEmulator;

    struct Answer {
        Bytes message;
        CMAC_ADDR source;
        Duration delay{};
        std::uint32_t copies = 1;
        // The stale confirm that goes out first (Faults::replayPrevious).
        std::optional<Bytes> stale{};
    };
    // What the request makes the device do once its answer is built.
    enum class After { Nothing, Reboot, RunImage };

    std::optional<Answer> Handle(std::uint16_t mmType, ByteView message, const CMAC_ADDR& source,
                                 const CMAC_ADDR& destination, SteadyTime now);
    // The knobs for a request and the key they were set under.
    std::pair<std::uint16_t, Faults*> FaultsFor(std::uint16_t mmType);

    std::optional<Bytes> SwVersion(const Faults& f);
    std::optional<Bytes> WriteMemory(ByteView m, const Faults& f);
    std::optional<Bytes> ReadMemory(ByteView m, const Faults& f);
    std::optional<Bytes> RunImage(ByteView m, const Faults& f);
    std::optional<Bytes> NvmParameters(const Faults& f);
    std::optional<Bytes> LinkStats(ByteView m, const Faults& f);
    std::optional<Bytes> ResetDevice(const Faults& f);
    std::optional<Bytes> DeviceAttributes(ByteView m, const Faults& f);
    std::optional<Bytes> NetworkInformation(const Faults& f, SteadyTime now);
    std::optional<Bytes> WriteModuleData(ByteView m, const Faults& f);
    std::optional<Bytes> ReadModuleData(ByteView m, const Faults& f);
    std::optional<Bytes> CommitModule(std::uint16_t mmType, ByteView m, const Faults& f);
    std::optional<Bytes> PacketGenerator(ByteView m, const Faults& f, SteadyTime now);
    std::optional<Bytes> LoopbackStatus(const Faults& f, SteadyTime now);
    std::optional<Bytes> SetAccessLevel(ByteView m, const Faults& f);
    std::optional<Bytes> WriteAndExecuteApplet(ByteView m, const Faults& f);
    std::optional<Bytes> ModuleOperation(ByteView m, const Faults& f);

    void RunLoadedImage(const Bytes& image, SteadyTime now);
    std::optional<Bytes> PibInRam() const;
    void LoseVolatileState();
    void CutPower(SteadyTime now, Duration backAfter);
    void PibCommitted() { state.runningPib.reset(); }

    std::map<std::uint16_t, Faults> m_Faults;
    // The last confirm given to each request MMTYPE while its knobs replay them.
    std::map<std::uint16_t, Bytes> m_LastConfirms;
    std::map<std::uint16_t, std::uint32_t> m_FaultCounts;
    After m_After = After::Nothing;
    Duration m_AfterSilence{};
    Bytes m_RunImage;
    // Where the image being started lies in memory (none for an applet run from its parts).
    std::optional<std::uint32_t> m_RunAddress;
    Medium* m_Medium = nullptr;
};

// Holds the devices of one wire. All members lock; `Device` alone gives unguarded access,
// for tests that run no transport.
class DeviceEmulator {
public:
    explicit DeviceEmulator(platform::IClock& clock);
    DeviceEmulator(const DeviceEmulator&) = delete;
    DeviceEmulator& operator=(const DeviceEmulator&) = delete;

    // Adds a device; a null or multicast MAC throws std::invalid_argument. The reference
    // stays valid as long as the emulator.
    EmulatedDevice& AddDevice(DeviceConfig config);
    std::size_t DeviceCount() const;
    EmulatedDevice& Device(std::size_t index);

    // Runs `f(device)` under the emulator's lock; `f` must not call back into the emulator.
    template <class F>
    decltype(auto) WithDevice(std::size_t index, F&& f)
    {
        std::lock_guard lock(m_Mutex);
        return f(*m_Devices.at(index));
    }

    // One frame received on `link` in, the frames to send back out on it. Test traffic for
    // another link goes out through that link's sender, after the emulator's lock is let go.
    // `age`: how long the frame waited before it was read (a transport that reads behind
    // the wire says so, and test traffic counts at the time it arrived).
    std::vector<Bytes> OnFrame(std::span<const std::uint8_t> frame, unsigned link = 0,
                               Duration age = Duration::zero());
    // Switches the power of a device (EmulatedDevice::SetPower); switched off, its delayed
    // answers not yet sent are lost. False when the power already was as asked.
    bool SetPower(std::size_t index, bool on);
    bool IsPowered(std::size_t index) const;

    // Delayed answers on `link` whose time has come, oldest first.
    std::vector<Bytes> TakeDue(unsigned link = 0);
    // When the next delayed answer on `link` falls due; none while nothing waits.
    std::optional<SteadyTime> NextDue(unsigned link = 0) const;

    // The sender for frames that leave on `link` (test traffic handed on from another link);
    // null detaches it, waiting for a send in progress. A sender must not call back into the
    // emulator. Frames for a link without sender are lost.
    void AttachLink(unsigned link, LinkSender sender);

    // Puts a medium between the devices (null: none, each reports its configured network);
    // it must stay until it is taken away again.
    void SetMedium(Medium* medium);

    // Test traffic taken so far for one (source, destination, EtherType); zeros for none.
    TrafficStats Traffic(const CMAC_ADDR& source, const CMAC_ADDR& destination, std::uint16_t etherType) const;
    std::map<TrafficKey, TrafficStats> AllTraffic() const;
    // Packet-generator runs started, oldest first.
    std::vector<GeneratorRun> GeneratorRuns() const;
    void ClearTraffic();

    // An unsolicited device-action indication (MMTYPE 0xA062) from the device.
    Bytes MakeDeviceActionIndication(std::size_t index, std::uint8_t actionCode,
                                     const CMAC_ADDR& destination = CMAC_ADDR::Broadcast());

    platform::IClock& Clock() { return m_Clock; }

private:
    struct Pending {
        SteadyTime due;
        Bytes frame;
        const EmulatedDevice* from = nullptr;
    };

    // Test traffic in (TestTraffic.cpp); it draws no answer.
    void OnTestTraffic(std::span<const std::uint8_t> frame, unsigned link, Duration age);
    // With the lock held: a generator run the device just started.
    void NoteGeneratorRun(std::size_t index, SteadyTime now);
    void SendOn(unsigned link, std::span<const std::uint8_t> frame);

    platform::IClock& m_Clock;
    mutable std::mutex m_Mutex;
    std::vector<std::unique_ptr<EmulatedDevice>> m_Devices;
    std::vector<Pending> m_Pending;
    TrafficLog m_Traffic;
    Medium* m_Medium = nullptr;
    std::mutex m_LinkMutex;
    std::map<unsigned, LinkSender> m_Links;
};

// An Ethernet frame carrying the message, padded to 60 bytes.
Bytes MakeFrame(const CMAC_ADDR& destination, const CMAC_ADDR& source, std::span<const std::uint8_t> message);

// A plain PIB image with the MAC at offset 12 and a valid checksum, for test fixtures;
// the second form also puts a DAK at offset 18.
Bytes MakePibImage(const CMAC_ADDR& mac, std::uint16_t length = 16440, std::uint8_t major = 5,
                   std::uint8_t minor = 0);
Bytes MakePibImage(const CMAC_ADDR& mac, const Key& dak, std::uint16_t length = 16440, std::uint8_t major = 5,
                   std::uint8_t minor = 0);

// The MAC held in a PIB image (plain, or the type-15 image of an NVM container); none when
// the image is too short or its checksum does not match.
std::optional<CMAC_ADDR> PibMacAddress(std::span<const std::uint8_t> image);

// The DAK held in a PIB image (plain or in an NVM container); none as for the MAC, or when
// the image is too short for it.
std::optional<Key> PibDak(std::span<const std::uint8_t> image);

// The firmware version text inside an image: the type-16 text of an NVM manifest, else the
// first zero-terminated "ZEV2180-MAC", "ZEV3500-MAC", "ZEV2180-SFLD" or "ZEV3500-SFLD" text
// (at most 64 characters).
std::optional<std::string> FirmwareVersionText(std::span<const std::uint8_t> image);

}  // namespace emulator
