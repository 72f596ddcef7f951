/*
 * Drives CAdapter against an in-memory wire, so that opening, sending, reading and waiting can be
 * checked without a network card. The fixture enumerates three interfaces into the capture
 * library; an adapter finds its own by MAC and opens a capture on it, while the tests put frames
 * in with Inject and collect outgoing ones with TakeSent. Reading depends on three conditions
 * together: an open capture, a bound handler and a running switch. Several tests switch these on
 * one at a time to show which one holds a read back. The last test checks that broken
 * preconditions end the process with a message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CaptureTestBackends.h"
#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/messages/Frame.h"
#include "LinkTestFrames.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "platform/system/Fatal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A handler that takes frames while it runs and refuses them otherwise.
class RecordingHandler : public IAdapterHandler {
public:
    // The pointer comes by reference, so ownership moves only when the frame is accepted. On a
    // refusal it is left untouched and the caller still owns the frame.
    std::int32_t PostFrameToReadQue(std::unique_ptr<CFrame>& frame) override
    {
        // Counted before the refusal, so offered minus taken.size() is the number of frames
        // refused.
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
    CCaptureLibrary library{wire};

    void SetUp() override
    {
        wire->AddInterface(Iface("eth0", "02:00:00:00:00:0a"));
        wire->AddInterface(Iface("eth1", "02:00:00:00:00:01"));
        wire->AddInterface(Iface("eth2", "02:00:00:00:00:01"));  // a second adapter with the same MAC
        // An adapter looks itself up in this table when it is constructed, so the enumeration has
        // to come first. The order of adding gives the indexes: eth0 is 0, eth1 is 1, eth2 is 2.
        ASSERT_EQ(library.EnumerateAdapters(0), 3u);
    }

    Bytes ManagementFrame() const
    {
        // The source is the device's MAC, not the adapter's, which lets the send test see the
        // address being replaced.
        return dyxtest::EthernetFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 0x88E1,
                                      {0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00});
    }
};

TEST_F(AdapterFixture, FindsTheFirstEntryWithItsMacAndStartsClosed)
{
    // eth1 and eth2 both carry this MAC; index 1 shows that the first match is taken.
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
    EXPECT_EQ(adapter.GetIndex(), 1);
    EXPECT_EQ(adapter.GetMacAddressText(), "02:00:00:00:00:01");
    EXPECT_EQ(adapter.GetState(), CAdapter::kClosed);
    EXPECT_EQ(adapter.GetBoundHandler(), nullptr);
    EXPECT_FALSE(adapter.IsSwitchRunning());
    // The MAC may also be given in upper case without separators. 64 is the highest number of
    // pending reads accepted; 65 is fatal.
    CAdapter upper(library, "DUT", "02000000000A", 64);
    EXPECT_EQ(upper.GetIndex(), 0);
    // Five octets cannot be parsed as a MAC, which throws. A well-formed MAC that is not in the
    // table is fatal instead.
    EXPECT_THROW(CAdapter(library, "bad", "02:00:00:00:00", 1), std::invalid_argument);
}

TEST_F(AdapterFixture, OpenAndCloseFollowTheStatesAndTheCapture)
{
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
    EXPECT_EQ(adapter.Open(), 0);
    EXPECT_EQ(adapter.GetState(), CAdapter::kOpen);
    EXPECT_TRUE(adapter.IsCapturing());
    EXPECT_TRUE(adapter.GetStatus().Succeeded());
    // The wire's own handle count shows that the capture really opened, apart from what the
    // adapter says of itself.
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
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
    // Open returns 0 even though the capture failed, so its result does not tell whether frames
    // can flow. IsCapturing and GetStatus do.
    EXPECT_EQ(adapter.Open(), 0);
    EXPECT_EQ(adapter.GetState(), CAdapter::kOpen);
    EXPECT_FALSE(adapter.IsCapturing());
    const CStatus status = adapter.GetStatus();
    EXPECT_FALSE(status.Succeeded());
    EXPECT_EQ(status.m_Code, DyxCode::Communication);
    // The message names the adapter and carries the backend's own reason, so an operator can tell
    // which adapter failed and why.
    EXPECT_NE(status.GetMessage().find("Golden Node"), std::string::npos);
    EXPECT_NE(status.GetMessage().find("Operation not permitted"), std::string::npos);
    // Silent: nothing read, nothing sent.
    RecordingHandler handler;
    // With a handler bound and the switch running, the missing capture is the one reason left for
    // the read to return -1.
    adapter.SetBoundHandler(&handler);
    adapter.SetSwitchRunning(true);
    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.PostPacketRead(), -1);
    auto bytes = ManagementFrame();
    CFrame frame(static_cast<std::uint16_t>(bytes.size()), bytes.data());
    EXPECT_EQ(adapter.SendPacket(&frame), -1);
    // The handler is declared after the adapter and so is destroyed before it; unbinding keeps the
    // adapter from holding a pointer to a dead object.
    adapter.SetBoundHandler(nullptr);
}

TEST_F(AdapterFixture, SendStampsTheAdaptersOwnMacAsSource)
{
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
    adapter.Open();
    auto bytes = ManagementFrame();  // source: the device's MAC
    CFrame frame(static_cast<std::uint16_t>(bytes.size()), bytes.data());
    ASSERT_EQ(adapter.SendPacket(&frame), 0);
    auto sent = wire->TakeSent("eth1");
    ASSERT_EQ(sent.size(), 1u);
    // In an Ethernet header the destination is at bytes 0 to 5 and the source at bytes 6 to 11.
    // Just the source is rewritten; the destination stays as the caller set it.
    EXPECT_EQ(CMAC_ADDR(sent[0].data() + 6), adapter.GetMacAddress());
    EXPECT_EQ(CMAC_ADDR(sent[0].data()), dyxtest::kStationMac);
    wire->SetSendFails("eth1", true);
    EXPECT_EQ(adapter.SendPacket(&frame), -1);
}

TEST_F(AdapterFixture, ReadsOnlyWhileABoundHandlersSwitchRuns)
{
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
    adapter.Open();
    RecordingHandler handler;
    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.PostPacketRead(), -1) << "no handler bound";
    adapter.SetBoundHandler(&handler);
    EXPECT_EQ(adapter.PostPacketRead(), -1) << "switch not running";
    // Neither failed read passed the frame on or used it up, so it can still be read once the
    // switch runs.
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
    // The result is 0 although the handler refuses the frame: it tells that a frame was read from
    // the capture, not that somebody took it.
    EXPECT_EQ(adapter.PostPacketRead(), 0);
    EXPECT_EQ(handler.offered, 2);
    EXPECT_EQ(handler.taken.size(), 1u);
    // Unbinding and stopping the switch return the adapter to its first condition, and the frame
    // injected next is not read.
    adapter.SetBoundHandler(nullptr);
    adapter.SetSwitchRunning(false);
    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.PostPacketRead(), -1) << "after release";
}

TEST_F(AdapterFixture, WaitsForAFrameOnlyWhileItReads)
{
    using platform::CaptureWait;
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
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
    // The frame has already been read, so the wake is all that is left to end the next wait.
    adapter.WakeReader();
    EXPECT_EQ(adapter.WaitForFrame(), CaptureWait::Woken);
    adapter.Close();
    // Handler and switch are still set here, so the closed capture alone causes the result, and
    // the call returns instead of blocking.
    EXPECT_EQ(adapter.WaitForFrame(), CaptureWait::Unsupported) << "no capture";
    adapter.SetSwitchRunning(false);
    adapter.SetBoundHandler(nullptr);
}

TEST_F(AdapterFixture, AWaitEndsByAFrameOrAWakeAndEachWakeIsKeptForOneWait)
{
    using platform::CaptureWait;
    using platform::kNoTimeLimit;
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
    adapter.Open();
    RecordingHandler handler;
    adapter.SetBoundHandler(&handler);
    adapter.SetSwitchRunning(true);
    // A limit of zero makes the wait a poll, which shows that nothing is pending without holding
    // up the test.
    EXPECT_EQ(adapter.WaitForFrame(std::chrono::milliseconds(0)), CaptureWait::TimedOut);
    adapter.WakeReader();
    EXPECT_EQ(adapter.WaitForFrame(kNoTimeLimit), CaptureWait::Woken) << "a wake before the wait is kept";
    EXPECT_EQ(adapter.WaitForFrame(std::chrono::milliseconds(0)), CaptureWait::TimedOut) << "for one wait";

    wire->Inject("eth1", ManagementFrame());
    EXPECT_EQ(adapter.WaitForFrame(kNoTimeLimit), CaptureWait::Readable);
    // Waiting does not use up the frame: the capture stays readable until PostPacketRead takes it,
    // so a reader may wait twice without losing anything.
    EXPECT_EQ(adapter.WaitForFrame(kNoTimeLimit), CaptureWait::Readable) << "until the frame is read";
    EXPECT_EQ(adapter.PostPacketRead(), 0);
    // A frame the capture's filter drops does not end a wait.
    wire->Inject("eth1", dyxtest::EthernetFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 0x0800));
    EXPECT_EQ(adapter.WaitForFrame(std::chrono::milliseconds(0)), CaptureWait::TimedOut);

    // The wake may come before the other thread has begun to wait. Since a wake is kept, both
    // orders end in Woken and the two threads need no further synchronisation.
    auto waiting = std::async(std::launch::async, [&] { return adapter.WaitForFrame(kNoTimeLimit); });
    adapter.WakeReader();
    EXPECT_EQ(waiting.get(), CaptureWait::Woken) << "a wait in progress, or the one about to begin";
    adapter.SetSwitchRunning(false);
    adapter.SetBoundHandler(nullptr);
}

TEST(AdapterCapture, ClosingEndsAWaitInProgress)
{
    auto wire = std::make_shared<platform::MemoryWire>();
    wire->AddInterface(Iface("eth0", "02:00:00:00:00:01"));
    // The wrapper tells when a reader is inside its wait. Without that, Close could come first and
    // the wait would return Unsupported instead of Woken.
    auto watched = std::make_shared<capturetest::WatchedBackend>(wire);
    CCaptureLibrary library(watched);
    ASSERT_EQ(library.EnumerateAdapters(0), 1u);
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
    adapter.Open();
    RecordingHandler handler;
    adapter.SetBoundHandler(&handler);
    adapter.SetSwitchRunning(true);
    auto waiting = std::async(std::launch::async, [&] { return adapter.WaitForFrame(platform::kNoTimeLimit); });
    // The five-second limit keeps this loop from spinning for ever if the reader does not get as
    // far as waiting.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!watched->ReaderWaiting() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(watched->ReaderWaiting());
    adapter.Close();
    EXPECT_EQ(waiting.get(), platform::CaptureWait::Woken);
    // The Woken result belonged to the wait that was interrupted. A wait begun after Close returns
    // at once, even without a time limit.
    EXPECT_EQ(adapter.WaitForFrame(platform::kNoTimeLimit), platform::CaptureWait::Unsupported);
    adapter.SetSwitchRunning(false);
    adapter.SetBoundHandler(nullptr);
}

// The layout of the network-information request follows the device types recorded on the
// adapter: short while either peer's family speaks it. Another adapter's types do not count.
TEST_F(AdapterFixture, TheNetworkInfoRequestGoesOutShortWhileAPeerIsOfType3Or5)
{
    CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
    CAdapter other(library, "DUT", "02:00:00:00:00:0a", 1);
    adapter.Open();
    other.Open();
    // Type 5 on the other adapter would ask for the short layout if the types were shared, and the
    // first case, 0 and 0, would then fail.
    other.SetDutDeviceType(5);
    const Bytes longLayout = dyxtest::EthernetFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 0x88E1,
                                                    {0x01, 0x38, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7, 0x00});
    // The expected source is the adapter's own MAC, because sending replaces the device's MAC that
    // the request was built with.
    const Bytes shortLayout = dyxtest::EthernetFrame(dyxtest::kStationMac, adapter.GetMacAddress(), 0x88E1,
                                                     {0x00, 0x38, 0xA0, 0x02, 0xE3, 0xD7});
    const struct {
        std::uint32_t dut, gn;
        bool shortLayout;
    } cases[] = {{0, 0, false}, {4, 4, false}, {5, 4, true}, {4, 5, true}, {3, 0, true}, {0, 3, true}, {32, 34, false}};
    for (const auto& c : cases) {
        // The types are changed while the adapter is open and apply to the next frame sent, with
        // no need to reopen it.
        EXPECT_EQ(adapter.SetDutDeviceType(c.dut), 0u);
        EXPECT_EQ(adapter.SetGnDeviceType(c.gn), 0u);
        CFrame frame(static_cast<std::uint16_t>(longLayout.size()), longLayout.data());
        ASSERT_EQ(adapter.SendPacket(&frame), 0);
        const auto sent = wire->TakeSent("eth1");
        ASSERT_EQ(sent.size(), 1u);
        // Byte 14 is the first one after the Ethernet header: 1 in the long layout and 0 in the
        // short one. For 5/4 it must be 0, for 4/4 it must be 1.
        EXPECT_EQ(sent[0][14], c.shortLayout ? 0 : 1) << c.dut << "/" << c.gn;
        if (c.shortLayout) {
            EXPECT_EQ(sent[0], shortLayout) << c.dut << "/" << c.gn;
        }
    }
}

TEST_F(AdapterFixture, DestroyingAnOpenAdapterClosesIt)
{
    {
        // The inner scope ends the adapter's life before the last check, so the handle count of 0
        // is the destructor's doing.
        CAdapter adapter(library, "Golden Node", "02:00:00:00:00:01", 1);
        adapter.Open();
        EXPECT_EQ(wire->OpenHandleCount("eth1"), 1u);
    }
    EXPECT_EQ(wire->OpenHandleCount("eth1"), 0u);
}

using AdapterDeathTest = AdapterFixture;

// GoogleTest runs suites whose names end in DeathTest before the others. The alias gives this one
// such a name and keeps the fixture.
TEST_F(AdapterDeathTest, BrokenPreconditionsAreFatal)
{
    // In this style GoogleTest runs the test program anew for each death check instead of going on
    // from a bare fork, which is more dependable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fatal = ::testing::ExitedWithCode(platform::kFatalExitCode);
    EXPECT_EXIT(CAdapter(library, "", "02:00:00:00:00:01", 1), fatal, "Invalid Input Parameter: Adapter Name is Empty");
    EXPECT_EXIT(CAdapter(library, "GN", "02:00:00:00:00:01", 65), fatal,
                "Invalid Input Parameter: Number of Pending Reads Exceeds 64");
    // The expected text is a regular expression, so the parentheses in the message are escaped to
    // match literally.
    EXPECT_EXIT(CAdapter(library, "Bench NIC", "02:00:00:00:00:77", 1), fatal,
                "Invalid Input Parameter: Network Adapter \\(Bench NIC\\) not Found.\nPlease configure using the "
                "Dyx Setup options.");
    EXPECT_EXIT(
        {
            CAdapter a(library, "GN", "02:00:00:00:00:01", 1);
            a.Open();
            a.Open();
        },
        fatal, "Invalid State: Adapter Already Open");
    EXPECT_EXIT(
        {
            CAdapter a(library, "GN", "02:00:00:00:00:01", 1);
            a.Close();
        },
        fatal, "Invalid State: Adapter Not Open");
    // The adapter is not open here, yet the message is about the pointer: the argument is checked
    // before the adapter's state.
    EXPECT_EXIT(
        {
            CAdapter a(library, "GN", "02:00:00:00:00:01", 1);
            a.SendPacket(nullptr);
        },
        fatal, "Invalid Input Parameter: Pointer to Packet Frame is NULL");
    // The frame object exists but has no buffer, so it passes the null check on the frame and
    // fails the one on its data.
    EXPECT_EXIT(
        {
            CAdapter a(library, "GN", "02:00:00:00:00:01", 1);
            const std::uint8_t few[10] = {};
            CFrame empty(10, few);  // outside 60 to 1518 bytes: holds no bytes
            a.SendPacket(&empty);
        },
        fatal, "Invalid Input Parameter: Pointer to Frame Buffer is NULL");
}

}  // namespace
