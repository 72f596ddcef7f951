// The management-message module: the confirm router and its discovery of the Golden Node and
// the DUT, the pauses after module-operation requests, and the device-action indications.

#include <gtest/gtest.h>

#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "PacketEngineFixture.h"
#include "support/clock/FakeClock.h"

using namespace enginetest;

namespace {

const CMAC_ADDR& LocalDevice() { return CMmeModule::LocalDeviceAddress(); }
const CMAC_ADDR& NoPibDevice() { return CMmeModule::NoPibDeviceAddress(); }

// A message whose image is exactly `bytes` (at least MMV and MMTYPE), as a peer may send it.
class RawMessage : public MME {
public:
    // The type is put together low byte first, and at() throws std::out_of_range for an image
    // under three bytes. The base constructor writes its header first; the body then overwrites
    // the image from offset 0 and sets the exact length, so a truncated message stays truncated.
    explicit RawMessage(const Bytes& bytes)
        : MME(static_cast<std::uint16_t>(bytes.at(1) | bytes.at(2) << 8), bytes.at(0))
    {
        Reserve(bytes.size());
        Writer().Bytes(0, bytes);
        SetLength(bytes.size());
    }
};

Bytes VersionConfirmMessage() { return dyxtest::VersionConfirm(4, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A"); }

// The router on an unbound handler (the Golden Node side): requests are put on the pend queue
// by hand and confirms handed to the module as the switch would.
class ConfirmRouterTest : public ::testing::Test {
protected:
    // A request frame as sent; the package stays the test's.
    CPackage* Pend(const CMAC_ADDR& destination, std::uint16_t mmType, const Bytes& message = {})
    {
        // An empty message stands for a plain one of the given type. The frame is kept in m_Frames
        // because the package refers to it by raw pointer.
        m_Frames.push_back(ReceivedFrame(destination, kStation, message.empty() ? Message(mmType) : message));
        // Queued straight onto the pend queue: no send thread is involved, and the package is
        // marked Pending by hand so that it looks like one waiting for its confirm.
        CPackage* package = handler.GetPendQue()->QueFrame(m_Frames.back().get());
        package->SetResult(PackageResult::Pending);
        m_Packages.emplace_back(package);
        return package;
    }
    void Confirm(const CMAC_ADDR& source, std::uint16_t mmType, Bytes message = {})
    {
        if (message.empty())
            message = Message(mmType, {0x00});
        auto frame = ReceivedFrame(kStation, source, message);
        // Runs on the test's own thread, so the outcome can be checked as soon as this returns and
        // an exception from a parser reaches the caller.
        handler.GetMmeModule()->ProcessFrame(frame.get());
    }

    testclock::FakeClock clock;
    dyxtest::FakeEngineOwner owner;
    CPacketHandler handler{&owner, clock};

private:
    // Declared after the handler and therefore destroyed before it, the packages first and then
    // the frames they refer to.
    std::vector<std::unique_ptr<CFrame>> m_Frames;
    std::vector<std::unique_ptr<CPackage>> m_Packages;
};

}  // namespace

TEST_F(ConfirmRouterTest, MatchesTheRequestTypeAndItsDestinationWithTheLocalDeviceRule)
{
    // The Golden Node's MAC has to be known beforehand, because the rule for the local address
    // accepts a confirm from that MAC.
    owner.SetMacs(kGoldenNode, kDut);
    struct Case {
        const char* what;
        std::uint16_t requestType;
        CMAC_ADDR requestTo;
        std::uint16_t confirmType;
        CMAC_ADDR confirmFrom;
        bool matches;
    };
    // A confirm matches when its type is the request's plus 1 and its source is the request's
    // destination. Requests 0xA020 and 0xA028 to the local address are the exception, as a device
    // answers from its own MAC: there the Golden Node or the address without PIB counts. 0xA015
    // fits its request in both type and source and is still left alone.
    const Case cases[] = {
        {"same device", 0xA000, kDut, 0xA001, kDut, true},
        {"another device", 0xA000, kDut, 0xA001, kGoldenNode, false},
        {"another request type", 0xA000, kDut, 0xA069, kDut, false},
        {"reset", 0xA01C, kDut, 0xA01D, kDut, true},
        {"keyed commit", 0xA080, kDut, 0xA081, kDut, true},
        {"module write to the local address, from the Golden Node", 0xA020, LocalDevice(), 0xA021, kGoldenNode, true},
        {"module write to the local address, from a device without PIB", 0xA020, LocalDevice(), 0xA021, NoPibDevice(),
         true},
        {"module write to the local address, from the DUT", 0xA020, LocalDevice(), 0xA021, kDut, false},
        {"commit to the local address, from the Golden Node", 0xA028, LocalDevice(), 0xA029, kGoldenNode, true},
        {"module read to the local address, from the Golden Node", 0xA024, LocalDevice(), 0xA025, kGoldenNode, false},
        {"keyed commit to the local address, from the Golden Node", 0xA080, LocalDevice(), 0xA081, kGoldenNode, false},
        {"version to the local address, from the Golden Node", 0xA000, LocalDevice(), 0xA001, kGoldenNode, false},
        {"a confirm type nobody routes", 0xA014, kDut, 0xA015, kDut, false},
    };
    for (const Case& c : cases) {
        CPackage* package = Pend(c.requestTo, c.requestType);
        // A version confirm is also parsed for discovery and needs its full body; for the other
        // types a status byte of 0 is enough here.
        const Bytes message = c.confirmType == 0xA001 ? VersionConfirmMessage() : Message(c.confirmType, {0x00});
        Confirm(c.confirmFrom, c.confirmType, message);
        EXPECT_EQ(package->IsCompleted(), c.matches) << c.what;
        if (c.matches) {
            EXPECT_EQ(package->GetResult(), PackageResult::Done) << c.what;
            ASSERT_NE(package->GetReply(), nullptr) << c.what;
            EXPECT_EQ(package->GetReply()->GetMmType(), c.confirmType) << c.what;
            EXPECT_EQ(package->GetQueue(), nullptr) << c.what;
        } else {
            EXPECT_EQ(package->GetResult(), PackageResult::Pending) << c.what;
            // Takes the unanswered request off, so that it cannot catch a confirm meant for a
            // later case.
            handler.GetPendQue()->DequePackage(package);
        }
    }
}

TEST_F(ConfirmRouterTest, TheOldestMatchingRequestIsAnsweredFirst)
{
    // The two requests at the head differ from the confirm in type or in destination, so the
    // search has to pass over them without stopping or removing them.
    CPackage* otherType = Pend(kDut, 0xA068);
    CPackage* otherDevice = Pend(kGoldenNode, 0xA01C);
    CPackage* older = Pend(kDut, 0xA01C);
    CPackage* newer = Pend(kDut, 0xA01C);

    Confirm(kDut, 0xA01D);
    EXPECT_TRUE(older->IsCompleted());
    EXPECT_FALSE(newer->IsCompleted());
    EXPECT_FALSE(otherType->IsCompleted());
    EXPECT_FALSE(otherDevice->IsCompleted());

    Confirm(kDut, 0xA01D);
    EXPECT_TRUE(newer->IsCompleted());
    // A duplicate finds nothing more to answer.
    Confirm(kDut, 0xA01D);
    EXPECT_EQ(handler.GetPendQue()->GetCount(), 2u);
    // Removing packages from behind these two leaves their links and their order intact.
    EXPECT_EQ(handler.GetPendQue()->GetHead(), otherType);
    EXPECT_EQ(otherType->GetNext(), otherDevice);
}

namespace {

// A field the request carries and its confirm echoes: `width` bytes at `requestAt` and at
// `confirmAt` (offsets from the MMV byte).
struct EchoedField {
    std::uint8_t width;
    std::size_t requestAt;
    std::size_t confirmAt;
};

// A request or confirm of `length` message bytes whose echoed fields all hold `value`, with
// `fixed` (offset, byte) written first.
Bytes WithFields(std::uint16_t mmType, std::size_t length, const std::vector<EchoedField>& fields, bool confirm,
                 std::uint32_t value, const std::vector<std::pair<std::size_t, std::uint8_t>>& fixed = {})
{
    // Message writes six bytes ahead of the body (MMV, MMTYPE and OUI), so length must be at least
    // 6 and the offsets in m count from the MMV byte.
    Bytes m = Message(mmType, Bytes(length - 6, 0));
    for (const auto& [at, byte] : fixed)
        m[at] = byte;
    for (const EchoedField& f : fields)
        for (std::size_t i = 0; i < f.width; ++i)
            m[(confirm ? f.confirmAt : f.requestAt) + i] = std::uint8_t(value >> (8 * i));
    return m;
}

}  // namespace

TEST_F(ConfirmRouterTest, AConfirmAnswersOnlyTheRequestWhoseFieldsItEchoes)
{
    owner.SetMacs(kGoldenNode, kDut);
    struct Case {
        const char* what;
        std::uint16_t request;
        std::vector<EchoedField> fields;
        // Bytes both carry alike: a module operation's code at 11 (request) and 15 (confirm).
        std::vector<std::pair<std::size_t, std::uint8_t>> requestFixed;
        std::vector<std::pair<std::size_t, std::uint8_t>> confirmFixed;
        CMAC_ADDR to;
    };
    // The numbers are width, offset in the request and offset in the confirm. {4, 6, 7} is a
    // four-byte field right behind the six header bytes, moved up by one in the confirm by its
    // status byte.
    const Case cases[] = {
        {"memory write: address and length", 0xA004, {{4, 6, 7}, {2, 10, 11}}, {}, {}, kDut},
        // The read confirms' parsers also want their length (the bytes that follow, 72 - 13)
        // and their data's checksum (of no data) to hold.
        {"memory read: address", 0xA008, {{4, 6, 7}}, {}, {{11, 59}}, kDut},
        {"run image: module", 0xA00C, {{1, 6, 7}}, {}, {}, kDut},
        {"module write: module, length and offset", 0xA020, {{1, 6, 7}, {2, 8, 9}, {4, 10, 11}}, {}, {}, kDut},
        {"module write to the local address, answered by the Golden Node", 0xA020,
         {{1, 6, 7}, {2, 8, 9}, {4, 10, 11}}, {}, {}, LocalDevice()},
        {"module read: module and offset", 0xA024, {{1, 6, 10}, {4, 10, 14}}, {},
         {{18, 0xFF}, {19, 0xFF}, {20, 0xFF}, {21, 0xFF}}, kDut},
        {"commit: module", 0xA028, {{1, 6, 7}}, {}, {}, kDut},
        {"keyed commit: module", 0xA080, {{1, 6, 7}}, {}, {}, kDut},
        {"applet part: its address", 0xA098, {{4, 34, 38}}, {}, {}, kDut},
        // A module-operation confirm reports its one block at 14.
        {"module-operation read: module id and offset", 0xA0B0, {{2, 19, 23}, {4, 25, 29}}, {}, {{14, 1}}, kDut},
        {"module-operation start: session", 0xA0B0, {{4, 19, 23}}, {{11, 0x10}}, {{14, 1}, {15, 0x10}}, kDut},
        {"module-operation write: session and offset", 0xA0B0, {{4, 19, 23}, {4, 30, 34}}, {{11, 0x11}},
         {{14, 1}, {15, 0x11}}, kDut},
        {"module-operation commit: session", 0xA0B0, {{4, 19, 23}}, {{11, 0x12}}, {{14, 1}, {15, 0x12}}, kDut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint16_t confirm = std::uint16_t(c.request + 1);
        // The local address does not appear as a source, so the Golden Node answers in its place,
        // and the echo has to match on that path too.
        const CMAC_ADDR from = c.to == LocalDevice() ? kGoldenNode : c.to;
        auto request = [&](std::uint32_t v) { return WithFields(c.request, 64, c.fields, false, v, c.requestFixed); };
        // 72 message bytes and a 14-byte header exceed the 60-byte minimum, so no padding is added
        // and the message view stays 72 long, which the data length of 59 above depends on.
        auto answer = [&](std::uint32_t v) { return WithFields(confirm, 72, c.fields, true, v, c.confirmFixed); };
        // The values repeat one byte, so the two requests differ in a field of any width, one byte
        // included.
        CPackage* older = Pend(c.to, c.request, request(0x01010101));
        CPackage* newer = Pend(c.to, c.request, request(0x02020202));
        // The counter runs on through the cases, so each case compares it with its own starting
        // value.
        const std::uint64_t dropped = handler.GetMmeModule()->GetUnechoedConfirmCount();

        // Type and source fit both requests, and the echoed value fits neither. Such a confirm is
        // dropped and counted, not given to the oldest request.
        Confirm(from, confirm, answer(0x03030303));
        EXPECT_FALSE(older->IsCompleted()) << "an echo of no waiting request answers none";
        EXPECT_FALSE(newer->IsCompleted());
        EXPECT_EQ(handler.GetMmeModule()->GetUnechoedConfirmCount(), dropped + 1);

        // The younger request is answered first, which shows that the echo decides before age
        // does.
        Confirm(from, confirm, answer(0x02020202));
        EXPECT_FALSE(older->IsCompleted()) << "the older request is not the one echoed";
        ASSERT_TRUE(newer->IsCompleted());
        EXPECT_EQ(newer->GetResult(), PackageResult::Done);
        ASSERT_NE(newer->GetReply(), nullptr);

        Confirm(from, confirm, answer(0x01010101));
        ASSERT_TRUE(older->IsCompleted());
        EXPECT_EQ(older->GetResult(), PackageResult::Done);
        // Confirms that found their request leave the counter alone.
        EXPECT_EQ(handler.GetMmeModule()->GetUnechoedConfirmCount(), dropped + 1);
        EXPECT_EQ(handler.GetPendQue()->GetCount(), 0u);
    }

    // A module-operation confirm that reports no block echoes nothing: it answers the oldest
    // request, and the caller judges it.
    CPackage* commit = Pend(kDut, 0xA0B0, WithFields(0xA0B0, 64, {{4, 19, 23}}, false, 7, {{11, 0x12}}));
    Confirm(kDut, 0xA0B1, Message(0xA0B1, Bytes(40, 0)));
    EXPECT_TRUE(commit->IsCompleted());
}

TEST_F(ConfirmRouterTest, ConfirmsFromGroupAddressesAndMalformedConfirmsLeaveTheRequestsAlone)
{
    // The request went to the very address the confirm comes from, so type and source agree; the
    // group address as a source is the one thing left to refuse it.
    CPackage* multicastAsked = Pend(CMAC_ADDR(std::string_view("01:00:5e:00:00:01")), 0xA01C);
    Confirm(CMAC_ADDR(std::string_view("01:00:5e:00:00:01")), 0xA01D);
    EXPECT_FALSE(multicastAsked->IsCompleted());
    // The owner still has its starting Golden Node address, the state in which the first unicast
    // responder would take that role. A broadcast source must change neither the MACs nor the map.
    Confirm(CMAC_ADDR::Broadcast(), 0xA001, VersionConfirmMessage());
    EXPECT_EQ(owner.get_GoldenNodeMacAddress(), LocalDevice()) << "no group address becomes the Golden Node";
    EXPECT_EQ(handler.GetDeviceMap()->GetCount(), 0u);

    // Announces 100 data bytes in a 60-byte frame: the parser throws, the walk's lock is
    // released and the request is still there for a good confirm.
    CPackage* read = Pend(kDut, 0xA024);
    Bytes bad = Message(0xA025, Bytes(16, 0));
    bad[12] = 100;
    // Unlike a confirm of another protocol, which is dropped quietly, one whose announced length
    // does not fit makes ProcessFrame throw.
    EXPECT_THROW(Confirm(kDut, 0xA025, bad), CDyxError);
    EXPECT_FALSE(read->IsCompleted());
    Bytes good = Message(0xA025, Bytes(16, 0));
    good[18] = good[19] = good[20] = good[21] = 0xFF;  // the checksum of no data
    Confirm(kDut, 0xA025, good);
    EXPECT_TRUE(read->IsCompleted());
}

TEST_F(ConfirmRouterTest, ConfirmsOfAnotherProtocolAreDroppedLikeMalformedOnes)
{
    // A vendor-specific confirm counts only with the maker's OUI and the MMV the station uses
    // for its type (1 for the network information, 0 for the rest).
    owner.SetMacs(kGoldenNode, kDut);
    // Takes the message by value, so the right message it starts from stays unchanged for the next
    // case.
    auto withByte = [](Bytes m, std::size_t at, std::uint8_t value) {
        m[at] = value;
        return m;
    };
    const Bytes reset = Message(0xA01D, {0x00});
    // MMV 1, MMTYPE, the fragmentation field, the OUI, then the body.
    const Bytes nwInfo = {0x01, 0x39, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7, 0x00};
    const Bytes version = VersionConfirmMessage();
    // Two zero bytes for the fragmentation field are put in before the OUI. The message is thus
    // well formed for MMV 1, and the MMV itself is the reason to drop it.
    Bytes versionAsMmv1 = {0x01, 0x01, 0xA0, 0x00, 0x00};
    versionAsMmv1.insert(versionAsMmv1.end(), version.begin() + 3, version.end());
    struct Case {
        const char* what;
        std::uint16_t requestType;
        Bytes message;
        bool built;  // sent as a built frame: its view holds only the message's own bytes
        bool matches;
    };
    // With MMV 0 the OUI is at bytes 3 to 5, with MMV 1 at 5 to 7. The short cases end inside or
    // before it (5 bytes where 6 are needed, 7 where 8 are), so a check that does not look at the
    // length first would read past the message.
    const Case cases[] = {
        {"reset, right", 0xA01C, reset, false, true},
        {"reset, another OUI", 0xA01C, withByte(reset, 4, 0xB0), false, false},
        {"reset, MMV 1", 0xA01C, withByte(reset, 0, 0x01), false, false},
        {"reset, MMV 0xFF", 0xA01C, withByte(reset, 0, 0xFF), false, false},
        {"reset, short", 0xA01C, Bytes{0x00, 0x1D, 0xA0, 0x02, 0xE3}, true, false},
        {"reset, MMTYPE only", 0xA01C, Bytes{0x00, 0x1D, 0xA0}, true, false},
        {"network information, right", 0xA038, nwInfo, false, true},
        {"network information, MMV 0", 0xA038, withByte(nwInfo, 0, 0x00), false, false},
        {"network information, OUI behind the MMTYPE", 0xA038, Message(0xA039, Bytes(8, 0)), false, false},
        {"network information, another OUI", 0xA038, withByte(nwInfo, 7, 0x00), false, false},
        {"network information, short", 0xA038, Bytes{0x01, 0x39, 0xA0, 0x00, 0x00, 0x02, 0xE3}, true, false},
        {"version, right", 0xA000, version, false, true},
        {"version, MMV 1", 0xA000, versionAsMmv1, false, false},
        {"version, another OUI", 0xA000, withByte(version, 3, 0x00), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, so that the comparisons of both MACs below start from known
        // values.
        owner.SetMacs(kGoldenNode, kDut);
        // The right version confirm adds a device on the way, so a dropped confirm is judged
        // against the count just before it and not against zero.
        const std::size_t devices = handler.GetDeviceMap()->GetCount();
        CPackage* package = Pend(kDut, c.requestType);
        if (c.built) {
            // Zero padding in a received frame would hide that the message is cut off; a built
            // frame's view ends where the message ends.
            RawMessage message(c.message);
            CFrame frame(kStation, message, kEtherTypeMme);
            // A built frame has a zero source. Without the stamp the confirm could be refused for
            // its source, and the case would say nothing about its length.
            frame.SetSrcMacAddr(kDut);
            ASSERT_EQ(frame.GetMme().GetLength(), c.message.size());
            EXPECT_NO_THROW(handler.GetMmeModule()->ProcessFrame(&frame));
        } else {
            const std::uint16_t type = static_cast<std::uint16_t>(c.message[1] | c.message[2] << 8);
            EXPECT_NO_THROW(Confirm(kDut, type, c.message));
        }
        EXPECT_EQ(package->IsCompleted(), c.matches);
        // Keeps a request that was not answered from matching the confirm of a later case.
        if (!package->IsCompleted())
            handler.GetPendQue()->DequePackage(package);
        if (!c.matches) {
            EXPECT_EQ(package->GetResult(), PackageResult::Pending);
            EXPECT_EQ(handler.GetDeviceMap()->GetCount(), devices) << "no device entry changes";
            EXPECT_EQ(owner.get_GoldenNodeMacAddress(), kGoldenNode);
            EXPECT_EQ(owner.get_DutMacAddress(), kDut);
        }
    }
    EXPECT_EQ(handler.GetDeviceMap()->GetCount(), 1u) << "only the right version confirm added its device";
}

TEST_F(ConfirmRouterTest, DiscoveryOnTheGoldenNodeSide)
{
    struct Step {
        const char* what;
        OPERATING_MODE mode;
        CMAC_ADDR source;
        CMAC_ADDR goldenNode;  // afterwards
        CMAC_ADDR dut;
        std::size_t devices;
    };
    // The steps build on each other: each starts from the MACs and the map the one before it left.
    // In the last step the new device takes the DUT's MAC while the old DUT's entry stays in the
    // map, hence 3 devices.
    const Step steps[] = {
        {"the first responder takes the Golden Node", OPERATING_MODE::EMBEDDED, kGoldenNode, kGoldenNode,
         CMAC_ADDR::Broadcast(), 1},
        {"the next one is the DUT", OPERATING_MODE::EMBEDDED, kDut, kGoldenNode, kDut, 2},
        {"the Golden Node again changes nothing", OPERATING_MODE::EMBEDDED, kGoldenNode, kGoldenNode, kDut, 2},
        {"a new device replaces the DUT", OPERATING_MODE::HOST, Mac(7), kGoldenNode, Mac(7), 3},
    };
    for (const Step& s : steps) {
        owner.SetMode(s.mode);
        Confirm(s.source, 0xA001, VersionConfirmMessage());
        EXPECT_EQ(owner.get_GoldenNodeMacAddress(), s.goldenNode) << s.what;
        EXPECT_EQ(owner.get_DutMacAddress(), s.dut) << s.what;
        EXPECT_EQ(handler.GetDeviceMap()->GetCount(), s.devices) << s.what;
    }
    // Four confirms give three notifications, because the third one came from a device already
    // known.
    const auto notes = owner.Notifications();
    ASSERT_EQ(notes.size(), 3u) << "a device already in the map is only refreshed";
    EXPECT_EQ(notes[0].mac, kGoldenNode.ToString());
    EXPECT_EQ(notes[1].mac, kDut.ToString());
    EXPECT_EQ(notes[2].flag, DeviceChange::Added);
}

TEST_F(ConfirmRouterTest, DiscoveryKeepsTheOwnersLockApartFromTheMapsLock)
{
    // The owner's notification runs under the map's lock and takes the owner's lock; if the
    // router still held the owner's lock, this would deadlock or take it twice.
    bool sawMacs = false;
    owner.OnNotification([&](const CDevice&, std::uint32_t) {
        sawMacs = owner.get_GoldenNodeMacAddress() == kGoldenNode;
        // The entry can be found by the time the owner is told of it, even from inside the
        // notification.
        EXPECT_NE(handler.GetDeviceMap()->Find(kGoldenNode), nullptr);
    });
    Confirm(kGoldenNode, 0xA001, VersionConfirmMessage());
    EXPECT_TRUE(sawMacs) << "the MACs are written before the map is updated";
}

TEST_F(ConfirmRouterTest, ADutsMacIsTakenOnlyOnceItsEntryIsInTheMap)
{
    // A poll that sees the DUT's MAC change looks its entry up at once: when the entry is
    // added, the MAC must not have been published yet.
    owner.SetMode(OPERATING_MODE::EMBEDDED);
    owner.SetMacs(kGoldenNode, CMAC_ADDR::Broadcast());
    std::vector<CMAC_ADDR> dutWhenAdded;
    // Collects the DUT's MAC as it stands during each notification. The comparison with a
    // one-element vector also proves that exactly one notification came.
    owner.OnNotification([&](const CDevice&, std::uint32_t) { dutWhenAdded.push_back(owner.get_DutMacAddress()); });
    Confirm(kDut, 0xA001, VersionConfirmMessage());
    EXPECT_EQ(dutWhenAdded, std::vector<CMAC_ADDR>{CMAC_ADDR::Broadcast()});
    EXPECT_EQ(owner.get_DutMacAddress(), kDut);
    EXPECT_NE(handler.GetDeviceMap()->Find(kDut), nullptr);
}

// Runs the module inside a started engine against emulated devices. Confirms are handled on
// another thread, so effects that a transaction does not itself wait for are polled with
// Eventually.
class MmeModuleTest : public EngineFixture {};

TEST_F(MmeModuleTest, BroadcastVersionRequestReturnsAtOnceAndItsConfirmsDiscoverGoldenNodeAndDut)
{
    StartEngine();
    // Added before the DUT, as the test counts on this device answering first: the first responder
    // on this side becomes the Golden Node.
    AddDevice(kGoldenNode);
    AddDevice(kDut);
    // No single confirm can answer a broadcast, so the transaction succeeds with a null reply. The
    // confirms arrive afterwards and act through discovery, which is why the checks below begin
    // with a wait.
    Outcome o = Transact(CMAC_ADDR::Broadcast(), CSwVersionReq(kVendorOui, 0));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.reply, nullptr);
    // The DUT's MAC is published once its entry is in the map.
    ASSERT_TRUE(Eventually(
        [&] { return handler->GetDeviceMap()->GetCount() == 2 && owner.get_DutMacAddress() == kDut; }));
    EXPECT_EQ(owner.get_GoldenNodeMacAddress(), kGoldenNode);
    const auto device = handler->GetDeviceMap()->Find(kDut);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetVersionText(), "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A");
    EXPECT_EQ(device->GetChipId(), 0x3500u);

    // The device answers a unicast request with its confirm.
    o = Transact(kDut, CDeviceAttributesReq(0, 0x1234, kVendorOui, 0));
    ASSERT_EQ(o.result, 0);
    // The raw pointer belongs to o.reply and is valid until o is assigned again.
    auto* attributes = dynamic_cast<CDeviceAttributesCnf*>(o.reply.get());
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->GetStatus(), 0);
    EXPECT_EQ(attributes->GetCookie(), 0x1234u);
}

TEST_F(MmeModuleTest, OnTheDutSideNoResponderTakesTheGoldenNode)
{
    StartEngine(false);
    ASSERT_EQ(handler->GetSide(), CPacketHandler::kDutSide);
    AddDevice(kDut);
    ASSERT_EQ(Transact(CMAC_ADDR::Broadcast(), CSwVersionReq(kVendorOui, 0)).result, 0);
    // The DUT's MAC is published once its entry is in the map.
    ASSERT_TRUE(Eventually(
        [&] { return handler->GetDeviceMap()->GetCount() == 1 && owner.get_DutMacAddress() == kDut; }));
    // Still the owner's starting address: on this side a responder becomes the DUT at once, even
    // while no Golden Node is known.
    EXPECT_EQ(owner.get_GoldenNodeMacAddress(), LocalDevice());

    // The Golden Node answering on the DUT's adapter changes nothing.
    owner.SetMacs(kGoldenNode, kDut);
    AddDevice(kGoldenNode);
    // The request is answered in the normal way, so the confirm was routed. Discovery is what
    // ignores it: the DUT's MAC is not replaced and the map still holds one device.
    ASSERT_EQ(Transact(kGoldenNode, CSwVersionReq(kVendorOui, 0)).result, 0);
    EXPECT_EQ(owner.get_GoldenNodeMacAddress(), kGoldenNode);
    EXPECT_EQ(owner.get_DutMacAddress(), kDut);
    EXPECT_EQ(handler->GetDeviceMap()->GetCount(), 1u);
}

TEST_F(MmeModuleTest, ARequestToTheLocalAddressTeachesTheDevicesMacButItselfTimesOut)
{
    StartEngine();
    emulator::DeviceConfig c;
    c.mac = kGoldenNode;
    // Makes the emulated device answer frames sent to the local address, with its own MAC as the
    // source.
    c.answersLocalAddress = true;
    emu.AddDevice(c);
    // Holds the timer's wait, so no tick can fail the request before the test has looked at it.
    clock.Hold(CIntervalTimer::kTick);

    // Sent from another thread because the call blocks until the request is completed, which here
    // takes the tick released below.
    auto sender = TransactAsync(LocalDevice(), [] { return std::make_unique<CSwVersionReq>(kVendorOui, 0); });
    ASSERT_TRUE(Eventually([&] { return owner.get_GoldenNodeMacAddress() == kGoldenNode; }));
    EXPECT_FALSE(Ready(sender, 0ms)) << "the confirm came from the device's own MAC";
    // 301 ms is just over the 300 ms limit of a first attempt. The request fails only when a tick
    // looks at it, so one step of the timer follows.
    clock.Advance(301ms);
    ASSERT_TRUE(clock.Step(CIntervalTimer::kTick));
    ASSERT_TRUE(Ready(sender));
    EXPECT_EQ(sender.get().result, -1);

    // Sent to the MAC learned above, the same request gets its reply, since the destination and
    // the confirm's source now agree.
    Outcome o = Transact(kGoldenNode, CSwVersionReq(kVendorOui, 0));
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(dynamic_cast<CSwVersionCnf*>(o.reply.get()), nullptr);
}

TEST_F(MmeModuleTest, ModuleOperationRequestsReturnWithTheirConfirmWithoutAPause)
{
    // The pauses a device needs after a commit, a session start or a firmware head piece are
    // its programming sequence's: the transaction itself never sleeps.
    StartEngine();
    AddDevice(kGoldenNode);
    // The data and the entry are declared outside the loop, so they outlive the blocks built over
    // them.
    const std::array<std::uint8_t, 16> data{};
    const MODULE_OP_ENTRY softloader{kModOpSoftloader, 0, 16, 0};
    struct Case {
        const char* what;
        MODULE_OP_BLOCK block;
    };
    const Case cases[] = {
        {"commit", MODULE_OP_BLOCK::Commit(7, 0)},
        {"session listing the softloader first", MODULE_OP_BLOCK::StartSession(7, 1, std::span(&softloader, 1))},
        {"firmware piece at 2800", MODULE_OP_BLOCK::Write(7, 0, kModOpFirmware, 0, 2800, data)},
    };
    for (const Case& c : cases) {
        // Forgets earlier sleeps, so the check below covers this transaction alone.
        clock.ClearSleeps();
        CModuleOperationReq request(1, kVendorOui, 0);
        request.SetOperation(c.block);
        Outcome o = Transact(kGoldenNode, request);
        EXPECT_EQ(o.result, 0) << c.what;
        EXPECT_NE(dynamic_cast<CModuleOperationCnf*>(o.reply.get()), nullptr) << c.what;
        EXPECT_EQ(clock.Sleeps(), std::vector<Duration>{}) << c.what;
    }
}

TEST_F(MmeModuleTest, DeviceActionIndicationsAreAnsweredForCodes034FromDevicesOnly)
{
    StartEngine();
    AddDevice(kGoldenNode);
    const CMAC_ADDR group(std::string_view("01:00:5e:00:00:09"));
    // In order; the last one is answered, so every earlier one has been handled when its
    // response is out.
    std::vector<Bytes> frames;
    // Of these codes 3 and 0 are answered, in that order; 1, 2, 5 and 0xFF get no response.
    for (std::uint8_t code : {1, 3, 2, 0, 5, 0xFF})
        frames.push_back(emu.MakeDeviceActionIndication(0, code, kStation));
    // Code 3 would be answered if it came from a device. These two carry a group address as their
    // source, and a response would go to that whole group.
    frames.push_back(dyxtest::EthernetFrame(kStation, group, kEtherTypeMme, Message(0xA062, {3})));
    frames.push_back(dyxtest::EthernetFrame(kStation, CMAC_ADDR::Broadcast(), kEtherTypeMme, Message(0xA062, {3})));
    // Sent to the broadcast address but from a device, so it is answered: the source is what
    // counts, not the destination.
    frames.push_back(emu.MakeDeviceActionIndication(0, 4, CMAC_ADDR::Broadcast()));
    for (const Bytes& f : frames)
        link->Inject(f);

    ASSERT_TRUE(Eventually([&] { return emu.WithDevice(0, [](auto& d) { return d.actionResponses.size(); }) == 3; }));
    EXPECT_EQ(emu.WithDevice(0, [](auto& d) { return d.actionResponses; }), (std::vector<std::uint8_t>{3, 0, 4}));
    // Also checks the frames on the link, since a response to a group address would not show up in
    // the emulated device's own list.
    const auto responses = link->SentOfType(CDeviceActionRsp::kMmType);
    ASSERT_EQ(responses.size(), 3u) << "nothing answers a group address";
    for (const Bytes& r : responses) {
        EXPECT_EQ(CMAC_ADDR(r.data()), kGoldenNode);
        EXPECT_EQ(CMAC_ADDR(r.data() + 6), kStation);
        // Bytes 14 to 19 are the message's first six: MMV, MMTYPE and OUI.
        EXPECT_EQ(Bytes(r.begin() + 14, r.begin() + 20), Message(0xA063));
    }
    // A response expects no confirm, so it must not stay on the pend queue and run into the
    // confirm limit.
    EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(MmeModuleTest, DeviceActionIndicationsOfAnotherProtocolAreNotAnswered)
{
    StartEngine();
    AddDevice(kGoldenNode);
    // Codes 3 and 0 are answered in a proper indication, so the changed OUI or MMV byte is the
    // reason for the silence here.
    Bytes otherOui = Message(0xA062, {3});
    otherOui[3] = 0x00;
    Bytes otherMmv = Message(0xA062, {0});
    otherMmv[0] = 0x01;
    // Complete in the MMV 1 layout, with the fragmentation field ahead of the OUI. It is still
    // ignored, because this indication is expected with MMV 0.
    const Bytes withFmi = {0x01, 0x62, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7, 0x03};
    // The last one is answered: when its response is out, the others have been handled.
    for (const Bytes& m : {otherOui, otherMmv, withFmi, Message(0xA062, {4})})
        link->Inject(dyxtest::EthernetFrame(kStation, kGoldenNode, kEtherTypeMme, m));
    ASSERT_TRUE(Eventually([&] { return link->SentOfType(CDeviceActionRsp::kMmType).size() == 1; }));
    // The frame is on the link before the device has handled it, so the device's list needs a wait
    // of its own.
    ASSERT_TRUE(Eventually([&] { return emu.WithDevice(0, [](auto& d) { return d.actionResponses.size(); }) == 1; }));
    EXPECT_EQ(emu.WithDevice(0, [](auto& d) { return d.actionResponses; }), (std::vector<std::uint8_t>{4}));
}

TEST_F(MmeModuleTest, AnsweringAnIndicationDoesNotHoldUpTheSwitch)
{
    StartEngine();
    AddDevice(kGoldenNode);
    // Must be set before the indication goes in, or the response could leave before there is
    // anything to hold it.
    link->HoldSendsOf(CDeviceActionRsp::kMmType);
    link->Inject(emu.MakeDeviceActionIndication(0, 3, kStation));
    ASSERT_TRUE(Eventually([&] { return link->IsHoldingASend(); }));
    // The response is still on its way; the switch routes the next frame meanwhile.
    link->Inject(dyxtest::EthernetFrame(kStation, kDut, kEtherTypeMme, VersionConfirmMessage()));
    // Discovery from the second frame is the proof: if the switch waited for the held response,
    // this device would not reach the map.
    EXPECT_TRUE(Eventually([&] { return handler->GetDeviceMap()->Find(kDut) != nullptr; }));
    // Without this the held response would not go out, and the wait below would run into its time
    // limit.
    link->LetGo();
    EXPECT_TRUE(Eventually([&] { return emu.WithDevice(0, [](auto& d) { return d.actionResponses.size(); }) == 1; }));
}

TEST_F(MmeModuleTest, ARequestFailsAtOnceWithoutAFrameAndAReplyNobodyTakesIsFreed)
{
    StartEngine();
    AddDevice(kGoldenNode);
    // Starts out non-null to show that the failing call clears the caller's pointer, so a stale
    // reply cannot be taken for an answer.
    std::unique_ptr<MME> reply = std::make_unique<CSwVersionCnf>();
    EXPECT_EQ(Mme().PostToSendQue(nullptr, &reply), -1);
    EXPECT_EQ(reply, nullptr);
    CFrame frame(kGoldenNode, CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
    // A null reply pointer means the caller does not want the confirm. The request still waits for
    // it and succeeds, and the frame on the stack stays the caller's.
    EXPECT_EQ(Mme().PostToSendQue(&frame, nullptr), 0);
    EXPECT_EQ(PendingCount(), 0u);
}

TEST(MmeModule, ANullOwnerIsRejected)
{
    // Reported as an exception the caller can catch, where CIpModule ends the process on a null
    // parent.
    EXPECT_THROW(CMmeModule(nullptr), CDyxError);
}
