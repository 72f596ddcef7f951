// The firmware update, its variants, the softloader road, the write to flash after the
// boot-loader load and the flash erase on fakes of their ports and of the programming steps
// they are built on: which side each step goes to, what the DUT is given and under which key,
// and what no longer happens once a step has failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/programming/update/FirmwareUpdate.h"
#include "common/config/ProgrammingKeys.h"
#include "common/images/Firmware.h"
#include "common/images/Module.h"
#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "platform/dialogs/MessageBox.h"
#include "programming/ScriptedSteps.h"
#include "support/clock/FakeClock.h"
#include "support/station/StationRig.h"

namespace {

using namespace std::chrono_literals;
using namespace stepsfix;

// Derived(kStationNmk, true) gives the station's NMK that the tables expect in a written PIB. The
// failure table puts this phrase back before each row, because two of its rows take the device NMK
// away or empty it.
constexpr const char* kStationNmk = "station-nmk-pass-phrase";
// A package given this version makes the update fail at its last check: the DUT comes back, but
// what it reports does not match the package.
constexpr const char* kOldVersion = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";

// The DAK of the password the station's records give every device.
const CCEncryptionKey kDeviceDak = Derived("EXAMPLEPASSWORD1", false);
// The DUT and the package get different key seeds and levels 0 and 1, so a key found in a written
// PIB or handed to a step tells which of the two it came from. Giving both the same seed would let
// a mix-up pass unseen.
const PibFields kDutFields{kDut, KeyOf(0x53), KeyOf(0x64), 0, KeyOf(0x00)};
const PibFields kPackageFields{kPackageMac, KeyOf(0x11), KeyOf(0x22), 1, KeyOf(0x33)};

// The keyless reads, and the module-operation read of the PIB's first bytes.
struct ModOpReads : SidedReads {
    using SidedReads::SidedReads;
    // Serves the same image map as the keyless reads, so one entry in `images` sets what either
    // road sees. The target is noted before the lookup, so a read that fails is counted too; a
    // target without an image gives -1 and leaves the buffer as it was.
    std::int32_t ModOpReadModule(const CMAC_ADDR& target, std::uint32_t, std::uint32_t, const PACKET_DATA& buffer,
                                 std::uint8_t, CCEncryptionKey) override
    {
        modOpReads.push_back(target);
        const auto it = images.find(target.ToString(':'));
        if (it == images.end())
            return -1;
        // Clearing first settles the bytes beyond a short image. With a 16-byte image and a
        // 64-byte buffer, 16 bytes are copied and the other 48 read as zero; an image longer than
        // the buffer is cut at the buffer's length.
        std::memset(buffer.GetData(), 0, buffer.GetLength());
        std::memcpy(buffer.GetData(), it->second.data(), std::min<std::size_t>(buffer.GetLength(), it->second.size()));
        return 0;
    }
    std::vector<CMAC_ADDR> modOpReads;
};

// The module's steps in the order called; `value` is the commit module, the poll's retries or
// the custom module's commit code.
struct RecordingUpdateSteps : IUpdateSteps {
    // Steps that take no key or no target store a default-constructed one, and trailing fields
    // left out of the braces stay 0. Keep the order of the fields: the calls below fill them by
    // position.
    struct Call {
        std::string step;
        CMAC_ADDR target;
        CCEncryptionKey key;
        std::uint32_t value = 0;
        std::uint32_t pauseMs = 0;
    };
    // Here `value` holds the address. The step lists that the tests compare hold no memory write,
    // so one that slipped into those roads would show up as a mismatch.
    std::int32_t WriteMemory(const CMAC_ADDR& target, std::uint32_t address, const PACKET_DATA&) override
    {
        calls.push_back({"memory write", target, CCEncryptionKey(), address});
        return 0;
    }
    // The pause is noted and not slept, so a test can check the 2000 ms asked for without spending
    // them.
    std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module, std::uint32_t resetPauseMs) override
    {
        calls.push_back({"unkeyed commit", target, CCEncryptionKey(), module, resetPauseMs});
        return commitResult;
    }
    // `dutPolls` is a queue of results, each used once; when it is empty a poll finds the DUT.
    // With {-1} the first poll fails and a second one would give 0, so a test has to script just
    // the polls that should go wrong.
    std::int32_t PollForDut(std::uint32_t retries) override
    {
        calls.push_back({"DUT poll", CMAC_ADDR(), CCEncryptionKey(), retries});
        if (dutPolls.empty())
            return 0;
        // Copied before the erase, which removes the element from the vector.
        const std::int32_t result = dutPolls.front();
        dutPolls.erase(dutPolls.begin());
        return result;
    }
    std::int32_t WriteDeviceCustomModule(const CMAC_ADDR& target, const CModule&, const CCEncryptionKey& key,
                                         const std::uint32_t& commitCode) override
    {
        calls.push_back({"custom module", target, key, commitCode});
        return customResult;
    }
    std::int32_t KeyedCommitEraseModule(const CMAC_ADDR& target, const CCEncryptionKey& key) override
    {
        calls.push_back({"keyed erase", target, key});
        return eraseResult;
    }
    // Shares `eraseResult` with the keyed erase, so one table can drive both families. The session
    // pointer is left alone: the caller finds in it whatever it put there.
    std::int32_t StartEraseSession(const CMAC_ADDR& target, std::uint32_t*) override
    {
        calls.push_back({"erase session", target, CCEncryptionKey()});
        return eraseResult;
    }
    std::int32_t commitResult = 0;
    std::vector<std::int32_t> dutPolls;
    std::int32_t customResult = 0;
    std::int32_t eraseResult = 0;
    std::vector<Call> calls;
};

