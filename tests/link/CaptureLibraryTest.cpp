/*
 * Checks the adapter table of CCaptureLibrary and the functions that send, receive, filter and
 * convert management frames, all on an in-memory wire. A test adds interfaces, enumerates them
 * into the table and opens a capture by table index; SendFrame and ReceiveFrame then work on that
 * capture. Network-information messages come in two layouts: a request can be shortened on its way
 * out, and a short confirm is expanded on its way in. The expected frames are written out by hand,
 * so they do not lean on the conversion code they check.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Dyx/link/engine/CaptureLibrary.h"
#include "LinkTestFrames.h"
#include "platform/capture/CaptureMemoryWire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

platform::CaptureDeviceInfo Iface(std::string name, const char* mac, std::string description = "",
                                  bool loopback = false)
{
    platform::CaptureDeviceInfo d;
    d.name = std::move(name);
    d.description = std::move(description);
    // A null mac makes an interface without a hardware address, as a capture pseudo-device has.
    if (mac)
        d.mac = CMAC_ADDR(std::string_view(mac)).bytes();
    d.loopback = loopback;
    return d;
}

// A wire with one adapter, eth0, enumerated and opened.
struct WireFixture : ::testing::Test {
    std::shared_ptr<platform::MemoryWire> wire = std::make_shared<platform::MemoryWire>();
    CCaptureLibrary library{wire};
    std::unique_ptr<platform::ICaptureHandle> capture;

    void SetUp() override
    {
        wire->AddInterface(Iface("eth0", "02:00:00:00:00:01"));
        // OpenAdapterCapture takes an index into the published table, so the enumeration has to
        // come before it.
        ASSERT_EQ(library.EnumerateAdapters(0), 1u);
        std::string error;
        capture = library.OpenAdapterCapture(0, error);
        ASSERT_NE(capture, nullptr) << error;
    }

    Bytes Read(std::size_t bufferSize = 1524)
    {
        // The 0xEE filling exposes a byte that is counted in the returned length but was not
        // written. Cutting the buffer to that length makes an empty result mean that no frame was
        // delivered.
        Bytes buffer(bufferSize, 0xEE);
        const std::uint32_t n = ReceiveFrame(*capture, buffer);
        buffer.resize(n);
        return buffer;
    }
    std::uint32_t Send(const Bytes& frame, bool shortNetworkInfo = false)
    {
        return SendFrame(*capture, frame.data(), static_cast<std::uint16_t>(frame.size()), shortNetworkInfo);
    }
    Bytes Sent()
    {
        // TakeSent also empties the wire's list, so each check sees just the frames sent since the
        // one before. One send must put out one frame at most.
        auto sent = wire->TakeSent("eth0");
        EXPECT_LE(sent.size(), 1u);
        return sent.empty() ? Bytes{} : sent.front();
    }
};

Bytes ManagementFrame(Bytes message, std::size_t minLength = 60)
{
    // The message is padded until the whole frame, header included, has minLength bytes; 0 leaves
    // it unpadded.
    return dyxtest::EthernetFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 0x88E1, std::move(message), minLength);
}

// ---- The adapter table ------------------------------------------------------------------------

TEST(AdapterTable, KeepsEthernetAdaptersWithTheirMacsNamesAndInstances)
{
    auto wire = std::make_shared<platform::MemoryWire>();
    // Four of the seven interfaces must be left out: both loopbacks, even the one with a real MAC,
    // the one without a MAC and the dial-up adapter, which is known by its name.
    wire->AddInterface(Iface("lo", "00:00:00:00:00:00", "", true));
    wire->AddInterface(Iface("lo2", "02:00:00:00:00:99", "", true));
    wire->AddInterface(Iface("any", nullptr, "Pseudo-device that captures on all interfaces"));
    wire->AddInterface(Iface("eth0", "02:00:00:00:00:01"));
    wire->AddInterface(Iface("\\Device\\NPF_GenericDialupAdapter", "02:00:00:00:00:02"));
    wire->AddInterface(Iface("nic1", "02:00:00:00:00:03", "Network adapter 'Gigabit Controller (PCI)' on local host"));
    wire->AddInterface(Iface("nic2", "02:00:00:00:00:04", "Network adapter 'Gigabit Controller (PCI)' on local host"));
    CCaptureLibrary library(wire);
    ASSERT_EQ(library.EnumerateAdapters(0), 3u);
    EXPECT_EQ(library.GetAdapterCount(), 3u);
    const ADAPTER_ENTRY e0 = library.GetAdapterEntry(0);
    const ADAPTER_ENTRY e1 = library.GetAdapterEntry(1);
    const ADAPTER_ENTRY e2 = library.GetAdapterEntry(2);
    EXPECT_EQ(e0.m_Device.name, "eth0");
    EXPECT_EQ(e0.m_Description, "eth0");  // no description on Linux: the interface name
    EXPECT_EQ(e0.m_Instance, 1);
    EXPECT_EQ(library.GetAdapterMac(0).ToString(), "02:00:00:00:00:01");
    // The text is taken from after the opening quote up to the parenthesis, so the space before
    // the parenthesis stays.
    EXPECT_EQ(e1.m_Description, "Gigabit Controller ");
    EXPECT_EQ(e1.m_Instance, 1);
    EXPECT_EQ(e2.m_Description, "Gigabit Controller ");
    // The instance number tells adapters with the same description apart, counting from 1 in table
    // order.
    EXPECT_EQ(e2.m_Instance, 2);
    // An index past the end gives a null MAC instead of failing.
    EXPECT_TRUE(library.GetAdapterMac(3).IsNull());
}

TEST(AdapterTable, KeepsTheFirst16Adapters)
{
    auto wire = std::make_shared<platform::MemoryWire>();
    for (int i = 0; i < 20; ++i) {
        char mac[18];
        // 17 characters and the terminating zero fill the 18 bytes exactly. The last octet is the
        // hexadecimal index, so all 20 MACs differ.
        std::snprintf(mac, sizeof mac, "02:00:00:00:01:%02x", i);
        wire->AddInterface(Iface("eth" + std::to_string(i), mac));
    }
    CCaptureLibrary library(wire);
    EXPECT_EQ(library.EnumerateAdapters(0), 16u);
    EXPECT_EQ(library.GetAdapterEntry(15).m_Device.name, "eth15");
    std::string error;
    // Index 15 is the last one in the table. Index 16 exists on the wire as eth16 but is refused,
    // because the table stopped at 16 entries.
    EXPECT_NE(library.OpenAdapterCapture(15, error), nullptr);
    EXPECT_EQ(library.OpenAdapterCapture(16, error), nullptr);
    EXPECT_EQ(error, "the adapter is not in the table");
}

TEST(AdapterTable, PrintingListsTheAdaptersAndLeavesThePublishedCount)
{
    auto wire = std::make_shared<platform::MemoryWire>();
    wire->AddInterface(Iface("eth0", "02:00:00:00:00:01"));
    CCaptureLibrary library(wire);
    ASSERT_EQ(library.EnumerateAdapters(0), 1u);
    wire->AddInterface(Iface("eth1", "02:00:00:00:00:aa"));
    ::testing::internal::CaptureStdout();
    // A nonzero argument asks for the printed list. It is read afresh, so eth1 appears, but the
    // call returns 0 and the table stays as last published. Printed numbers start at 1, table
    // indexes at 0.
    EXPECT_EQ(library.EnumerateAdapters(1), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Adapter: 1, MAC: 02:00:00:00:00:01, Name: eth0\nAdapter: 2, MAC: 02:00:00:00:00:aa, Name: eth1\n");
    EXPECT_EQ(library.GetAdapterCount(), 1u);
}

TEST(AdapterTable, AFailedRefreshPublishesNoAdapter)
{
    auto wire = std::make_shared<platform::MemoryWire>();
    wire->AddInterface(Iface("eth0", "02:00:00:00:00:01"));
    CCaptureLibrary library(wire);
    ASSERT_EQ(library.EnumerateAdapters(0), 1u);
    wire->SetListError("no devices for you");
    // A failed refresh empties the table instead of keeping the old entries, so index 0 can no
    // longer be opened.
    EXPECT_EQ(library.EnumerateAdapters(0), 0u);
    EXPECT_EQ(library.GetAdapterCount(), 0u);
    std::string error;
    EXPECT_EQ(library.OpenAdapterCapture(0, error), nullptr);
}

TEST(AdapterTable, DescriptionTexts)
{
    // The text starts after the first quote and ends at an opening parenthesis if there is one,
    // otherwise at the closing quote or the end. In the fourth case the parenthesis wins, so the
    // closing quote stays in the text. The 511-character limit applies after the quote is removed:
    // were the last case cut first, 510 letters would be left.
    const struct {
        std::string description, text;
    } cases[] = {
        {"Network adapter 'Gigabit Controller (PCI)' on local host", "Gigabit Controller "},
        {"Network adapter 'Intel Ethernet' on local host", "Intel Ethernet"},
        {"Network adapter 'unterminated", "unterminated"},
        {"Network adapter 'Foo' on local host (x)", "Foo' on local host "},
        {"Realtek PCIe GbE", "Realtek PCIe GbE"},
        {"", ""},
        {std::string(600, 'a'), std::string(511, 'a')},
        {"'" + std::string(600, 'b') + "'", std::string(511, 'b')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescriptionText(c.description), c.text) << c.description;
}

// ---- Capture open -------------------------------------------------------------------------------

TEST(AdapterCapture, AFailedOpenSaysWhy)
{
    auto wire = std::make_shared<platform::MemoryWire>();
    wire->AddInterface(Iface("eth0", "02:00:00:00:00:01"));
    wire->SetOpenError("eth0", {platform::CaptureOpenFailure::PermissionDenied,
                                "You don't have permission to perform this capture on that device"});
    CCaptureLibrary library(wire);
    ASSERT_EQ(library.EnumerateAdapters(0), 1u);
    std::string error;
    EXPECT_EQ(library.OpenAdapterCapture(0, error), nullptr);
    EXPECT_EQ(error, "You don't have permission to perform this capture on that device");
    // A failed open must not leave a handle behind on the wire.
    EXPECT_EQ(wire->OpenHandleCount("eth0"), 0u);
    wire->SetOpenError("eth0", {});
    EXPECT_NE(library.OpenAdapterCapture(0, error), nullptr);
    // The error text still held the reason from the failed attempt; a successful open clears it,
    // so a caller can reuse one string.
    EXPECT_EQ(error, "");
}

TEST_F(WireFixture, ACaptureIsItsOwnersAndARefreshLeavesItOpen)
{
    EXPECT_EQ(wire->OpenHandleCount("eth0"), 1u);
    // A refresh rebuilds the table but does not own the captures handed out. The send below shows
    // that the handle still works, and it closes when its owner lets it go.
    EXPECT_EQ(library.EnumerateAdapters(0), 1u);
    EXPECT_EQ(wire->OpenHandleCount("eth0"), 1u);
    EXPECT_EQ(Send(ManagementFrame({})), 1u);
    capture.reset();
    EXPECT_EQ(wire->OpenHandleCount("eth0"), 0u);
}

// Two stations in one process: each table lists and captures through its own backend only.
TEST(AdapterTable, TwoTablesEachUseTheirOwnBackend)
{
    auto first = std::make_shared<platform::MemoryWire>();
    auto second = std::make_shared<platform::MemoryWire>();
    // Both wires have an eth0, so a mix-up between the backends cannot hide behind different
    // interface names.
    first->AddInterface(Iface("eth0", "02:00:00:00:00:01"));
    second->AddInterface(Iface("eth0", "02:00:00:00:00:02"));
    second->AddInterface(Iface("eth1", "02:00:00:00:00:03"));
    CCaptureLibrary one(first), two(second);
    ASSERT_EQ(one.EnumerateAdapters(0), 1u);
    ASSERT_EQ(two.EnumerateAdapters(0), 2u);
    EXPECT_EQ(one.GetAdapterMac(0).ToString(), "02:00:00:00:00:01");
    EXPECT_EQ(two.GetAdapterMac(0).ToString(), "02:00:00:00:00:02");
    std::string error;
    auto a = one.OpenAdapterCapture(0, error);
    auto b = two.OpenAdapterCapture(0, error);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const Bytes frame = ManagementFrame({0x00, 0x00, 0xA0});
    EXPECT_EQ(SendFrame(*a, frame.data(), static_cast<std::uint16_t>(frame.size()), false), 1u);
    EXPECT_EQ(first->TakeSent("eth0").size(), 1u);
    EXPECT_TRUE(second->TakeSent("eth0").empty());
    second->Inject("eth0", frame);
    Bytes buffer(1524);
    // The frame waits on the second wire, so reading through the first table's capture finds
    // nothing while the other one gets it whole.
    EXPECT_EQ(ReceiveFrame(*a, buffer), 0u);
    EXPECT_EQ(ReceiveFrame(*b, buffer), frame.size());
}

// ---- Sending ----------------------------------------------------------------------------------

TEST_F(WireFixture, FramesArePaddedTo60BytesAndLimitedTo1514)
{
    const Bytes small = ManagementFrame({0x00, 0x00, 0xA0}, 42);
    ASSERT_EQ(small.size(), 42u);
    // The 42 bytes go out as 60, with 18 zero bytes added at the end.
    EXPECT_EQ(SendFrame(*capture, small.data(), 42, false), 1u);
    Bytes expected = small;
    expected.resize(60, 0);
    EXPECT_EQ(Sent(), expected);

    // 14 header bytes and 1500 of payload make 1514, the longest frame accepted. One byte more is
    // refused as a whole and nothing reaches the wire, rather than a shortened frame.
    const Bytes full = ManagementFrame(Bytes(1500, 0x5A), 0);
    EXPECT_EQ(Send(full), 1u);
    EXPECT_EQ(Sent(), full);
    Bytes over = full;
    over.push_back(0);
    EXPECT_EQ(Send(over), 0u);
    EXPECT_TRUE(wire->TakeSent("eth0").empty());
    EXPECT_EQ(SendFrame(*capture, nullptr, 60, false), 0u);

    wire->SetSendFails("eth0", true);
    // The length is valid here, so the 0 comes from the wire's failure: callers get the same
    // result for a refused frame and for a failed send.
    EXPECT_EQ(SendFrame(*capture, full.data(), 60, false), 0u);
}

// A network-information request in the long layout, as the station builds it.
Bytes LongNwInfoReq()
{
    // After the header come the version byte, two bytes of message type, two FMI bytes, the
    // three-byte OUI and one body byte. The short layout has version 0 and drops the FMI and the
    // body byte, so 9 message bytes become 6.
    return ManagementFrame({0x01, 0x38, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7, 0x00});
}

// The same request in the short layout, written from the short layout's table.
Bytes ShortNwInfoReq()
{
    return ManagementFrame({0x00, 0x38, 0xA0, 0x02, 0xE3, 0xD7});
}

TEST_F(WireFixture, TheNetworkInfoRequestGoesOutShortOnlyWhenAsked)
{
    for (const bool shortLayout : {false, true}) {
        const Bytes request = LongNwInfoReq();
        // The shortening has to work on a copy: the caller may send the same request again to a
        // peer that needs the long layout.
        ASSERT_EQ(Send(request, shortLayout), 1u);
        EXPECT_EQ(Sent(), shortLayout ? ShortNwInfoReq() : LongNwInfoReq()) << shortLayout;
        EXPECT_EQ(request, LongNwInfoReq()) << "the caller's frame stays as built";
    }
    // Other messages, other EtherTypes and an already short request are sent unchanged.
    Bytes version = ManagementFrame({0x00, 0x00, 0xA0, 0x02, 0xE3, 0xD7});
    Bytes ipv4 = dyxtest::EthernetFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 0x0800,
                                        {0x01, 0x38, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7});
    // The flag is set for all three, so it is the frame's own type and layout that keep it from
    // being converted. The IPv4 frame carries the request's bytes and differs in its EtherType.
    for (const Bytes& f : {version, ipv4, ShortNwInfoReq()}) {
        ASSERT_EQ(Send(f, true), 1u);
        EXPECT_EQ(Sent(), f);
    }
}

TEST(NwInfoConversion, TheRequestRoundTripsThroughTheShortLayout)
{
    Bytes frame = LongNwInfoReq();
    // The conversion rewrites the frame in place and keeps its length at 60 bytes, with zeros
    // after the shorter message.
    ASSERT_TRUE(ConvertNwInfoReqToShort(frame));
    EXPECT_EQ(frame, ShortNwInfoReq());
    // Back by the short layout's table: MMV 1, the FMI in front of the OUI, the body byte.
    Bytes back(frame.begin(), frame.begin() + 14);
    // The OUI is at offsets 17 to 19 in the short layout and at 19 to 21 in the long one, because
    // the two FMI bytes stand before it.
    back.insert(back.end(), {0x01, frame[15], frame[16], 0x00, 0x00, frame[17], frame[18], frame[19], 0x00});
    back.resize(60, 0);
    EXPECT_EQ(back, LongNwInfoReq());
    EXPECT_FALSE(ConvertNwInfoReqToShort(frame)) << "a short request is not converted twice";
    Bytes tooShort = LongNwInfoReq();
    // A frame cut to 40 bytes is refused even though its first bytes still look like a request.
    tooShort.resize(40);
    EXPECT_FALSE(ConvertNwInfoReqToShort(tooShort));
}

// ---- Receiving ----------------------------------------------------------------------------------

// A network-information confirm in the short layout with every kept field distinct.
Bytes ShortNwInfoCnf(std::size_t minLength = 60)
{
    // The kept fields take 40 bytes, so with the 14-byte header they end at offset 54. The two
    // bytes of the second station follow, and padding brings the frame from 56 to 60.
    Bytes m = {0x00, 0x39, 0xA0, 0x02, 0xE3, 0xD7,  // MMV, MMTYPE, OUI
               0x01,                                 // number of networks
               0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,  // NID
               0x21,                                 // SNID
               0x22,                                 // TEI
               0x23,                                 // role
               0x31, 0x32, 0x33, 0x34, 0x35, 0x36,   // CCo MAC
               0x37,                                 // CCo TEI
               0x02,                                 // number of stations
               0x41, 0x42, 0x43, 0x44, 0x45, 0x46,   // station MAC
               0x47,                                 // station TEI
               0x51, 0x52, 0x53, 0x54, 0x55, 0x56,   // bridged MAC
               0x61,                                 // transmit rate
               0x62,                                 // receive rate
               0x71, 0x72};                          // a second station, dropped
    return ManagementFrame(m, minLength);
}

// Its long layout, written from the long layout's table (message offset = frame offset - 14).
Bytes LongNwInfoCnf()
{
    // The frame starts out as zeros, so offsets missing from the list must be zero in the result
    // too. The NID ends at 34 and the SNID is at 37, for example, which leaves 35 and 36 as zeros.
    Bytes f(84, 0);
    const Bytes s = ShortNwInfoCnf();
    std::copy(s.begin(), s.begin() + 14, f.begin());
    // The 0x3A at offset 24 has no counterpart in the short frame, so the converter has to supply
    // it.
    const std::vector<std::pair<std::size_t, std::uint8_t>> fields = {
        {14, 0x01}, {15, 0x39}, {16, 0xA0}, {19, 0x02}, {20, 0xE3}, {21, 0xD7}, {24, 0x3A}, {27, 0x01},
        {28, 0x11}, {29, 0x12}, {30, 0x13}, {31, 0x14}, {32, 0x15}, {33, 0x16}, {34, 0x17}, {37, 0x21},
        {38, 0x22}, {43, 0x23}, {44, 0x31}, {45, 0x32}, {46, 0x33}, {47, 0x34}, {48, 0x35}, {49, 0x36},
        {50, 0x37}, {54, 0x02}, {60, 0x41}, {61, 0x42}, {62, 0x43}, {63, 0x44}, {64, 0x45}, {65, 0x46},
        {66, 0x47}, {70, 0x51}, {71, 0x52}, {72, 0x53}, {73, 0x54}, {74, 0x55}, {75, 0x56}, {76, 0x61},
        {80, 0x62}};
    for (const auto& [at, value] : fields)
        f[at] = value;
    return f;
}

TEST(NwInfoConversion, TheConfirmRoundTripsThroughTheLongLayout)
{
    const Bytes shortFrame = ShortNwInfoCnf();
    std::array<std::uint8_t, 1524> out{};
    ASSERT_EQ(ConvertNwInfoCnfToLong(shortFrame, out), 84u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 84), LongNwInfoCnf());

    // Back to the short layout by the long layout's field positions.
    const Bytes l(out.begin(), out.begin() + 84);
    Bytes back(l.begin(), l.begin() + 14);
    // This picks the fields out by position, apart from the list in LongNwInfoCnf, so the two
    // checks support each other. Bytes that exist just in the long layout, such as offset 24, are
    // skipped.
    back.insert(back.end(), {0x00, l[15], l[16], l[19], l[20], l[21], l[27]});
    back.insert(back.end(), l.begin() + 28, l.begin() + 35);  // NID
    back.insert(back.end(), {l[37], l[38], l[43]});
    back.insert(back.end(), l.begin() + 44, l.begin() + 50);  // CCo MAC
    back.insert(back.end(), {l[50], l[54]});
    back.insert(back.end(), l.begin() + 60, l.begin() + 67);  // station MAC, TEI
    back.insert(back.end(), l.begin() + 70, l.begin() + 76);  // bridged MAC
    back.insert(back.end(), {l[76], l[80]});
    // The comparison stops at offset 54, because the second station after it is dropped by the
    // conversion and cannot be restored.
    EXPECT_EQ(back, Bytes(shortFrame.begin(), shortFrame.begin() + 54));
}

TEST(NwInfoConversion, TheConfirmIsRebuiltInPlaceFromACopy)
{
    Bytes frame = ShortNwInfoCnf();
    frame.resize(1524, 0);
    // Source and destination are the same buffer and the fields move towards the end. The NID goes
    // to offset 28, where the short frame keeps its SNID; without a copy, that byte would be
    // overwritten before it was read.
    ASSERT_EQ(ConvertNwInfoCnfToLong(frame, frame), 84u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 84), LongNwInfoCnf());
}

TEST(NwInfoConversion, OnlyShortConfirmsOfAtLeast60BytesAreConverted)
{
    std::array<std::uint8_t, 1524> out{};
    Bytes tooShort = ShortNwInfoCnf(0);
    // One byte below the minimum. The 56 bytes of the unpadded confirm already hold the kept
    // fields, so it is the length alone that rules it out.
    tooShort.resize(59);
    EXPECT_EQ(ConvertNwInfoCnfToLong(tooShort, out), 0u);
    Bytes longLayout = LongNwInfoCnf();
    // A confirm already in the long layout gives 0, meaning not converted. Converting it again
    // would move its fields to wrong places.
    EXPECT_EQ(ConvertNwInfoCnfToLong(longLayout, out), 0u);
    // The long layout needs 84 bytes, so an output of 83 must be refused instead of being overrun.
    std::array<std::uint8_t, 83> small{};
    EXPECT_EQ(ConvertNwInfoCnfToLong(ShortNwInfoCnf(), small), 0u);
}

TEST_F(WireFixture, ReceivedShortConfirmsComeOutLongAndOthersUnchanged)
{
    wire->Inject("eth0", ShortNwInfoCnf());
    EXPECT_EQ(Read(), LongNwInfoCnf());
    wire->Inject("eth0", LongNwInfoCnf());
    // A frame that needs no conversion is still delivered, with its bytes and length as received.
    EXPECT_EQ(Read(), LongNwInfoCnf());
    const Bytes version = ManagementFrame({0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x02, 0x00});
    wire->Inject("eth0", version);
    EXPECT_EQ(Read(), version);
    // The wire is empty by now: none of the three frames was delivered twice.
    EXPECT_EQ(Read(), Bytes{});
}

TEST_F(WireFixture, UnwantedFramesNeverReachTheCaller)
{
    const Bytes wanted = ManagementFrame({0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7});
    const struct {
        const char* name;
        Bytes frame;
        std::uint32_t wireLength;
    } unwanted[] = {
        {"ipv4", dyxtest::EthernetFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 0x0800, {0x45}), 0},
        {"tagged 0x88E1", dyxtest::TaggedFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 5, 0x88E1, {0x00, 0x01, 0xA0}), 0},
        {"cut short by the capture", wanted, 70},
        {"longer than 1518 bytes", ManagementFrame(Bytes(1600, 0x11), 0), 0},
    };
    for (const auto& u : unwanted) {
        wire->Inject("eth0", u.frame, u.wireLength);
        // A wanted frame is queued behind the unwanted one. A single Read has to skip the first
        // and return the second, so a caller does not take a dropped frame for an empty wire.
        wire->Inject("eth0", wanted);
        EXPECT_EQ(Read(), wanted) << u.name;
        EXPECT_EQ(Read(), Bytes{}) << u.name;
    }
}

TEST_F(WireFixture, AFrameLargerThanTheBufferIsDropped)
{
    const Bytes big = ManagementFrame(Bytes(200, 0x11), 0);
    wire->Inject("eth0", big);
    // The frame has 214 bytes. It is dropped whole instead of being cut to 100, since a shortened
    // message could be misread as a complete one.
    EXPECT_EQ(Read(100), Bytes{});
    wire->Inject("eth0", ShortNwInfoCnf());
    // The 60 bytes received would fit into 80, but the expanded confirm needs 84, so the space has
    // to be checked against the converted length.
    EXPECT_EQ(Read(80), Bytes{}) << "its long layout would not fit";
    wire->Inject("eth0", big);
    // The same frame arrives when the buffer is large enough: the two drops left the capture
    // working.
    EXPECT_EQ(Read(), big);
}

TEST_F(WireFixture, AnEmptyBufferReadsNothing)
{
    wire->Inject("eth0", ShortNwInfoCnf());
    Bytes none;
    // A frame is waiting, so the 0 comes from the missing space in the buffer and not from an
    // empty wire.
    EXPECT_EQ(ReceiveFrame(*capture, none), 0u);
}

TEST(CaptureFilter, PassesOnlyTheManagementEtherType)
{
    const auto& program = GetMmeFilterProgram();
    // The program is copied into a vector and run by the platform's own interpreter, so the filter
    // can be checked without a capture.
    const std::vector<platform::FilterInstruction> code(program.begin(), program.end());
    const struct {
        Bytes frame;
        // The filter's result is the number of bytes to keep: 0 drops the frame and the largest
        // value keeps all of it.
        std::uint32_t keep;
    } cases[] = {
        {ManagementFrame({}), 0xFFFFFFFF},
        {dyxtest::EthernetFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 0x0800), 0},
        {dyxtest::TaggedFrame(dyxtest::kStationMac, dyxtest::kDeviceMac, 5, 0x88E1), 0},
        {Bytes(13, 0x88), 0},
    };
    for (const auto& c : cases) {
        // Starts as false so that the run itself has to set it. It speaks of the program and not
        // of the frame, so it must be true for dropped frames as well.
        bool valid = false;
        EXPECT_EQ(platform::RunFilterProgram(code, c.frame, valid), c.keep);
        EXPECT_TRUE(valid);
    }
}

}  // namespace
