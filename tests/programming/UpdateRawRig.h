#pragma once
// The DUT firmware update on raw Ethernet: the programming module on libpcap at the station end
// of veth pairs in a private network namespace, the device emulator on AF_PACKET sockets at the
// far ends. EMBEDDED: one pair, the Golden Node and the DUT behind it. HOST: the Golden Node's
// pair and the DUT's own pair, each with its handler; the executive's selector picks one.
//
// Time: the engine's time-outs are real (libpcap has to deliver within them). The module's
// pauses, and the engine's, pass on one FakeClock that the emulators live on, so that a DUT
// rebooting after its commit, or without power, stays silent exactly as long as the station's
// pauses cover and no pause is slept. Each pause is counted by its length.
//
// The programs using this enter the namespace and make the pairs first (rawnet::Prepare with
// VethPairs()).

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "common/images/Firmware.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "emulator/DeviceEmulator.h"
#include "platform/system/Clock.h"
#include "programming/ProgrammingFixture.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"
#include "support/clock/FakeClock.h"
#include "support/net/RawNetSetup.h"
#include "support/station/StationRig.h"

namespace updateraw {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using platform::Duration;

using namespace stationrig::veth;
inline const stationrig::Cables kCables = stationrig::VethCables(0x9b);
inline const CMAC_ADDR& kGnIfMac = kCables.goldenNode.stationMac;
inline const CMAC_ADDR& kDutIfMac = kCables.dut.stationMac;

inline std::vector<rawnet::VethPair> VethPairs() { return kCables.Pairs(); }

inline const CMAC_ADDR& kGoldenNode = progfix::kGoldenNode;
inline const CMAC_ADDR& kDut = progfix::kDut;
inline const std::string kOldFirmware = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
inline const std::string kNewFirmware = "ZEV2180-MAC-3-4-2300-981-20130403-FINAL-A";
inline const std::string kOldNewestFirmware = "ZEV3500-MAC-5-1-0121-02-1234-20240101-FINAL-B";
inline const std::string kNewNewestFirmware = "ZEV3500-MAC-5-2-0204-03-2345-20250301-FINAL-B";
// A device id the station counts as the newest chip family.
constexpr std::uint8_t kNewestDeviceId = 33;
constexpr std::uint8_t kOlderDeviceId = 4;

inline CCEncryptionKey KeyOf(std::uint8_t seed)
{
    std::array<std::uint8_t, 16> k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = std::uint8_t(seed + 7 * i);
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(k));
}

inline CCEncryptionKey DakOf(const std::string& password)
{
    CSha256 sha;
    sha.DeriveDak(password.c_str());
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(sha.GetDigest().data(), 16));
}

inline CCEncryptionKey NmkOf(const std::string& passPhrase)
{
    CSha256 sha;
    sha.DeriveNmk(passPhrase.c_str());
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(sha.GetDigest().data(), 16));
}

// A valid PIB image under `mac` with `dak`, security level 0.
inline Bytes MakePibBytes(const CMAC_ADDR& mac, const CCEncryptionKey& dak)
{
    Bytes image = pibfix::PibBuilder(5, 0).Put(12, Bytes(mac.data(), mac.data() + 6)).Build();
    CPib pib = pibfix::MakePib(image);
    CPibTranslator t;
    void* h = t.BindPib(pib);
    if (!h)
        throw std::runtime_error("PIB fixture does not bind");
    t.SetDAK(h, dak);
    t.SetNVAK(h, 0, KeyOf(0x70));
    t.UpdateCheckSumForDownload(h);
    t.UnbindPib(h);
    return pibfix::ImageOf(pib);
}

// The MAC, DAK and NMK a PIB image carries.
struct Identity {
    CMAC_ADDR mac;
    CCEncryptionKey dak, nmk;
};
inline Identity IdentityOf(const Bytes& image)
{
    CPib pib = pibfix::MakePib(image);
    CPibTranslator t;
    void* h = t.BindPib(pib);
    Identity id;
    if (!h)
        return id;
    CCMACAddress mac;
    t.GetMacAddress(h, mac);
    id.mac = CMAC_ADDR(mac.data());
    t.GetDAK(h, id.dak);
    t.GetNMK(h, id.nmk);
    t.UnbindPib(h);
    return id;
}

