// The programming module on the real libpcap backend, on the near end of a veth pair in a
// private network namespace, against the device emulator on an AF_PACKET socket at the far
// end: one version query and one PIB read-back per chip family. Exits 77 with "SKIP:" where
// raw Ethernet is not permitted.
//
// Time-outs are real; the module's and the engine's pauses are recorded instead of slept. The
// services come from the shared fixture's test executive, owning a handler on libpcap.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "common/crypto/EncryptionKey.h"
#include "common/crypto/Sha256.h"
#include "common/images/Pib.h"
#include "emulator/RawSocketTransport.h"
#include "programming/ProgrammingFixture.h"
#include "support/clock/FakeClock.h"
#include "support/net/RawNetSetup.h"
#include "support/net/RawTestMain.h"

using namespace std::chrono_literals;

namespace {

const char* const kStationIf = "dyxst1";
const char* const kFarIf = "dyxfe1";
const CMAC_ADDR kStationMac(std::string_view("02:00:00:00:8b:01"));
const CMAC_ADDR kFarMac(std::string_view("02:00:00:00:8b:02"));
// The Golden Node of the older family and the DUT of the newest, under the test executive's
// MACs.
const CMAC_ADDR& kOlder = progfix::kGoldenNode;
const CMAC_ADDR& kNewest = progfix::kDut;
const std::string kOlderVersion = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
const std::string kNewestVersion = "ZEV3500-MAC-5-1-0121-02-1234-20240101-FINAL-B";
// A device id the station counts as the newest chip family.
constexpr std::uint8_t kNewestDeviceId = 33;

emulator::Key DakOf(const std::string& password)
{
    CSha256 sha;
    sha.DeriveDak(password.c_str());
    emulator::Key dak{};
    std::copy_n(sha.GetDigest().data(), dak.size(), dak.begin());
    return dak;
}

emulator::Key KeyOf(std::uint8_t seed)
{
    emulator::Key k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = std::uint8_t(seed + 29 * i);
    return k;
}

class ProgrammingRawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator::DeviceConfig older;
        older.mac = kOlder;
        older.versionText = kOlderVersion;
        older.checkKeys = true;
        emulator::EmulatedDevice& o = emu.AddDevice(older);
        o.SetFlash(emulator::module::Pib, olderPib);

        emulator::DeviceConfig newest;
        newest.mac = kNewest;
        newest.deviceId = kNewestDeviceId;
        newest.chipId = 0x1B5800;
        newest.versionText = kNewestVersion;
        newest.pibReadNeedsAccess = true;
        emulator::EmulatedDevice& n = emu.AddDevice(newest);
        // The DUT's DAK is the one the station derives from its device password.
        std::string password;
        exec.GenerateDevicePassword(kNewest, password);
        newestPib = emulator::MakePibImage(kNewest, DakOf(password));
        n.SetFlash(emulator::module::Pib, newestPib);

        transport = std::make_unique<emulator::RawSocketTransport>(emu, kFarIf);
        transport->Start();

        ASSERT_EQ(capture.EnumerateAdapters(0), 2u) << "the namespace holds the veth pair and lo only";
        adapter = std::make_unique<CAdapter>(capture, "Golden Node", kStationMac.ToString(), 1);
        adapter->Open();
        ASSERT_TRUE(adapter->IsCapturing()) << adapter->GetStatus().GetMessage();
        exec.SetGoldenNodeNic(kStationMac.ToString(':'));
        handler = CPacketHandler::Create(&exec, engineClock);
        ASSERT_NE(handler, nullptr);
        handler->Bind(adapter.get());
        exec.SetHandler(handler.get());
        module = std::make_unique<CProgrammingModule>(exec.Ports(), moduleClock);
    }
    void TearDown() override
    {
        module.reset();
        exec.SetHandler(nullptr);
        if (handler)
            handler->Release();
        handler.reset();
        if (adapter && adapter->IsOpen())
            adapter->Close();
        adapter.reset();
        if (transport)
            transport->Stop();
    }

    // The MMTYPEs of the requests that reached a device, in order.
    std::vector<std::uint16_t> Requests(std::size_t device)
    {
        return emu.WithDevice(device, [](emulator::EmulatedDevice& d) {
            std::vector<std::uint16_t> types;
            for (const auto& r : d.requests)
                types.push_back(r.mmType);
            return types;
        });
    }

    const emulator::Key olderDak = KeyOf(0x41);
    const emulator::Bytes olderPib = emulator::MakePibImage(kOlder, olderDak);
    emulator::Bytes newestPib;

    testclock::FakeClock engineClock{
        {.over = &platform::DefaultClock(), .sleep = testclock::Sleep::Stay, .wait = testclock::Wait::Real}};
    testclock::FakeClock moduleClock{
        {.over = &platform::DefaultClock(), .sleep = testclock::Sleep::Stay, .wait = testclock::Wait::Real}};
    emulator::DeviceEmulator emu{platform::DefaultClock()};
    std::unique_ptr<emulator::RawSocketTransport> transport;
    // The fixture's test executive, here on a handler bound to libpcap.
    progfix::TestExec exec;
    CCaptureLibrary capture;
    std::unique_ptr<CAdapter> adapter;
    std::unique_ptr<CPacketHandler> handler;
    std::unique_ptr<CProgrammingModule> module;
};

}  // namespace