// Selects the CFirmwareUpdate method that Run calls, so that one table can hold the three roads
// next to each other.
enum class Variant { Live, ModOp, Basic };

// Public, so that a case's arrangement can reach what it changes.
class FirmwareUpdateSteps : public ::testing::Test {
public:
    // The starting state is an older-family DUT in host mode whose PIB can be read. Without the
    // image the update would stop with "Failed to Read the Target Devices' PIB" before writing.
    FirmwareUpdateSteps()
    {
        m_Reads.images[kDut.ToString(':')] = PibImage(kDutFields);
        m_Ports.settings.OperatingMode = OPERATING_MODE::HOST;
        m_Ports.settings.DutDeviceType = "PX3500VD";
    }

    // Adds a new catalogue entry at each call and returns its id, so a case can add a second
    // package and switch to it. The translator receives the raw pointer and nothing here deletes
    // it; the id is read from the object after it has been handed over.
    std::uint64_t AddPackage(const PibFields& pib = kPackageFields, const char* firmwareVersion = kNodeVersion)
    {
        auto* update = new CUpdate();
        update->SetPackagePib(pibfix::MakePib(PibImage(pib)));
        CFirmware firmware;
        // The byte count has to agree with the vector's size. The tests find the same 4000 again
        // as the firmware length of the write, and 0 where only the PIB is to be sent.
        firmware.SetImage(Bytes(4000, 0x5A), 4000);
        firmware.SetVersion(CFirmwareVersion(firmwareVersion));
        update->SetFirmware(firmware);
        m_Ports.translator->AddUpdate(update);
        return update->GetUpdateId();
    }

    // The 3 is the module to commit, as the older-family row shows. It is a request and not a
    // guarantee: the hybrid row passes 3 and expects 2 to be committed.
    std::int32_t Run(Variant variant, std::uint64_t id)
    {
        switch (variant) {
        case Variant::Live:
            return m_Update.UpdateDeviceFirmware(kDut, id, 3, 1);
        case Variant::ModOp:
            return m_Update.UpdateDeviceFirmwareModOp(kDut, id, 3, 1);
        case Variant::Basic:
            return m_Update.UpdateDeviceFirmwareBasic(kDut, id, 3);
        }
        // Reached only by a value outside the enumeration. It differs from the 0 and -1 that the
        // tests expect of an update, so such a slip would be easy to tell apart.
        return -99;
    }

    // Type, value and text must all match, but the place in the list is free. Where the order
    // matters, the tests look at `lines.back()` instead.
    bool HasLine(NotificationType type, std::uint32_t value, const std::string& text) const
    {
        return std::ranges::any_of(m_Ports.lines, [&](const StepPorts::Line& l) {
            return l.type == type && l.value == value && l.text == text;
        });
    }

    // Reduces the calls to their names, so that one comparison covers number and order; targets,
    // keys and values are then checked on the single calls.
    std::vector<std::string> Steps(const std::vector<RecordingUpdateSteps::Call>& calls) const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c.step);
        return out;
    }

    // The configuration folder the default DAK is read from.
    stationrig::Documents m_Documents{"fwsteps"};
    // Members are built in the order they are declared and destroyed in reverse. The recorder must
    // therefore stand before m_Boxes, and the ports, reads, clock and record before the objects
    // below that are constructed from them.
    std::shared_ptr<CRecordingMessageBoxes> m_BoxesShown = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes m_Boxes{m_BoxesShown};
    StepPorts m_Ports;
    ModOpReads m_Reads{m_Ports};
    // ScriptedSteps takes the keyed write, the keyed commit and the poll of a given target;
    // RecordingUpdateSteps takes the rest. The two keep separate lists, so the order between a
    // step of one and a step of the other is not recorded. The failure tables show it indirectly,
    // by what is absent after a failure.
    ScriptedSteps m_Steps{m_Ports};
    RecordingUpdateSteps m_UpdateSteps;
    RecordingLog m_Log;
    testclock::FakeClock m_Clock;
    // Handed to the PIB reader, the TR-069 feed and the update alike, so the tests read the
    // outcome from this one place.
    CProgrammingRecord m_Record{m_Ports};
    CDevicePib m_DevicePib{m_Ports, m_Ports, m_Ports, m_Reads, m_Record};
    CTr069Feed m_Tr069{m_Ports, m_Ports, m_Ports, m_Clock, m_Record};
    // One StepPorts object fills five of the six ports, which is why changing m_Ports is enough to
    // alter settings, catalogue or records for a case. The designated initialisers have to follow
    // the order in which the structures declare their members.
    CFirmwareUpdate m_Update{{.link = m_Ports,
                              .records = m_Ports,
                              .cycle = m_Ports,
                              .catalogue = m_Ports,
                              .settings = m_Ports,
                              .clock = m_Clock},
                             {.record = m_Record,
                              .devicePib = m_DevicePib,
                              .tr069 = m_Tr069,
                              .steps = m_Steps,
                              .updateSteps = m_UpdateSteps,
                              .upgradeLog = m_Log}};
};

