// The capture layer and the adapter on the real libpcap, against a veth pair in a private
// network namespace: the station opens the near end, the test drives the far end. Exits 77
// with "SKIP:" where raw Ethernet is not permitted.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "platform/capture/Capture.h"
#include "support/net/RawNetSetup.h"
#include "support/net/RawTestMain.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The constants name both ends of the pair and their MACs. main passes the same four to
// rawnet::Prepare, so the tests and the network setup can't drift apart.
const char* const kStationIf = "dyxst0";
const char* const kFarIf = "dyxfe0";
const CMAC_ADDR kStationMac(std::string_view("02:00:00:00:5a:01"));
const CMAC_ADDR kFarMac(std::string_view("02:00:00:00:5a:02"));
// Only reached when something is broken.
constexpr auto kDeadline = 2s;

// Joins destination, source and whatever follows the addresses, from the EtherType on. The first
// six bytes of each address are copied, so the EtherType lands at offset 12.
Bytes Frame(const CMAC_ADDR& dst, const CMAC_ADDR& src, std::vector<std::uint8_t> afterAddresses,
            std::size_t minLength = 60)
{
    Bytes f(dst.data(), dst.data() + 6);
    f.insert(f.end(), src.data(), src.data() + 6);
    f.insert(f.end(), afterAddresses.begin(), afterAddresses.end());
    // Padding only lengthens with zeros; a longer frame is never cut. 60 is the Ethernet minimum
    // without the 4-byte checksum.
    if (f.size() < minLength)
        f.resize(minLength, 0);
    return f;
}

// A management frame from the far end; `marker` tells the frames apart.
Bytes ManagementFrame(std::uint8_t marker)
{
    // 12 address bytes and these 11 make 23, so 37 zeros follow to reach 60. The marker sits at
    // offset 22, and the frames are otherwise identical.
    return Frame(kStationMac, kFarMac, {0x88, 0xE1, 0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x02, marker});
}

platform::CaptureOptions MmeFilterOptions()
{
    platform::CaptureOptions o;
    const auto& program = GetMmeFilterProgram();
    o.filter.assign(program.begin(), program.end());
    return o;
}

// Tries the condition about once a millisecond and stops at the first success. The condition may
// do work of its own, such as reading a frame, but it must not block, because the deadline is
// checked only between calls.
bool Eventually(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Everything that arrives on a raw handle within the deadline, up to and including `last`.
std::vector<Bytes> ReadUntil(platform::ICaptureHandle& handle, const Bytes& last)
{
    std::vector<Bytes> frames;
    // Each try takes at most one frame. The result of the wait is dropped: on a time-out the
    // caller gets whatever arrived, possibly nothing, and has to check for the last frame itself.
    Eventually([&] {
        Bytes buffer(2048);
        const platform::CaptureRead r = handle.Receive(buffer);
        if (r.result != platform::CaptureRead::Result::Frame)
            return false;
        // Without the bound, a captured length above 2048 would make resize add zero bytes that
        // were never received.
        buffer.resize(std::min<std::size_t>(r.capturedLength, buffer.size()));
        frames.push_back(buffer);
        return buffer == last;
    });
    return frames;
}

// Takes over each frame and keeps a copy of its bytes in order of arrival. The vector has no lock,
// so the test drives the reads from its own thread.
class RecordingHandler : public IAdapterHandler {
public:
    std::int32_t PostFrameToReadQue(std::unique_ptr<CFrame>& frame) override
    {
        // The bytes are copied first, because the reset below destroys the frame that owns them.
        frames.emplace_back(frame->GetData(), frame->GetData() + frame->GetLength());
        frame.reset();
        return 0;
    }
    std::vector<Bytes> frames;
};

class CaptureRawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The enumeration fills the list that the tests later index and open adapters from. A
        // failed assertion here keeps the test body from running.
        ASSERT_EQ(library.EnumerateAdapters(0), 2u) << "the namespace holds the veth pair and lo only";
        platform::CaptureOpenError error;
        farEnd = platform::PcapCaptureBackend()->Open(kFarIf, MmeFilterOptions(), error);
        ASSERT_NE(farEnd, nullptr) << error.text;
    }

    CCaptureLibrary library;
    std::unique_ptr<platform::ICaptureHandle> farEnd;
};

TEST_F(CaptureRawTest, ListsTheVethEndsWithTheirOwnMacs)
{
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < library.GetAdapterCount(); ++i) {
        const ADAPTER_ENTRY e = library.GetAdapterEntry(i);
        names.push_back(e.m_Device.name);
        EXPECT_EQ(e.m_Description, e.m_Device.name);
        EXPECT_EQ(e.m_Instance, 1);
        EXPECT_EQ(library.GetAdapterMac(i), e.m_Device.name == kStationIf ? kStationMac : kFarMac);
    }
    // The order of enumeration is not relied on; sorted, dyxfe0 comes before dyxst0.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kFarIf, kStationIf}));
    ::testing::internal::CaptureStdout();
    // Unlike argument 0, which returned 2 in SetUp, argument 1 prints the list and returns 0, so
    // stdout is captured around this call.
    EXPECT_EQ(library.EnumerateAdapters(1), 0u);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("MAC: 02:00:00:00:5a:01, Name: dyxst0\n"), std::string::npos) << printed;
}