TEST_F(ProgrammingRawTest, OlderFamilyVersionAndKeyedClassicPibRead)
{
    const CSwVersionCnf version = module->GetSwVersion(kOlder);
    EXPECT_EQ(version.GetStatus(), 0);
    EXPECT_EQ(version.GetVersionText(), kOlderVersion);
    EXPECT_TRUE(module->GetStatus().Succeeded());
    EXPECT_EQ(moduleClock.Sleeps(), std::vector<platform::Duration>{2000ms});
    ASSERT_NE(exec.FindDevice(kOlder), nullptr) << "the confirm entered the device map";
    EXPECT_EQ(exec.IsNewChipFamilyDevice(kOlder), 0u);

    CPib pib;
    CCEncryptionKey dak{std::span<const std::uint8_t, 16>(olderDak)};
    ASSERT_EQ(module->ReadDevicePib(kOlder, pib, dak, 1), 0) << module->GetStatus().GetMessage();
    ASSERT_EQ(pib.PibImage().size(), olderPib.size());
    EXPECT_TRUE(std::equal(olderPib.begin(), olderPib.end(), pib.PibImage().begin()));
    const auto types = Requests(0);
    EXPECT_EQ(std::count(types.begin(), types.end(), emulator::mmtype::ReadModuleDataReq), 1 + 17)
        << "the header, then 16440 bytes in 1024-byte chunks";
    EXPECT_EQ(std::count(types.begin(), types.end(), emulator::mmtype::ModuleOperationReq), 0);

    // Another key: the device refuses every header read.
    const emulator::Key other = KeyOf(0x99);
    CCEncryptionKey wrong{std::span<const std::uint8_t, 16>(other)};
    EXPECT_EQ(module->ReadDevicePib(kOlder, pib, wrong, 1), -1);
    EXPECT_EQ(module->GetStatus().m_Code, ProgrammingCode::Communication);
    EXPECT_EQ(module->GetStatus().GetMessage(), ProgrammingText::ReadPibFrameFailed);
    EXPECT_EQ(pib.PibImage().size(), 0u);
}

TEST_F(ProgrammingRawTest, NewestFamilyVersionAndModuleOperationPibReadAfterTheDutAccessLevel)
{
    const CSwVersionCnf version = module->GetSwVersion(kNewest);
    EXPECT_EQ(version.GetStatus(), 0);
    EXPECT_EQ(version.GetDeviceId(), kNewestDeviceId);
    EXPECT_EQ(version.GetVersionText(), kNewestVersion);
    ASSERT_EQ(exec.IsNewChipFamilyDevice(kNewest), 1u);

    CPib pib;
    ASSERT_EQ(module->ReadDevicePib(kNewest, pib), 0) << module->GetStatus().GetMessage();
    ASSERT_EQ(pib.PibImage().size(), newestPib.size());
    EXPECT_TRUE(std::equal(newestPib.begin(), newestPib.end(), pib.PibImage().begin()));
    const auto types = Requests(1);
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[1], emulator::mmtype::SetAccessLevelReq) << "the DUT's DAK before the read";
    EXPECT_EQ(std::count(types.begin(), types.end(), emulator::mmtype::ModuleOperationReq), 1 + 17);
    EXPECT_EQ(std::count(types.begin(), types.end(), emulator::mmtype::ReadModuleDataReq), 0);
    EXPECT_TRUE(emu.WithDevice(1, [](emulator::EmulatedDevice& d) { return d.state.accessGranted; }));
}

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] {
        return rawnet::PrepareWithFarEnd({{kStationIf, kStationMac, kFarIf, kFarMac}}, kStationIf, kFarIf);
    });
}