// One fixture serves the whole table, so each row first clears the recordings and sets its inputs,
// then runs a complete update and compares what reached the write, the commit, the poll and the
// custom module.
TEST_F(FirmwareUpdateSteps, TheDutSideGetsThePackageUnderTheDutsIdentity)
{
    // The flag separates the two derivations: true is used here for an NMK, false above for the
    // device DAK.
    const CCEncryptionKey stationNmk = Derived(kStationNmk, true);
    const CCEncryptionKey defaultDak = DefaultProgrammingKeys().defaultDak;
    // Level 3 makes the update ask the operator. On Yes the PIB is expected to carry the device
    // DAK, while the write still goes under the DAK the DUT holds at that moment; on No nothing is
    // written, as the failure table shows.
    PibFields level3 = kPackageFields;
    level3.nvakLevel = 3;
    PibFields zeroDak = kDutFields;
    zeroDak.dak = CCEncryptionKey();
    // The members above the "What goes out" line are inputs, those below it expectations. The
    // defaults describe an older-family DUT in host mode, so a row names just its differences; the
    // expected keys have no useful default and are spelled out in the rows.
    const struct Case {
        const char* name;
        Variant variant;
        OPERATING_MODE mode = OPERATING_MODE::HOST;
        bool newest = false;
        const char* deviceType = "PX3500VD";
        const char* defaultPassword = "";
        PibFields dut = kDutFields;
        PibFields package = kPackageFields;
        std::optional<MessageAnswer> answer = std::nullopt;
        // What goes out.
        std::uint32_t firmwareLength = 4000;
        CCEncryptionKey pibDak;
        CCEncryptionKey pibNmk;
        CCEncryptionKey writeKey;
        // An empty optional means that no keyed commit may happen at all, which is what the newest
        // family expects.
        std::optional<std::uint8_t> commitModule = 3;
        std::uint32_t pollRetries = 20;
        CCEncryptionKey moduleKey;
    } cases[] = {
        {.name = "older family", .variant = Variant::Live, .pibDak = kDutFields.dak, .pibNmk = stationNmk,
         .writeKey = kDutFields.dak, .moduleKey = kDutFields.dak},
        {.name = "newest family: no commit", .variant = Variant::Live, .newest = true, .pibDak = kDutFields.dak,
         .pibNmk = stationNmk, .writeKey = kDutFields.dak, .commitModule = std::nullopt,
         .moduleKey = kDutFields.dak},
        {.name = "embedded mode: the device DAK", .variant = Variant::Live, .mode = OPERATING_MODE::EMBEDDED,
         .pibDak = kDeviceDak, .pibNmk = stationNmk, .writeKey = kDeviceDak, .moduleKey = kDeviceDak},
        {.name = "hybrid: the PIB only, committed as module 2", .variant = Variant::Live, .deviceType = "Brelo-VD",
         .firmwareLength = 0, .pibDak = kDutFields.dak, .pibNmk = stationNmk, .writeKey = kDutFields.dak,
         .commitModule = 2, .moduleKey = kDutFields.dak},
        {.name = "usepib keeps the package's NMK", .variant = Variant::Live, .defaultPassword = "UsePib",
         .pibDak = kDutFields.dak, .pibNmk = kPackageFields.nmk, .writeKey = kDutFields.dak,
         .moduleKey = kDutFields.dak},
        {.name = "security level 3, the operator agrees", .variant = Variant::Live, .package = level3,
         .answer = MessageAnswer::Yes, .pibDak = kDeviceDak, .pibNmk = stationNmk, .writeKey = kDutFields.dak,
         .moduleKey = kDutFields.dak},
        {.name = "a DUT without a DAK: the custom module under the device DAK", .variant = Variant::Live,
         .dut = zeroDak, .pibDak = CCEncryptionKey(), .pibNmk = stationNmk, .writeKey = CCEncryptionKey(),
         .moduleKey = kDeviceDak},
        {.name = "module-operation read, hybrid rule off, long poll", .variant = Variant::ModOp,
         .deviceType = "Brelo-VD", .pibDak = kDutFields.dak, .pibNmk = stationNmk, .writeKey = kDutFields.dak,
         .pollRetries = 300, .moduleKey = kDutFields.dak},
        {.name = "identity carried over under the default DAK", .variant = Variant::Basic, .pibDak = kDutFields.dak,
         .pibNmk = kDutFields.nmk, .writeKey = defaultDak, .pollRetries = 300, .moduleKey = defaultDak},
    };
    // The size checks below expect exactly one write and one poll, so recordings left from an
    // earlier row would break them. Inputs are set again for the same reason: `newest` from the
    // second row would otherwise suppress the commit in the third.
    for (const Case& c : cases) {
        m_Steps.writes.clear();
        m_Steps.commits.clear();
        m_Steps.polls.clear();
        m_Steps.versionReads.clear();
        m_Reads.modOpReads.clear();
        m_UpdateSteps.calls.clear();
        m_Clock.ClearSleeps();
        // 99 is neither of the sides 0 and 1 used in these tests. Finding side 0 in the write and
        // in the poll therefore proves that the update selected the DUT's side itself.
        m_Ports.current = 99;
        m_Ports.settings.OperatingMode = c.mode;
        m_Ports.settings.DutDeviceType = c.deviceType;
        m_Ports.settings.DefaultPassword = c.defaultPassword;
        m_Ports.newest = c.newest;
        m_Reads.images[kDut.ToString(':')] = PibImage(c.dut);
        if (c.answer)
            m_BoxesShown->PushAnswer(*c.answer);
        // The count runs on across the rows, so the difference is taken: 1 where an answer was
        // scripted, 0 elsewhere. An unexpected question thus fails the row too.
        const std::size_t boxesBefore = m_BoxesShown->Count();
        const std::uint64_t id = AddPackage(c.package);

        // An ASSERT leaves the whole test, so the rows after a failing one are not run; the EXPECT
        // checks below let the table go on.
        ASSERT_EQ(Run(c.variant, id), 0) << c.name << ": " << m_Record.Status().GetMessage();

        EXPECT_EQ(m_BoxesShown->Count() - boxesBefore, c.answer ? 1u : 0u) << c.name;
        EXPECT_EQ(m_Steps.versionReads, (std::vector<CMAC_ADDR>{kDut})) << c.name;
        if (c.variant != Variant::Basic) {
            ASSERT_FALSE(m_Clock.Sleeps().empty()) << c.name;
            EXPECT_EQ(m_Clock.Sleeps().front(), 2000ms) << c.name << ": the pause before the version read";
        }
        // Comparing two truth values checks both directions: the ModOp variant must use the
        // module-operation read, and the others must not.
        EXPECT_EQ(!m_Reads.modOpReads.empty(), c.variant == Variant::ModOp) << c.name;

        ASSERT_EQ(m_Steps.writes.size(), 1u) << c.name;
        const ScriptedSteps::Write& w = m_Steps.writes[0];
        EXPECT_EQ(w.target, kDut) << c.name;
        EXPECT_EQ(w.side, 0u) << c.name;
        EXPECT_EQ(w.firmwareLength, c.firmwareLength) << c.name;
        EXPECT_EQ(w.option, 1u) << c.name;
        EXPECT_EQ(w.pib.mac, kDut) << c.name << ": the DUT keeps its MAC";
        EXPECT_EQ(w.pib.dak, c.pibDak) << c.name;
        EXPECT_EQ(w.pib.nmk, c.pibNmk) << c.name;
        EXPECT_EQ(w.key, c.writeKey) << c.name;

        // The commit goes under the same key as the write. Its 12000 ms pause is an argument of
        // the step, so it is looked up in the recorded commit and not among the clock's sleeps.
        if (c.commitModule) {
            ASSERT_EQ(m_Steps.commits.size(), 1u) << c.name;
            EXPECT_EQ(m_Steps.commits[0].target, kDut) << c.name;
            EXPECT_EQ(m_Steps.commits[0].module, *c.commitModule) << c.name;
            EXPECT_EQ(m_Steps.commits[0].key, c.writeKey) << c.name;
            EXPECT_EQ(m_Steps.commits[0].pauseMs, 12000u) << c.name;
        } else {
            EXPECT_TRUE(m_Steps.commits.empty()) << c.name;
        }
        // The poll is expected even where no commit took place: the newest-family row has none and
        // still polls once with 20 retries.
        ASSERT_EQ(m_Steps.polls.size(), 1u) << c.name;
        EXPECT_EQ(m_Steps.polls[0].target, kDut) << c.name;
        EXPECT_EQ(m_Steps.polls[0].retries, c.pollRetries) << c.name;
        EXPECT_EQ(m_Steps.polls[0].side, 0u) << c.name;

        ASSERT_EQ(Steps(m_UpdateSteps.calls), (std::vector<std::string>{"custom module"})) << c.name;
        EXPECT_EQ(m_UpdateSteps.calls[0].target, kDut) << c.name;
        EXPECT_EQ(m_UpdateSteps.calls[0].key, c.moduleKey) << c.name;
        EXPECT_TRUE(m_Record.Status().Succeeded()) << c.name;
    }
}

