// The form with the station's own executive: the in-memory wire with the device emulator
// answering for the Golden Node and the DUT, and the pty board emulator. Real time: START
// waits for the devices as it does on the line.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Dyx/link/engine/CaptureLibrary.h"
#include "emulator/BoardEmulator.h"
#include "emulator/DeviceEmulator.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "platform/system/Clock.h"
#include "support/station/EmulatedLink.h"
#include "ui/FormFakes.h"

namespace {

using namespace formtest;

const CMAC_ADDR kGnNic{std::string_view("02:00:00:00:0a:01")};

TEST(FormStation, StartFindsBothDevicesAndShowsThem)
{
    CFormStation station;
    {
        const std::string key = station.Path("DevicePassword.key");
        std::ofstream out(key, std::ios::binary);
        for (int i = 0; i < 32; ++i)
            out.put(static_cast<char>(i));
        out.close();
        ::chmod(key.c_str(), 0600);
    }
    emulator::BoardEmulator board;
    station.params.GoldenNodeAdapterName = "gn0";
    station.params.GoldenNodeNIC_Adapter_PhysicalAddress = kGnNic.ToString(':');
    station.params.AttenuatorComPort = board.SlaveName();
    station.WriteConfiguration();

    auto wire = std::make_shared<platform::MemoryWire>();
    emulator::DeviceEmulator emu{platform::DefaultClock()};
    emulator::DeviceConfig gn;
    gn.mac = kGnMac;
    gn.deviceId = 3;
    gn.answersLocalAddress = true;
    gn.versionText = "ZEV2180-MAC-5-1-5121-01-3954-20110421-FINAL-B";
    emu.AddDevice(gn);
    emulator::DeviceConfig dut;
    dut.mac = kDutMac;
    dut.deviceId = 3;
    dut.versionText = "ZEV2180-MAC-4-0-4012-02-3111-20100514-FINAL-A";
    emu.AddDevice(dut);
    platform::CaptureDeviceInfo info;
    info.name = "gn0";
    info.mac = kGnNic.bytes();
    wire->AddInterface(info);
    auto link = std::make_unique<enginefix::EmulatedLink>(emu, *wire, "gn0");

    {
        CFormBench bench(true, &platform::DefaultClock(), wire);
        bench.form->OnBnClickedStart();
        // START returns at once; its waits run on the event loop.
        EXPECT_TRUE(bench.form->IsStartRunning());
        EXPECT_FALSE(bench.Start()->isEnabled());
        EXPECT_TRUE(uitest::WaitUntil([&] { return !bench.form->IsStartRunning(); }, 20000));
        EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
        EXPECT_EQ(bench.Label("GnMac"), "02:E3:D7:20:00:01");
        EXPECT_EQ(bench.Label("DutMac"), "02:E3:D7:20:00:02");
        EXPECT_EQ(bench.Label("GnFw"), "ZEV2480-MAC-5-1-5121-01-3954-20110421-FINAL-B");
        EXPECT_EQ(bench.Label("DutFw"), "ZEV2480-MAC-4-0-4012-02-3111-20100514-FINAL-A");
        EXPECT_EQ(bench.Start()->text(), "STOP");
        EXPECT_EQ(bench.Child<QTableWidget>("ResultsList")->rowCount(), 3);
        EXPECT_NE(bench.form->ClientId(), 0u);
        // The executive's own notifications reach the form.
        EXPECT_TRUE(uitest::WaitUntil([&] { return !bench.Child<QLineEdit>("StatusLine")->text().isEmpty(); }, 20000));
        EXPECT_TRUE(bench.Child<QLineEdit>("StatusLine")->text().contains("Online"));
        uitest::SaveScreenshot(*bench.frame, "form-station");
        bench.frame->close();
        EXPECT_FALSE(board.Commands().empty());
        // The close lets go of the DUT: the last power command switched it off.
        EXPECT_TRUE(uitest::WaitUntil([&] { return !board.DutPower(); }));
    }
    link.reset();
}

// The station's executive refuses a Golden Node adapter that the computer does not have: the
// box names it, nothing is opened, and the station stays up; with the adapter there, the next
// START makes the executive.
TEST(FormStation, AnAdapterNotOnThisComputerIsRefusedUntilItIsThere)
{
    CFormStation station;
    {
        const std::string key = station.Path("DevicePassword.key");
        std::ofstream out(key, std::ios::binary);
        for (int i = 0; i < 32; ++i)
            out.put(static_cast<char>(i));
        out.close();
        ::chmod(key.c_str(), 0600);
    }
    emulator::BoardEmulator board;
    station.params.GoldenNodeAdapterName = "gn0";
    station.params.GoldenNodeNIC_Adapter_PhysicalAddress = kGnNic.ToString(':');
    station.params.AttenuatorComPort = board.SlaveName();
    station.WriteConfiguration();
    auto wire = std::make_shared<platform::MemoryWire>();
    platform::CaptureDeviceInfo other;
    other.name = "eth9";
    other.mac = CMAC_ADDR(std::string_view("02:00:00:00:0c:01")).bytes();
    wire->AddInterface(other);

    CFormBench bench(true, &platform::DefaultClock(), wire);
    bench.Click("RunTests");
    bench.form->OnBnClickedStart();
    const std::string notFound =
        "Invalid Input Parameter: Network Adapter (gn0) not Found.\nPlease configure using the Dyx Setup options.";
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{notFound});
    EXPECT_TRUE(bench.endedWith.empty());
    EXPECT_EQ(bench.form->Executive(), nullptr);
    EXPECT_FALSE(bench.form->IsStartRunning());
    EXPECT_TRUE(bench.Start()->isEnabled());
    EXPECT_EQ(wire->OpenHandleCount("eth9"), 0u);

    platform::CaptureDeviceInfo gn;
    gn.name = "gn0";
    gn.mac = kGnNic.bytes();
    wire->AddInterface(gn);
    bench.form->OnBnClickedStart();
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{notFound});
    ASSERT_NE(bench.form->Executive(), nullptr);
    EXPECT_EQ(wire->OpenHandleCount("gn0"), 1u);
    bench.frame->close();
}

}  // namespace
