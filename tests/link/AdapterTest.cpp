#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "Dyx/link/Adapter.h"
#include "Dyx/link/CaptureLibrary.h"
#include "Dyx/link/Frame.h"
#include "LinkTestFrames.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "platform/system/Fatal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A handler that takes frames while it runs and refuses them otherwise.
class RecordingHandler : public IAdapterHandler {
public:
    std::int32_t PostFrameToReadQue(std::unique_ptr<CFrame>& frame) override
    {
        ++offered;
        if (!running)
            return -1;
        taken.push_back(std::move(frame));
        return 0;
    }
    bool running = true;
    int offered = 0;
    std::vector<std::unique_ptr<CFrame>> taken;
};

platform::CaptureDeviceInfo Iface(std::string name, const char* mac)
{
    platform::CaptureDeviceInfo d;
    d.name = std::move(name);
    d.mac = CMAC_ADDR(std::string_view(mac)).bytes();
    return d;
}

struct AdapterFixture : ::testing::Test {
    std::shared_ptr<platform::MemoryWire> wire = std::make_shared<platform::MemoryWire>();

    void SetUp() override
    {
        wire->AddInterface(Iface("eth0", "02:00:00:00:00:0a"));
        wire->AddInterface(Iface("eth1", "02:00:00:00:00:01"));
        wire->AddInterface(Iface("eth2", "02:00:00:00:00:01"));  // a second adapter with the same MAC
        SetCaptureBackend(wire);
        ASSERT_EQ(EnumerateAdapters(0), 3u);
    }
    void TearDown() override { SetCaptureBackend(nullptr); }

    Bytes ManagementFrame() const
    {
        return dyxtest::EthernetFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 0x88E1,
                                      {0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00});
    }
};

TEST_F(AdapterFixture, FindsTheFirstEntryWithItsMacAndStartsClosed)
{
    CAdapter adapter("Golden Node", "02:00:00:00:00:01", 1);
    EXPECT_EQ(adapter.GetIndex(), 1);
    EXPECT_EQ(adapter.GetMacAddressText(), "02:00:00:00:00:01");
    EXPECT_EQ(adapter.GetState(), CAdapter::kClosed);
    EXPECT_EQ(adapter.GetBoundHandler(), nullptr);
    EXPECT_FALSE(adapter.IsSwitchRunning());
    CAdapter upper("DUT", "02000000000A", 64);
    EXPECT_EQ(upper.GetIndex(), 0);
    EXPECT_THROW(CAdapter("bad", "02:00:00:00:00", 1), std::invalid_argument);
}

TEST_F(AdapterFixture, OpenAndCloseFollowTheStatesAndTheCapture)
{
    CAdapter adapter("Golden Node", "02:00:00:00:00:01", 1);
    EXPECT_EQ(adapter.Open(), 0);
    EXPECT_EQ(adapter.GetState(), CAdapter::kOpen);
    EXPECT_TRUE(adapter.IsCapturing());
    EXPECT_TRUE(adapter.GetStatus().Succeeded());
    EXPECT_EQ(wire->OpenHandleCount("eth1"), 1u);
    EXPECT_EQ(adapter.Close(), 0);
    EXPECT_EQ(adapter.GetState(), CAdapter::kClosed);
    EXPECT_FALSE(adapter.IsCapturing());
    EXPECT_EQ(wire->OpenHandleCount("eth1"), 0u);
}

TEST_F(AdapterFixture, AFailedCaptureOpenLeavesTheAdapterOpenButReportsWhy)
{
    wire->SetOpenError("eth1", {platform::CaptureOpenFailure::PermissionDenied,
                                "You don't have permission to perform this capture on that device (socket: "
                                "Operation not permitted)"});
    CAdapter adapter("Golden Node", "02:00:00:00:00:01", 1);
    EXPECT_EQ(adapter.Open(), 0);
    EXPECT_EQ(adapter.GetState(), CAdapter::kOpen);
    EXPECT_FALSE(adapter.IsCapturing());
    const CStatus status = adapter.GetStatus();
    EXPECT_FALSE(status.Succeeded());
    EXPECT_EQ(status.m_Code, DyxCode::Communication);
    EXPECT_NE(status.GetMessage().find("Golden Node"), std::string::npos);
    EXPECT_NE(status.GetMessage().find("Operation not permitted"), std::string::npos);
    // Silent: nothing read, nothing sent.
    RecordingHandler handler;
    adapter.SetBoundHandler(&handler);
    adapter.SetSwitchRunning(true);
    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.PostPacketRead(), -1);
    auto bytes = ManagementFrame();
    CFrame frame(static_cast<std::uint16_t>(bytes.size()), bytes.data());
    EXPECT_EQ(adapter.SendPacket(&frame), -1);
    adapter.SetBoundHandler(nullptr);
}

