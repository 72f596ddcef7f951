// Module-operation sessions against the emulated device on the wire: what each primitive sends,
// how it judges what comes back, and its retries and pauses on the fake clock.

#include "programming/ProgrammingFixture.h"

#include <algorithm>
#include <numeric>

#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/device/ModOpPauses.h"
#include "common/images/Checksum.h"
#include "common/images/Module.h"

namespace progfix {
namespace {

using Fixture = ProgrammingFixture;
// Sent frames are filtered and faults are attached by this message type. The keyed commit in the
// erase test has a type of its own, so it needs its own Refuse and Silent calls.
constexpr std::uint16_t kModOp = CModuleOperationReq::kMmType;
// Block offset within a module-operation request message.
constexpr std::size_t kBlockAt = 11;

// Byte i is seed + 7i + i/256, cut to 8 bits. The last term keeps 256-byte stretches apart: with
// seed 1, byte 0 is 1 and byte 256 is 2, where 7i alone would repeat. Data written or read at an
// offset wrong by a multiple of 256 therefore shows up in the comparisons.
Bytes Pattern(std::size_t n, std::uint8_t seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// The result refers to the bytes of b, which is how the read tests find their buffer filled
// afterwards. The vector must outlive the call it is passed to and must not be resized in between.
PACKET_DATA Data(Bytes& b) { return PACKET_DATA(b.data(), static_cast<std::uint32_t>(b.size())); }

// The operation block of a sent module-operation frame, as far as the frame holds it.
struct SentBlock {
    // The whole message behind the Ethernet header, so the accessors add kBlockAt and take offsets
    // counted from the start of the block.
    Bytes message;
    // The accessors do no range check of their own. Tests that may meet a short or padded message
    // assert its size, or pick the operation by BlocksOf, before they read deeper fields.
    std::uint16_t LE16(std::size_t at) const { return bytes::LoadLE16(message.data() + kBlockAt + at); }
    std::uint32_t LE32(std::size_t at) const { return bytes::LoadLE32(message.data() + kBlockAt + at); }
    std::uint8_t U8(std::size_t at) const { return message[kBlockAt + at]; }
    // Write frames: data length, offset and the data bytes.
    std::uint16_t WriteLength() const { return LE16(17); }
    std::uint32_t WriteOffset() const { return LE32(19); }
    Bytes WriteData() const
    {
        // The fixed part of a write block ends with the 2-byte length at 17 and the 4-byte offset
        // at 19, so the data starts at 19 + 4 = 23.
        auto from = message.begin() + kBlockAt + 23;
        return Bytes(from, from + WriteLength());
    }
};

// Filters by value and keeps the order of the rest: 375 ms, 200 ms, 200 ms without the session
// pause leaves the two retry pauses. A retry pause as long as a listed one would vanish too, so
// these durations must stay distinct.
std::vector<Duration> Without(std::vector<Duration> sleeps, std::initializer_list<Duration> exchangePauses)
{
    std::erase_if(sleeps, [&](Duration d) {
        return std::find(exchangePauses.begin(), exchangePauses.end(), d) != exchangePauses.end();
    });
    return sleeps;
}

// Gives each test one emulated device and a view of the module-operation frames sent since the
// last NewCase. Table tests call NewCase at the top of each row, then open a session, then set the
// fault, so that the fault hits the step under test and not the preparation.
class ModOp : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        dut = AddDut();
    }
    // A table row starts on a device without faults, sessions or flash, with nothing sent,
    // slept or posted so far.
    void NewCase()
    {
        // Faults go first, and only sessions and flash are emptied. The device's config and the
        // status record of Module() stay as they are; the read test relies on the latter.
        ClearFaults(dut);
        Device(dut, [](emulator::EmulatedDevice& d) {
            d.state.sessions.clear();
            d.state.flash.clear();
        });
        // The log of sent frames keeps growing over a test, so the row remembers where it begins.
        // With 3 frames already logged, Blocks starts at index 3.
        m_Mark = SentCount(kModOp);
        ClearSleeps();
        exec.ClearNotices();
    }
    // The module-operation requests sent in this row.
    std::vector<SentBlock> Blocks() const
    {
        std::vector<SentBlock> out;
        const auto sent = Sent(kModOp);
        for (std::size_t i = m_Mark; i < sent.size(); ++i)
            out.push_back(SentBlock{MessageOf(sent[i])});
        return out;
    }
    // Picks by the first 16-bit field of the block: 0x10 starts a session, 0x11 writes, 0x12
    // commits and 0x00 reads.
    std::vector<SentBlock> BlocksOf(std::uint16_t operation) const
    {
        std::vector<SentBlock> out;
        // Blocks returns a fresh vector that lives until the loop ends, so its elements can be
        // moved out.
        for (SentBlock& b : Blocks())
            if (b.LE16(0) == operation)
                out.push_back(std::move(b));
        return out;
    }
    // A session on the device listing one module of `length` bytes.
    std::uint32_t OpenSession(const PACKET_DATA* firmware, const PACKET_DATA* pib, const PACKET_DATA* softloader)
    {
        std::uint32_t id = 0;
        // An ASSERT cannot be used in a function that returns a value, so a failed start is
        // recorded and the test runs on with whatever id was given back. The null pointer between
        // pib and softloader is the 0x7006 image.
        EXPECT_EQ(Module().StartModuleWriteSession(kDut, 0, firmware, pib, nullptr, softloader, &id), 0);
        return id;
    }
    void Faults(std::size_t device, auto&& set)
    {
        // Each call begins from default faults, so set names only what differs from a device that
        // behaves well.
        emulator::Faults f;
        set(f);
        SetFaults(device, kModOp, f);
    }

