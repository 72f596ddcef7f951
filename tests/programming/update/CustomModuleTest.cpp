// The custom-module write against the emulated DUT on the wire: two passes of reset, session
// start, data and commit, the pauses between them, the one success line, and the stop at the
// first failed step.

#include "programming/ProgrammingFixture.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/device/ModOpPauses.h"
#include "common/images/Module.h"

namespace progfix {
namespace {

constexpr std::uint16_t kModOp = CModuleOperationReq::kMmType;
constexpr std::uint16_t kReset = CResetDeviceReq::kMmType;
// Block offset within a module-operation request message.
constexpr std::size_t kBlockAt = 11;
constexpr std::uint16_t kStart = 0x10, kWrite = 0x11, kCommit = 0x12;
constexpr std::int32_t kStepFailed = static_cast<std::int32_t>(0x80043005);
constexpr const char* kSignature =
    "WriteDeviceCustomModule(const CMAC_ADDR&, const CModule&, const CCEncryptionKey&, const UINT32&)";
constexpr const char* kWritten = "DUT: Custom Module Written Successfully";

CModule MakeModule(std::uint32_t length, std::uint16_t id, std::uint16_t subId, std::uint8_t seed)
{
    CModule m(length);
    for (std::uint32_t i = 0; i < length; ++i)
        m.GetData()[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    m.SetModuleId(id);
    m.SetSubId(subId);
    return m;
}

struct Op {
    std::uint16_t operation;
    std::uint32_t session;
    std::uint32_t word12;  // a commit's code
};

class CustomWrite : public ProgrammingFixture {
protected:
    void SetUp() override
    {
        ProgrammingFixture::SetUp();
        dut = AddDut();
        // Our own record of the pauses, and a fault put in place during the n-th 7 s pause
        // (after that pass's reset), so that a step of the second pass can fail alone.
        clock.OnSleep([this](Duration d) {
            {
                std::lock_guard lock(m_Mutex);
                m_Pauses.push_back(d);
            }
            WaitIdle();
            std::optional<emulator::Faults> arm;
            {
                std::lock_guard lock(m_Mutex);
                if (d == 7s && m_ArmAtPass != 0 && ++m_SevenSecondPauses == m_ArmAtPass)
                    arm = m_Fault;
            }
            if (arm)
                SetFaults(dut, kModOp, *arm);
        });
    }
    void ArmAtPass(int pass, const emulator::Faults& fault)
    {
        std::lock_guard lock(m_Mutex);
        m_ArmAtPass = pass;
        m_SevenSecondPauses = 0;
        m_Fault = fault;
    }
    // A table row starts on an awake device without faults, sessions or custom modules, with
    // nothing sent, paused or posted so far.
    void NewCase()
    {
        ArmAtPass(0, {});
        ClearFaults(dut);
        Device(dut, [this](emulator::EmulatedDevice& d) {
            d.state.sessions.clear();
            d.state.flash.clear();
            d.state.silentUntil = clock.Now();
        });
        {
            std::lock_guard lock(m_Mutex);
            m_Pauses.clear();
        }
        m_OpMark = Sent(kModOp).size();
        m_ResetMark = SentCount(kReset);
        exec.ClearNotices();
    }
    // The module's own pauses: the pauses after module-operation exchanges left out.
    std::vector<Duration> Pauses() const
    {
        std::lock_guard lock(m_Mutex);
        std::vector<Duration> out = m_Pauses;
        std::erase_if(out, [](Duration d) { return d == modop::kSessionPause || d == modop::kCommitPause; });
        return out;
    }
    std::vector<Op> Ops() const
    {
        std::vector<Op> out;
        const auto sent = Sent(kModOp);
        for (std::size_t i = m_OpMark; i < sent.size(); ++i) {
            const Bytes m = MessageOf(sent[i]);
            out.push_back({bytes::LoadLE16(m.data() + kBlockAt), bytes::LoadLE32(m.data() + kBlockAt + 8),
                           bytes::LoadLE32(m.data() + kBlockAt + 12)});
        }
        return out;
    }

    std::size_t dut = 0;
    std::size_t m_ResetMark = 0;

private:
    std::size_t m_OpMark = 0;
    mutable std::mutex m_Mutex;
    std::vector<Duration> m_Pauses;
    int m_ArmAtPass = 0;
    int m_SevenSecondPauses = 0;
    emulator::Faults m_Fault;
};

TEST_F(CustomWrite, TwoPassesEachAfterAResetThenOneLine)
{
    const CModule module = MakeModule(2801, 0x7020, 9, 5);
    const std::uint32_t code = 1;
    ASSERT_EQ(Module().WriteDeviceCustomModule(kDut, module, CCEncryptionKey(), code), 0);

    EXPECT_EQ(SentCount(kReset), 2u);
    const std::vector<Op> ops = Ops();
    // Per pass: start, three frames (1400, 1400, 1), commit; each pass under its own session.
    ASSERT_EQ(ops.size(), 10u);
    const std::uint16_t expected[] = {kStart, kWrite, kWrite, kWrite, kCommit};
    for (std::size_t pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(ops[5 * pass + i].operation, expected[i]);
            EXPECT_EQ(ops[5 * pass + i].session, ops[5 * pass].session);
        }
        EXPECT_EQ(ops[5 * pass + 4].word12, code);
    }
    EXPECT_NE(ops[0].session, ops[5].session);
    // Each reset precedes its pass: the device took the whole module.
    Device(dut, [&](emulator::EmulatedDevice& d) {
        ASSERT_NE(d.Flash(0x7020, 9), nullptr);
        EXPECT_TRUE(std::equal(module.GetImage().begin(), module.GetImage().end(), d.Flash(0x7020, 9)->begin(),
                               d.Flash(0x7020, 9)->end()));
    });

    EXPECT_EQ(Pauses(), (std::vector<Duration>{7s, 1s, 7s, 1s, 5s}));
    const auto notices = exec.Notices();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].text, "DUT: Writing Custom Module");
    EXPECT_EQ(notices[1].text, "DUT: Writing Custom Module");
    EXPECT_EQ(notices[2].type, 225);
    EXPECT_EQ(notices[2].value, 100u);
    EXPECT_EQ(notices[2].text, kWritten);
    EXPECT_EQ(Module().GetStatus().m_Success, 1);
    EXPECT_EQ(Module().GetStatus().m_Code, 0);
}

