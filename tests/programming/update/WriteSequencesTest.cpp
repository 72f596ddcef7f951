// The firmware and PIB write sequences against emulated devices on the in-memory wire: the
// classic module data path of the older families and the module-operation session of the
// newest, with their tries, pauses, lines, commit codes, access keys and rewrites.

#include "programming/ProgrammingFixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "common/images/Checksum.h"
#include "common/values/ByteCodec.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"

namespace progfix {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Message types by which the tests count and filter sent frames. The classic path shows up as
// kWriteModule, the session path as kModOp with an operation number inside its block.
// kCommitModule is counted just to show that the classic path sends none.
constexpr std::uint16_t kModOp = CModuleOperationReq::kMmType;
constexpr std::uint16_t kWriteModule = emulator::mmtype::WriteModuleDataReq;
constexpr std::uint16_t kAccess = emulator::mmtype::SetAccessLevelReq;
constexpr std::uint16_t kSwVersion = emulator::mmtype::SwVersionReq;
constexpr std::uint16_t kCommitModule = emulator::mmtype::CommitModuleReq;
// Block offset within a module-operation request message.
constexpr std::size_t kBlockAt = 11;

// The tests compare this address with the destination of sent frames and give it to a second
// emulated device. The library prints it in upper case in its warning, so the expected texts spell
// it 02:E3:D7:00:00:03.
const CMAC_ADDR kDefaultAddress{std::string_view("02:e3:d7:00:00:03")};

// These texts are expected both as posted lines and as the message in the status record. The two
// can differ: when the PIB block overload gives up, its line names the DUT while the record still
// holds kPibFailed.
constexpr const char* kFirmwareFailed = "ERROR: Firmware Update FAILED - Aborting Update";
constexpr const char* kPibFailed = "ERROR: PIB Update FAILED - Aborting Update.";
constexpr const char* kAccessFailed = "ERROR: Invalid Key - Set Access Level Failed.";

using Line = std::tuple<std::int32_t, std::uint32_t, std::string>;

// Takes a non-const reference, so a temporary cannot be passed by mistake and the caller keeps a
// named buffer for as long as the block is in use.
PACKET_DATA Block(Bytes& b) { return PACKET_DATA(b.data(), static_cast<std::uint32_t>(b.size())); }

// The key bytes of the hex text, first byte first.
emulator::Key KeyOf(std::string_view hex)
{
    // Reads two digits per byte, so the text "0011..." gives k[0] = 0x00 and k[1] = 0x11. There
    // must be two digits for every byte of the key: on a shorter text substr or stoi throws, which
    // for the constants below would end the program before any test runs.
    emulator::Key k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return k;
}

// The key that DevicePib puts into the emulated flash and that callers give as the right one.
// Trace::KeyName recognises this key and the next two by value, so all three must stay different
// from each other.
const emulator::Key kDak = KeyOf("00112233445566778899aabbccddeeff");
const emulator::Key kWrongKey = KeyOf("ffeeddccbbaa99887766554433221100");
// The fallback test also spells these digits out as text to search for them in messages, so both
// places must change together.
const emulator::Key kBuiltInFallback = KeyOf("5c31e8d04a6f92b7c3d15e08f6a2b94d");

// The span has a fixed extent of 16, so a key type of another size would not pass unnoticed: the
// conversion is part of the type.
CCEncryptionKey Key(const emulator::Key& k) { return CCEncryptionKey(std::span<const std::uint8_t, 16>(k)); }

// The PIB checksum rule of the emulated device: complement of the XOR of the words, taken
// with the checksum and layout-marker fields zero.
std::uint32_t PibSum(const Bytes& pib)
{
    // The factor 0 at i == 8 drops the word that holds the sum, so the result is the same before
    // and after the sum is stored. For the words 1, 2 and 0xFF the XOR is 1 ^ 2 ^ 0 = 3 and the
    // result 0xFFFFFFFC. Up to three bytes past the last full word are ignored.
    std::uint32_t x = 0;
    for (std::size_t i = 0; i + 4 <= pib.size(); i += 4)
        x ^= bytes::LoadLE32(pib.data() + i) * ((i == 8) ? 0u : 1u);
    return ~x;
}

// A PIB the library binds and the device takes: the MAC it comes back under and its DAK.
Bytes DevicePib(const CMAC_ADDR& mac, const emulator::Key& dak, std::uint8_t seed = 0)
{
    // The MAC fills bytes 12 to 17 and the DAK bytes 18 to 33. Every change to the image has to
    // come before PibSum, or the stored sum no longer fits. The seed at byte 100 makes otherwise
    // equal images differ: NewestDut flashes seed 0 and the tests write other seeds, so finding
    // the written image in flash proves that it arrived and is not the earlier one.
    Bytes pib = pibfix::PibBuilder(5, 0).Build();
    std::copy_n(mac.data(), 6, pib.begin() + 12);
    std::copy(dak.begin(), dak.end(), pib.begin() + 18);
    pib[100] = seed;
    bytes::StoreLE32(pib.data() + 8, 0);
    bytes::StoreLE32(pib.data() + 8, PibSum(pib));
    return pib;
}

// One module-operation block of a sent frame.
struct SentBlock {
    Bytes message;
    // Offsets given to these readers count from the block and not from the message: LE16(13) reads
    // message bytes 24 and 25. Nothing checks the length, so a reader may be used only on a block
    // whose operation has that field.
    std::uint16_t Op() const { return bytes::LoadLE16(message.data() + kBlockAt); }
    std::uint32_t LE32(std::size_t at) const { return bytes::LoadLE32(message.data() + kBlockAt + at); }
    std::uint16_t LE16(std::size_t at) const { return bytes::LoadLE16(message.data() + kBlockAt + at); }
    std::uint8_t U8(std::size_t at) const { return message[kBlockAt + at]; }
    // Blocks fills this struct by position, message first and destination second, so the order of
    // the two data members matters.
    CMAC_ADDR destination;
};

// Keeps each test apart from the machine's own configuration and from earlier rounds of the same
// test. A test sets up a DUT, calls Mark, makes one write call and then asks the helpers below
// what was sent, slept and posted since that mark. Without a new Mark the next round would see the
// frames and lines of the last one as well.
class WriteSeq : public ProgrammingFixture {
protected:
    void SetUp() override
    {
        ProgrammingFixture::SetUp();
        // Programming keys come from the configuration folder: a fresh one per test.
        char folder[] = "/tmp/dyx-writeseq-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so the folder name can be copied
        // only after this call.
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_Documents = folder;
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive a change of the environment.
        if (const char* old = std::getenv("DYX_DOCUMENTS"))
            m_OldDocuments = old;
        ::setenv("DYX_DOCUMENTS", folder, 1);
    }
    void TearDown() override
    {
        // The base fixture is taken down while the variable still points to the test's folder and
        // the folder still exists; restoring and deleting come after it.
        ProgrammingFixture::TearDown();
        // A variable that was unset before is unset again and not left as an empty text, which is
        // why the old value is optional.
        if (m_OldDocuments)
            ::setenv("DYX_DOCUMENTS", m_OldDocuments->c_str(), 1);
        else
            ::unsetenv("DYX_DOCUMENTS");
        // With an error code remove_all does not throw, so a folder that cannot be deleted does
        // not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(m_Documents, ec);
    }

    void WriteKeysFile(const std::string& text)
    {
        // The fallback test deletes the top folder of this path between its cases, so that a case
        // without a keys file does not find the one before it. A change of the path here has to be
        // followed there.
        const auto dir = m_Documents / "Varrow Kelmin/Dyx/Configuration Files";
        std::filesystem::create_directories(dir);
        const auto file = dir / "ProgrammingKeys.txt";
        // The stream is a temporary and is closed at the end of this statement, so the text is on
        // disk before the permissions change and before the library reads it.
        std::ofstream(file) << text;
        ::chmod(file.c_str(), 0600);
    }