// Each row breaks one thing on an otherwise working station. The method returns -1 whatever
// failed; the reason is in the record's code and message.
TEST_F(FirmwareUpdateSteps, AFailedStepStopsWhatFollowsIt)
{
    // The order of the enumerators carries meaning, because the checks compare with >=. For a row
    // marked Committed, one write and one commit are expected, and since Committed is below
    // Polled, no poll.
    enum Reached { Nothing, Written, Committed, Polled, CustomModule };
    const struct Case {
        const char* name;
        // Runs after the reset and after a normal package has been added. The id comes by
        // reference, so a row can point the update at another package or at none.
        std::function<void(FirmwareUpdateSteps&, std::uint64_t&)> arrange;
        std::int32_t code;
        const char* message;
        Reached reached;
        const char* errorLine = nullptr;
    } cases[] = {
        {"no such package", [](FirmwareUpdateSteps&, std::uint64_t& id) { id += 1000; }, -3010,
         "Selected Update does not Exist in the Update Catalog", Nothing},
        {"no device NMK", [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_Ports.deviceNmk = std::nullopt; }, -3025,
         "No Device NMK available", Nothing},
        {"an empty device NMK", [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_Ports.deviceNmk = ""; }, -3025,
         "No Device NMK available", Nothing},
        {"the DUT's PIB unreadable",
         [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_Reads.images.erase(kDut.ToString(':')); }, -3025,
         "Failed to Read the Target Devices' PIB", Nothing},
        {"security level 3 declined",
         [](FirmwareUpdateSteps& t, std::uint64_t& id) {
             PibFields level3 = kPackageFields;
             level3.nvakLevel = 3;
             // Adds a second package next to the normal one and moves the id to it; the scripted
             // No is then used up by the question this package causes.
             id = t.AddPackage(level3);
             t.m_BoxesShown->PushAnswer(MessageAnswer::No);
         },
         -3070, "Firmware upgrade cancelled: DUT DAK not valid for security level 3", Nothing},
        {"the write refused", [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_Steps.writeResult = 1; }, -3070,
         "ERROR: DUT Update FAILED - Aborting Update.", Written, "ERROR: DUT Update FAILED - Aborting Update."},
        {"the commit failed", [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_Steps.commitResult = -1; }, -3070,
         "ERROR: DUT Update FAILED - Aborting Update.", Committed, "ERROR: DUT Update FAILED - Aborting Update."},
        {"the DUT not back",
         [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_Steps.silent.insert(kDut.ToString(':')); }, -3070,
         "Error: Failed to reaquire DUT after Committing PIB to NVM.", Polled},
        {"the DUT back on other firmware",
         [](FirmwareUpdateSteps& t, std::uint64_t& id) { id = t.AddPackage(kPackageFields, kOldVersion); }, -3070,
         "ERROR: The DUT does not report the updated firmware version", Polled,
         "ERROR: The DUT does not report the updated firmware version"},
    };
    for (const Case& c : cases) {
        FirmwareUpdateSteps& t = *this;
        m_Steps.writes.clear();
        m_Steps.commits.clear();
        m_Steps.polls.clear();
        // Without this the DUT silenced by one row would stay unreachable in the next, and a row
        // meant to fail on the version would fail on the poll.
        m_Steps.silent.clear();
        m_Steps.writeResult = 0;
        m_Steps.commitResult = 0;
        m_UpdateSteps.calls.clear();
        m_Ports.lines.clear();
        // Undoes the rows that remove the device NMK, as the next line undoes the one that erases
        // the DUT's PIB image. Both have to come before `arrange`, which may take them away again.
        m_Ports.deviceNmk = kStationNmk;
        m_Reads.images[kDut.ToString(':')] = PibImage(kDutFields);
        std::uint64_t id = AddPackage();
        c.arrange(t, id);

        EXPECT_EQ(m_Update.UpdateDeviceFirmware(kDut, id, 3, 1), -1) << c.name;
        EXPECT_EQ(m_Record.Status().m_Code, c.code) << c.name;
        EXPECT_EQ(m_Record.Status().GetMessage(), c.message) << c.name;
        EXPECT_EQ(m_Steps.writes.size(), c.reached >= Written ? 1u : 0u) << c.name;
        EXPECT_EQ(m_Steps.commits.size(), c.reached >= Committed ? 1u : 0u) << c.name;
        EXPECT_EQ(m_Steps.polls.size(), c.reached >= Polled ? 1u : 0u) << c.name;
        EXPECT_TRUE(m_UpdateSteps.calls.empty()) << c.name << ": no custom module after a failure";
        if (c.errorLine) {
            EXPECT_TRUE(HasLine(NotificationType::ErrorLine, 2000, c.errorLine)) << c.name;
        } else if (c.reached == Polled) {
            // The posted line has no full stop at its end, whereas the record's message for the
            // same failure has one. The two texts are compared exactly, so they cannot share a
            // constant.
            EXPECT_TRUE(HasLine(NotificationType::DutDetails, 2000,
                                "Error: Failed to reaquire DUT after Committing PIB to NVM"))
                << c.name;
        }
    }
}

