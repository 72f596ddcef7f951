// The module-operation session on fakes of its link, clock and module: what each step
// sends, which pause follows which exchange, and what a refused, unanswered or foreign answer
// does to the step. Every exchange, pause and posted line goes into one trace, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/device/ModOpSession.h"
#include "common/images/Module.h"
#include "common/values/ByteCodec.h"
#include "support/clock/FakeClock.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Trace = std::vector<std::string>;
const CMAC_ADDR kTarget{std::string_view("02:e3:d7:30:00:02")};
// The block's place in a module-operation request and in its confirm.
constexpr std::size_t kReqBlock = 11;
constexpr std::size_t kCnfBlock = 15;
// Length of a confirm before a read's data is added. ConfirmFor zero-fills this many bytes first,
// so a field it does not set reads as 0.
constexpr std::size_t kCnfLength = kCnfBlock + CModuleOperationCnf::kBlockLength;

// How the scripted device answers one exchange. An accepting answer echoes the request's block:
// a start gives every listed module the result 0, a write takes the whole frame, a commit
// reports one module with the result 0, a read returns what was asked.
struct Answer {
    // A refusal is not a kind of its own: it is an Accept with a non-zero status, so it still
    // arrives as a well-formed confirm. The other three kinds return before a confirm is built,
    // and the fields below then have no effect.
    enum Kind { Accept, Silent, Empty, OtherClass } kind = Accept;
    std::uint16_t status = 0;
    // A write: the bytes taken; a read: the bytes returned (what was asked when unset).
    std::optional<std::uint16_t> length;
    // The session id the confirm echoes (the request's when unset).
    std::optional<std::uint32_t> session;
};
Answer Accepted() { return {}; }
Answer Silence()
{
    Answer a;
    a.kind = Answer::Silent;
    return a;
}
// Unlike Silence, where the exchange itself returns -1, this exchange succeeds with 0 but leaves
// the reply null. The session has to tell the two apart: a start repeats after silence and ends
// after this.
Answer NoConfirm()
{
    Answer a;
    a.kind = Answer::Empty;
    return a;
}
Answer Foreign()
{
    Answer a;
    a.kind = Answer::OtherClass;
    return a;
}
Answer Refused(std::uint16_t status)
{
    Answer a;
    a.status = status;
    return a;
}
Answer Taking(std::uint16_t length)
{
    Answer a;
    a.length = length;
    return a;
}
Answer OfSession(std::uint32_t session)
{
    Answer a;
    a.session = session;
    return a;
}