    // An older-family DUT, known to the executive as its DUT entry.
    std::size_t OlderDut()
    {
        // The poll has to come before the family question, since it is what makes the device
        // known. The family check guards the test itself: with the wrong family the write would
        // take the other path and the counts would mean nothing. EXPECT is used because a gtest
        // ASSERT cannot return from a function with a result.
        const std::size_t d = AddDut();
        EXPECT_EQ(Module().PollForDevice(kDut, 3), 0);
        EXPECT_EQ(exec.IsNewChipFamilyDevice(kDut), 0u);
        return d;
    }
    // A newest-family DUT whose flash PIB holds kDak.
    std::size_t NewestDut()
    {
        // Device id 33 is what makes the emulated device one of the newest family. Its flash gets
        // a PIB with kDak before the poll, which makes kDak the right access key for the tests
        // that follow.
        const std::size_t d = AddDut(emulator::FirmwareState::Operational, 33);
        Device(d, [](emulator::EmulatedDevice& dev) { dev.SetFlash(emulator::module::Pib, DevicePib(kDut, kDak)); });
        EXPECT_EQ(Module().PollForDevice(kDut, 3), 0);
        EXPECT_EQ(exec.IsNewChipFamilyDevice(kDut), 1u);
        return d;
    }
    // The DUT back in the map as the DUT entry, then deaf to version requests: after the
    // commit no poll finds it under its own MAC.
    void Reacquire(std::size_t d)
    {
        // The order is fixed: an earlier round leaves the device deaf to version requests, so the
        // faults are cleared first, the poll then finds it, and only after that is it silenced
        // again. Silencing before the poll would make the poll fail. The other requests still get
        // answers, so the write itself can succeed.
        ClearFaults(d);
        ASSERT_EQ(Module().PollForDevice(kDut, 3), 0);
        Silent(d, kSwVersion);
    }
    void* Bind(CPib& pib)
    {
        // The handle is what the bound overload takes in place of a PIB block. The caller has to
        // give it back with UnbindPib when the test is done with it.
        void* h = exec.get_Translator()->BindPib(pib);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // From here on: nothing sent, slept or posted.
    void Mark()
    {
        // Sent frames are not erased, only counted: if 20 module writes were sent before the mark,
        // m_WriteMark is 20 and ModuleWrites later subtracts it. Sleeps and notices are really
        // cleared. Anything a test does to prepare a round, such as a poll, therefore belongs
        // before this call.
        m_ModOpMark = SentCount(kModOp);
        m_AccessMark = SentCount(kAccess);
        m_SwMark = SentCount(kSwVersion);
        m_WriteMark = SentCount(kWriteModule);
        ClearSleeps();
        exec.ClearNotices();
    }
    std::vector<SentBlock> Blocks(std::uint16_t op) const
    {
        // Walks the module-operation frames after the mark and keeps those with the asked
        // operation, in the order they were sent. The tests use 0x10 for the session start, 0x11
        // for a write and 0x12 for the commit. The destination is read from the first bytes of the
        // frame, which is how a rewrite to another address can be told from the first session.
        std::vector<SentBlock> out;
        const auto sent = Sent(kModOp);
        for (std::size_t i = m_ModOpMark; i < sent.size(); ++i) {
            SentBlock b{MessageOf(sent[i]), CMAC_ADDR(sent[i].data())};
            if (b.Op() == op)
                out.push_back(std::move(b));
        }
        return out;
    }
    std::vector<Bytes> AccessRequests() const
    {
        // Returns whole messages after the mark. The key starts at byte 18 of such a message,
        // which is where the tests and Trace::Describe look for it.
        const auto sent = Sent(kAccess);
        std::vector<Bytes> out;
        for (std::size_t i = m_AccessMark; i < sent.size(); ++i)
            out.push_back(MessageOf(sent[i]));
        return out;
    }
    std::size_t VersionRequests() const { return SentCount(kSwVersion) - m_SwMark; }
    std::size_t ModuleWrites() const { return SentCount(kWriteModule) - m_WriteMark; }
    std::vector<Line> Lines() const
    {
        // The detail of a notice is left out here, so a test that cares about it has to read the
        // notices themselves.
        std::vector<Line> out;
        for (const Notice& n : exec.Notices())
            out.emplace_back(n.type, n.value, n.text);
        return out;
    }
    std::size_t LinesWith(const std::string& text) const
    {
        // Compares the whole text and ignores type and value, so a line posted once with 200 and
        // once with 500 counts as two.
        const auto lines = Lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const Line& l) { return std::get<2>(l) == text; }));
    }
    // The pauses of the sequence itself: the pauses after module-operation exchanges and the
    // polls' pauses left out.
    std::vector<Duration> SequencePauses() const
    {
        // Filters by length alone, so a sequence pause that happened to last one of these times
        // would vanish too. The 2000 ms pause stays in the list although a version exchange also
        // ends with one, because the sequence waits that long after a bound PIB. Once polls have
        // run, the tail of the result can therefore hold their pauses as well.
        std::vector<Duration> s = Sleeps();
        std::erase_if(s, [](Duration d) { return d == 375ms || d == 900ms || d == 1500ms || d == 6s || d == 25ms; });
        return s;
    }
    std::vector<Duration> Pauses(std::size_t n, Duration d) const { return std::vector<Duration>(n, d); }

    std::filesystem::path m_Documents;

private:
    std::optional<std::string> m_OldDocuments;
    // The four marks are indexes into the full history of sent frames, one for each message type,
    // and start at zero so that a test without Mark sees everything.
    std::size_t m_ModOpMark = 0;
    std::size_t m_AccessMark = 0;
    std::size_t m_SwMark = 0;
    std::size_t m_WriteMark = 0;
};

// ---- Classic path ----------------------------------------------------------------------------

TEST_F(WriteSeq, ClassicPathWritesFirmwareThenPibWithoutCommitOrKey)
{
    const std::size_t dut = OlderDut();
    // Neither image is a multiple of 1024 bytes, so both end in a part chunk: 2500 is two chunks
    // of 1024 and 452 more, and 16440 is sixteen chunks and 56 more. A last short chunk that got
    // lost would show in the staged bytes and in the count.
    Bytes firmware = nvmfix::Pattern(2500, 3);
    Bytes pibBytes = pibfix::PibBuilder(4, 1).Build();
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);

    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound ? "bound PIB" : "PIB block");
        Mark();
        const std::int32_t r = bound ? Module().WriteDeviceFirmwareAndPibx(kDut, Block(firmware), h, Key(kDak), 1)
                                     : Module().WriteDeviceFirmwareAndPibx(kDut, Block(firmware), Block(pibBytes),
                                                                           Key(kDak), 1);
        EXPECT_EQ(r, 0);
        // The third field of the line is the same for both overloads and only this value differs,
        // so it tells which of them posted the line.
        const std::uint32_t v = bound ? 200 : 500;
        EXPECT_EQ(Lines(), (std::vector<Line>{{225, v, "DUT: Writing Firmware"},
                                              {225, v, "DUT: Firmware Written Successfully"},
                                              {225, v, "DUT: Writing PIB"}}));
        EXPECT_TRUE(SequencePauses().empty());
        EXPECT_EQ(ModuleWrites(), 3u + 17u);  // 2500 bytes in 3 chunks, 16440 in 17
        EXPECT_TRUE(AccessRequests().empty());
        // These two counts run from the start of the test and not from the mark, so they cover the
        // preparation too: an older device is handled without one session or commit frame.
        EXPECT_EQ(SentCount(kCommitModule), 0u);
        EXPECT_EQ(SentCount(kModOp), 0u);
        // The images are expected in the staging area, firmware as module 1 and PIB as module 2,
        // and the firmware not in flash, because nothing on this path asks the device to commit.
        Device(dut, [&](emulator::EmulatedDevice& d) {
            EXPECT_EQ(d.state.staged[1], firmware);
            EXPECT_EQ(d.state.staged[2], pibBytes);
            EXPECT_EQ(d.Flash(emulator::module::Firmware), nullptr);
        });
        EXPECT_EQ(Module().GetStatus().m_Success, 1);
    }

    // No firmware: the PIB tries alone, and no line after them.
    Mark();
    // An empty block stands for no firmware. The count of 17 is that of the PIB alone, which shows
    // that no firmware chunk was sent.
    EXPECT_EQ(Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), h, Key(kDak), 1), 0);
    EXPECT_EQ(Lines(), (std::vector<Line>{{225, 200, "DUT: Writing PIB"}}));
    EXPECT_EQ(ModuleWrites(), 17u);
    exec.get_Translator()->UnbindPib(h);
}