TEST_F(AdapterFixture, SendStampsTheAdaptersOwnMacAsSource)
{
    CAdapter adapter("Golden Node", "02:00:00:00:00:01", 1);
    adapter.Open();
    auto bytes = ManagementFrame();  // source: the device's MAC
    CFrame frame(static_cast<std::uint16_t>(bytes.size()), bytes.data());
    ASSERT_EQ(adapter.SendPacket(&frame), 0);
    auto sent = wire->TakeSent("eth1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(CMAC_ADDR(sent[0].data() + 6), adapter.GetMacAddress());
    EXPECT_EQ(CMAC_ADDR(sent[0].data()), dyxtest::kStationMac);
    wire->SetSendFails("eth1", true);
    EXPECT_EQ(adapter.SendPacket(&frame), -1);
}

TEST_F(AdapterFixture, ReadsOnlyWhileABoundHandlersSwitchRuns)
{
    CAdapter adapter("Golden Node", "02:00:00:00:00:01", 1);
    adapter.Open();
    RecordingHandler handler;
    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.PostPacketRead(), -1) << "no handler bound";
    adapter.SetBoundHandler(&handler);
    EXPECT_EQ(adapter.PostPacketRead(), -1) << "switch not running";
    EXPECT_EQ(handler.offered, 0);
    adapter.SetSwitchRunning(true);
    // The frame waited in the capture.
    EXPECT_EQ(adapter.PostPacketRead(), 0);
    ASSERT_EQ(handler.taken.size(), 1u);
    EXPECT_EQ(Bytes(handler.taken[0]->GetData(), handler.taken[0]->GetData() + handler.taken[0]->GetLength()),
              ManagementFrame());
    EXPECT_EQ(adapter.PostPacketRead(), -1) << "nothing waiting";

    // A refused frame is freed by the adapter (the sanitizer build checks).
    handler.running = false;
    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.PostPacketRead(), 0);
    EXPECT_EQ(handler.offered, 2);
    EXPECT_EQ(handler.taken.size(), 1u);
    adapter.SetBoundHandler(nullptr);
    adapter.SetSwitchRunning(false);
    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.PostPacketRead(), -1) << "after release";
}

TEST_F(AdapterFixture, WaitsForAFrameOnlyWhileItReads)
{
    using platform::CaptureWait;
    CAdapter adapter("Golden Node", "02:00:00:00:00:01", 1);
    adapter.Open();
    RecordingHandler handler;
    // A frame that is not read would keep the capture readable: the reader is told to poll.
    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.WaitForFrame(), CaptureWait::Unsupported) << "no handler bound";
    adapter.SetBoundHandler(&handler);
    EXPECT_EQ(adapter.WaitForFrame(), CaptureWait::Unsupported) << "switch not running";
    adapter.SetSwitchRunning(true);
    EXPECT_EQ(adapter.WaitForFrame(), CaptureWait::Readable);
    EXPECT_EQ(adapter.PostPacketRead(), 0);
    adapter.WakeReader();
    EXPECT_EQ(adapter.WaitForFrame(), CaptureWait::Woken);
    adapter.Close();
    EXPECT_EQ(adapter.WaitForFrame(), CaptureWait::Unsupported) << "no capture";
    adapter.SetSwitchRunning(false);
    adapter.SetBoundHandler(nullptr);
}

TEST_F(AdapterFixture, DestroyingAnOpenAdapterClosesIt)
{
    {
        CAdapter adapter("Golden Node", "02:00:00:00:00:01", 1);
        adapter.Open();
        EXPECT_EQ(wire->OpenHandleCount("eth1"), 1u);
    }
    EXPECT_EQ(wire->OpenHandleCount("eth1"), 0u);
}

using AdapterDeathTest = AdapterFixture;

TEST_F(AdapterDeathTest, BrokenPreconditionsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fatal = ::testing::ExitedWithCode(platform::kFatalExitCode);
    EXPECT_EXIT(CAdapter("", "02:00:00:00:00:01", 1), fatal, "Invalid Input Parameter: Adapter Name is Empty");
    EXPECT_EXIT(CAdapter("GN", "02:00:00:00:00:01", 65), fatal,
                "Invalid Input Parameter: Number of Pending Reads Exceeds 64");
    EXPECT_EXIT(CAdapter("Bench NIC", "02:00:00:00:00:77", 1), fatal,
                "Invalid Input Parameter: Network Adapter \\(Bench NIC\\) not Found.\nPlease configure using the "
                "Dyx Setup options.");
    EXPECT_EXIT(
        {
            CAdapter a("GN", "02:00:00:00:00:01", 1);
            a.Open();
            a.Open();
        },
        fatal, "Invalid State: Adapter Already Open");
    EXPECT_EXIT(
        {
            CAdapter a("GN", "02:00:00:00:00:01", 1);
            a.Close();
        },
        fatal, "Invalid State: Adapter Not Open");
    EXPECT_EXIT(
        {
            CAdapter a("GN", "02:00:00:00:00:01", 1);
            a.SendPacket(nullptr);
        },
        fatal, "Invalid Input Parameter: Pointer to Packet Frame is NULL");
    EXPECT_EXIT(
        {
            CAdapter a("GN", "02:00:00:00:00:01", 1);
            const std::uint8_t few[10] = {};
            CFrame empty(10, few);  // outside 60 to 1518 bytes: holds no bytes
            a.SendPacket(&empty);
        },
        fatal, "Invalid Input Parameter: Pointer to Frame Buffer is NULL");
}

}  // namespace