// The test executive with a handler per side: selector 0 the DUT side, 1 the Golden Node.
// EMBEDDED: both are the Golden Node's.
class RoutedExec final : public progfix::TestExec {
public:
    void SetSides(CPacketHandler* dutSide, CPacketHandler* gnSide)
    {
        m_DutSide = dutSide;
        m_GnSide = gnSide;
        SetHandler(dutSide);
    }
    void SelectPacketHandler(std::uint32_t selector) override
    {
        TestExec::SelectPacketHandler(selector);
        SetHandler(selector == 1 ? m_GnSide : m_DutSide);
    }

private:
    CPacketHandler* m_DutSide = nullptr;
    CPacketHandler* m_GnSide = nullptr;
};

struct RigOptions {
    bool host = false;
    bool newest = false;
    // The size of the package's firmware image (type 4).
    std::size_t firmwareSize = 4096;
    // Operational: the DUT's own PIB in flash. Softloader: none for the older family; for the
    // newest, the package's PIB it ran before, so that it grants access under the package DAK.
    emulator::FirmwareState state = emulator::FirmwareState::Operational;
    // How long the DUT stays silent after its commit (unset: the emulator's own time).
    std::optional<emulator::Duration> dutCommitSilence{};
};

using stationrig::Side;

class Rig {
public:
    Rig() = default;
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() { Stop(); }

    // Puts the Golden Node and the DUT (operational, old firmware, its PIB in flash) at the far
    // ends, opens the adapters and makes the handlers, the package and the module. Throws
    // std::runtime_error naming what failed.
    void Start(const RigOptions& options)
    {
        opts = options;
        // The station's configuration folder (programming keys) in a folder of its own.
        m_Documents = std::make_unique<stationrig::Documents>("dyx-updateraw", stationrig::Documents::With::Nothing);
        station.Choose(stationrig::Transport::Veth, opts.host ? stationrig::Mode::Host : stationrig::Mode::Embedded,
                       kCables);
        exec.settings.mode = opts.host ? OPERATING_MODE::HOST : OPERATING_MODE::EMBEDDED;
        exec.set_DeviceNmk("StationNmk");

        gnEmu.AddDevice(stationrig::GoldenNode(kGoldenNode));

        std::string password;
        exec.GenerateDevicePassword(kDut, password);
        deviceDak = DakOf(password);
        // An EMBEDDED station's DUTs carry the DAK of their device password, which the newest
        // family's PIB read is granted under; in HOST mode the DUT has a DAK of its own.
        dutDak = opts.host ? KeyOf(0x33) : deviceDak;
        emulator::DeviceConfig dut = stationrig::Dut(kDut, station.mode);
        dut.deviceId = opts.newest ? kNewestDeviceId : kOlderDeviceId;
        if (opts.newest)
            dut.chipId = 0x1B5800;
        oldFirmware = opts.newest ? kOldNewestFirmware : kOldFirmware;
        newFirmware = opts.newest ? kNewNewestFirmware : kNewFirmware;
        dut.versionText = oldFirmware;
        dut.firmwareState = opts.state;
        if (opts.dutCommitSilence)
            dut.commitSilence = *opts.dutCommitSilence;
        emulator::EmulatedDevice& added = station.DutEmu().AddDevice(dut);
        if (opts.state == emulator::FirmwareState::Operational)
            added.SetFlash(emulator::module::Pib, MakePibBytes(kDut, dutDak));
        else if (opts.newest)
            added.SetFlash(emulator::module::Pib, MakePibBytes(kDut, packageDak));
        dutIndex = opts.host ? 0 : 1;

        station.Connect();
        if (station.Capture().EnumerateAdapters(0) != 4)
            throw std::runtime_error("the namespace should hold the two veth pairs and lo only");
        exec.SetGoldenNodeNic(kGnIfMac.ToString(':'));
        Open(gnSide, "Golden Node", kGnIfMac);
        if (opts.host)
            Open(dutSideRig, "DUT", kDutIfMac);
        exec.SetSides(opts.host ? dutSideRig.handler.get() : gnSide.handler.get(), gnSide.handler.get());

        auto* update = new CUpdate();
        update->SetPackagePib(pibfix::MakePib(MakePibBytes(kPackageMac, packageDak)));
        const Bytes image = opts.newest ? nvmfix::Nvm96Builder::FirmwareFile(newFirmware, opts.firmwareSize).Build()
                                        : nvmfix::Nvm44Builder::FirmwareFile(newFirmware, opts.firmwareSize).Build();
        CFirmware firmware;
        firmware.SetImage(image, std::uint32_t(image.size()));
        firmware.SetVersion(CFirmwareVersion(newFirmware));
        update->SetFirmware(firmware);
        exec.get_Translator()->AddUpdate(update);
        updateId = update->GetUpdateId();
        packageFirmware = Bytes(image.begin(), image.end());

        module = std::make_unique<CProgrammingModule>(exec.Ports(), moduleClock);
    }