TEST_F(WriteSeq, ClassicTriesEightTimesASecondApart)
{
    const std::size_t dut = OlderDut();
    Bytes firmware = nvmfix::Pattern(1000, 3);  // one chunk each
    // The PIB is 1024 bytes, so like the firmware it fits in one request. One request is then one
    // try, and the number of module writes can be read directly as the number of tries.
    Bytes pibBytes = pibfix::PibBuilder(4, 1, 1024).Build();
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);

    // A case sets either a number of lost requests or a refusal, and then fixes everything that
    // can be seen from outside: result, request count, failed tries, lines and status message.
    struct Case {
        const char* name;
        bool bound;
        bool withFirmware;
        std::uint32_t lost;                     // module data requests lost on the way
        std::optional<std::uint32_t> refusal;   // or every chunk refused
        std::int32_t result;
        std::size_t writes;
        std::size_t failedTries;
        std::vector<Line> lines;
        const char* message;
    };
    // With three requests lost, the firmware takes 3 failed tries and 1 good one and the PIB 1
    // more, so 5 writes and 3 pauses. With seven lost it is 7 + 1 + 1 = 9, and the eighth try is
    // the last that could work. When nothing gets through there are 8 writes and also 8 pauses,
    // since the last failed try is followed by a pause like the others. A failed firmware ends the
    // run, so no PIB line appears.
    const std::vector<Case> cases = {
        {"three lost, then taken", true, true, 3, {}, 0, 5, 3,
         {{225, 200, "DUT: Writing Firmware"}, {225, 200, "DUT: Firmware Written Successfully"},
          {225, 200, "DUT: Writing PIB"}},
         ""},
        {"seven lost, the eighth taken", false, true, 7, {}, 0, 9, 7,
         {{225, 500, "DUT: Writing Firmware"}, {225, 500, "DUT: Firmware Written Successfully"},
          {225, 500, "DUT: Writing PIB"}},
         ""},
        {"firmware never taken, bound", true, true, emulator::kAlways, {}, -1, 8, 8,
         {{225, 200, "DUT: Writing Firmware"}, {144, 2000, kFirmwareFailed}}, kFirmwareFailed},
        {"firmware never taken, block", false, true, emulator::kAlways, {}, -1, 8, 8,
         {{225, 500, "DUT: Writing Firmware"}, {144, 2000, kFirmwareFailed}}, kFirmwareFailed},
        {"PIB refused, bound", true, false, 0, 0x0C, -1, 8, 8,
         {{225, 200, "DUT: Writing PIB"}, {144, 2000, kPibFailed}}, kPibFailed},
        {"PIB refused, block", false, false, 0, 0x0C, -1, 8, 8,
         {{225, 500, "DUT: Writing PIB"}, {144, 2000, "ERROR: DUT - PIB Update FAILED - Aborting Update."}},
         kPibFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults of the case before must go first, or requests lost there would add to the tries
        // counted here.
        ClearFaults(dut);
        emulator::Faults f;
        f.dropRequests = c.lost;
        f.refusal = c.refusal;
        SetFaults(dut, kWriteModule, f);
        Mark();
        const PACKET_DATA fw = c.withFirmware ? Block(firmware) : PACKET_DATA();
        const std::int32_t r = c.bound ? Module().WriteDeviceFirmwareAndPibx(kDut, fw, h, Key(kDak), 1)
                                       : Module().WriteDeviceFirmwareAndPibx(kDut, fw, Block(pibBytes), Key(kDak), 1);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(Lines(), c.lines);
        EXPECT_EQ(ModuleWrites(), c.writes);
        // A second after each failed try, none after the one that worked.
        EXPECT_EQ(Sleeps(), Pauses(c.failedTries, 1000ms));
        // The status code is the same for a failed firmware and a failed PIB; only the message
        // tells which image it was.
        if (c.result != 0) {
            EXPECT_EQ(Module().GetStatus().m_Code, -3070);
            EXPECT_EQ(Module().GetStatus().m_Message, c.message);
        } else {
            EXPECT_EQ(Module().GetStatus().m_Success, 1);
        }
    }
    exec.get_Translator()->UnbindPib(h);
}

// ---- Module-operation path -------------------------------------------------------------------

TEST_F(WriteSeq, NewestFamilyWritesPibThenFirmwareInOneSessionAndCommitsIt)
{
    // The device starts with a PIB of seed 0 in its flash and no firmware set by the test, so both
    // flash checks at the end depend on this one call.
    const std::size_t dut = NewestDut();
    Bytes firmware = nvmfix::Pattern(3000, 3);
    Bytes pibBytes = DevicePib(kDut, kDak, 7);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);
    Mark();
    // ASSERT, because the later checks index into the sent blocks and a failed write may leave too
    // few of them.
    ASSERT_EQ(Module().WriteDeviceFirmwareAndPibx(kDut, Block(firmware), h, Key(kDak), 1), 0);

    EXPECT_EQ(Lines(), (std::vector<Line>{{225, 200, "DUT: Writing PIB"},
                                          {225, 200, "DUT: PIB Written Successfully"},
                                          {225, 200, "DUT: Writing Firmware"},
                                          {225, 200, "DUT: Firmware Written Successfully"},
                                          {225, 200, "DUT: Committing Changes to Flash - Please wait."},
                                          {225, 200, "DUT: Commit to Flash is done Successfully"}}));
    // The key the caller gave, once.
    const auto access = AccessRequests();
    ASSERT_EQ(access.size(), 1u);
    EXPECT_TRUE(std::equal(kDak.begin(), kDak.end(), access[0].begin() + 18));
    // The start lists the PIB before the firmware.
    const auto starts = Blocks(0x10);
    ASSERT_EQ(starts.size(), 1u);
    // The start block holds the number of modules at byte 12, followed by entries of 12 bytes
    // each. An entry has the module id at its start and the length 4 bytes further on, so the
    // first is read at 13 and 17 and the second at 25 and 29. 0x7002 is the PIB and 0x7001 the
    // firmware.
    EXPECT_EQ(starts[0].U8(12), 2u);
    EXPECT_EQ(starts[0].LE16(13), 0x7002);
    EXPECT_EQ(starts[0].LE32(17), pibBytes.size());
    EXPECT_EQ(starts[0].LE16(25), 0x7001);
    EXPECT_EQ(starts[0].LE32(29), firmware.size());
    const auto commits = Blocks(0x12);
    ASSERT_EQ(commits.size(), 1u);
    // Start and commit both carry the session number at byte 8. Equal numbers prove that the
    // commit closes the session that was opened and not another one.
    EXPECT_EQ(commits[0].LE32(8), starts[0].LE32(8));
    EXPECT_EQ(commits[0].LE32(12), 1u);
    // 2 s after the PIB, 1 s after the firmware; then the poll of the device coming back.
    const auto pauses = SequencePauses();
    // Only the first two pauses are fixed. The version poll after the commit adds 2000 ms pauses
    // that SequencePauses does not filter out, so the exact length of the list is left open.
    ASSERT_GE(pauses.size(), 2u);
    EXPECT_EQ(pauses[0], 2000ms);
    EXPECT_EQ(pauses[1], 1000ms);
    EXPECT_GT(VersionRequests(), 0u);
    Device(dut, [&](emulator::EmulatedDevice& d) {
        ASSERT_NE(d.Flash(emulator::module::Pib), nullptr);
        EXPECT_EQ(*d.Flash(emulator::module::Pib), pibBytes);  // a plain PIB goes as it is
        ASSERT_NE(d.Flash(emulator::module::Firmware), nullptr);
        EXPECT_EQ(*d.Flash(emulator::module::Firmware), firmware);
    });
    EXPECT_EQ(Module().GetStatus().m_Success, 1);
    exec.get_Translator()->UnbindPib(h);
}