    // Index of the device for the fixture's calls; the module under test addresses the same device
    // as kDut.
    std::size_t dut = 0;

private:
    // Number of module-operation frames already logged when the row began.
    std::size_t m_Mark = 0;
};

// ---- Session start -----------------------------------------------------------------------

TEST_F(ModOp, StartListsTheImagesInTheDevicesOrderInA133ByteBlock)
{
    NewCase();
    Bytes firmware = Pattern(2801, 3), pib = Pattern(16440, 5), image7006 = Pattern(64, 9), soft = Pattern(900, 11);
    PACKET_DATA fw = Data(firmware), pb = Data(pib), i6 = Data(image7006), sl = Data(soft);
    const PACKET_DATA empty;

    // The images are passed in the parameter order of the call, while listed holds the order
    // expected on the wire, which is a different one: 0x7006, 0x7002, 0x7001, 0x7003.
    struct Case {
        const char* name;
        std::uint32_t extra;
        const PACKET_DATA *firmware, *pib, *image7006, *softloader;
        std::vector<std::pair<std::uint16_t, const Bytes*>> listed;
        // Listed entries plus extra: the last row lists one image and passes extra 1, so the count
        // byte is 2.
        std::uint8_t count;
    } cases[] = {
        {"pib and firmware", 0, &fw, &pb, nullptr, nullptr, {{0x7002, &pib}, {0x7001, &firmware}}, 2},
        {"all four", 0, &fw, &pb, &i6, &sl,
         {{0x7006, &image7006}, {0x7002, &pib}, {0x7001, &firmware}, {0x7003, &soft}}, 4},
        {"empty blocks are not listed", 0, &empty, &pb, &empty, &empty, {{0x7002, &pib}}, 1},
        {"extra counts without an entry", 1, &fw, nullptr, nullptr, nullptr, {{0x7001, &firmware}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        std::uint32_t id = 0;
        EXPECT_EQ(Module().StartModuleWriteSession(kDut, c.extra, c.firmware, c.pib, c.image7006, c.softloader, &id),
                  0);
        const auto sent = Blocks();
        ASSERT_EQ(sent.size(), 1u);
        const SentBlock& b = sent[0];
        // The block has one size whatever it lists: 13 bytes up to and including the count, then
        // room for ten entries of 12 bytes, 13 + 120 = 133.
        ASSERT_EQ(b.message.size(), kBlockAt + 133);
        EXPECT_EQ(b.message[10], 1);  // one block in the request
        EXPECT_EQ(b.LE16(0), 0x10);
        EXPECT_EQ(b.LE16(2), 133);
        EXPECT_EQ(b.LE32(4), 0u);
        EXPECT_EQ(b.LE32(8), id);
        EXPECT_EQ(b.U8(12), c.count);
        for (std::size_t i = 0; i < c.listed.size(); ++i) {
            // An entry holds id, a zero field, size and checksum in 2 + 2 + 4 + 4 bytes, so
            // entries start at 13, 25, 37 and 49.
            const std::size_t at = 13 + 12 * i;
            const Bytes& image = *c.listed[i].second;
            EXPECT_EQ(b.LE16(at), c.listed[i].first) << i;
            EXPECT_EQ(b.LE16(at + 2), 0) << i;
            EXPECT_EQ(b.LE32(at + 4), image.size()) << i;
            EXPECT_EQ(b.LE32(at + 8), Checksum32(image)) << i;
        }
        // The entries not filled are zero.
        const auto rest = b.message.begin() + kBlockAt + 13 + 12 * c.listed.size();
        // In the row with extra 1 this covers the entry that is counted but not listed: everything
        // from offset 25 on must be zero.
        EXPECT_TRUE(std::all_of(rest, b.message.end(), [](std::uint8_t x) { return x == 0; }));
        // The id given back to the caller must be the one the device filed the session under,
        // since later writes and the commit name it.
        Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.state.sessions.count(id), 1u); });
        // The start waits 375 ms after its exchange when it does not list 0x7003 first.
        EXPECT_EQ(Sleeps(), std::vector<Duration>{modop::kSessionPause});
    }
}

