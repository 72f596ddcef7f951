// Boot-loader DUTs of both families brought to the package by the executive's own cycle, on
// libpcap across two veth pairs (HOST) in a private network namespace: the real executive with
// the real programming module against the device emulator, the board on its pseudo-terminal.
// The cycle picks the boot-loader road itself (UpdateBootloaderDevice). Exits 77 with "SKIP:"
// where raw Ethernet is not permitted.
//
// Time-outs are real; the executive's and the module's pauses pass on the emulator's fake
// clock instead of being slept, but for the cable check's, which give the board time to answer.

#include <gtest/gtest.h>

#include "Dyx/executive/DyxExec.h"
#include "executive/ExecTestSupport.h"
#include "programming/UpdateRawRig.h"
#include "support/clock/FakeClock.h"
#include "support/net/RawTestMain.h"
#include "support/station/StationRig.h"

using namespace std::chrono_literals;
using namespace updateraw;

namespace {

const CMAC_ADDR kInterim{std::string_view("02:e3:d7:40:00:07")};
constexpr std::uint32_t kPibLoad = 0x01F00000;
constexpr std::size_t kSoftloaderSize = 3000;
constexpr std::uint8_t kSoftloaderSeed = 9;
constexpr std::uint32_t kUpdatedType = 6;
constexpr std::uint32_t kCycleFailedType = 161;

class BootloaderRaw : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override
    {
        if (exec) {
            exec->Stop();
            exec->Join();
        }
        exec.reset();
        station.Disconnect();
    }

    void Start()
    {
        newest = GetParam();
        station.Choose(stationrig::Transport::Veth, stationrig::Mode::Host, kCables);
        station.gnEmu.AddDevice(stationrig::GoldenNode(kGoldenNode));
        emulator::DeviceConfig dut = stationrig::Dut(kDut, station.mode);
        dut.firmwareState = emulator::FirmwareState::BootLoader;
        dut.deviceId = newest ? kNewestDeviceId : kOlderDeviceId;
        station.DutEmu().AddDevice(dut);
        station.Connect();

        newFirmware = newest ? kNewNewestFirmware : kNewFirmware;
        auto* update = new CUpdate();
        // The newest family's packages carry their PIB in an NVM container, whose header gives
        // the PIB's load address.
        const Bytes pib = MakePibBytes(Rig::kPackageMac, KeyOf(0x44));
        update->SetPackagePib(pibfix::MakePib(newest ? nvmfix::Nvm96Builder().Add(15, pib, kPibLoad).Build() : pib));
        const Bytes image = newest ? nvmfix::Nvm96Builder::FirmwareFile(newFirmware, 8192).Build()
                                   : nvmfix::Nvm44Builder::FirmwareFile(newFirmware, 8192).Build();
        CFirmware firmware;
        firmware.SetImage(image, std::uint32_t(image.size()));
        firmware.SetVersion(CFirmwareVersion(newFirmware));
        update->SetFirmware(firmware);
        if (newest) {
            // The newest family's road writes the package's softloader before the flash update.
            Bytes loader = nvmfix::Pattern(kSoftloaderSize, kSoftloaderSeed);
            CSoftloader softloader;
            PACKET_DATA copied;
            softloader.Assign(copied, PACKET_DATA(loader.data(), static_cast<std::uint32_t>(loader.size())));
            update->SetSoftloader(std::move(softloader));
        }
        translator.AddUpdate(update);
        updateId = update->GetUpdateId();

        using stationrig::El;
        stationrig::WriteSettings(m_Documents.Config(), stationrig::AdapterSettings(station.mode, kCables)
                                                            + El("DutIntermMacAddr", kInterim.ToString(':'))
                                                            + El("AttenuatorComPort", board.SlaveName())
                                                            + El("TestDefinitionFilePath", "/srv/tests.xml"));

        DyxExecSeams s(execClock);
        s.capture = station.Backend();
        s.createTestModule = [this](const TestModulePorts&) {
            return std::make_unique<exectest::FakeTestModule>(log, results, during);
        };
        s.createProgrammingModule = [this](const ProgrammingPorts& ports) {
            return std::make_unique<CProgrammingModule>(ports, moduleClock);
        };
        exec = CDyxExec::Create(L"", &translator, std::move(s));
        ASSERT_NE(exec, nullptr);
        exec->RegisterNotificationWindow(&window);
        exec->set_DeviceNmk("StationNmk");
    }