TEST_F(WriteSeq, CommitCodeFollowsFirmwareAndWriteOption)
{
    NewestDut();
    Bytes firmware = nvmfix::Pattern(1200, 5);
    Bytes pibBytes = DevicePib(kDut, kDak, 9);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);
    struct Case {
        bool bound;
        bool withFirmware;
        std::uint32_t writeOption;
        std::uint32_t code;
    };
    // The code is 3 just for firmware together with write option 0, and 1 in the other
    // combinations. The option alone does not decide it: without firmware, option 0 still gives 1.
    // The same device serves all the cases in turn, which works because each call opens and
    // commits its own session.
    for (const Case c : {Case{true, false, 1, 1}, Case{true, false, 0, 1}, Case{true, true, 0, 3},
                         Case{true, true, 1, 1}, Case{false, false, 0, 1}, Case{false, true, 0, 3},
                         Case{false, true, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << "bound " << c.bound << ", firmware " << c.withFirmware
                                          << ", writeOption " << c.writeOption);
        Mark();
        const PACKET_DATA fw = c.withFirmware ? Block(firmware) : PACKET_DATA();
        const std::int32_t r = c.bound ? Module().WriteDeviceFirmwareAndPibx(kDut, fw, h, Key(kDak), c.writeOption)
                                       : Module().WriteDeviceFirmwareAndPibx(kDut, fw, Block(pibBytes), Key(kDak),
                                                                             c.writeOption);
        EXPECT_EQ(r, 0);
        const auto commits = Blocks(0x12);
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_EQ(commits[0].LE32(12), c.code);
        EXPECT_EQ(commits[0].destination, kDut);
        // PIB only: no polls, so no rewrite either.
        if (!c.withFirmware)
            EXPECT_EQ(VersionRequests(), 0u);
        else
            EXPECT_GT(VersionRequests(), 0u);
        // One start means that no second session was opened, so the device was found under its own
        // address and no PIB was written again.
        EXPECT_EQ(Blocks(0x10).size(), 1u);
    }
    exec.get_Translator()->UnbindPib(h);
}

TEST_F(WriteSeq, FallbackAccessKeyOnceAfterAKeyRefusal)
{
    const std::size_t dut = NewestDut();
    Bytes pibBytes = DevicePib(kDut, kDak, 11);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);
    // The same key twice, once as bytes to compare with the wire and once as upper-case text for
    // the keys file. The two must agree. The different case also shows that the file is read
    // without regard to it.
    const emulator::Key kOther = KeyOf("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    const std::string otherHex = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";

    struct Case {
        const char* name;
        emulator::Key key;                      // what the caller gives
        std::optional<emulator::Key> fallback;  // what the device also takes
        std::optional<std::uint32_t> refusal;
        bool silent;
        std::optional<std::string> keysFile;
        std::int32_t result;
        std::vector<emulator::Key> sent;
        std::string message;
    };
    // The second key is sent just when the device refuses the first as a wrong key. Another status
    // or no answer ends the attempt after one request. A fallback in the keys file replaces the
    // built-in one. If that file is malformed no fallback is sent at all, although in that case
    // the device would take the built-in one, and the status names the bad line.
    const std::vector<Case> cases = {
        {"right key", kDak, {}, {}, false, {}, 0, {kDak}, ""},
        {"refused, built-in fallback taken", kWrongKey, kBuiltInFallback, {}, false, {}, 0,
         {kWrongKey, kBuiltInFallback}, ""},
        {"refused, the file's fallback taken", kWrongKey, kOther, {}, false,
         "DefxfhxVzq=w1x677c7d9c10q05c2182sn2509lq1i4\nBkotiapjRhgmyeLdc=" + otherHex + "\n", 0,
         {kWrongKey, kOther}, ""},
        {"refused twice", kWrongKey, {}, {}, false, {}, -1, {kWrongKey, kBuiltInFallback}, kAccessFailed},
        {"refused with another status", kDak, {}, 1u, false, {}, -1, {kDak}, kAccessFailed},
        {"no answer", kDak, {}, {}, true, {}, -1, {kDak}, kAccessFailed},
        {"refused, keys file malformed", kWrongKey, kBuiltInFallback, {}, false, "FallbackAccessKey=5c31\n", -1,
         {kWrongKey}, "line 1: FallbackAccessKey must be 32 hex digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case because a refusal or silence set for one would otherwise still
        // hold in the next.
        ClearFaults(dut);
        // Assigned even when the case has no fallback, so that the device forgets the key that an
        // earlier case allowed.
        Device(dut, [&](emulator::EmulatedDevice& d) { d.config.fallbackKey = c.fallback; });
        if (c.refusal)
            Refuse(dut, kAccess, *c.refusal);
        if (c.silent)
            Silent(dut, kAccess);
        std::error_code ec;
        // A keys file left by an earlier case would change which fallback is sent. The error code
        // keeps a folder that does not exist from being a failure.
        std::filesystem::remove_all(m_Documents / "Varrow Kelmin", ec);
        if (c.keysFile)
            WriteKeysFile(*c.keysFile);
        Mark();
        EXPECT_EQ(Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), h, Key(c.key), 1), c.result);
        const auto access = AccessRequests();
        // ASSERT, since the loop below reads c.sent at the index of each request and would run
        // past its end if more were sent than expected.
        ASSERT_EQ(access.size(), c.sent.size());
        for (std::size_t i = 0; i < access.size(); ++i)
            EXPECT_TRUE(std::equal(c.sent[i].begin(), c.sent[i].end(), access[i].begin() + 18)) << i;
        if (c.result == 0) {
            EXPECT_EQ(Blocks(0x12).size(), 1u);
            EXPECT_EQ(Module().GetStatus().m_Success, 1);
        } else {
            // The posted line is the same for every failure here, while the status message may
            // carry more, such as the fault in the keys file. That is why the message is searched
            // for the expected text and not compared whole. No session start may follow a failed
            // access.
            EXPECT_EQ(Lines(), (std::vector<Line>{{225, 200, kAccessFailed}}));
            EXPECT_TRUE(Blocks(0x10).empty());
            EXPECT_EQ(Module().GetStatus().m_Code, -3070);
            EXPECT_NE(Module().GetStatus().m_Message.find(c.message), std::string::npos)
                << Module().GetStatus().m_Message;
        }
        // No key text in a line or the record.
        std::string seen = Module().GetStatus().m_Message;
        // The detail is added here because Lines leaves it out. The search covers the built-in
        // fallback and the one from the keys file, each in lower and upper case, as a key printed
        // in the other case would otherwise be missed.
        for (const Notice& n : exec.Notices())
            seen += n.text + n.detail;
        for (std::string key : {std::string("5c31e8d04a6f92b7c3d15e08f6a2b94d"), otherHex}) {
            EXPECT_EQ(seen.find(key), std::string::npos);
            std::transform(key.begin(), key.end(), key.begin(), ::toupper);
            EXPECT_EQ(seen.find(key), std::string::npos);
        }
    }
    exec.get_Translator()->UnbindPib(h);
}

