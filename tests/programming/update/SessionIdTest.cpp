// Session ids and answers the wire cannot make: a stand-in executive answers each request at
// once, as scripted.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "common/images/Module.h"
#include "platform/system/Random.h"
#include "support/clock/FakeClock.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const CMAC_ADDR kTarget{std::string_view("02:e3:d7:30:00:02")};
constexpr std::size_t kBlockAt = 11;

enum class Answer { Accept, NoConfirm, OtherClass, None };

// Answers module-operation requests: a start is accepted with every listed module's result 0,
// a write is taken whole, a commit reports its one block.
class ScriptedExec : public FakeProgrammingPorts {
public:
    Answer answer = Answer::Accept;
    // Accepted confirms are cut to this many message bytes (a short frame of another
    // station: on the wire the frame is padded to 60 bytes).
    std::size_t cut = 15 + 57;
    std::vector<Bytes> requests;

    std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>* reply) override
    {
        const PACKET_DATA m = request->GetMme();
        requests.emplace_back(m.GetData(), m.GetData() + m.GetLength());
        const Bytes& q = requests.back();
        switch (answer) {
        case Answer::None: return -1;
        case Answer::NoConfirm: reply->reset(); return 0;
        case Answer::OtherClass: *reply = std::make_unique<CSwVersionCnf>(); return 0;
        case Answer::Accept: break;
        }
        Bytes c(15 + 57, 0);
        c[1] = 0xB1;
        c[2] = 0xA0;
        c[3] = 0x02;
        c[4] = 0xE3;
        c[5] = 0xD7;
        c[14] = 1;
        // The block echoed in the request's layout; a start's results are {id, 0} from 13.
        std::copy_n(q.begin() + kBlockAt, std::min<std::size_t>(23, q.size() - kBlockAt), c.begin() + 15);
        if (bytes::LoadLE16(q.data() + kBlockAt) == kModOpStartSession) {
            const std::uint8_t n = q[kBlockAt + 12];
            std::fill(c.begin() + 15 + 13, c.end(), 0);
            for (std::size_t i = 0; i < n && i < 10; ++i) {
                c[15 + 13 + 4 * i] = q[kBlockAt + 13 + 12 * i];
                c[15 + 14 + 4 * i] = q[kBlockAt + 14 + 12 * i];
            }
        }
        if (bytes::LoadLE16(q.data() + kBlockAt) == kModOpCommit) {
            c[15 + 16] = 1;  // one module, {id 0x7020, result 0}
            c[15 + 17] = 0x20;
            c[15 + 18] = 0x70;
            std::fill(c.begin() + 15 + 19, c.end(), 0);
        }
        c.resize(std::min(c.size(), cut));
        *reply = std::make_unique<CModuleOperationCnf>(PACKET_DATA(c.data(), static_cast<std::uint32_t>(c.size())));
        return 0;
    }
};

std::uint32_t SessionIdOf(const Bytes& request) { return bytes::LoadLE32(request.data() + kBlockAt + 8); }

TEST(SessionIds, TenThousandStartsInOneFakeSecondNeverRepeatTheIdBefore)
{
    ScriptedExec exec;
    // Each start's pause is taken, but moves no time: every start falls in one fake second.
    testclock::FakeClock clock{{.sleep = testclock::Sleep::Stay}};
    const auto start = clock.Now();
    CProgrammingModule module(exec.Ports(), clock);
    Bytes firmware(1400, 0x5A);
    PACKET_DATA fw(firmware.data(), static_cast<std::uint32_t>(firmware.size()));

    std::set<std::uint32_t> distinct;
    std::uint32_t previous = 0;
    for (int i = 0; i < 10000; ++i) {
        std::uint32_t id = 0;
        ASSERT_EQ(module.StartModuleWriteSession(kTarget, 0, &fw, nullptr, nullptr, nullptr, &id), 0) << i;
        ASSERT_GE(id, 1u) << i;
        ASSERT_LE(id, 0x7FFFFFFFu) << i;
        ASSERT_NE(id, previous) << i;
        ASSERT_EQ(SessionIdOf(exec.requests.back()), id) << i;
        previous = id;
        distinct.insert(id);
    }
    EXPECT_EQ(clock.Now(), start);
    // Drawn, not derived from the time: nearly all differ.
    EXPECT_GE(distinct.size(), 9990u);

    // Another module of the same second draws other ids.
    ScriptedExec otherExec;
    CProgrammingModule other(otherExec.Ports(), clock);
    std::vector<std::uint32_t> first, second;
    for (int i = 0; i < 4; ++i) {
        first.push_back(SessionIdOf(exec.requests[static_cast<std::size_t>(i)]));
        second.push_back(other.NextSessionId());
    }
    EXPECT_NE(first, second);
}