TEST_F(CustomWrite, NoCustomModuleSendsNothing)
{
    // A failure left in the record beforehand is cleared.
    Refuse(dut, CCommitModuleReq::kMmType, 1);
    ASSERT_EQ(Module().CommitModuleToFlash(kDut, 2, 0u), -1);
    ClearFaults(dut);
    ASSERT_TRUE(Pauses().empty());
    const std::uint32_t before = exec.Transactions();
    EXPECT_EQ(Module().WriteDeviceCustomModule(kDut, CModule(), CCEncryptionKey(), 0), 0);
    EXPECT_EQ(exec.Transactions(), before);
    EXPECT_TRUE(Pauses().empty());
    EXPECT_TRUE(exec.Notices().empty());
    EXPECT_EQ(Module().GetStatus().m_Success, 1);
    EXPECT_EQ(Module().GetStatus().m_Code, 0);
}

TEST_F(CustomWrite, ARefusedResetDoesNotStopIt)
{
    Refuse(dut, kReset, 1);
    const CModule module = MakeModule(100, 0x7030, 0, 9);
    EXPECT_EQ(Module().WriteDeviceCustomModule(kDut, module, CCEncryptionKey(), 0), 0);
    EXPECT_EQ(SentCount(kReset), 2u);
    EXPECT_EQ(Ops().size(), 6u);
    EXPECT_EQ(Module().GetStatus().m_Code, 0);
    EXPECT_EQ(exec.Notices().back().text, kWritten);
}

TEST_F(CustomWrite, AFailedStepStopsTheRest)
{
    // A 1400-byte module goes in one frame.
    const CModule module = MakeModule(1400, 0x7040, 2, 17);
    emulator::Faults startLost;
    startLost.dropRequests = emulator::kAlways;
    emulator::Faults frameCut;
    frameCut.acceptLimit = 1399;
    // The device keeps 1000 bytes but acknowledges 1400: only its commit notices.
    emulator::Faults commitRefused;
    commitRefused.acceptLimit = 1000;
    commitRefused.count = 1400;
    struct Case {
        const char* name;
        const emulator::Faults* fault;
        std::size_t stepsOfThePass;  // module-operation requests of the failing pass
        const char* message;
    } cases[] = {
        {"start", &startLost, 1, "Error: Initiating Custom Module Write Session on Device"},
        {"data", &frameCut, 2, "Error: Writing Custom Module Data Frame to Device"},
        {"commit", &commitRefused, 3, "Error: Committing Custom Module Write Session on Device"},
    };
    for (int pass : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " of pass " + std::to_string(pass));
            NewCase();
            ArmAtPass(pass, *c.fault);
            EXPECT_EQ(Module().WriteDeviceCustomModule(kDut, module, CCEncryptionKey(), 0), -1);
            const CStatus s = Module().GetStatus();
            EXPECT_EQ(s.m_Success, 0);
            EXPECT_EQ(s.m_Code, kStepFailed);
            EXPECT_EQ(s.m_Message, c.message);
            EXPECT_EQ(s.m_MethodSignature, kSignature);
            // Nothing after the failed step: no further request, reset, pause or line.
            EXPECT_EQ(SentCount(kReset) - m_ResetMark, static_cast<std::size_t>(pass));
            EXPECT_EQ(Ops().size(), 3 * static_cast<std::size_t>(pass - 1) + c.stepsOfThePass);
            const auto pauses = Pauses();
            EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 7s), pass);
            EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 5s), 0);
            for (const Notice& n : exec.Notices())
                EXPECT_NE(n.text, kWritten);
        }
    }
}

}  // namespace
}  // namespace progfix