TEST_F(WriteSeq, DefaultAddressRewriteOnlyWithWriteOptionOne)
{
    const std::size_t dut = NewestDut();
    Bytes firmware = nvmfix::Pattern(1200, 5);
    Bytes pibBytes = DevicePib(kDut, kDak, 13);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);

    // After the commit the DUT no longer answers a version request under its own MAC; a
    // device under the default address does.
    emulator::DeviceConfig fallen;
    // Device id 33 puts this device in the newest family as well, so that the rewrite can use a
    // module-operation session with it.
    fallen.mac = kDefaultAddress;
    fallen.deviceId = 33;
    const std::size_t atDefault = AddDevice(fallen);

    // Option 0 runs first and must leave the second device untouched; option 1 then writes to it.
    // The rest of the set-up is the same for both, so the write option alone explains the
    // difference.
    for (const std::uint32_t writeOption : {0u, 1u}) {
        SCOPED_TRACE(writeOption);
        Reacquire(dut);
        // Emptied in each round, so that a PIB found there later can only have come from this
        // call.
        Device(atDefault, [](emulator::EmulatedDevice& d) { d.state.flash.clear(); });
        Mark();
        EXPECT_EQ(Module().WriteDeviceFirmwareAndPibx(kDut, Block(firmware), h, Key(kDak), writeOption), 0);
        const auto starts = Blocks(0x10);
        const auto commits = Blocks(0x12);
        const std::string warning =
            "WARNING: DUT: Device went to \"02:E3:D7:00:00:03\" Mode, Hence re-writing the PIB";
        if (writeOption == 0) {
            // One start and no warning: with option 0 the lost device is not followed to the
            // default address. The flash of the device there must stay without a PIB.
            EXPECT_EQ(starts.size(), 1u);
            ASSERT_EQ(commits.size(), 1u);
            EXPECT_EQ(commits[0].LE32(12), 3u);
            EXPECT_EQ(LinesWith(warning), 0u);
            Device(atDefault, [](emulator::EmulatedDevice& d) { EXPECT_EQ(d.Flash(emulator::module::Pib), nullptr); });
            continue;
        }
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1].destination, kDefaultAddress);
        // The second session lists one module, the PIB. The firmware was committed in the first
        // session and is not sent again.
        EXPECT_EQ(starts[1].U8(12), 1u);
        EXPECT_EQ(starts[1].LE16(13), 0x7002);
        ASSERT_EQ(commits.size(), 2u);
        EXPECT_EQ(commits[1].destination, kDefaultAddress);
        // Each session has its own number, so the second commit is compared with the second start.
        EXPECT_EQ(commits[1].LE32(8), starts[1].LE32(8));
        EXPECT_EQ(commits[1].LE32(12), 1u);
        // The access level goes to the device's own address, its answer not judged.
        const auto access = AccessRequests();
        // One request for the first session and one before the rewrite. The plan tests below show
        // both of them going to the DUT's address.
        ASSERT_EQ(access.size(), 2u);
        const auto lines = Lines();
        const auto at = std::find(lines.begin(), lines.end(), Line{225, 200, warning});
        ASSERT_NE(at, lines.end());
        // Comparing everything from the warning to the end also proves what is missing: after the
        // second commit no line reports success, unlike after the first.
        EXPECT_EQ(std::vector<Line>(at, lines.end()),
                  (std::vector<Line>{{225, 200, warning},
                                     {225, 200, "DUT: Writing PIB"},
                                     {225, 200, "DUT: PIB Written Successfully"},
                                     {225, 200, "DUT: Committing Changes to Flash - Please wait."}}));
        Device(atDefault, [&](emulator::EmulatedDevice& d) {
            ASSERT_NE(d.Flash(emulator::module::Pib), nullptr);
            EXPECT_EQ(*d.Flash(emulator::module::Pib), pibBytes);
        });
    }
    exec.get_Translator()->UnbindPib(h);
}

TEST_F(WriteSeq, ADeviceAnsweringUnderNeitherAddressIsNoFailure)
{
    // No device is added under the default address here, so after the commit every version request
    // stays unanswered. The write has still been committed, which is why the call has to report
    // success.
    const std::size_t dut = NewestDut();
    Bytes firmware = nvmfix::Pattern(1200, 5);
    Bytes pibBytes = DevicePib(kDut, kDak, 15);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);
    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound);
        // Run at the start of each round, because the round before left the device deaf and the
        // executive without an answer from it.
        Reacquire(dut);
        Mark();
        const std::int32_t r = bound ? Module().WriteDeviceFirmwareAndPibx(kDut, Block(firmware), h, Key(kDak), 1)
                                     : Module().WriteDeviceFirmwareAndPibx(kDut, Block(firmware), Block(pibBytes),
                                                                           Key(kDak), 1);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Module().GetStatus().m_Success, 1);
        EXPECT_EQ(Module().GetStatus().m_Code, 0);
        EXPECT_EQ(Blocks(0x10).size(), 1u);
        // Six unanswered requests to the DUT and six to the default address. Fewer would mean that
        // the second address was given up early or not tried.
        EXPECT_EQ(VersionRequests(), 12u);  // 6 under each address
        EXPECT_EQ(Lines().back(), (Line{225, 200, "DUT: Commit to Flash is done Successfully"}));
    }
    exec.get_Translator()->UnbindPib(h);
}

TEST_F(WriteSeq, EveryLineNamesTheGoldenNodeWhenItIsTheTarget)
{
    // The DUT is of the older family and the target of the newest, so six session lines are
    // expected even though the DUT itself would take the classic path. The family is that of the
    // target.
    OlderDut();
    emulator::DeviceConfig gn;
    gn.mac = kGoldenNode;
    gn.deviceId = 33;
    const std::size_t node = AddDevice(gn);
    Device(node, [](emulator::EmulatedDevice& d) { d.SetFlash(emulator::module::Pib, DevicePib(kGoldenNode, kDak)); });
    ASSERT_EQ(Module().PollForDevice(kGoldenNode, 3), 0);
    // Polling the golden node must not have made it the DUT. Without this check a wrong prefix
    // could come from a changed DUT entry and not from the way the lines are made.
    CMAC_ADDR dutMac;
    exec.get_DutDeviceMac(dutMac);
    ASSERT_EQ(dutMac, kDut);

    Bytes firmware = nvmfix::Pattern(1200, 5);
    Bytes pibBytes = DevicePib(kGoldenNode, kDak, 17);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);
    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound);
        Mark();
        const std::int32_t r = bound
                                   ? Module().WriteDeviceFirmwareAndPibx(kGoldenNode, Block(firmware), h, Key(kDak), 1)
                                   : Module().WriteDeviceFirmwareAndPibx(kGoldenNode, Block(firmware), Block(pibBytes),
                                                                         Key(kDak), 1);
        EXPECT_EQ(r, 0);
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 6u);
        // rfind with position 0 finds the prefix just at the start of the text, so a "GN: "
        // further on does not count.
        for (const Line& l : lines)
            EXPECT_EQ(std::get<2>(l).rfind("GN: ", 0), 0u) << std::get<2>(l);
    }
    exec.get_Translator()->UnbindPib(h);
}

// The NVM word checksum, written out here: the complement of the XOR of the LE words.
std::uint32_t WordSum(const std::uint8_t* p, std::size_t n)
{
    // Built from single bytes, so that the expected sums do not rest on the byte helpers used
    // elsewhere. Storing the result in a field that was zero makes the XOR of all words
    // 0xFFFFFFFF, and a second run over the same bytes then gives 0. That is why a sum field has
    // to be zero while its own sum is taken.
    std::uint32_t x = 0;
    for (std::size_t i = 0; i + 4 <= n; i += 4)
        x ^= std::uint32_t(p[i]) | std::uint32_t(p[i + 1]) << 8 | std::uint32_t(p[i + 2]) << 16 |
             std::uint32_t(p[i + 3]) << 24;
    return ~x;
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    // Low byte first: 0xDEADBEEF is stored as EF BE AD DE. The caller must leave four bytes from
    // the offset on, as nothing is checked.
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

TEST_F(WriteSeq, ContainerHeaderIsRepairedInTheBytesSentOnly)
{
    const std::size_t dut = NewestDut();
    const Bytes plain = DevicePib(kDut, kDak, 19);
    const Bytes good = pibfix::PibBuilder::Container(plain, 5, 0, 0);
    // The type-15 header follows the manifest: find it by its type word.
    std::size_t header = 0;
    // Goes from header to header: each is 96 bytes long, with its type at 36 and the length of its
    // data at 16. With 100 bytes of data the next header starts 196 bytes further on. There is no
    // test for the end, so the container must hold a header of type 15.
    while (bytes::LoadLE32(good.data() + header + 36) != 15)
        header += 96 + bytes::LoadLE32(good.data() + header + 16);
    // As the library leaves a container after changing the PIB inside it: header sums stale.
    Bytes stale = good;
    // The word at 20 is the sum over the data and the word at 92 the sum over the header. Both get
    // values that do not fit, so that the repair has something to do.
    Put32(stale, header + 20, 0xDEADBEEF);
    Put32(stale, header + 92, 0x12345678);

    Bytes expected = stale;
    // The order counts. Both sum fields are zeroed, then the data sum is stored, and the header
    // sum comes last because it covers the 96 bytes in which the data sum now stands. Taken
    // earlier, it would no longer fit.
    Put32(expected, header + 16, static_cast<std::uint32_t>(plain.size()));
    Put32(expected, header + 20, 0);
    Put32(expected, header + 92, 0);
    Put32(expected, header + 20, WordSum(plain.data(), plain.size()));
    Put32(expected, header + 92, WordSum(expected.data() + header, 96));
    // Makes sure the test can fail: if the stale and the repaired bytes were equal, sending the
    // image unchanged would pass as well.
    ASSERT_NE(expected, stale);

    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound);
        Bytes callers = stale;
        // Both rounds check that the image is seen as a container, but only the bound one needs a
        // handle. For the block overload h stays null and there is nothing to unbind.
        CPib pib(Block(callers));
        ASSERT_TRUE(pib.IsInContainer());
        void* h = bound ? Bind(pib) : nullptr;
        Mark();
        const std::int32_t r = bound ? Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), h, Key(kDak), 1)
                                     : Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), Block(callers),
                                                                           Key(kDak), 1);
        EXPECT_EQ(r, 0);
        Device(dut, [&](emulator::EmulatedDevice& d) {
            ASSERT_NE(d.Flash(emulator::module::Pib), nullptr);
            EXPECT_EQ(*d.Flash(emulator::module::Pib), expected);
        });
        // The caller's image keeps its bytes.
        EXPECT_EQ(callers, stale);
        // Checks the copy held behind the CPib object as well as the caller's buffer, since the
        // bound overload gets its bytes through the handle and not from the buffer.
        EXPECT_EQ(Bytes(pib.Container().begin(), pib.Container().end()), stale);
        if (h)
            exec.get_Translator()->UnbindPib(h);
    }
}