TEST_F(FirmwareUpdateSteps, AFailedCustomModuleFailsTheUpdateWithItsMessage)
{
    m_UpdateSteps.customResult = -1;
    EXPECT_EQ(m_Update.UpdateDeviceFirmware(kDut, AddPackage(), 3, 1), -1);
    EXPECT_EQ(Steps(m_UpdateSteps.calls), (std::vector<std::string>{"custom module"}));
    EXPECT_EQ(m_Steps.writes.size(), 1u);
    // The success line belongs to the firmware and PIB. It is posted before the custom module is
    // tried, so it stands even though the method returns -1; the check below wants the error line
    // after it.
    EXPECT_TRUE(HasLine(NotificationType::TestCycleReady, 200, "The DUT was Successfully Updated."))
        << "the update itself took";
    EXPECT_EQ(m_Ports.lines.back().type, NotificationType::ErrorLine);
}

TEST_F(FirmwareUpdateSteps, OnlyALoggingStationWritesTheEntriesBeforeAndAfter)
{
    for (const bool logging : {false, true}) {
        m_Log.logging = logging;
        m_Log.entries.clear();
        m_Log.macs.clear();
        ASSERT_EQ(m_Update.UpdateDeviceFirmware(kDut, AddPackage(), 3, 1), 0) << m_Record.Status().GetMessage();
        if (logging) {
            // The exact list fixes both number and order: one entry from before the update, one
            // from after it, and with each of them the DUT's MAC.
            EXPECT_EQ(m_Log.entries,
                      (std::vector<std::string>{"PreFirmwareUpgradeParameter", "PostFirmwareUpgradeParameters"}));
            EXPECT_EQ(m_Log.macs, (std::vector<std::string>{"02:e3:d7:30:00:02", "02:e3:d7:30:00:02"}));
        } else {
            EXPECT_TRUE(m_Log.entries.empty());
        }
    }
}