// Upper-case digits with no prefix or padding, so module id 0x7002 appears in the traces as 7002.
std::string Hex(unsigned v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// "start 7002 7001", "write 7001 @1400+1400", "commit 5", "read 7002 @0+1024".
std::string Describe(const Bytes& q)
{
    // The offsets below count from the operation code that opens the block, not from the start of
    // the frame.
    const std::uint8_t* b = q.data() + kReqBlock;
    switch (bytes::LoadLE16(b)) {
    case kModOpStartSession: {
        std::string text = "start";
        // Byte 12 holds the module count and the entries follow from byte 13, 12 bytes apart. The
        // second condition stops at the end of the frame if the count promises more entries than
        // were sent, so an id is not read past the buffer.
        for (std::size_t i = 0; i < b[12] && 13 + 12 * i + 2 <= q.size() - kReqBlock; ++i) {
            const std::uint16_t id = bytes::LoadLE16(b + 13 + 12 * i);
            // Entries with id 0 are left out of the text, so a start that counts unused entries
            // still traces as just the modules it names.
            if (id != 0)
                text += " " + Hex(id);
        }
        return text;
    }
    // A write has its module id at 13, length at 17 and offset at 19. A read has the same three at
    // 8, 12 and 14, because its block has no session id at 8.
    case kModOpWrite:
        return "write " + Hex(bytes::LoadLE16(b + 13)) + " @" + std::to_string(bytes::LoadLE32(b + 19)) + "+" +
               std::to_string(bytes::LoadLE16(b + 17));
    case kModOpCommit: return "commit " + std::to_string(bytes::LoadLE32(b + 12));
    case kModOpRead:
        return "read " + Hex(bytes::LoadLE16(b + 8)) + " @" + std::to_string(bytes::LoadLE32(b + 14)) + "+" +
               std::to_string(bytes::LoadLE16(b + 12));
    default: return "operation " + Hex(bytes::LoadLE16(b));
    }
}

// Builds the confirm by echoing the start of the request block and then overwriting what the
// answer or the operation changes. The echo has to come first: it would otherwise wipe the session
// id and lengths set from the answer.
Bytes ConfirmFor(const Bytes& q, const Answer& a)
{
    const std::uint8_t* b = q.data() + kReqBlock;
    const std::uint16_t operation = bytes::LoadLE16(b);
    Bytes c(kCnfLength, 0);
    c[1] = 0xB1;
    c[2] = 0xA0;
    bytes::StoreLE16(c.data() + 6, a.status);
    c[14] = 1;
    // 23 bytes reach just past a write's last header field, the 4-byte offset at 19, so none of
    // the written data is echoed. A shorter request is copied as far as it goes.
    std::copy_n(b, std::min<std::size_t>(23, q.size() - kReqBlock), c.begin() + kCnfBlock);
    std::uint8_t* e = c.data() + kCnfBlock;
    if (a.session)
        bytes::StoreLE32(e + 8, *a.session);
    // Request entries are 12 bytes apart but confirm entries 4, so the echoed ones are cleared and
    // rewritten. The second module's id, at 13 + 12 = 25 in the request, goes to 13 + 4 = 17 here.
    // The bytes after each id stay 0, which is the module's result.
    if (operation == kModOpStartSession) {
        std::fill(c.begin() + kCnfBlock + 13, c.end(), 0);
        for (std::size_t i = 0; i < b[12] && i < 10; ++i)
            bytes::StoreLE16(e + 13 + 4 * i, bytes::LoadLE16(b + 13 + 12 * i));
    }
    // With no length set, the echoed request length stands and the device has taken the whole
    // frame. Taking(1000) on a 1400-byte frame reports 1000 instead.
    if (operation == kModOpWrite && a.length)
        bytes::StoreLE16(e + 17, *a.length);
    // The commit confirm names module 0x7020 whichever module was written before it, with a count
    // of 1 at byte 16 and a result of 0 after the id.
    if (operation == kModOpCommit) {
        std::fill(c.begin() + kCnfBlock + 16, c.end(), 0);
        e[16] = 1;
        bytes::StoreLE16(e + 17, 0x7020);
    }
    // The returned bytes are the low byte of their own offset in the module, so a test can tell
    // where a byte came from: a read at 1040 starts with 1040 - 4 * 256 = 16. The length is stored
    // before the resize because resizing may move the buffer and leave e dangling, which is also
    // why the loop indexes c.
    if (operation == kModOpRead) {
        const std::uint16_t n = a.length.value_or(bytes::LoadLE16(b + 12));
        bytes::StoreLE16(e + 12, n);
        c.resize(kCnfBlock + 18 + n);
        for (std::uint16_t i = 0; i < n; ++i)
            c[kCnfBlock + 18 + i] = static_cast<std::uint8_t>(bytes::LoadLE32(b + 14) + i);
    }
    return c;
}

// Answers from `script` in order, then accepts; writes the exchanges and posted lines into
// the trace.
class ScriptedLink : public FakeProgrammingPorts {
public:
    explicit ScriptedLink(Trace& trace) : m_Trace(trace) {}

    std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>* reply) override
    {
        const PACKET_DATA m = request->GetMme();
        Bytes q(m.GetData(), m.GetData() + m.GetLength());
        // Traced before the answer is chosen, so an exchange that goes unanswered still shows in
        // the trace.
        m_Trace.push_back(Describe(q));
        requests.push_back(q);
        // A default Answer accepts, so a script needs to list just the answers up to the last
        // unusual one. Extra exchanges are accepted too and show up as a trace mismatch, not as an
        // error here.
        Answer a;
        if (!script.empty()) {
            a = script.front();
            script.pop_front();
        }
        switch (a.kind) {
        case Answer::Silent: return -1;
        case Answer::Empty: reply->reset(); return 0;
        case Answer::OtherClass: *reply = std::make_unique<CSwVersionCnf>(); return 0;
        case Answer::Accept: break;
        }
        Bytes c = ConfirmFor(q, a);
        *reply = std::make_unique<CModuleOperationCnf>(PACKET_DATA(c.data(), static_cast<std::uint32_t>(c.size())));
        return 0;
    }
    void PostGuiMessage(NotificationType, DYX_WM_MESSAGE& line, std::uint32_t) override
    {
        m_Trace.push_back("line " + line.GetText());
    }

    std::deque<Answer> script;
    // Grows over the whole test unless a test clears it. SessionOf takes its index into this list.
    std::vector<Bytes> requests;

private:
    Trace& m_Trace;
};