// A device that takes no byte of any write: the outer run's tries each start one nested run,
// which ends at its own first failed try.
TEST_F(WriteSeq, NestedRunsStayBoundedAgainstADeviceRefusingEveryFrame)
{
    const std::size_t dut = NewestDut();
    Bytes pibBytes = DevicePib(kDut, kDak, 21);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);
    emulator::Faults f;
    // With a limit of 0 the device still answers and lets the session start, but takes no byte of
    // a write. Each try therefore fails at the PIB and not earlier.
    f.acceptLimit = 0;
    SetFaults(dut, kModOp, f);
    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound);
        Mark();
        const std::int32_t r = bound ? Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), h, Key(kDak), 1)
                                     : Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), Block(pibBytes),
                                                                           Key(kDak), 1);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -3070);
        EXPECT_EQ(Module().GetStatus().m_Message, kPibFailed);
        // One start from the outer run and one from each of its 8 tries, 1 + 8 = 9. A nested run
        // that used all its tries and nested further would give far more. The access requests and
        // the failure lines follow the same count, and as no image ever went in, nothing is
        // committed.
        EXPECT_EQ(Blocks(0x10).size(), 9u);
        EXPECT_TRUE(Blocks(0x12).empty());
        EXPECT_EQ(AccessRequests().size(), 9u);
        const std::string failed = bound ? kPibFailed : "ERROR: DUT - PIB Update FAILED - Aborting Update.";
        EXPECT_EQ(LinesWith(failed), 9u);
        EXPECT_EQ(std::get<0>(Lines().back()), 144);
    }
    exec.get_Translator()->UnbindPib(h);
}

TEST_F(WriteSeq, AfterASuccessfulNestedRunTheOuterRunEndsAtOnce)
{
    const std::size_t dut = NewestDut();
    Bytes firmware = nvmfix::Pattern(1200, 5);
    Bytes pibBytes = DevicePib(kDut, kDak, 23);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);
    emulator::Faults f;
    f.acceptLimit = 0;
    SetFaults(dut, kModOp, f);
    // The device takes data again during the pause after the first failed try.
    bool healed = false;
    // The hook runs on each pause and lifts the fault at the first one of 1000 ms, which is the
    // pause after a failed try. It waits for the wire to be idle first, so that the change falls
    // between the frames already sent and the next ones. The flag keeps later pauses of the same
    // length from doing it again.
    clock.OnSleep([&](Duration d) {
        WaitIdle();
        if (!healed && d == 1000ms) {
            healed = true;
            ClearFaults(dut);
        }
    });
    Mark();
    EXPECT_EQ(Module().WriteDeviceFirmwareAndPibx(kDut, Block(firmware), h, Key(kDak), 1), 0);
    EXPECT_TRUE(healed);
    const auto starts = Blocks(0x10);
    const auto commits = Blocks(0x12);
    // Two starts and one commit: the outer run and its nested run each opened a session, and only
    // one of them was brought to an end.
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(commits.size(), 1u);
    // Only the nested run's session is committed; the outer session gets nothing more.
    EXPECT_EQ(commits[0].LE32(8), starts[1].LE32(8));
    // Writes are sorted by their session number. Those of the outer session may carry the PIB
    // module alone, while the firmware belongs to the nested session.
    for (const SentBlock& w : Blocks(0x11)) {
        if (w.LE32(8) == starts[0].LE32(8)) {
            EXPECT_EQ(w.LE16(13), 0x7002);  // the outer run never reached its firmware
        }
    }
    // The counts show how far each run got: both began the PIB, one finished it, and the firmware
    // and the commit happened once. A second firmware line would mean that the outer run went on
    // after the nested one had done the work.
    EXPECT_EQ(LinesWith("DUT: Writing PIB"), 2u);
    EXPECT_EQ(LinesWith("DUT: PIB Written Successfully"), 1u);
    EXPECT_EQ(LinesWith("DUT: Writing Firmware"), 1u);
    EXPECT_EQ(LinesWith("DUT: Commit to Flash is done Successfully"), 1u);
    EXPECT_EQ(Module().GetStatus().m_Success, 1);
    Device(dut, [&](emulator::EmulatedDevice& d) {
        ASSERT_NE(d.Flash(emulator::module::Firmware), nullptr);
        EXPECT_EQ(*d.Flash(emulator::module::Firmware), firmware);
    });
    exec.get_Translator()->UnbindPib(h);
}

TEST_F(WriteSeq, SessionStartAndCommitFailuresLeaveTheirLineInTheRecord)
{
    const std::size_t dut = NewestDut();
    Bytes pibBytes = DevicePib(kDut, kDak, 25);
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);

    // Every module operation refused: the session does not start.
    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound);
        // The refusal covers all module operations, so already the start fails. It is set anew in
        // each round because the faults are cleared at its end.
        Refuse(dut, kModOp, 1);
        Mark();
        const std::int32_t r = bound ? Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), h, Key(kDak), 1)
                                     : Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), Block(pibBytes),
                                                                           Key(kDak), 1);
        EXPECT_EQ(r, -1);
        // Unlike the lines about writing, this one has the value 200 for both overloads. It is
        // also the single line of the call, so a failed start is not reported a second time as a
        // failed PIB.
        EXPECT_EQ(Lines(), (std::vector<Line>{{225, 200, "ERROR: Module operation Write Session Start Failed"}}));
        EXPECT_EQ(Module().GetStatus().m_Code, -3070);
        EXPECT_EQ(Module().GetStatus().m_Message, "ERROR: Module operation Write Session Start Failed");
        EXPECT_TRUE(Blocks(0x11).empty());
        ClearFaults(dut);
    }

    // The PIB goes in, then the device refuses the commit.
    clock.OnSleep([&](Duration d) {
        // The bound overload pauses 2000 ms after the PIB is in and before it commits. Setting the
        // refusal in that pause lets every write through and makes the commit the first operation
        // to be refused.
        WaitIdle();
        if (d == 2000ms)
            Refuse(dut, kModOp, 1);
    });
    Mark();
    EXPECT_EQ(Module().WriteDeviceFirmwareAndPibx(kDut, PACKET_DATA(), h, Key(kDak), 1), -1);
    const std::string failed = "ERROR: Gorsk DUT Update FAILED - Aborting Update.";
    // The type is 144 as for a failed image, but with the value 200 and not 2000.
    EXPECT_EQ(Lines().back(), (Line{144, 200, failed}));
    EXPECT_EQ(LinesWith("DUT: Commit to Flash is done Successfully"), 0u);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().m_Message, failed);
    // The commit is sent once and not tried again, unlike the writes.
    EXPECT_EQ(Blocks(0x12).size(), 1u);
    exec.get_Translator()->UnbindPib(h);
}