    std::string NotesText()
    {
        std::string out;
        for (const exectest::Note& n : window.Notes())
            if (n.type != 229 && n.text.rfind("DUT: ", 0) != 0)
                out += std::to_string(n.type) + " " + n.text + " | " + n.detail + "\n";
        if (IProgrammingModule* m = exec->GetProgrammingModule())
            out += "module: " + m->GetStatus().GetMessage() + "\n";
        station.dutEmu.WithDevice(0, [&](emulator::EmulatedDevice& d) {
            char line[64];
            for (const auto& r : d.requests) {
                if (r.mmType == 0xA000)
                    continue;
                std::snprintf(line, sizeof line, "%04x>%s ", r.mmType, r.destination.ToString(':').c_str());
                out += line;
            }
        });
        return out;
    }
    bool HasText(const std::string& text) const
    {
        for (const exectest::Note& n : window.Notes())
            if (n.text == text)
                return true;
        return false;
    }

    stationrig::Documents m_Documents{"dyx-bootraw"};
    bool newest = false;
    // The module's clock, which the emulators live on: the module's pauses (and the
    // executive's) move its time, each letting a little real time pass for the frames on the
    // wire.
    testclock::FakeClock moduleClock{{.alsoReal = testclock::WireTime}};
    // Real waits; sleeps pass on the module's clock, and the cable check's also take a little
    // real time so that the board's answer is in.
    testclock::FakeClock execClock{{.over = &platform::DefaultClock(),
                                    .sleep = testclock::Sleep::Stay,
                                    .alsoReal = testclock::BoardAnswers,
                                    .wait = testclock::Wait::Real,
                                    .passOn = [this](Duration d) { moduleClock.Pass(d); }}};
    stationrig::StationRig station{moduleClock};
    emulator::BoardEmulator board;
    exectest::RecordingWindow window;
    exectest::CallLog log;
    std::map<std::string, std::int32_t> results;
    std::function<void()> during;
    CPibTranslator translator;
    std::uint64_t updateId = 0;
    std::string newFirmware;
    std::unique_ptr<CDyxExec> exec;
};

// The lines of the road and the requests the DUT received are in a failure's message.
TEST_P(BootloaderRaw, TheCycleBringsABootLoaderDutToThePackage)
{
    Start();
    ASSERT_TRUE(exec->GetGoldenNodeAdapter()->IsCapturing()) << exec->GetGoldenNodeAdapter()->GetStatus().GetMessage();
    ASSERT_NE(exec->GetDutHandler(), nullptr);
    ASSERT_TRUE(window.WaitForType(225, 20s)) << "the DUT status line";
    ASSERT_EQ(exec->get_DutIntermMacAddr(), kInterim.ToString(':'));
    window.Clear();
    ASSERT_EQ(exec->StartTestCycle(updateId, 1, 0, 0, 0, 0), 0);
    // An update-only cycle posts no verdict: it has ended when its outcome is posted and the
    // executive has left the cycle.
    ASSERT_TRUE(enginefix::Eventually(
        [&] {
            return (window.Count(kUpdatedType) > 0 || window.Count(kCycleFailedType) > 0) &&
                   exec->get_ExecState() != ExecState::CycleRunning;
        },
        60s))
        << "the end of the cycle\n"
        << NotesText();
    EXPECT_EQ(window.Count(kCycleFailedType), 0u) << NotesText();

    EXPECT_FALSE(HasText("ERROR: Firmware Update Failed."));
    station.dutEmu.WithDevice(0, [&](emulator::EmulatedDevice& d) {
        EXPECT_EQ(d.state.firmwareState, emulator::FirmwareState::Operational);
        EXPECT_EQ(d.state.versionText, newFirmware);
        const Bytes* firmware = d.Flash(emulator::module::Firmware);
        ASSERT_NE(firmware, nullptr);
        EXPECT_NE(std::search(firmware->begin(), firmware->end(), newFirmware.begin(), newFirmware.end()),
                  firmware->end());
        if (newest) {
            const Bytes* softloader = d.Flash(emulator::module::Softloader);
            ASSERT_NE(softloader, nullptr);
            EXPECT_EQ(*softloader, nvmfix::Pattern(kSoftloaderSize, kSoftloaderSeed));
        }
        const Bytes* pib = d.Flash(emulator::module::Pib);
        ASSERT_NE(pib, nullptr);
        // The package's PIB under the MAC the DUT now answers under, with that MAC's DAK.
        const Identity flash = IdentityOf(*pib);
        EXPECT_EQ(flash.mac, d.state.mac);
        EXPECT_NE(flash.mac, Rig::kPackageMac);
        std::string password;
        exec->GenerateDevicePassword(flash.mac, password);
        EXPECT_EQ(flash.dak, DakOf(password));
    });
}

INSTANTIATE_TEST_SUITE_P(Veth, BootloaderRaw, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Newest" : "Older"; });

}  // namespace

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] { return rawnet::PrepareWithFarEnd(VethPairs(), kGnIf, kGnFar); });
}