// The module's softloader write and reset: traced, the softloader write doing what the test
// gives it.
class FakeModule : public IModOpCallbacks {
public:
    explicit FakeModule(Trace& trace) : m_Trace(trace) {}
    std::int32_t WriteMissingSoftloader(const CMAC_ADDR& target) override
    {
        m_Trace.push_back("softloader write " + target.ToString(':'));
        // With no function set the softloader write succeeds, so a test sets one just to make it
        // fail, throw or call back into the session.
        return write ? write() : 0;
    }
    std::int32_t ResetDevice(const CMAC_ADDR& target) override
    {
        m_Trace.push_back("reset " + target.ToString(':'));
        return 0;
    }
    std::function<std::int32_t()> write;

private:
    Trace& m_Trace;
};

// Link, module and clock write to the same m_Trace, which is what lets a test compare the order of
// exchanges, pauses and posted lines in one list. GoogleTest builds a new fixture for each test,
// so request indexes and the session's counters start afresh there, but the cases of a table
// inside one test share one session.
class ModOpSessionSteps : public ::testing::Test {
protected:
    ModOpSessionSteps()
    {
        // Sleeps are traced in whole milliseconds, with any fraction cut off.
        m_Clock.OnSleep([this](platform::Duration d) {
            m_Trace.push_back(
                "pause " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
        });
    }

    // The trace from here on.
    Trace TakeTrace()
    {
        // The swap also empties the trace, so calling this and dropping the result discards what
        // an earlier step left behind.
        Trace t;
        t.swap(m_Trace);
        return t;
    }
    // Valid for starts, writes and commits, which have the session id at byte 8 of the block. A
    // read has its module id there. An index past the recorded requests throws instead of reading
    // stray memory.
    std::uint32_t SessionOf(std::size_t request) const
    {
        return bytes::LoadLE32(m_Link.requests.at(request).data() + kReqBlock + 8);
    }

    // Declaration order matters: members are built top to bottom, and the link, record, module and
    // session below are built from the ones above them.
    Trace m_Trace;
    ScriptedLink m_Link{m_Trace};
    testclock::FakeClock m_Clock;
    CProgrammingRecord m_Record{m_Link};
    FakeModule m_Module{m_Trace};
    CModOpSession m_Session{{.link = m_Link, .clock = m_Clock}, m_Record, m_Module};
};

// The values step by 7 and wrap at 256 (1, 8, 15, ... 253, 4), so neighbouring bytes differ.
Bytes Pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

TEST_F(ModOpSessionSteps, EachStepSendsItsExchangesAndTakesEachPauseAfterTheExchangeItFollows)
{
    // The sizes are chosen against the 1400-byte frame: 5000 gives three full frames and one of
    // 800, 2000 gives 1400 + 600, 3000 gives two full frames and 200, and the custom module's 1600
    // gives 1400 + 200.
    Bytes firmware = Pattern(5000);
    Bytes pib = Pattern(2000);
    Bytes softloader = Pattern(3000);
    const PACKET_DATA fw(firmware.data(), static_cast<std::uint32_t>(firmware.size()));
    const PACKET_DATA pb(pib.data(), static_cast<std::uint32_t>(pib.size()));
    const PACKET_DATA sl(softloader.data(), static_cast<std::uint32_t>(softloader.size()));
    CModule custom(1600);
    custom.SetModuleId(0x7020);

    // The steps below capture this variable by reference, so a start writes to it and a write or
    // commit reads from it whatever the case loop put there.
    std::uint32_t id = 0;
    const std::uint32_t code = 5;
    const auto start = [&](CModOpSession& s) { return s.StartWriteSession(kTarget, 3, &fw, &pb, nullptr, nullptr, &id); };
    const auto startSoftloader = [&](CModOpSession& s) {
        return s.StartWriteSession(kTarget, 0, nullptr, nullptr, nullptr, &sl, &id);
    };
    // Modules 1 and 2 go out as ids 7001 and 7002 in the trace.
    const auto writeFirmware = [&](CModOpSession& s) { return s.WriteModule(kTarget, 1, fw, &id); };
    const auto writePib = [&](CModOpSession& s) { return s.WriteModule(kTarget, 2, pb, &id); };
    const auto writeSoftloader = [&](CModOpSession& s) { return s.WriteModule(kTarget, kModOpSoftloader, sl, &id); };
    const auto commit = [&](CModOpSession& s) { return s.CommitSession(kTarget, &id, &code); };
    const auto startCustom = [&](CModOpSession& s) { return s.StartCustomSession(kTarget, custom, &id); };
    const auto writeCustom = [&](CModOpSession& s) { return s.WriteCustomData(kTarget, custom, &id); };
    const auto commitCustom = [&](CModOpSession& s) { return s.CommitCustomSession(kTarget, &id, &code); };
    const auto startErase = [&](CModOpSession& s) { return s.StartEraseSession(kTarget, &id); };

    // The 375 ms belong to the start and follow it even when nobody answers. The 200 ms come on
    // top, before the retry, so no 200 follows the last start.
    const Trace startTwice{"start 7002 7001", "pause 375", "pause 200", "start 7002 7001", "pause 375"};
    const struct Case {
        const char* name;
        std::function<std::int32_t(CModOpSession&)> step;
        std::vector<Answer> script;
        // A refused ordinary start hands back the device's status, as 9 below, while refused
        // writes, commits and custom starts give -1.
        std::int32_t result;
        Trace trace;
    } cases[] = {
        {"a start listing the PIB before the firmware", start, {}, 0, {"start 7002 7001", "pause 375"}},
        {"a start of the softloader alone waits longer", startSoftloader, {}, 0, {"start 7003", "pause 900"}},
        {"an unanswered start is sent again after 200 ms", start, {Silence()}, 0, startTwice},
        {"an answer without a confirm ends the start", start, {NoConfirm()}, -1, {"start 7002 7001", "pause 375"}},
        {"a confirm of another class ends the start", start, {Foreign()}, -1, {"start 7002 7001", "pause 375"}},
        {"four unanswered starts fail it",
         start,
         {Silence(), Silence(), Silence(), Silence()},
         -1,
         {"start 7002 7001", "pause 375", "pause 200", "start 7002 7001", "pause 375", "pause 200", "start 7002 7001",
          "pause 375", "pause 200", "start 7002 7001", "pause 375"}},
        {"a device taking its softloader may restart before it answers the start",
         startSoftloader,
         {Silence()},
         0,
         {"start 7003", "pause 900"}},
        {"a refused start is tried three times more, a second apart, and gives the refusal",
         start,
         {Refused(9), Refused(9), Refused(9), Refused(9)},
         9,
         {"start 7002 7001", "pause 375", "pause 1000", "start 7002 7001", "pause 375", "pause 1000",
          "start 7002 7001", "pause 375", "pause 1000", "start 7002 7001", "pause 375"}},
        {"the firmware's head frames take 1.5 s each, the rest none",
         writeFirmware,
         {},
         0,
         {"write 7001 @0+1400", "pause 1500", "write 7001 @1400+1400", "pause 1500", "write 7001 @2800+1400",
          "pause 1500", "write 7001 @4200+800"}},
        {"PIB frames take no pause", writePib, {}, 0, {"write 7002 @0+1400", "write 7002 @1400+600"}},
        {"an unanswered frame is sent again",
         writePib,
         {Silence()},
         0,
         {"write 7002 @0+1400", "write 7002 @0+1400", "write 7002 @1400+600"}},
        {"a frame taken in part goes on from where the device stopped",
         writePib,
         {Taking(1000)},
         0,
         {"write 7002 @0+1400", "write 7002 @1000+1000"}},
        {"a refused frame ends the write", writePib, {Refused(1)}, -1, {"write 7002 @0+1400"}},
        {"a confirm of another session ends the write",
         writePib,
         {OfSession(0x1234)},
         -1,
         {"write 7002 @0+1400"}},
        {"the last frame may go unanswered: the device restarts to apply it",
         writePib,
         {Accepted(), Silence()},
         0,
         {"write 7002 @0+1400", "write 7002 @1400+600"}},
        {"an unanswered softloader frame counts as taken after 20 ms",
         writeSoftloader,
         {Silence(), Silence()},
         0,
         {"write 7003 @0+1400", "pause 20", "write 7003 @1400+1400", "pause 20", "write 7003 @2800+200"}},
        {"a commit lets the device work 6 s", commit, {}, 0, {"commit 5", "pause 6000"}},
        {"an unanswered commit is the device restarting", commit, {Silence()}, 0, {"commit 5", "pause 6000"}},
        {"a refused commit fails", commit, {Refused(1)}, -1, {"commit 5", "pause 6000"}},
        {"a custom start refused six times fails",
         startCustom,
         {Refused(3), Refused(3), Refused(3), Refused(3), Refused(3), Refused(3)},
         -1,
         {"start 7020", "pause 375", "pause 1000", "start 7020", "pause 375", "pause 1000", "start 7020", "pause 375",
          "pause 1000", "start 7020", "pause 375", "pause 1000", "start 7020", "pause 375", "pause 1000",
          "start 7020", "pause 375"}},
        {"an unanswered custom start fails at once", startCustom, {Silence()}, -1, {"start 7020", "pause 375"}},
        {"custom data goes whole in 1400-byte frames",
         writeCustom,
         {},
         0,
         {"line DUT: Writing Custom Module", "write 7020 @0+1400", "write 7020 @1400+200"}},
        {"a custom frame taken in part fails the data",
         writeCustom,
         {Taking(1000)},
         -1,
         {"line DUT: Writing Custom Module", "write 7020 @0+1400"}},
        {"an unanswered custom commit fails", commitCustom, {Silence()}, -1, {"commit 5", "pause 6000"}},
        {"the erase start lists the PIB, firmware and softloader",
         startErase,
         {},
         0,
         {"start 7002 7001 7003", "pause 375"}},
        {"the erase start gives up after four unanswered tries",
         startErase,
         {Silence(), Silence(), Silence(), Silence()},
         -1,
         {"start 7002 7001 7003", "pause 375", "pause 200", "start 7002 7001 7003", "pause 375", "pause 200",
          "start 7002 7001 7003", "pause 375", "pause 200", "start 7002 7001 7003", "pause 375"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Write and commit cases run with no start before them, so they need some session id to
        // carry. This one also differs from the 0x1234 used for the confirm of another session.
        id = 0x00C0FFEE;
        m_Link.script.assign(c.script.begin(), c.script.end());
        TakeTrace();
        EXPECT_EQ(c.step(m_Session), c.result);
        EXPECT_EQ(TakeTrace(), c.trace);
        // Leftover answers mean the session stopped earlier than the case expects. They would
        // otherwise go unnoticed, since the next case replaces the script.
        EXPECT_TRUE(m_Link.script.empty()) << "answers left over";
    }
}

TEST_F(ModOpSessionSteps, EveryStartDrawsAFreshSessionIdAndTheLaterStepsCarryTheOneGiven)
{
    std::uint32_t id = 0;
    // The first start goes unanswered and the second meets the empty script, which accepts, so
    // there are exactly two requests.
    m_Link.script = {Silence()};
    ASSERT_EQ(m_Session.StartEraseSession(kTarget, &id), 0);
    ASSERT_EQ(m_Link.requests.size(), 2U);
    EXPECT_NE(SessionOf(0), SessionOf(1)) << "a retry is a new session";
    EXPECT_EQ(id, SessionOf(1)) << "the caller gets the id of the start that was accepted";
    // The id is never 0 and fits a positive signed 32-bit number.
    EXPECT_GE(id, 1U);
    EXPECT_LE(id, 0x7FFFFFFFU);

    Bytes pib = Pattern(100);
    const PACKET_DATA pb(pib.data(), static_cast<std::uint32_t>(pib.size()));
    const std::uint32_t code = 0;
    ASSERT_EQ(m_Session.WriteModule(kTarget, 2, pb, &id), 0);
    ASSERT_EQ(m_Session.CommitSession(kTarget, &id, &code), 0);
    EXPECT_EQ(SessionOf(2), id);
    EXPECT_EQ(SessionOf(3), id);

    // Without a place for the id nothing is sent.
    EXPECT_EQ(m_Session.StartWriteSession(kTarget, 3, &pb, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(m_Session.WriteModule(kTarget, 2, pb, nullptr), -1);
    EXPECT_EQ(m_Session.CommitSession(kTarget, &id, nullptr), -1);
    // Two starts, one write and one commit: the three calls with a null pointer added no request.
    EXPECT_EQ(m_Link.requests.size(), 4U);
}

TEST_F(ModOpSessionSteps, AMissingSoftloaderIsWrittenThroughTheModuleOnceAndTheStartTriedAgain)
{
    Bytes pib = Pattern(100);
    const PACKET_DATA pb(pib.data(), static_cast<std::uint32_t>(pib.size()));
    Bytes softloader = Pattern(100);
    const PACKET_DATA sl(softloader.data(), static_cast<std::uint32_t>(softloader.size()));
    const std::string missing = "line Start session failed with error code 0x71(Missing Softloader)";
    const std::string write = "softloader write " + kTarget.ToString(':');
    std::uint32_t id = 0;

    {
        SCOPED_TRACE("written: the start is tried again");
        // The refusal covers the first start alone. The repeat finds the script empty and is
        // accepted.
        m_Link.script = {Refused(0x71)};
        EXPECT_EQ(m_Session.StartWriteSession(kTarget, 3, nullptr, &pb, nullptr, nullptr, &id), 0);
        EXPECT_EQ(TakeTrace(), (Trace{"start 7002", "pause 375", missing, write, "pause 1000", "start 7002", "pause 375"}));
    }
    {
        SCOPED_TRACE("not written: the start fails without another try");
        m_Module.write = [] { return -1; };
        m_Link.script = {Refused(0x71)};
        EXPECT_EQ(m_Session.StartWriteSession(kTarget, 3, nullptr, &pb, nullptr, nullptr, &id), -1);
        EXPECT_EQ(TakeTrace(), (Trace{"start 7002", "pause 375", missing, write}));
    }
    {
        SCOPED_TRACE("the softloader's own start asks for no second softloader write");
        // The callback re-enters the same session while the outer start is still running, as a
        // real softloader write would have to. The first 0x71 refuses the outer start and the
        // second this inner one, which must fail after a single try, without posting the line or
        // calling the module again, or the two would call each other without end.
        m_Module.write = [&] {
            return m_Session.StartWriteSession(kTarget, 0, nullptr, nullptr, nullptr, &sl, &id) == 0 ? 0 : -1;
        };
        m_Link.script = {Refused(0x71), Refused(0x71)};
        EXPECT_EQ(m_Session.StartWriteSession(kTarget, 3, nullptr, &pb, nullptr, nullptr, &id), -1);
        EXPECT_EQ(TakeTrace(), (Trace{"start 7002", "pause 375", missing, write, "start 7003", "pause 900"}));
    }
    {
        SCOPED_TRACE("a write that throws leaves the next start free to ask again");
        // The return type is spelled out because a lambda that just throws would be deduced as
        // void, which does not fit the std::function. Whatever marks a softloader write as running
        // must be undone while the exception unwinds, or the next 0x71 would be taken for the
        // softloader's own start.
        m_Module.write = [] () -> std::int32_t { throw std::runtime_error("link gone"); };
        m_Link.script = {Refused(0x71)};
        EXPECT_THROW(m_Session.StartWriteSession(kTarget, 3, nullptr, &pb, nullptr, nullptr, &id), std::runtime_error);
        m_Module.write = nullptr;
        m_Link.script = {Refused(0x71)};
        TakeTrace();
        EXPECT_EQ(m_Session.StartWriteSession(kTarget, 3, nullptr, &pb, nullptr, nullptr, &id), 0);
        EXPECT_EQ(TakeTrace(), (Trace{"start 7002", "pause 375", missing, write, "pause 1000", "start 7002", "pause 375"}));
    }
}

TEST_F(ModOpSessionSteps, OnlyConfirmsOfTheSessionAskedForCountAsConfirmedExchanges)
{
    Bytes pib = Pattern(2000);
    const PACKET_DATA pb(pib.data(), static_cast<std::uint32_t>(pib.size()));
    Bytes buffer(100);
    const PACKET_DATA into(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    std::uint32_t id = 0;
    const std::uint32_t code = 0;

    ASSERT_EQ(m_Session.StartWriteSession(kTarget, 0, nullptr, &pb, nullptr, nullptr, &id), 0);
    EXPECT_EQ(m_Session.ConfirmedSessionExchanges(), 1U);
    // An unanswered last frame, a confirm of another session, a refusal and a read add nothing.
    m_Link.script = {Silence(), Silence()};
    // The 2000 bytes make two softloader frames and both go unanswered. The write still returns 0,
    // yet neither frame counts as confirmed.
    ASSERT_EQ(m_Session.WriteModule(kTarget, kModOpSoftloader, pb, &id), 0);
    m_Link.script = {OfSession(id + 1)};
    // A commit answered for another session returns 0 but is not counted, so success alone does
    // not show that the device confirmed this session.
    EXPECT_EQ(m_Session.CommitSession(kTarget, &id, &code), 0);
    m_Link.script = {Refused(1)};
    EXPECT_EQ(m_Session.CommitSession(kTarget, &id, &code), -1);
    ASSERT_EQ(m_Session.ReadModule(kTarget, kModOpPib, 0, into), 0);
    EXPECT_EQ(m_Session.ConfirmedSessionExchanges(), 1U);
    ASSERT_EQ(m_Session.CommitSession(kTarget, &id, &code), 0);
    EXPECT_EQ(m_Session.ConfirmedSessionExchanges(), 2U);
}

TEST_F(ModOpSessionSteps, AReadCopiesTheFramesAndLeavesItsGiveUpInTheRecord)
{
    Bytes buffer(2500, 0xEE);
    const PACKET_DATA into(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    {
        SCOPED_TRACE("whole frames, then a short one ends the module");
        // The first frame returns the 1024 bytes asked for. The second returns 100, and the short
        // frame ends the read with success although the 2500-byte buffer is not full.
        m_Link.script = {Accepted(), Taking(100)};
        EXPECT_EQ(m_Session.ReadModule(kTarget, kModOpPib, 16, into), 0);
        EXPECT_EQ(TakeTrace(), (Trace{"read 7002 @16+1024", "read 7002 @1040+1024"}));
        EXPECT_EQ(buffer[0], 16);
        // The second frame starts at module offset 16 + 1024 = 1040 and lands at 1024 in the
        // buffer, so the buffer is filled from 0 whatever offset the read started at.
        EXPECT_EQ(buffer[1024], static_cast<std::uint8_t>(1040));
        // 1024 + 100 = 1124 is the first byte past the returned data and must keep its 0xEE fill.
        EXPECT_EQ(buffer[1124], 0xEE) << "nothing behind what the device returned";
    }
    {
        SCOPED_TRACE("unanswered frames are asked again 200 ms apart, five times");
        // Six silences: the first try and five repeats, with a pause between tries and none after
        // the last.
        m_Link.script = {Silence(), Silence(), Silence(), Silence(), Silence(), Silence()};
        EXPECT_EQ(m_Session.ReadModule(kTarget, kModOpPib, 0, into), -1);
        EXPECT_EQ(std::count(m_Trace.begin(), m_Trace.end(), "read 7002 @0+1024"), 6);
        EXPECT_EQ(std::count(m_Trace.begin(), m_Trace.end(), "pause 200"), 5);
        EXPECT_EQ(m_Record.Status().m_Success, 1) << "its callers report a read nobody answered";
        TakeTrace();
    }
    {
        SCOPED_TRACE("a refusal ends the read at once");
        m_Link.script = {Refused(20)};
        EXPECT_EQ(m_Session.ReadModule(kTarget, kModOpPib, 0, into), -1);
        EXPECT_EQ(TakeTrace(), (Trace{"read 7002 @0+1024"}));
    }
    {
        SCOPED_TRACE("a device that keeps answering wrongly fails the read in the record");
        // 1025 is one byte more than the 1024 asked for, so the answer is a confirm of the right
        // class that still cannot be accepted. Unlike silence, this failure is written to the
        // record.
        m_Link.script.assign(11, Taking(1025));
        EXPECT_EQ(m_Session.ReadModule(kTarget, kModOpPib, 0, into), -1);
        EXPECT_EQ(TakeTrace().size(), 11U);
        EXPECT_EQ(m_Record.Status().m_Success, 0);
        EXPECT_EQ(m_Record.Status().m_Code, ProgrammingCode::Communication);
        EXPECT_EQ(m_Record.Status().GetMessage(), ProgrammingText::InvalidResponse);
        // The record is expected to name this class, not CModOpSession, as the source of the
        // failure.
        EXPECT_EQ(m_Record.Status().GetClassName(), "CProgrammingModule");
    }
    {
        SCOPED_TRACE("the next read starts with a clear record");
        EXPECT_EQ(m_Session.ReadModule(kTarget, kModOpPib, 0, into), 0);
        EXPECT_EQ(m_Record.Status().m_Success, 1);
    }
}

TEST_F(ModOpSessionSteps, TheCustomModuleGoesInTwoPassesEachIntoAFreshlyResetDeviceAndAFailedStepEndsIt)
{
    CModule custom(1600);
    custom.SetModuleId(0x7020);
    const std::uint32_t code = 5;
    const std::string reset = "reset " + kTarget.ToString(':');
    // One pass is ten trace entries. The cuts below count on these positions: the first 4 end with
    // the start's own pause, the first 7 with the first data frame. Adding an entry here shifts
    // both.
    const Trace pass{reset,        "pause 7000",
                     "start 7020", "pause 375",
                     "pause 1000", "line DUT: Writing Custom Module",
                     "write 7020 @0+1400", "write 7020 @1400+200",
                     "commit 5",   "pause 6000"};
    Trace both = pass;
    both.insert(both.end(), pass.begin(), pass.end());
    both.insert(both.end(), {"pause 5000", "line DUT: Custom Module Written Successfully"});
    const Trace firstStart(pass.begin(), pass.begin() + 4);
    const Trace firstData(pass.begin(), pass.begin() + 7);
    // Both passes in full but without the closing 5000 ms pause and success line, because the
    // commit's own 6000 ms are waited even when it goes unanswered.
    Trace secondCommit = pass;
    secondCommit.insert(secondCommit.end(), pass.begin(), pass.end());

    const struct Case {
        const char* name;
        // A pass takes four exchanges: start, two data frames and commit. The second commit is
        // therefore the eighth, reached after seven accepted answers.
        std::vector<Answer> script;
        std::int32_t result;
        const char* message;
        Trace trace;
    } cases[] = {
        {"written", {}, 0, "", both},
        {"the first start unanswered",
         {Silence()},
         -1,
         "Error: Initiating Custom Module Write Session on Device",
         firstStart},
        {"a data frame refused",
         {Accepted(), Refused(1)},
         -1,
         "Error: Writing Custom Module Data Frame to Device",
         firstData},
        {"the second commit unanswered",
         {Accepted(), Accepted(), Accepted(), Accepted(), Accepted(), Accepted(), Accepted(), Silence()},
         -1,
         "Error: Committing Custom Module Write Session on Device",
         secondCommit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Link.script.assign(c.script.begin(), c.script.end());
        // Cleared for each case so that request 0 is the first start of this case and the grouping
        // by four below holds.
        m_Link.requests.clear();
        TakeTrace();
        EXPECT_EQ(m_Session.WriteCustomModule(kTarget, custom, code), c.result);
        EXPECT_EQ(TakeTrace(), c.trace);
        EXPECT_TRUE(m_Link.script.empty()) << "answers left over";
        EXPECT_EQ(m_Record.Status().GetMessage(), c.message);
        // The three failures share one code, even where the device was silent and refused nothing.
        // The message is what tells the steps apart.
        EXPECT_EQ(m_Record.Status().m_Code, c.result == 0 ? 0 : ProgrammingCode::FrameRefused);
        // Each pass is a session of its own, the same id from start to commit.
        for (std::size_t at = 0; at + 4 <= m_Link.requests.size(); at += 4) {
            for (std::size_t step = 1; step < 4; ++step)
                EXPECT_EQ(SessionOf(at + step), SessionOf(at));
        }
        // Eight requests mean both passes ran to their commit. Cases that end in the first pass
        // have fewer than four, so the loop above does not run for them.
        if (m_Link.requests.size() == 8) {
            EXPECT_NE(SessionOf(4), SessionOf(0));
        }
    }

    // A package without a custom module: nothing sent, the device not even reset.
    TakeTrace();
    EXPECT_EQ(m_Session.WriteCustomModule(kTarget, CModule(), code), 0);
    EXPECT_TRUE(TakeTrace().empty());
}

}  // namespace