// ---- Each plan on the wire ---------------------------------------------------------------------

// What one call did, in order: every frame the station sent, every pause it made and every
// line it posted. Runs of the same entry are counted, so that an image in many frames reads
// as one entry.
class Trace {
public:
    // The function has to return all frames sent so far, in order, each time it is called. Taking
    // the present count as a start leaves out what was sent before the trace, such as the poll of
    // the set-up.
    Trace(const CMAC_ADDR& own, std::function<std::vector<Bytes>()> sent) : m_Own(own), m_Sent(std::move(sent))
    {
        m_Seen = m_Sent().size();
    }
    void Pause(Duration d) { Add("pause " + std::to_string(std::chrono::duration_cast<milliseconds>(d).count())); }
    void Line(const Notice& n) { Add("line " + std::to_string(n.type) + "/" + std::to_string(n.value) + " " + n.text); }
    // The frames sent since the last entry.
    void Frames()
    {
        // Takes over the frames from m_Seen on and moves it forward, so each frame is entered once
        // however often this is called.
        const std::vector<Bytes> sent = m_Sent();
        for (; m_Seen < sent.size(); ++m_Seen)
            Add(Describe(sent[m_Seen]));
    }
    std::vector<std::string> Entries()
    {
        // Picks up frames sent after the last pause or line, which would otherwise be missing at
        // the end of the list.
        Frames();
        std::vector<std::string> out;
        for (const auto& [entry, count] : m_Entries)
            out.push_back(count == 1 ? entry : entry + " x" + std::to_string(count));
        return out;
    }

private:
    void Add(const std::string& entry)
    {
        // Pauses and lines are reported as they happen, but frames are only collected. So before
        // either is entered, the frames sent up to then are put in front of it and the order comes
        // out right. Frames calls Add again for each of them; this ends there, since no text from
        // Describe begins with "line" or "pause".
        if (entry.rfind("line", 0) == 0 || entry.rfind("pause", 0) == 0)
            Frames();
        // Two equal entries in a row become one with the count 2 and read as "module data DUT
        // module 1 x2". Chunks are described by module and not by offset, which is what lets a
        // whole image fold into one entry.
        if (!m_Entries.empty() && m_Entries.back().first == entry)
            ++m_Entries.back().second;
        else
            m_Entries.emplace_back(entry, 1);
    }
    std::string Name(const CMAC_ADDR& mac) const
    {
        // The DUT is checked first, then the default address and broadcast. Other addresses are
        // written out, so a frame to an unexpected device shows up in the comparison.
        if (mac == m_Own)
            return "DUT";
        if (mac == kDefaultAddress)
            return "default";
        if (mac == CMAC_ADDR::Broadcast())
            return "all";
        return mac.ToString(':');
    }
    static std::string KeyName(const std::uint8_t* key)
    {
        // Gives a name in place of the key bytes. The pointer must have a full key behind it, as
        // all of its bytes may be compared.
        if (std::equal(kDak.begin(), kDak.end(), key))
            return "dak";
        if (std::equal(kWrongKey.begin(), kWrongKey.end(), key))
            return "wrong";
        if (std::equal(kBuiltInFallback.begin(), kBuiltInFallback.end(), key))
            return "fallback";
        return "other";
    }
    static std::string Hex16(std::uint16_t v)
    {
        // A 16-bit value needs at most four hex digits and the closing zero, so eight characters
        // are enough.
        char text[8];
        std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(v));
        return text;
    }
    std::string Describe(const Bytes& frame) const
    {
        // Skips the 14 bytes of the Ethernet header. After that the offsets are the same as in the
        // messages the other helpers read: the type at 1, the key at 18 and the operation block at
        // kBlockAt.
        const Bytes m(frame.begin() + 14, frame.end());  // from the MMV byte
        const std::string to = Name(CMAC_ADDR(frame.data()));
        const std::uint16_t type = bytes::LoadLE16(m.data() + 1);
        switch (type) {
        case kSwVersion: return "version " + to;
        case kAccess: return "access " + to + " " + KeyName(m.data() + 18);
        case kWriteModule: return "module data " + to + " module " + std::to_string(m[6]);
        case kModOp: {
            const std::uint8_t* block = m.data() + kBlockAt;
            switch (bytes::LoadLE16(block)) {
            case 0x10: {
                std::string text = "session start " + to;
                // Lists the module ids in the order of the start block, 12 bytes apart. A start
                // with PIB and firmware reads "session start DUT 7002 7001", so a changed order
                // breaks the plan.
                for (std::size_t i = 0; i < block[12]; ++i)
                    text += " " + Hex16(bytes::LoadLE16(block + 13 + 12 * i));
                return text;
            }
            case 0x11: return "session write " + to + " " + Hex16(bytes::LoadLE16(block + 13));
            case 0x12: return "session commit " + to + " code " + std::to_string(bytes::LoadLE32(block + 12));
            default: return "session op " + Hex16(bytes::LoadLE16(block)) + " " + to;
            }
        }
        // Types without a description of their own are still entered, so that a frame nobody
        // expected makes the plan fail and does not go unseen.
        default: return "mmtype " + Hex16(type) + " " + to;
        }
    }

    CMAC_ADDR m_Own;
    std::function<std::vector<Bytes>()> m_Sent;
    std::size_t m_Seen = 0;
    std::vector<std::pair<std::string, std::size_t>> m_Entries;
};

// A poll nobody answers, `times` requests: each with the fixed pause after a version
// exchange and the wait before the next request.
std::vector<std::string> Unanswered(const std::string& to, int times)
{
    // Each request gives three entries, so six requests give eighteen. They do not fold into a
    // count because the three differ. The 25 ms wait also follows the last request, before the
    // caller turns to the next address.
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), {"version " + to, "pause 2000", "pause 25"});
    return out;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    // Lets a plan be put together from fixed parts and a repeated one, such as the poll that stays
    // unanswered between the first commit and the rewrite.
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The state the device is put into before the call. The older device takes the classic path; the
// others are of the newest family and differ in address, accepted key or a fault that is lifted
// during the run.
enum class PlanDevice { Older, Newest, NewestAtDefault, NewestWrongKey, NewestRefusesFirstPibTry };

// The trace has to match exactly, entry by entry. The name becomes part of the gtest test name, so
// it must be unique and made of letters, digits and underscores.
struct PlanCase {
    const char* name;
    PlanDevice device;
    bool bound;
    bool withFirmware;
    std::uint32_t writeOption;
    std::int32_t result;
    std::vector<std::string> trace;
};

class WriteSeqPlan : public WriteSeq, public ::testing::WithParamInterface<PlanCase> {};