TEST_F(ModOp, StartRetriesByWhatTheDeviceDoes)
{
    Bytes firmware = Pattern(1400), soft = Pattern(3000);
    PACKET_DATA fw = Data(firmware), sl = Data(soft);
    struct Case {
        const char* name;
        bool softloaderAlone;
        std::function<void(emulator::Faults&)> fault;
        std::int32_t result;
        // Includes the first try: 3 more tries make 4 requests. With two lost answers the third
        // request succeeds, which gives 3 requests and 2 pauses.
        std::size_t requests;
        std::vector<Duration> pauses;  // the module's own, in order
    } cases[] = {
        {"softloader alone unanswered counts as started", true,
         [](emulator::Faults& f) { f.dropRequests = emulator::kAlways; }, 0, 1, {}},
        {"unanswered: 3 more tries 200 ms apart", false,
         [](emulator::Faults& f) { f.dropRequests = emulator::kAlways; }, -1, 4, {200ms, 200ms, 200ms}},
        {"two lost answers, then started", false, [](emulator::Faults& f) { f.dropAnswers = 2; }, 0, 3,
         {200ms, 200ms}},
        {"refused: 3 more tries 1000 ms apart, the status", false, [](emulator::Faults& f) { f.refusal = 0x22; },
         0x22, 4, {1000ms, 1000ms, 1000ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        Faults(dut, c.fault);
        std::uint32_t id = 0;
        EXPECT_EQ(Module().StartModuleWriteSession(kDut, 0, c.softloaderAlone ? nullptr : &fw, nullptr, nullptr,
                                                   c.softloaderAlone ? &sl : nullptr, &id),
                  c.result);
        const auto sent = Blocks();
        ASSERT_EQ(sent.size(), c.requests);
        // A new id for every try, the last one given back.
        for (std::size_t i = 1; i < sent.size(); ++i)
            EXPECT_NE(sent[i].LE32(8), sent[i - 1].LE32(8));
        // The caller gets the id of the last try even when the start failed, so an id that is not
        // zero does not mean a session is open.
        EXPECT_EQ(sent.back().LE32(8), id);
        EXPECT_NE(id, 0u);
        // The pauses that follow the exchange of a session start are taken out, which leaves the
        // waits between tries. These tell silence (200 ms) from a refusal (1000 ms).
        EXPECT_EQ(Without(Sleeps(), {modop::kSessionPause, modop::kSoftloaderSessionPause}), c.pauses);
        // The start keeps no status of its own.
        EXPECT_EQ(Module().GetStatus().m_Code, 0);
    }
}

TEST_F(ModOp, MissingSoftloaderPostsTheLineAndWritesTheSoftloaderFirst)
{
    // NewCase does not reset this setting, but the fixture, and the device with it, is built anew
    // for each test.
    Device(dut, [](emulator::EmulatedDevice& d) { d.config.requiresSoftloader = true; });
    exec.settings.dutUpdateId = 0x1122334455667788ull;
    Bytes firmware = Pattern(1400);
    PACKET_DATA fw = Data(firmware);
    std::uint32_t id = 0;
    // The cycle's update is not in the catalogue: the softloader write's -1 ends the start.
    EXPECT_EQ(Module().StartModuleWriteSession(kDut, 0, &fw, nullptr, nullptr, nullptr, &id), -1);
    // The refused start is the one module-operation request on the wire. It is not repeated as
    // other refusals are, and the softloader write fails before it sends a request of this type.
    EXPECT_EQ(SentCount(kModOp), 1u);
    const auto notices = exec.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].type, 144);
    EXPECT_EQ(notices[0].value, 2000u);
    EXPECT_EQ(notices[0].text, "Start session failed with error code 0x71(Missing Softloader)");
    // The softloader write ran: its failure is what the record holds.
    EXPECT_EQ(Module().GetStatus().GetMethodName(), "WriteDeviceSoftloader(const CMAC_ADDR&, UINT64&, UINT8, UINT8)");
    EXPECT_EQ(Module().GetStatus().m_Code, ProgrammingCode::NoData);
    // No pause after the refusal: the start ended.
    EXPECT_EQ(Without(Sleeps(), {modop::kSessionPause}), std::vector<Duration>{});
}

// ---- Module write ------------------------------------------------------------------------