    void Stop()
    {
        module.reset();
        exec.SetSides(nullptr, nullptr);
        dutSideRig.Release();
        gnSide.Release();
        dutSideRig.Close();
        gnSide.Close();
        station.Disconnect();
        m_Documents.reset();
    }

    emulator::DeviceEmulator& DutEmu() { return station.DutEmu(); }
    template <class F>
    decltype(auto) Dut(F&& f)
    {
        return DutEmu().WithDevice(dutIndex, std::forward<F>(f));
    }
    void SetDutFaults(std::uint16_t mmType, const emulator::Faults& faults)
    {
        Dut([&](emulator::EmulatedDevice& d) { d.SetFaults(mmType, faults); });
    }
    CPacketHandler& DutHandler() { return opts.host ? *dutSideRig.handler : *gnSide.handler; }

    // The DUT's PIB in flash (empty when there is none).
    Bytes FlashPib()
    {
        return Dut([](emulator::EmulatedDevice& d) {
            const Bytes* p = d.Flash(emulator::module::Pib);
            return p ? *p : Bytes();
        });
    }
    Bytes FlashFirmware()
    {
        return Dut([](emulator::EmulatedDevice& d) {
            const Bytes* p = d.Flash(emulator::module::Firmware);
            return p ? *p : Bytes();
        });
    }
    // The requests the DUT received (the newest 4096).
    std::vector<emulator::RequestRecord> DutRequests()
    {
        return Dut([](emulator::EmulatedDevice& d) {
            return std::vector<emulator::RequestRecord>(d.requests.begin(), d.requests.end());
        });
    }

    // The module's lines with their details and the requests the DUT received, for a
    // failure's message.
    std::string Trace()
    {
        std::string out;
        for (const progfix::Notice& n : exec.Notices())
            out += std::to_string(n.type) + " " + n.text + " | " + n.detail + "\n";
        char line[64];
        for (const auto& r : DutRequests()) {
            std::snprintf(line, sizeof line, "%04x>%s ", r.mmType, r.destination.ToString(':').c_str());
            out += line;
        }
        return out;
    }

    bool HasLine(const std::string& text) const
    {
        for (const progfix::Notice& n : exec.Notices())
            if (n.text == text)
                return true;
        return false;
    }

    inline static const CMAC_ADDR kPackageMac{std::string_view("02:e3:d7:aa:bb:cc")};

    RigOptions opts;
    // The module's clock, which the emulators live on: its time moves by the module's pauses
    // (and the engine's). A pause also lets a little real time pass, in which the frames on the
    // wire arrive: the emulated devices answer in real time, and a module that polls without
    // waiting for an answer (a broadcast) would otherwise go through all its polls before a
    // busy machine delivers the first answer.
    testclock::FakeClock moduleClock{{.alsoReal = testclock::WireTime}};
    // Real time and waits; every sleep is recorded and passes on the module's clock.
    testclock::FakeClock engineClock{{.over = &platform::DefaultClock(),
                                      .sleep = testclock::Sleep::Stay,
                                      .wait = testclock::Wait::Real,
                                      .passOn = [this](Duration d) { moduleClock.Pass(d); }}};
    stationrig::StationRig station{moduleClock};
    emulator::DeviceEmulator& gnEmu = station.gnEmu;
    RoutedExec exec;
    Side gnSide;
    Side dutSideRig;
    std::unique_ptr<CProgrammingModule> module;
    std::size_t dutIndex = 0;
    std::uint64_t updateId = 0;
    CCEncryptionKey deviceDak, dutDak;
    const CCEncryptionKey packageDak = KeyOf(0x44);
    std::string oldFirmware, newFirmware;
    Bytes packageFirmware;

private:
    std::unique_ptr<stationrig::Documents> m_Documents;

    void Open(Side& side, const char* name, const CMAC_ADDR& nic)
    {
        side.Open(station.Capture(), name, nic);
        side.MakeHandler(&exec, engineClock);
        side.Bind();
    }
};

}  // namespace updateraw