// Unlike the live update, this road takes the DAK from the package, both in the PIB and as the
// write's key; the DUT contributes just its MAC. Both families run through the same checks, with
// the commit as the difference.
TEST_F(FirmwareUpdateSteps, ASoftloaderDutGetsACopyOfThePackageUnderItsMac)
{
    for (const bool newest : {false, true}) {
        m_Steps.writes.clear();
        m_UpdateSteps.calls.clear();
        m_Ports.removed.clear();
        m_Ports.current = 99;
        m_Ports.newest = newest;
        const std::uint64_t id = AddPackage();

        ASSERT_EQ(m_Update.UpdateSoftloaderDevice(kDut, id), 0) << newest << ": " << m_Record.Status().GetMessage();

        ASSERT_EQ(m_Steps.writes.size(), 1u) << newest;
        const ScriptedSteps::Write& w = m_Steps.writes[0];
        EXPECT_EQ(w.target, kDut) << newest;
        EXPECT_EQ(w.side, 0u) << newest;
        EXPECT_EQ(w.firmwareLength, 4000u) << newest;
        EXPECT_EQ(w.pib.mac, kDut) << newest;
        EXPECT_EQ(w.pib.dak, kPackageFields.dak) << newest;
        EXPECT_EQ(w.key, kPackageFields.dak) << newest;
        EXPECT_EQ(w.option, 1u) << newest;
        EXPECT_TRUE(m_Steps.commits.empty()) << newest << ": no keyed commit on this road";

        // The older family's full sequence; the newest one drops the commit at the front. The two
        // polls differ in patience, 900 retries for the first and 120 for the second.
        std::vector<std::string> expected{"unkeyed commit", "DUT poll", "DUT poll", "custom module"};
        if (newest)
            expected.erase(expected.begin());
        ASSERT_EQ(Steps(m_UpdateSteps.calls), expected) << newest;
        if (!newest) {
            EXPECT_EQ(m_UpdateSteps.calls[0].target, kDut);
            EXPECT_EQ(m_UpdateSteps.calls[0].value, 3u);
            EXPECT_EQ(m_UpdateSteps.calls[0].pauseMs, 2000u);
        }
        // The commit takes index 0 for the older family, so its polls are at 1 and 2; without the
        // commit they are at 0 and 1.
        const std::size_t poll = newest ? 0 : 1;
        EXPECT_EQ(m_UpdateSteps.calls[poll].value, 900u) << newest;
        EXPECT_EQ(m_UpdateSteps.calls[poll + 1].value, 120u) << newest;
        const RecordingUpdateSteps::Call& custom = m_UpdateSteps.calls.back();
        EXPECT_EQ(custom.target, kDut) << newest;
        EXPECT_EQ(custom.key, kPackageFields.dak) << newest;
        EXPECT_EQ(custom.value, 1u) << newest << ": the custom module's commit code";
        EXPECT_EQ(m_Ports.removed, (std::vector<CMAC_ADDR>{kDut})) << newest << ": the old entry forgotten";

        // The catalogue's package is only read.
        CPib package = m_Ports.translator->Find(id)->GetPackagePib();
        // Changing the MAC must happen on a copy: the catalogue's package is bound afterwards and
        // has to show the package's own fields, MAC included. The handle is given back with
        // UnbindPib once the fields are read.
        void* h = m_Ports.translator->BindPib(package);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(FieldsOf(*m_Ports.translator, h), kPackageFields) << newest;
        m_Ports.translator->UnbindPib(h);
    }
}