TEST_F(ModOp, WriteSends1400ByteFramesFromWhereTheDeviceStopped)
{
    // Two full frames and one byte, so the last frame has the smallest possible length.
    Bytes image = Pattern(2801, 17);
    PACKET_DATA data = Data(image);
    struct Case {
        const char* name;
        // The most bytes the device takes from one frame. The next frame starts where the taken
        // bytes end: with 1000, the offsets are 0, 1000 and 2000, and the last 801 bytes fit below
        // the limit, so the write still succeeds.
        std::optional<std::uint32_t> acceptLimit;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> frames;  // offset, length
    } cases[] = {
        {"all taken", std::nullopt, {{0, 1400}, {1400, 1400}, {2800, 1}}},
        {"1000 taken of each", 1000, {{0, 1400}, {1000, 1400}, {2000, 801}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        const std::uint32_t id = OpenSession(nullptr, &data, nullptr);
        Faults(dut, [&](emulator::Faults& f) { f.acceptLimit = c.acceptLimit; });
        // Module number 2 goes out as 0x7002. The argument 0x5555 must not reach the wire: the
        // field at 15, which carries the sub id for custom modules, is expected to be zero.
        EXPECT_EQ(Module().ModOpWriteModule(kDut, 2, 0x5555, data, &id), 0);
        const auto frames = BlocksOf(0x11);
        ASSERT_EQ(frames.size(), c.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const SentBlock& b = frames[i];
            // The block length counts the fixed fields and leaves out the data, so it stays 23 for
            // a frame of 1400 bytes as for one of 1 byte.
            EXPECT_EQ(b.LE16(2), 23);
            EXPECT_EQ(b.LE32(8), id);
            EXPECT_EQ(b.U8(12), 0);  // module index 0 for the PIB
            EXPECT_EQ(b.LE16(13), 0x7002);
            EXPECT_EQ(b.LE16(15), 0);
            EXPECT_EQ(b.WriteOffset(), c.frames[i].first) << i;
            EXPECT_EQ(b.WriteLength(), c.frames[i].second) << i;
            EXPECT_EQ(b.WriteData(), Bytes(image.begin() + b.WriteOffset(),
                                           image.begin() + b.WriteOffset() + b.WriteLength()))
                << i;
        }
        // The frames alone do not prove the result. The image put together by the device must
        // match too, with no byte counted twice where a frame sends again what was not taken
        // before.
        Device(dut, [&](emulator::EmulatedDevice& d) {
            const emulator::SessionModule& m = d.state.sessions.at(id).modules.at(0);
            EXPECT_EQ(m.received, 2801u);
            EXPECT_EQ(m.data, image);
        });
    }
}

TEST_F(ModOp, FirmwareFramesCarryModuleIndexOneAndWaitAfterTheirExchangeBelow3072)
{
    NewCase();
    // 4300 bytes make four frames, the last one of 100 bytes at offset 4200, so both sides of the
    // 3072 limit are reached.
    Bytes image = Pattern(4300);
    PACKET_DATA data = Data(image);
    const std::uint32_t id = OpenSession(&data, nullptr, nullptr);
    // Drops the pause of the session start, so that the comparison below sees the pauses of the
    // write alone.
    ClearSleeps();
    EXPECT_EQ(Module().ModOpWriteModule(kDut, 1, 0, data, &id), 0);
    const auto frames = BlocksOf(0x11);
    ASSERT_EQ(frames.size(), 4u);
    for (const SentBlock& b : frames) {
        // The index goes by the kind of module and not by its place in the session: firmware gets
        // 1 although it is the sole module listed here.
        EXPECT_EQ(b.U8(12), 1);
        EXPECT_EQ(b.LE16(13), 0x7001);
    }
    // Offsets 0, 1400 and 2800 lie below 3072; 4200 does not.
    EXPECT_EQ(Sleeps(), std::vector<Duration>(3, modop::kFirmwareHeadWritePause));
}

// Shows how silence is judged by module and by position: an ordinary frame in the middle is resent
// up to a bound, while a softloader frame or the final frame passes as taken.
TEST_F(ModOp, WriteWithoutAnswers)
{
    Bytes image = Pattern(2801, 23);
    PACKET_DATA data = Data(image);
    struct Case {
        const char* name;
        std::uint32_t module;
        std::function<void(emulator::Faults&)> fault;
        std::int32_t result;
        // Frames on the wire, resends included: 10 lost and 3 taken make 13, and 11 exchanges of
        // 11 sends make 121.
        std::size_t frames;
        // Softloader frames are followed by 20 ms, except the final one: 3 frames, 2 pauses.
        std::size_t pauses20ms;
    } cases[] = {
        // 10 resends of the first frame, then it is taken.
        {"ten lost frames are resent", 2, [](emulator::Faults& f) { f.dropRequests = 10; }, 0, 13, 0},
        // 11 bad exchanges of 11 unanswered frames each.
        {"a silent device: 121 sends, then -1", 2, [](emulator::Faults& f) { f.dropRequests = emulator::kAlways; },
         -1, 121, 0},
        {"softloader frames count as taken, the final one too", 0x7003,
         [](emulator::Faults& f) { f.dropRequests = emulator::kAlways; }, 0, 3, 2},
        {"final frame unanswered gives 0", 2, [](emulator::Faults& f) { f.dropAnswers = 1; }, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        Bytes soft = image;
        PACKET_DATA sl = Data(soft);
        const std::uint32_t id = c.module == 0x7003 ? OpenSession(nullptr, nullptr, &sl) : OpenSession(nullptr, &data, nullptr);
        ClearSleeps();
        Faults(dut, c.fault);
        // The "final frame" case writes a single frame.
        Bytes one(image.begin(), image.begin() + 1400);
        PACKET_DATA oneFrame = Data(one);
        // An image of 1400 bytes makes the first frame the final one as well. The frame count of
        // the row picks it, so another row expecting one frame would get the short image too.
        const PACKET_DATA& what = c.frames == 1 ? oneFrame : data;
        EXPECT_EQ(Module().ModOpWriteModule(kDut, c.module, 0, what, &id), c.result);
        EXPECT_EQ(BlocksOf(0x11).size(), c.frames);
        const std::vector<Duration> sleeps = Sleeps();
        // Counts the 20 ms pauses alone; pauses of other lengths do not fail the row.
        EXPECT_EQ(static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), Duration(20ms))), c.pauses20ms);
    }
}