TEST_F(CaptureRawTest, ReceivesManagementFramesOnlyUntagged)
{
    CAdapter station(library, "Station", kStationMac.ToString(), 1);
    station.Open();
    ASSERT_TRUE(station.IsCapturing()) << station.GetStatus().GetMessage();
    RecordingHandler handler;
    station.SetBoundHandler(&handler);
    station.SetSwitchRunning(true);

    // A second capture with the station's filter on the near end shows what libpcap hands
    // over: the tagged frame passes the filter with its tag put back.
    platform::CaptureOpenError error;
    // It has to be open before the frames are sent, or it would miss them.
    auto observer = platform::PcapCaptureBackend()->Open(kStationIf, MmeFilterOptions(), error);
    ASSERT_NE(observer, nullptr) << error.text;

    const Bytes ipv4 = Frame(kStationMac, kFarMac, {0x08, 0x00, 0x45, 0x00});
    // 0x8100 marks an 802.1Q tag, here for VLAN 5, with the management EtherType behind it. The
    // tag's four bytes raise the padded length from 60 to 64.
    const Bytes tagged = Frame(kStationMac, kFarMac, {0x81, 0x00, 0x00, 0x05, 0x88, 0xE1, 0x00, 0x01, 0xA0}, 64);
    const Bytes first = ManagementFrame(1);
    const Bytes last = ManagementFrame(2);
    // The frame sent last serves as an end mark: once it has arrived, an earlier frame that is
    // absent was filtered out and is not just late.
    for (const Bytes* f : {&first, &ipv4, &tagged, &last})
        ASSERT_TRUE(farEnd->Send(*f));

    ASSERT_TRUE(Eventually([&] {
        station.PostPacketRead();
        return !handler.frames.empty() && handler.frames.back() == last;
    }));
    EXPECT_EQ(handler.frames, (std::vector<Bytes>{first, last}));

    const std::vector<Bytes> seen = ReadUntil(*observer, last);
    EXPECT_EQ(seen, (std::vector<Bytes>{first, tagged, last}))
        << "the filter alone keeps IPv4 out but lets the tagged frame through";
    // The handler is declared after the station and so is destroyed first; clearing the pointer
    // keeps the station from holding a dangling one.
    station.SetBoundHandler(nullptr);
}

TEST_F(CaptureRawTest, SentFramesCarryTheAdaptersMacAndAtLeast60Bytes)
{
    CAdapter station(library, "Station", kStationMac.ToString(), 1);
    station.Open();
    ASSERT_TRUE(station.IsCapturing()) << station.GetStatus().GetMessage();

    // A version request as the station builds it, source still zero.
    const CSwVersionReq request(kVendorOui, 0);
    CFrame frame(kFarMac, request, 0x88E1);
    ASSERT_EQ(frame.GetLength(), 60);
    ASSERT_EQ(station.SendPacket(&frame), 0);
    // Copied only after SendPacket, since the frame was built with a zero source and carries the
    // adapter's MAC only once sent.
    const Bytes expected(frame.GetData(), frame.GetData() + frame.GetLength());
    std::vector<Bytes> got = ReadUntil(*farEnd, expected);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), expected);
    // The source address starts at offset 6. The comparison above would also pass if both copies
    // still had a zero source, so it is checked on its own.
    EXPECT_EQ(CMAC_ADDR(got.back().data() + 6), kStationMac);

    // A 42-byte frame goes out padded to 60 bytes.
    const Bytes shortFrame = Frame(kFarMac, kStationMac, {0x88, 0xE1, 0x00, 0x00, 0xA0}, 42);
    std::string why;
    const auto nearEnd = library.OpenAdapterCapture(station.GetIndex(), why);
    ASSERT_NE(nearEnd, nullptr) << why;
    ASSERT_EQ(SendFrame(*nearEnd, shortFrame.data(), 42, false), 1u);
    // The expected frame is the same 42 bytes followed by 18 zeros.
    Bytes padded = shortFrame;
    padded.resize(60, 0);
    got = ReadUntil(*farEnd, padded);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), padded);
}

TEST_F(CaptureRawTest, AWaitEndsByAFrameFromTheFarEndOrAWake)
{
    using platform::CaptureWait;
    using platform::kNoTimeLimit;
    platform::CaptureOpenError error;
    auto station = platform::PcapCaptureBackend()->Open(kStationIf, MmeFilterOptions(), error);
    ASSERT_NE(station, nullptr) << error.text;
    // A zero limit makes the wait a plain poll: nothing has been sent yet, so it times out at
    // once.
    EXPECT_EQ(station->WaitReadable(0ms), CaptureWait::TimedOut);
    station->Wake();
    EXPECT_EQ(station->WaitReadable(kNoTimeLimit), CaptureWait::Woken) << "a wake before the wait is kept";
    EXPECT_EQ(station->WaitReadable(0ms), CaptureWait::TimedOut) << "for one wait";

    // Only a frame that passes the filter ends the wait.
    ASSERT_TRUE(farEnd->Send(Frame(kStationMac, kFarMac, {0x08, 0x00, 0x45, 0x00})));
    const Bytes management = ManagementFrame(7);
    ASSERT_TRUE(farEnd->Send(management));
    // The IPv4 frame was sent first. Had it passed the filter, the read below would return it and
    // the comparison with the management frame would fail.
    ASSERT_EQ(station->WaitReadable(kNoTimeLimit), CaptureWait::Readable);
    Bytes buffer(2048);
    const platform::CaptureRead r = station->Receive(buffer);
    ASSERT_EQ(r.result, platform::CaptureRead::Result::Frame);
    buffer.resize(r.capturedLength);
    EXPECT_EQ(buffer, management);

    // Either order of the two threads works: a wake that comes before the wait has begun is kept
    // for it.
    auto waiting = std::async(std::launch::async, [&] { return station->WaitReadable(kNoTimeLimit); });
    station->Wake();
    EXPECT_EQ(waiting.get(), CaptureWait::Woken);
}

}  // namespace

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] {
        return rawnet::Prepare({{kStationIf, kStationMac, kFarIf, kFarMac}}, kFarIf);
    });
}