// The rows differ in how far the list of steps gets. An older-family DUT that fails its first poll
// leaves "unkeyed commit", "DUT poll"; one that returns with other firmware adds the second poll
// but no custom module.
TEST_F(FirmwareUpdateSteps, AFailedSoftloaderStepStopsWhatFollowsIt)
{
    const struct Case {
        const char* name;
        std::function<void(FirmwareUpdateSteps&, std::uint64_t&)> arrange;
        std::int32_t code;
        const char* message;
        std::vector<std::string> steps;
        const char* line;
    } cases[] = {
        {"no such package", [](FirmwareUpdateSteps&, std::uint64_t& id) { id += 1000; }, -3010,
         "Selected Update does not Exist in the Update Catalog", {}, nullptr},
        {"the write failed", [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_Steps.writeResult = -1; }, 0, "", {},
         nullptr},
        {"the commit failed", [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_UpdateSteps.commitResult = -1; }, 0,
         "", {"unkeyed commit"}, "ERROR: DUT Firmware Update FAILED - Aborting Update"},
        {"the DUT not back", [](FirmwareUpdateSteps& t, std::uint64_t&) { t.m_UpdateSteps.dutPolls = {-1}; }, -3070,
         "Error: Failed to reaquire DUT after Committing Update to NVM.", {"unkeyed commit", "DUT poll"},
         "Error: Failed to reaquire DUT after Committing Update to NVM"},
        {"the DUT back on other firmware",
         [](FirmwareUpdateSteps& t, std::uint64_t& id) { id = t.AddPackage(kPackageFields, kOldVersion); }, -3070,
         "ERROR: The DUT does not report the updated firmware version", {"unkeyed commit", "DUT poll", "DUT poll"},
         "ERROR: The DUT does not report the updated firmware version"},
    };
    for (const Case& c : cases) {
        FirmwareUpdateSteps& t = *this;
        m_Steps.writes.clear();
        m_Steps.writeResult = 0;
        m_UpdateSteps.calls.clear();
        m_UpdateSteps.commitResult = 0;
        m_UpdateSteps.dutPolls.clear();
        m_Ports.lines.clear();
        m_Ports.removed.clear();
        std::uint64_t id = AddPackage();
        c.arrange(t, id);

        EXPECT_EQ(m_Update.UpdateSoftloaderDevice(kDut, id), -1) << c.name;
        // The write and the commit leave the record as their own steps do; these fakes leave none.
        EXPECT_EQ(m_Record.Status().m_Code, c.code) << c.name;
        EXPECT_EQ(m_Record.Status().GetMessage(), c.message) << c.name;
        // Only the unknown package, code -3010, stops before the write. A refused write was still
        // attempted, so it counts as one.
        EXPECT_EQ(m_Steps.writes.size(), c.code == -3010 ? 0u : 1u) << c.name;
        EXPECT_EQ(Steps(m_UpdateSteps.calls), c.steps) << c.name << ": no custom module after a failure";
        // The DUT's old entry is dropped only once the first poll has found it again. Two steps
        // mean that this poll failed and nothing was removed; three mean that the second poll was
        // reached and the entry is gone.
        EXPECT_EQ(m_Ports.removed.empty(), c.steps.size() < 3) << c.name;
        if (c.line) {
            EXPECT_TRUE(std::ranges::any_of(m_Ports.lines, [&](const StepPorts::Line& l) { return l.text == c.line; }))
                << c.name;
        }
    }
}