TEST(SessionIds, EntropyFillsEveryByteAndDiffersBetweenDraws)
{
    std::array<std::uint8_t, 64> a{}, b{};
    platform::FillFromEntropy(a);
    platform::FillFromEntropy(b);
    EXPECT_NE(a, b);
    // Not left zero at the end (a fill that stopped short).
    EXPECT_FALSE(std::all_of(a.begin() + 48, a.end(), [](std::uint8_t x) { return x == 0; }));
}

// An answer that brings no module-operation confirm is a failure everywhere, even where
// silence counts as success (the final write frame, the session commit, a softloader start).
TEST(ModuleOperations, AnAnswerWithoutAConfirmIsNeverASuccess)
{
    Bytes image(2801, 0x11), small(1400, 0x22);
    PACKET_DATA big(image.data(), 2801), one(small.data(), 1400);
    CModule custom(1400);
    custom.SetModuleId(0x7020);
    const std::uint32_t id = 5, code = 3;

    struct Case {
        const char* name;
        std::function<std::int32_t(CProgrammingModule&)> call;
        std::size_t requests;
    } cases[] = {
        {"start", [&](CProgrammingModule& m) {
             std::uint32_t s = 0;
             return m.StartModuleWriteSession(kTarget, 0, &big, nullptr, nullptr, nullptr, &s);
         }, 1},
        {"softloader start", [&](CProgrammingModule& m) {
             std::uint32_t s = 0;
             return m.StartModuleWriteSession(kTarget, 0, nullptr, nullptr, nullptr, &big, &s);
         }, 1},
        {"final write frame", [&](CProgrammingModule& m) { return m.ModOpWriteModule(kTarget, 2, 0, one, &id); }, 1},
        // 11 bad exchanges of the first frame.
        {"non-final write frame", [&](CProgrammingModule& m) { return m.ModOpWriteModule(kTarget, 2, 0, big, &id); },
         11},
        {"session commit", [&](CProgrammingModule& m) { return m.ModOpCommitSession(kTarget, &id, {}, &code); }, 1},
        {"read", [&](CProgrammingModule& m) { return m.ModOpReadModule(kTarget, 0x7002, 0, big, 0, {}); }, 1},
        {"custom start", [&](CProgrammingModule& m) { return m.StartCustomModuleSession(kTarget, custom, &id); }, 1},
        {"custom write", [&](CProgrammingModule& m) { return m.WriteCustomModuleData(kTarget, custom, &id); }, 1},
        {"custom commit",
         [&](CProgrammingModule& m) { return m.CommitCustomModuleSession(kTarget, custom, &id, {}, &code); }, 1},
        {"erase start", [&](CProgrammingModule& m) {
             std::uint32_t s = 0;
             return m.StartEraseSession(kTarget, &s);
         }, 1},
    };
    for (Answer answer : {Answer::NoConfirm, Answer::OtherClass}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (answer == Answer::NoConfirm ? " / no object" : " / other class"));
            ScriptedExec exec;
            exec.answer = answer;
            testclock::FakeClock clock;
            CProgrammingModule module(exec.Ports(), clock);
            EXPECT_EQ(c.call(module), -1);
            EXPECT_EQ(exec.requests.size(), c.requests);
        }
    }
}

// Results that did not arrive are not read as accepted.
TEST(ModuleOperations, AConfirmCutBeforeItsResultsIsNoSuccess)
{
    Bytes image(1400, 0x33);
    PACKET_DATA fw(image.data(), 1400);
    CModule custom(1400);
    custom.SetModuleId(0x7020);
    const std::uint32_t id = 9, code = 3;
    struct Case {
        const char* name;
        std::size_t cut;
        std::int32_t start, customCommit;
    } cases[] = {
        {"whole", 15 + 57, 0, 0},
        {"start result cut in half, commit result cut", 15 + 15, -1, -1},
        {"commit result cut in half", 15 + 19, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExec exec;
        exec.cut = c.cut;
        testclock::FakeClock clock;
        CProgrammingModule module(exec.Ports(), clock);
        std::uint32_t s = 0;
        EXPECT_EQ(module.StartModuleWriteSession(kTarget, 0, &fw, nullptr, nullptr, nullptr, &s), c.start);
        EXPECT_EQ(module.CommitCustomModuleSession(kTarget, custom, &id, {}, &code), c.customCommit);
        // The session commit does not judge the results.
        EXPECT_EQ(module.ModOpCommitSession(kTarget, &id, {}, &code), 0);
    }
}

}  // namespace