// The whole exchange of each way of writing, frame by frame with its pauses and lines: the
// classic path of both overloads, and the module-operation path of both with firmware, with a
// device that comes back under the default address, a refused key and a refused first PIB try.
TEST_P(WriteSeqPlan, SendsItsFramesPausesAndLinesInOrder)
{
    const PlanCase& c = GetParam();
    const bool newest = c.device != PlanDevice::Older;
    Bytes firmware = nvmfix::Pattern(1200, 5);
    Bytes pibBytes = newest ? DevicePib(kDut, kDak, 27) : pibfix::PibBuilder(4, 1, 2048).Build();
    std::size_t dut = 0;
    if (newest) {
        dut = AddDut(emulator::FirmwareState::Operational, 33);
        Device(dut, [](emulator::EmulatedDevice& d) { d.SetFlash(emulator::module::Pib, DevicePib(kDut, kDak)); });
    } else {
        dut = AddDut();
    }
    // The poll needs an answer to its version request, so it comes before the device is silenced
    // and before any fault is set.
    ASSERT_EQ(Module().PollForDevice(kDut, 3), 0);
    // A second device answers under the default address while the DUT keeps quiet to version
    // requests. The DUT still takes its session, so to the sequence it looks as if the device had
    // changed its address after the commit.
    if (c.device == PlanDevice::NewestAtDefault) {
        emulator::DeviceConfig fallen;
        fallen.mac = kDefaultAddress;
        fallen.deviceId = 33;
        AddDevice(fallen);
        Silent(dut, kSwVersion);
    }
    if (c.device == PlanDevice::NewestWrongKey)
        Device(dut, [](emulator::EmulatedDevice& d) { d.config.fallbackKey = kBuiltInFallback; });
    bool refusing = false;
    if (c.device == PlanDevice::NewestRefusesFirstPibTry) {
        emulator::Faults f;
        f.acceptLimit = 0;
        SetFaults(dut, kModOp, f);
        refusing = true;
    }
    CPib pib(Block(pibBytes));
    void* h = Bind(pib);
    Mark();

    // Created after the poll and after Mark, so the trace begins with the first frame of the call
    // under test.
    Trace trace(kDut, [this] { return link->Sent(); });
    // WaitIdle has to come before the pause is entered: only then are the frames of the exchange
    // before it sure to be in the link's list, and they belong in front of the pause.
    clock.OnSleep([&](Duration d) {
        WaitIdle();
        trace.Pause(d);
        // The device takes data again from the pause after the first refused try on.
        if (refusing && d == 1000ms) {
            refusing = false;
            ClearFaults(dut);
        }
    });
    exec.onNotice = [&](const Notice& n) { trace.Line(n); };
    const CCEncryptionKey key = Key(c.device == PlanDevice::NewestWrongKey ? kWrongKey : kDak);
    const PACKET_DATA fw = c.withFirmware ? Block(firmware) : PACKET_DATA();
    const std::int32_t r = c.bound ? Module().WriteDeviceFirmwareAndPibx(kDut, fw, h, key, c.writeOption)
                                   : Module().WriteDeviceFirmwareAndPibx(kDut, fw, Block(pibBytes), key,
                                                                         c.writeOption);
    // The callback refers to the local trace, so it is taken away before the checks and before the
    // trace goes out of scope.
    exec.onNotice = nullptr;
    EXPECT_EQ(r, c.result);
    const std::vector<std::string> got = trace.Entries();
    EXPECT_EQ(got, c.trace);
    exec.get_Translator()->UnbindPib(h);
}

// The two overloads do not behave alike, and the plans fix that. The bound one pauses 2000 ms
// after the PIB and 1000 ms after the firmware, tries the fallback key and warns before a rewrite
// that it commits with code 1. The block one posts 500 on its writing lines, has neither pause,
// goes on after a refused key without a second one, and waits 3000 ms before a rewrite that it
// commits with code 3. In the nested plans the first PIB try shows 11 writes and not 12, as the
// device takes none.
INSTANTIATE_TEST_SUITE_P(
    Plans, WriteSeqPlan,
    ::testing::Values(
        PlanCase{"ClassicBound", PlanDevice::Older, true, true, 1, 0,
         {
             "line 225/200 DUT: Writing Firmware",
             "module data DUT module 1 x2",
             "line 225/200 DUT: Firmware Written Successfully",
             "line 225/200 DUT: Writing PIB",
             "module data DUT module 2 x2",
         }},
        PlanCase{"ClassicBlock", PlanDevice::Older, false, true, 1, 0,
         {
             "line 225/500 DUT: Writing Firmware",
             "module data DUT module 1 x2",
             "line 225/500 DUT: Firmware Written Successfully",
             "line 225/500 DUT: Writing PIB",
             "module data DUT module 2 x2",
         }},
        PlanCase{"SessionBound", PlanDevice::Newest, true, true, 1, 0,
         {
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/200 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "pause 2000",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/200 DUT: Writing Firmware",
             "session write DUT 7001",
             "pause 1500",
             "pause 1000",
             "line 225/200 DUT: Firmware Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 1",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
             "version DUT",
             "pause 2000",
         }},
        PlanCase{"SessionBlock", PlanDevice::Newest, false, true, 1, 0,
         {
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/500 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/500 DUT: Writing Firmware",
             "session write DUT 7001",
             "pause 1500",
             "line 225/500 DUT: Firmware Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 1",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
             "version DUT",
             "pause 2000",
         }},
        PlanCase{"SessionBoundCommitAndReset", PlanDevice::Newest, true, true, 0, 0,
         {
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/200 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "pause 2000",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/200 DUT: Writing Firmware",
             "session write DUT 7001",
             "pause 1500",
             "pause 1000",
             "line 225/200 DUT: Firmware Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 3",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
             "version DUT",
             "pause 2000",
         }},
        PlanCase{"SessionBoundRewriteAtDefault", PlanDevice::NewestAtDefault, true, true, 1, 0,
         Concat({{
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/200 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "pause 2000",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/200 DUT: Writing Firmware",
             "session write DUT 7001",
             "pause 1500",
             "pause 1000",
             "line 225/200 DUT: Firmware Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 1",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
         },
         Unanswered("DUT", 6),
         {
             "version default",
             "pause 2000",
             "line 225/200 WARNING: DUT: Device went to \"02:E3:D7:00:00:03\" Mode, Hence re-writing the PIB",
             "pause 1000",
             "access DUT dak",
             "session start default 7002",
             "pause 375",
             "line 225/200 DUT: Writing PIB",
             "session write default 7002 x12",
             "pause 1000",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit default code 1",
             "pause 6000",
         }})},
        PlanCase{"SessionBlockRewriteAtDefault", PlanDevice::NewestAtDefault, false, true, 1, 0,
         Concat({{
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/500 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/500 DUT: Writing Firmware",
             "session write DUT 7001",
             "pause 1500",
             "line 225/500 DUT: Firmware Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 1",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
         },
         Unanswered("DUT", 6),
         {
             "version default",
             "pause 2000",
             "pause 3000",
             "access DUT dak",
             "session start default 7002",
             "pause 375",
             "line 225/500 DUT: Writing PIB",
             "session write default 7002 x12",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit default code 3",
             "pause 6000",
         }})},
        PlanCase{"SessionBoundFallbackKey", PlanDevice::NewestWrongKey, true, false, 1, 0,
         {
             "access DUT wrong",
             "access DUT fallback",
             "session start DUT 7002",
             "pause 375",
             "line 225/200 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "pause 2000",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 1",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
         }},
        PlanCase{"SessionBlockWrongKey", PlanDevice::NewestWrongKey, false, false, 1, 0,
         {
             "access DUT wrong",
             "session start DUT 7002",
             "pause 375",
             "line 225/500 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 1",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
         }},
        PlanCase{"SessionBoundNestedRun", PlanDevice::NewestRefusesFirstPibTry, true, true, 1, 0,
         {
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/200 DUT: Writing PIB",
             "session write DUT 7002 x11",
             "pause 1000",
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/200 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "pause 2000",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/200 DUT: Writing Firmware",
             "session write DUT 7001",
             "pause 1500",
             "pause 1000",
             "line 225/200 DUT: Firmware Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 1",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
             "version DUT",
             "pause 2000",
         }},
        PlanCase{"SessionBlockNestedRun", PlanDevice::NewestRefusesFirstPibTry, false, true, 1, 0,
         {
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/500 DUT: Writing PIB",
             "session write DUT 7002 x11",
             "pause 1000",
             "access DUT dak",
             "session start DUT 7002 7001",
             "pause 375",
             "line 225/500 DUT: Writing PIB",
             "session write DUT 7002 x12",
             "line 225/200 DUT: PIB Written Successfully",
             "line 225/500 DUT: Writing Firmware",
             "session write DUT 7001",
             "pause 1500",
             "line 225/500 DUT: Firmware Written Successfully",
             "line 225/200 DUT: Committing Changes to Flash - Please wait.",
             "session commit DUT code 1",
             "pause 6000",
             "line 225/200 DUT: Commit to Flash is done Successfully",
             "version DUT",
             "pause 2000",
         }}),
    [](const ::testing::TestParamInfo<PlanCase>& plan) { return std::string(plan.param.name); });

}  // namespace
}  // namespace progfix