// This road keeps the DUT's own DAK in the PIB and uses it for the write, the commit and the
// custom module. Only the NMK depends on the password setting, which is what the rows vary.
TEST_F(FirmwareUpdateSteps, AfterTheBootLoaderLoadTheDutKeepsItsIdentityInFlash)
{
    const CCEncryptionKey stationNmk = Derived(kStationNmk, true);
    // The marker is written "usepib" here and "UsePib" in the live table, and in both places the
    // package's NMK is expected to stay.
    const struct Case {
        const char* name;
        bool newest;
        const char* defaultPassword;
        CCEncryptionKey nmk;
    } cases[] = {
        {"older family, no password: the DUT's own NMK", false, "", kDutFields.nmk},
        {"a password: the station's NMK", false, "secret", stationNmk},
        {"usepib: the package's NMK", false, "usepib", kPackageFields.nmk},
        {"newest family: no commit", true, "", kDutFields.nmk},
    };
    for (const Case& c : cases) {
        m_Steps.writes.clear();
        m_Steps.commits.clear();
        m_Steps.polls.clear();
        m_UpdateSteps.calls.clear();
        m_Ports.current = 99;
        m_Ports.newest = c.newest;
        m_Ports.settings.DefaultPassword = c.defaultPassword;

        ASSERT_EQ(m_Update.WriteFirmwareToBootloaderDeviceEx(kDut, AddPackage()), 0)
            << c.name << ": " << m_Record.Status().GetMessage();

        ASSERT_EQ(m_Steps.writes.size(), 1u) << c.name;
        const ScriptedSteps::Write& w = m_Steps.writes[0];
        EXPECT_EQ(w.target, kDut) << c.name;
        EXPECT_EQ(w.side, 0u) << c.name;
        EXPECT_EQ(w.firmwareLength, 4000u) << c.name;
        EXPECT_EQ(w.option, 1u) << c.name;
        EXPECT_EQ(w.pib.mac, kDut) << c.name;
        EXPECT_EQ(w.pib.dak, kDutFields.dak) << c.name;
        EXPECT_EQ(w.pib.nmk, c.nmk) << c.name;
        EXPECT_EQ(w.key, kDutFields.dak) << c.name;
        if (c.newest) {
            EXPECT_TRUE(m_Steps.commits.empty()) << c.name;
        } else {
            ASSERT_EQ(m_Steps.commits.size(), 1u) << c.name;
            // The commit names module 0x13 on this road, where the live update passes on the
            // caller's 3.
            EXPECT_EQ(m_Steps.commits[0].module, 0x13) << c.name;
            EXPECT_EQ(m_Steps.commits[0].key, kDutFields.dak) << c.name;
            EXPECT_EQ(m_Steps.commits[0].pauseMs, 12000u) << c.name;
        }
        // Two polls are expected for both families: 300 retries to wait for the DUT after the
        // write, then 10 to find it once more at the end.
        ASSERT_EQ(m_Steps.polls.size(), 2u) << c.name << ": back after the write, and once more at the end";
        EXPECT_EQ(m_Steps.polls[0].retries, 300u) << c.name;
        EXPECT_EQ(m_Steps.polls[1].retries, 10u) << c.name;
        ASSERT_EQ(Steps(m_UpdateSteps.calls), (std::vector<std::string>{"custom module"})) << c.name;
        EXPECT_EQ(m_UpdateSteps.calls[0].key, kDutFields.dak) << c.name;
    }

    // A password without a device NMK: nothing is written.
    m_Steps.writes.clear();
    m_UpdateSteps.calls.clear();
    // Both settings are needed for this failure. The password makes the station's NMK necessary,
    // and the next line takes that NMK away, so the method has to give up with -3025 before its
    // first write.
    m_Ports.settings.DefaultPassword = "secret";
    m_Ports.deviceNmk = std::nullopt;
    EXPECT_EQ(m_Update.WriteFirmwareToBootloaderDeviceEx(kDut, AddPackage()), -1);
    EXPECT_EQ(m_Record.Status().m_Code, -3025);
    EXPECT_EQ(m_Record.Status().GetMessage(), "No Device NMK available");
    EXPECT_TRUE(m_Steps.writes.empty());
    EXPECT_TRUE(m_UpdateSteps.calls.empty());
}

// The older family erases with a keyed commit under the DAK read from the PIB, the newest one
// through a session that takes no key. In both cases exactly one step is expected and no write.
TEST_F(FirmwareUpdateSteps, TheEraseTakesThePrimitiveOfTheFamily)
{
    const struct Case {
        const char* name;
        bool newest;
        std::int32_t result;
        const char* step;
        CCEncryptionKey key;
        const char* line;
    } cases[] = {
        {"older family: keyed commit under the PIB's DAK", false, 0, "keyed erase", kDutFields.dak,
         "Successfully erased the flash."},
        {"newest family: an erase session", true, 0, "erase session", CCEncryptionKey(),
         "Successfully erased the flash."},
        {"a failed erase gives its result", false, 7, "keyed erase", kDutFields.dak,
         "ERROR: Failed to erase the flash"},
    };
    // The erase talks through the side the caller selected.
    m_Ports.current = 0;
    for (const Case& c : cases) {
        m_UpdateSteps.calls.clear();
        m_Ports.lines.clear();
        m_Ports.newest = c.newest;
        m_UpdateSteps.eraseResult = c.result;

        // The step's result is handed on unchanged: the row with 7 expects 7 back and not the -1
        // that the updates give.
        EXPECT_EQ(m_Update.EraseDeviceFlash(kDut), c.result) << c.name << ": " << m_Record.Status().GetMessage();

        ASSERT_EQ(Steps(m_UpdateSteps.calls), (std::vector<std::string>{c.step})) << c.name;
        EXPECT_EQ(m_UpdateSteps.calls[0].target, kDut) << c.name;
        EXPECT_EQ(m_UpdateSteps.calls[0].key, c.key) << c.name;
        EXPECT_TRUE(m_Steps.writes.empty()) << c.name;
        ASSERT_FALSE(m_Ports.lines.empty()) << c.name;
        EXPECT_EQ(m_Ports.lines.back().text, c.line) << c.name;
    }
    m_UpdateSteps.calls.clear();
    // The erase does not select a side itself, unlike the updates, which start from 99 and find
    // their own. With side 1 selected the DUT is not found there, so the method returns -1 and no
    // erase step is called.
    m_Ports.current = 1;
    EXPECT_EQ(m_Update.EraseDeviceFlash(kDut), -1) << "the DUT is not on the side selected";
    EXPECT_TRUE(m_UpdateSteps.calls.empty());
}

}  // namespace