// Every row must return -1. What differs is how many frames go out before the write gives up.
TEST_F(ModOp, WriteConfirmsThatEndTheWrite)
{
    Bytes image = Pattern(2801, 29);
    PACKET_DATA data = Data(image);
    struct Case {
        const char* name;
        std::function<void(emulator::Faults&)> fault;
        // Flips one bit of the id after the session was opened, so the device is asked about a
        // session it does not hold.
        bool otherSession;
        // A confirm that takes nothing leaves the offset where it was, so the same frame goes out
        // once and then 10 more times, 11 in all.
        std::size_t frames;
    } cases[] = {
        {"refused", [](emulator::Faults& f) { f.refusal = 0x0C; }, false, 1},
        {"a session the device does not know", [](emulator::Faults&) {}, true, 1},
        {"more taken than sent", [](emulator::Faults& f) { f.count = 1401; }, false, 1},
        // Nothing taken: the same frame again, bounded like the bad exchanges.
        {"nothing taken, again and again", [](emulator::Faults& f) { f.count = 0; }, false, 11},
        {"final frame taken short", [](emulator::Faults& f) { f.acceptLimit = 1000; }, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        std::uint32_t id = OpenSession(nullptr, &data, nullptr);
        if (c.otherSession)
            id ^= 0x40000000;
        Faults(dut, c.fault);
        // The row is found by its name, so this text and the one in the table must stay equal. It
        // needs its own length: with 2801 bytes and a limit of 1000 the final frame is 801 bytes
        // and would be taken whole.
        if (std::string(c.name) == "final frame taken short") {
            // 2400 bytes: 1400 sent, 1000 taken; then the final 1400 sent, 1000 taken.
            Bytes two(image.begin(), image.begin() + 2400);
            PACKET_DATA d2 = Data(two);
            EXPECT_EQ(Module().ModOpWriteModule(kDut, 2, 0, d2, &id), -1);
        } else {
            EXPECT_EQ(Module().ModOpWriteModule(kDut, 2, 0, data, &id), -1);
        }
        EXPECT_EQ(BlocksOf(0x11).size(), c.frames);
    }
}

// ---- Commits -----------------------------------------------------------------------------

TEST_F(ModOp, SessionRoundTripCommitsTheModulesToFlash)
{
    NewCase();
    Bytes pib = Pattern(3000, 41), firmware = Pattern(1500, 43);
    PACKET_DATA pb = Data(pib), fw = Data(firmware);
    const std::uint32_t id = OpenSession(&fw, &pb, nullptr);
    // Both modules are written into the same session before the single commit, which then has to
    // bring both to flash.
    ASSERT_EQ(Module().ModOpWriteModule(kDut, 2, 0, pb, &id), 0);
    ASSERT_EQ(Module().ModOpWriteModule(kDut, 1, 0, fw, &id), 0);
    const std::uint32_t code = 3;
    CCEncryptionKey key;
    // None of these 16 bytes is zero, so the check for zeros in the commit frame below would
    // notice any byte of the key.
    key.Set(std::span<const std::uint8_t, 16>(Pattern(16, 0xA0).data(), 16));
    EXPECT_EQ(Module().ModOpCommitSession(kDut, &id, key, &code), 0);
    // An ASSERT inside the lambda leaves just the lambda. It guards the dereference on the next
    // line and does not end the test.
    Device(dut, [&](emulator::EmulatedDevice& d) {
        ASSERT_NE(d.Flash(0x7002), nullptr);
        EXPECT_EQ(*d.Flash(0x7002), pib);
        ASSERT_NE(d.Flash(0x7001), nullptr);
        EXPECT_EQ(*d.Flash(0x7001), firmware);
    });
    const auto commits = BlocksOf(0x12);
    ASSERT_EQ(commits.size(), 1u);
    const SentBlock& b = commits[0];
    // The block length covers the key field too, although that field is sent as zeros.
    EXPECT_EQ(b.LE16(2), 36);
    EXPECT_EQ(b.LE32(8), id);
    EXPECT_EQ(b.LE32(12), 3u);
    // The key never goes on the wire: the key field and everything behind it is zero.
    EXPECT_TRUE(std::all_of(b.message.begin() + kBlockAt + 16, b.message.end(), [](std::uint8_t x) { return x == 0; }));
    EXPECT_EQ(Module().GetStatus().m_Code, 0);
}

TEST_F(ModOp, EachPauseComesAfterItsExchangeHasEnded)
{
    // The device has its time after the exchange, answered or not: the pause begins only once
    // no request waits on the engine, so it is never cut short by the confirm's time.
    struct Case {
        const char* name;
        bool commitAnswered;
    };
    const Case cases[] = {{"commit answered", true}, {"device restarts without answering", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        Bytes firmware = Pattern(3000, 47);
        PACKET_DATA fw = Data(firmware);
        // Each sleep with whether a request was still waiting on the engine when it began.
        std::vector<std::pair<Duration, bool>> pauses;
        // The hook notes the pending state before it calls WaitIdle; the other way round nothing
        // would be pending any more and the check would prove nothing. It refers to the local
        // pauses, so it has to be removed before the row ends.
        clock.OnSleep([&](Duration d) {
            pauses.emplace_back(d, HasPending());
            WaitIdle();
        });
        const std::uint32_t id = OpenSession(&fw, nullptr, nullptr);
        ASSERT_EQ(Module().ModOpWriteModule(kDut, 1, 0, fw, &id), 0);
        // Set after the write, so the commit is the one exchange that goes unanswered.
        if (!c.commitAnswered)
            DropAnswers(dut, kModOp);
        const std::uint32_t code = 3;
        EXPECT_EQ(Module().ModOpCommitSession(kDut, &id, {}, &code), 0);
        clock.OnSleep(nullptr);
        // The 3000 bytes go out at offsets 0, 1400 and 2800, all below 3072, which gives three
        // head pauses between the session pause and the commit pause. Both rows expect the same
        // list, as the commit pause does not depend on an answer.
        const std::vector<std::pair<Duration, bool>> expected = {{modop::kSessionPause, false},
                                                                 {modop::kFirmwareHeadWritePause, false},
                                                                 {modop::kFirmwareHeadWritePause, false},
                                                                 {modop::kFirmwareHeadWritePause, false},
                                                                 {modop::kCommitPause, false}};
        EXPECT_EQ(pauses, expected);
        EXPECT_EQ(BlocksOf(0x12).size(), 1u) << "one commit, not sent again";
    }
}

// The two commits differ in one case: without an answer the session commit counts as done and the
// custom commit as failed. A refusal or a confirm cut short fails both, and neither commit is sent
// again.
TEST_F(ModOp, SessionCommitAndCustomCommitJudgeDifferently)
{
    struct Case {
        const char* name;
        std::function<void(emulator::Faults&)> fault;
        std::int32_t session;
        std::int32_t custom;
    } cases[] = {
        {"answered", [](emulator::Faults&) {}, 0, 0},
        {"unanswered", [](emulator::Faults& f) { f.dropRequests = emulator::kAlways; }, 0, -1},
        {"refused", [](emulator::Faults& f) { f.refusal = 0x0E; }, -1, -1},
        {"cut before the block count", [](emulator::Faults& f) { f.truncate = 14; }, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool custom : {false, true}) {
            SCOPED_TRACE(custom ? "custom" : "session");
            NewCase();
            CModule module(2000);
            std::copy_n(Pattern(2000, 51).begin(), 2000, module.GetData());
            module.SetModuleId(0x7010);
            module.SetSubId(4);
            // A custom session uses the id chosen by the caller, while the other branch overwrites
            // it with the id that its start gives back.
            std::uint32_t id = 0x1234;
            const std::uint32_t code = 3;
            if (custom) {
                ASSERT_EQ(Module().StartCustomModuleSession(kDut, module, &id), 0);
                ASSERT_EQ(Module().WriteCustomModuleData(kDut, module, &id), 0);
            } else {
                Bytes pib(module.GetImage().begin(), module.GetImage().end());
                PACKET_DATA pb = Data(pib);
                id = OpenSession(nullptr, &pb, nullptr);
                ASSERT_EQ(Module().ModOpWriteModule(kDut, 2, 0, pb, &id), 0);
            }
            // Only now, with the session open and the data written, so that the fault meets the
            // commit.
            Faults(dut, c.fault);
            const std::int32_t r = custom ? Module().CommitCustomModuleSession(kDut, module, &id, {}, &code)
                                          : Module().ModOpCommitSession(kDut, &id, {}, &code);
            EXPECT_EQ(r, custom ? c.custom : c.session);
            EXPECT_EQ(BlocksOf(0x12).size(), 1u);
        }
    }
}

// ---- Custom module -----------------------------------------------------------------------

TEST_F(ModOp, CustomModuleSessionStartsWritesAndCommits)
{
    NewCase();
    CModule module(2801);
    const Bytes image = Pattern(2801, 61);
    std::copy(image.begin(), image.end(), module.GetData());
    module.SetModuleId(0x7020);
    module.SetSubId(9);
    // Passed as const: the custom start reads the id and sends it as it is, where
    // StartModuleWriteSession makes one up and returns it.
    const std::uint32_t id = 0x0BADCAFE;
    ASSERT_EQ(Module().StartCustomModuleSession(kDut, module, &id), 0);
    const auto starts = BlocksOf(0x10);
    ASSERT_EQ(starts.size(), 1u);
    const SentBlock& s = starts[0];
    // 36 message bytes, padded to the 60-byte frame.
    ASSERT_EQ(s.message.size(), 60u - 14u);
    // The message proper ends at 11 + 25 = 36, and the 10 bytes up to 46 are padding.
    EXPECT_TRUE(std::all_of(s.message.begin() + kBlockAt + 25, s.message.end(), [](std::uint8_t x) { return x == 0; }));
    // The custom start has no spare entries: 13 bytes up to the count and one entry of 12 bytes
    // give 25, against the fixed 133 of the module session.
    EXPECT_EQ(s.LE16(2), 25);
    EXPECT_EQ(s.LE32(8), id);
    EXPECT_EQ(s.U8(12), 1);
    EXPECT_EQ(s.LE16(13), 0x7020);
    EXPECT_EQ(s.LE16(15), 9);
    EXPECT_EQ(s.LE32(17), 2801u);
    EXPECT_EQ(s.LE32(21), Checksum32(image));

    ASSERT_EQ(Module().WriteCustomModuleData(kDut, module, &id), 0);
    const auto notices = exec.Notices();
    // One notice for the start and the write together, so the write announces itself once and not
    // for each of its three frames.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, 225);
    EXPECT_EQ(notices[0].value, 500u);
    EXPECT_EQ(notices[0].text, "DUT: Writing Custom Module");
    const auto frames = BlocksOf(0x11);
    ASSERT_EQ(frames.size(), 3u);
    const std::uint32_t offsets[] = {0, 1400, 2800};
    for (std::size_t i = 0; i < 3; ++i) {
        // Index 0, as the custom module is the only entry of its session.
        EXPECT_EQ(frames[i].U8(12), 0);
        EXPECT_EQ(frames[i].LE16(13), 0x7020);
        EXPECT_EQ(frames[i].LE16(15), 9);
        EXPECT_EQ(frames[i].WriteOffset(), offsets[i]);
    }

    const std::uint32_t code = 3;
    EXPECT_EQ(Module().CommitCustomModuleSession(kDut, module, &id, {}, &code), 0);
    Device(dut, [&](emulator::EmulatedDevice& d) {
        // Flash is looked up by module id and sub id, so the commit must have kept both.
        ASSERT_NE(d.Flash(0x7020, 9), nullptr);
        EXPECT_EQ(*d.Flash(0x7020, 9), image);
    });
}

// Custom modules are handled more strictly than the others: a start without an answer is not
// repeated, and a frame taken short ends the write instead of continuing from where the device
// stopped.
TEST_F(ModOp, CustomModuleFailuresEndAtOnceOrAfterFiveMoreStarts)
{
    CModule module(2801);
    std::copy_n(Pattern(2801, 67).begin(), 2801, module.GetData());
    module.SetModuleId(0x7020);
    // The same id serves all rows because NewCase empties the device's sessions.
    const std::uint32_t id = 77;
    struct Case {
        const char* name;
        bool write;  // the write, else the start
        std::function<void(emulator::Faults&)> fault;
        // A refused start goes out once and then 5 more times, 6 requests with 5 pauses between
        // them.
        std::size_t requests;
        std::vector<Duration> pauses;
    } cases[] = {
        {"start unanswered", false, [](emulator::Faults& f) { f.dropRequests = emulator::kAlways; }, 1, {}},
        {"start refused", false, [](emulator::Faults& f) { f.refusal = 0x01; }, 6,
         {1000ms, 1000ms, 1000ms, 1000ms, 1000ms}},
        {"frame acknowledged with 1399 of 1400", true, [](emulator::Faults& f) { f.acceptLimit = 1399; }, 1, {}},
        {"frame unanswered", true, [](emulator::Faults& f) { f.dropAnswers = 1; }, 1, {}},
        {"frame refused", true, [](emulator::Faults& f) { f.refusal = 0x14; }, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        if (c.write) {
            ASSERT_EQ(Module().StartCustomModuleSession(kDut, module, &id), 0);
        }
        ClearSleeps();
        Faults(dut, c.fault);
        const std::int32_t r = c.write ? Module().WriteCustomModuleData(kDut, module, &id)
                                       : Module().StartCustomModuleSession(kDut, module, &id);
        // A refused custom start gives -1 as well, where StartModuleWriteSession returns the
        // status of the device.
        EXPECT_EQ(r, -1);
        EXPECT_EQ(BlocksOf(c.write ? 0x11 : 0x10).size(), c.requests);
        EXPECT_EQ(Without(Sleeps(), {modop::kSessionPause}), c.pauses);
    }
}

// ---- Module read -------------------------------------------------------------------------

TEST_F(ModOp, ReadFillsTheBufferIn1024ByteFrames)
{
    const Bytes pib = Pattern(3500, 71);
    struct Case {
        const char* name;
        std::uint32_t offset;
        std::size_t length;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> asks;
        // Bytes of the buffer that the read must have written. The 3500-byte module gives 3072
        // bytes in three full frames and 428 in the fourth; the read ends there and still returns
        // 0.
        std::size_t filled;
    } cases[] = {
        {"three frames", 0, 3000, {{0, 1024}, {1024, 1024}, {2048, 952}}, 3000},
        {"from an offset", 100, 1024, {{100, 1024}}, 1024},
        // The module ends inside the second frame: a short frame ends the read.
        {"module shorter than the buffer", 0, 5000, {{0, 1024}, {1024, 1024}, {2048, 1024}, {3072, 1024}}, 3500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        Device(dut, [&](emulator::EmulatedDevice& d) { d.SetFlash(0x7002, pib); });
        // The filler shows where the read stopped: the bytes behind the filled part must still be
        // 0xEE.
        Bytes buffer(c.length, 0xEE);
        EXPECT_EQ(Module().ModOpReadModule(kDut, 0x7002, c.offset, Data(buffer), 1, {}), 0);
        const auto asks = BlocksOf(0x00);
        ASSERT_EQ(asks.size(), c.asks.size());
        for (std::size_t i = 0; i < asks.size(); ++i) {
            EXPECT_EQ(asks[i].LE16(2), 18);
            // A read block carries no session id, so the module id stands at offset 8, where the
            // other operations have the session.
            EXPECT_EQ(asks[i].LE16(8), 0x7002);
            EXPECT_EQ(asks[i].LE16(10), 0);
            EXPECT_EQ(asks[i].LE32(14), c.asks[i].first) << i;
            EXPECT_EQ(asks[i].LE16(12), c.asks[i].second) << i;
        }
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.filled, pib.begin() + c.offset));
        EXPECT_TRUE(std::all_of(buffer.begin() + c.filled, buffer.end(), [](std::uint8_t x) { return x == 0xEE; }));
    }
}

// Three outcomes return -1: certain refusals end the read at once, silence ends it after 5 more
// asks, and a confirm that makes no sense ends it after 10 more. Only the last kind leaves an
// error in the status record.
TEST_F(ModOp, ReadRefusalsSilenceAndUnexpectedConfirms)
{
    struct Case {
        std::string name;
        std::function<void(emulator::Faults&)> fault;
        std::size_t requests;
        std::int32_t code;
        std::vector<Duration> pauses;
    };
    std::vector<Case> cases;
    // Each of these statuses ends the read after one request and leaves the record at code 0,
    // unlike status 0x01 further down.
    for (std::uint32_t st : {10u, 12u, 14u, 20u, 50u, 58u})
        cases.push_back({"refusal " + std::to_string(st), [st](emulator::Faults& f) { f.refusal = st; }, 1, 0, {}});
    cases.push_back({"silent: 5 more asks 200 ms apart", [](emulator::Faults& f) { f.dropRequests = emulator::kAlways; },
                     6, 0, {200ms, 200ms, 200ms, 200ms, 200ms}});
    // Asked again, 10 times, then the read gives up.
    cases.push_back({"an unexpected status", [](emulator::Faults& f) { f.refusal = 0x01; }, 11,
                     ProgrammingCode::Communication, {}});
    cases.push_back({"more returned than asked", [](emulator::Faults& f) { f.count = 1025; }, 11,
                     ProgrammingCode::Communication, {}});
    // Cuts the confirm at 133 bytes, far fewer than the 1024 data bytes that were asked for.
    cases.push_back({"data cut off", [](emulator::Faults& f) { f.truncate = 33 + 100; }, 11,
                     ProgrammingCode::Communication, {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        Device(dut, [&](emulator::EmulatedDevice& d) { d.SetFlash(0x7002, Pattern(3000)); });
        // A failure left in the record beforehand is cleared by the read.
        Refuse(dut, kModOp, 0x01);
        // A first read is made to fail so that the record holds an error. Without it, the rows
        // that expect code 0 would pass even if the read never cleared the record.
        Bytes probe(16);
        ASSERT_EQ(Module().ModOpReadModule(kDut, 0x7002, 0, Data(probe), 0, {}), -1);
        ASSERT_EQ(Module().GetStatus().m_Code, ProgrammingCode::Communication);
        // Takes the probe's requests and sleeps out of the counts but leaves the status record
        // alone. It also empties the flash, which is why the module is set again.
        NewCase();
        Device(dut, [&](emulator::EmulatedDevice& d) { d.SetFlash(0x7002, Pattern(3000)); });
        Faults(dut, c.fault);
        Bytes buffer(2048);
        EXPECT_EQ(Module().ModOpReadModule(kDut, 0x7002, 0, Data(buffer), 0, {}), -1);
        EXPECT_EQ(BlocksOf(0x00).size(), c.requests);
        // Compared without a filter: asking again after a confirm that makes no sense happens
        // without any pause.
        EXPECT_EQ(Sleeps(), c.pauses);
        const CStatus st = Module().GetStatus();
        EXPECT_EQ(st.m_Code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(st.m_Success, 0);
            EXPECT_EQ(st.GetMessage(), "Communication Error: An Invalid MME Response was Received");
            EXPECT_EQ(st.GetClassName(), "CProgrammingModule");
        } else {
            // The call returned -1, yet the record says success: refusals of this kind and silence
            // are told by the return value alone.
            EXPECT_EQ(st.m_Success, 1);
        }
        // A good read afterwards leaves the record cleared.
        ClearFaults(dut);
        EXPECT_EQ(Module().ModOpReadModule(kDut, 0x7002, 0, Data(buffer), 0, {}), 0);
        EXPECT_EQ(Module().GetStatus().m_Code, 0);
        EXPECT_EQ(Module().GetStatus().m_Success, 1);
    }
}

TEST_F(ModOp, ReadWithoutABufferSendsNothing)
{
    NewCase();
    Bytes none;
    // An empty buffer is turned down before anything is sent, so the caller sees the same -1 as
    // for a failed read.
    EXPECT_EQ(Module().ModOpReadModule(kDut, 0x7002, 0, Data(none), 0, {}), -1);
    EXPECT_EQ(SentCount(kModOp), 0u);
}

// ---- Flash-erase primitives --------------------------------------------------------------

TEST_F(ModOp, ErasePrimitives)
{
    NewCase();
    std::uint32_t id = 0;
    EXPECT_EQ(Module().StartEraseSession(kDut, &id), 0);
    auto starts = BlocksOf(0x10);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].message.size(), kBlockAt + 133);
    EXPECT_EQ(starts[0].LE32(8), id);
    // Three modules are listed with size 0 and checksum 0, in the block of fixed size that the
    // module session start also uses.
    EXPECT_EQ(starts[0].U8(12), 3);
    const std::uint16_t ids[] = {0x7002, 0x7001, 0x7003};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(starts[0].LE16(13 + 12 * i), ids[i]);
        EXPECT_EQ(starts[0].LE32(13 + 12 * i + 4), 0u);
        EXPECT_EQ(starts[0].LE32(13 + 12 * i + 8), 0u);
    }

    Refuse(dut, kModOp, 0x33);
    // The refusal comes back as the status itself and is not tried again, unlike the start of a
    // module write session.
    EXPECT_EQ(Module().StartEraseSession(kDut, &id), 0x33);
    EXPECT_EQ(BlocksOf(0x10).size(), 2u);
    Silent(dut, kModOp);
    ClearSleeps();
    EXPECT_EQ(Module().StartEraseSession(kDut, &id), -1);
    // The counts run on from the start of the test: 1 accepted, 1 refused and 4 unanswered
    // requests make 6.
    EXPECT_EQ(BlocksOf(0x10).size(), 6u);
    EXPECT_EQ(Without(Sleeps(), {modop::kSoftloaderSessionPause, modop::kSessionPause}),
              (std::vector<Duration>{200ms, 200ms, 200ms}));

    // The keyed commit of module 12 carries its key.
    CCEncryptionKey key;
    // Kept in a variable because the bytes on the wire are compared with it further down.
    const Bytes keyBytes = Pattern(16, 0x90);
    key.Set(std::span<const std::uint8_t, 16>(keyBytes.data(), 16));
    EXPECT_EQ(Module().KeyedCommitEraseModule(kDut, key), -1);  // the device refuses module 12
    // A forced status of 0 makes the device answer with success, although it would turn module 12
    // down by itself.
    Refuse(dut, CKeyedCommitModuleReq::kMmType, 0);
    EXPECT_EQ(Module().KeyedCommitEraseModule(kDut, key), 0);
    const auto commits = Sent(CKeyedCommitModuleReq::kMmType);
    // The commit that was turned down and the accepted one, each sent once; the message checked
    // below is the second.
    ASSERT_EQ(commits.size(), 2u);
    const Bytes m = MessageOf(commits[1]);
    EXPECT_EQ(m[6], 12);
    EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 24), keyBytes);
    Silent(dut, CKeyedCommitModuleReq::kMmType);
    // Silence fails the keyed commit, while ModOpCommitSession takes it as success.
    EXPECT_EQ(Module().KeyedCommitEraseModule(kDut, key), -1);
}

}  // namespace
}  // namespace progfix
