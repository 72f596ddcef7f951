// The personalisation and the MAC change on fakes of their ports and of the programming steps
// they are built on: what the DUT's PIB is given and under which key, which record becomes
// the label data, and that nothing is written once a step before the write has failed.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/programming/personalisation/Personalisation.h"
#include "platform/dialogs/MessageBox.h"
#include "programming/ScriptedSteps.h"
#include "support/clock/FakeClock.h"

namespace {

using namespace stepsfix;

// The same address as "02:E3:D7:AA:00:01" in the records below, spelled without separators.
// Comparing it with the written PIB checks the parsed MAC, not its text.
const CMAC_ADDR kRecordMac("02e3d7aa0001");
constexpr const char* kRecordPassword = "RECORDPASSWORD01";

// The identity the DUT starts with. The two keys have different seeds, so a DAK written where the
// NMK belongs, or the reverse, would show in the comparisons.
const PibFields kDutFields{kDut, KeyOf(0x53), KeyOf(0x64), 0, CCEncryptionKey()};

// Members are built in the order they are declared, and the later ones hold on to the earlier
// ones: the ports come first, then the reads and steps over them, and the object under test last.
// Keep that order when adding a member.
class PersonalisationSteps : public ::testing::Test {
protected:
    PersonalisationSteps()
    {
        m_Reads.images[kDut.ToString(':')] = PibImage(kDutFields);
        // The MAC the DUT will take is set up in the fakes beforehand, because after the write the
        // DUT is polled under it and no longer under its old one.
        m_Reads.images[kRecordMac.ToString(':')] = PibImage(kDutFields);
        m_Reads.sideOf[kRecordMac.ToString(':')] = 0;
        m_Ports.present.insert(kRecordMac.ToString(':'));
        // In host mode the expected access key is the DAK in the DUT's own PIB. Tests that need
        // the other mode set it themselves.
        m_Ports.settings.OperatingMode = OPERATING_MODE::HOST;
    }

    // All records made here share one password, so it is the MAC that tells which record was used.
    std::vector<CLabelData> Records(std::initializer_list<const char*> macs)
    {
        std::vector<CLabelData> out;
        for (const char* mac : macs)
            out.emplace_back(mac, kRecordPassword);
        return out;
    }

    // Must stand before m_Boxes, which is built from it. The tests keep this pointer to count the
    // boxes shown.
    std::shared_ptr<CRecordingMessageBoxes> m_BoxesShown = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes m_Boxes{m_BoxesShown};
    StepPorts m_Ports;
    SidedReads m_Reads{m_Ports};
    ScriptedSteps m_Steps{m_Ports};
    RecordingLog m_Log;
    testclock::FakeClock m_Clock;
    CProgrammingRecord m_Record{m_Ports};
    CDevicePib m_DevicePib{m_Ports, m_Ports, m_Ports, m_Reads, m_Record};
    CTr069Feed m_Tr069{m_Ports, m_Ports, m_Ports, m_Clock, m_Record};
    // The record, PIB and TR-069 parts are the real classes over fake ports, while the steps and
    // the upgrade log are recorders. The PIB is therefore edited by production code, and what
    // would go to the device can be read back from m_Steps.
    CPersonalisation m_Personalisation{{.link = m_Ports,
                                        .records = m_Ports,
                                        .cycle = m_Ports,
                                        .attenuator = m_Ports,
                                        .catalogue = m_Ports,
                                        .database = m_Ports,
                                        .settings = m_Ports,
                                        .clock = m_Clock},
                                       {.record = m_Record,
                                        .devicePib = m_DevicePib,
                                        .tr069 = m_Tr069,
                                        .steps = m_Steps,
                                        .upgradeLog = m_Log}};
};

TEST_F(PersonalisationSteps, TheRecordsIdentityGoesIntoThePibAndBecomesTheLabelData)
{
    const struct Case {
        const char* name;
        OPERATING_MODE mode;
        bool newest;
        const char* defaultPassword;
        // The key expected on both the write and the commit. It is the key the DUT holds before
        // the change, not the new DAK that the written PIB carries.
        CCEncryptionKey writeKey;
        CCEncryptionKey nmk;
    } cases[] = {
        {"host mode, older family", OPERATING_MODE::HOST, false, "", kDutFields.dak,
         Derived("station-nmk-pass-phrase", true)},
        {"embedded mode: the device DAK", OPERATING_MODE::EMBEDDED, false, "", Derived("EXAMPLEPASSWORD1", false),
         Derived("station-nmk-pass-phrase", true)},
        {"newest family: no commit", OPERATING_MODE::HOST, true, "", kDutFields.dak,
         Derived("station-nmk-pass-phrase", true)},
        {"usepib keeps the PIB's NMK", OPERATING_MODE::HOST, false, "UsePib", kDutFields.dak, kDutFields.nmk},
    };
    for (const Case& c : cases) {
        // The cases share one fixture and the recorders only grow, so without this the checks for
        // exactly one write or commit would fail from the second case on.
        m_Steps.writes.clear();
        m_Steps.commits.clear();
        m_Steps.polls.clear();
        m_Ports.removed.clear();
        m_Ports.settings.OperatingMode = c.mode;
        m_Ports.settings.DefaultPassword = c.defaultPassword;
        m_Ports.newest = c.newest;
        // A personalisation takes its record out of the list, so every case needs a new one.
        m_Ports.records = Records({"02:E3:D7:AA:00:01"});

        EXPECT_EQ(m_Personalisation.ImplementDevicePersonalization(kDut, 0), 0)
            << c.name << ": " << m_Record.Status().GetMessage();

        ASSERT_EQ(m_Steps.writes.size(), 1u) << c.name;
        const ScriptedSteps::Write& w = m_Steps.writes[0];
        EXPECT_EQ(w.target, kDut) << c.name;
        EXPECT_EQ(w.side, 0u) << c.name;
        EXPECT_EQ(w.firmwareLength, 0u) << c.name << ": the PIB only";
        EXPECT_EQ(w.option, 1u) << c.name;
        EXPECT_EQ(w.pib.mac, kRecordMac) << c.name;
        // The new DAK is derived from the record's password, while the label further down carries
        // that password as it stands.
        EXPECT_EQ(w.pib.dak, Derived(kRecordPassword, false)) << c.name;
        EXPECT_EQ(w.pib.nmk, c.nmk) << c.name;
        EXPECT_EQ(w.key, c.writeKey) << c.name << ": written under the DUT's present key";
        // For the newest family the write is the last step, so a separate commit must not follow
        // it.
        if (c.newest) {
            EXPECT_TRUE(m_Steps.commits.empty()) << c.name;
        } else {
            ASSERT_EQ(m_Steps.commits.size(), 1u) << c.name;
            EXPECT_EQ(m_Steps.commits[0].module, 2) << c.name;
            EXPECT_EQ(m_Steps.commits[0].key, c.writeKey) << c.name;
            // The pause after this commit is 4000 ms. A MAC change waits 12000 ms.
            EXPECT_EQ(m_Steps.commits[0].pauseMs, 4000u) << c.name;
        }
        // The DUT leaves the map and is polled back under its new MAC.
        EXPECT_EQ(m_Ports.removed, (std::vector<CMAC_ADDR>{kDut})) << c.name;
        // Stops the test here on an empty list, since back() on one is undefined.
        ASSERT_FALSE(m_Steps.polls.empty()) << c.name;
        EXPECT_EQ(m_Steps.polls.back().target, kRecordMac) << c.name;
        EXPECT_EQ(m_Personalisation.GetLabelData().m_MacText, "02:E3:D7:AA:00:01") << c.name;
        EXPECT_EQ(m_Personalisation.GetLabelData().m_KeyText, kRecordPassword) << c.name;
        EXPECT_TRUE(m_Record.Status().Succeeded()) << c.name;
    }
}

// Runs once with logging off and once with it on. Both runs must succeed, so the missing entry in
// the first cannot come from a failed personalisation.
TEST_F(PersonalisationSteps, OnlyALoggingStationWritesTheEntryUnderTheNewMac)
{
    for (const bool logging : {false, true}) {
        m_Log.logging = logging;
        m_Log.entries.clear();
        m_Log.macs.clear();
        m_Ports.records = Records({"02:E3:D7:AA:00:01"});
        ASSERT_EQ(m_Personalisation.ImplementDevicePersonalization(kDut, 0), 0) << m_Record.Status().GetMessage();
        if (!logging) {
            EXPECT_TRUE(m_Log.entries.empty());
            continue;
        }
        EXPECT_EQ(m_Log.entries, (std::vector<std::string>{"PostDevicePersonalizationParameters"}));
        // The record spells the MAC in upper case and the label keeps that spelling. The log has
        // the lower-case form.
        EXPECT_EQ(m_Log.macs, (std::vector<std::string>{"02:e3:d7:aa:00:01"})) << "as the device answers";
    }
}

// All four cases end with -1 and code -3025, so the message, the box and the fate of the record
// are what tell them apart.
TEST_F(PersonalisationSteps, NothingIsWrittenWithoutAUsableRecord)
{
    const struct Case {
        const char* name;
        std::vector<const char*> records;
        std::optional<std::string> deviceNmk;
        std::int32_t code;
        const char* message;
        bool box;
        // Whether a record is gone from the list although the run failed. A record that turns out
        // to be unusable has been taken by then and is not put back.
        bool recordTaken;
    } cases[] = {
        {"no device NMK", {"02:E3:D7:AA:00:01"}, std::nullopt, -3025, "No Device NMK available", false, false},
        {"database empty", {}, "nmk", -3025, "Failed to Read the Device Personalization data from the MAC Database",
         true, false},
        {"two records with the node's MAC", {"02:E3:D7:30:00:01", "02:E3:D7:30:00:01"}, "nmk", -3025,
         "Warning: GN & DUT MAC address is same, Hence retrieve the next MAC address", false, true},
        {"a record that is no MAC", {"not a mac"}, "nmk", -3025,
         "Failed to Read the Device Personalization data from the MAC Database", true, true},
    };
    for (const Case& c : cases) {
        m_Steps.writes.clear();
        m_Steps.commits.clear();
        m_Ports.deviceNmk = c.deviceNmk;
        m_Ports.records.clear();
        for (const char* mac : c.records)
            m_Ports.records.emplace_back(mac, kRecordPassword);
        // The recorder is not cleared between cases, so the boxes of one case are counted as a
        // difference.
        const std::size_t boxesBefore = m_BoxesShown->Count();

        EXPECT_EQ(m_Personalisation.ImplementDevicePersonalization(kDut, 0), -1) << c.name;
        EXPECT_EQ(m_Record.Status().m_Code, c.code) << c.name;
        EXPECT_EQ(m_Record.Status().GetMessage(), c.message) << c.name;
        EXPECT_EQ(m_BoxesShown->Count() - boxesBefore, c.box ? 1u : 0u) << c.name;
        // Fewer records left than were put in means that one was taken. With the empty database
        // this is 0 < 0, which is false as expected.
        EXPECT_EQ(m_Ports.records.size() < c.records.size(), c.recordTaken) << c.name;
        EXPECT_TRUE(m_Steps.writes.empty()) << c.name;
        EXPECT_TRUE(m_Steps.commits.empty()) << c.name;
    }
}

// The first record carries the node's own MAC and is passed over. The table above holds the
// counterpart, where the second record has that MAC too and the run fails.
TEST_F(PersonalisationSteps, TheNodesMacInTheFirstRecordTakesTheNext)
{
    m_Ports.records = Records({"02:E3:D7:30:00:01", "02:E3:D7:AA:00:01"});
    ASSERT_EQ(m_Personalisation.ImplementDevicePersonalization(kDut, 0), 0) << m_Record.Status().GetMessage();
    ASSERT_EQ(m_Steps.writes.size(), 1u);
    EXPECT_EQ(m_Steps.writes[0].pib.mac, kRecordMac);
    EXPECT_EQ(m_Personalisation.GetLabelData().m_MacText, "02:E3:D7:AA:00:01");
}

TEST_F(PersonalisationSteps, AMacChangeKeepsAllButTheMac)
{
    const CMAC_ADDR kNewMac("02e3d7bb0002");
    m_Ports.present.insert(kNewMac.ToString(':'));
    EXPECT_EQ(m_Personalisation.SetDeviceMacAddress(kDut, kNewMac), 0) << m_Record.Status().GetMessage();
    ASSERT_EQ(m_Steps.writes.size(), 1u);
    // Compares the whole PIB with the old one in which one field is replaced, so an unwanted
    // change to another compared field fails as well.
    PibFields expected = kDutFields;
    expected.mac = kNewMac;
    EXPECT_EQ(m_Steps.writes[0].pib, expected);
    EXPECT_EQ(m_Steps.writes[0].key, kDutFields.dak);
    ASSERT_EQ(m_Steps.commits.size(), 1u);
    EXPECT_EQ(m_Steps.commits[0].pauseMs, 12000u);
    EXPECT_EQ(m_Ports.removed, (std::vector<CMAC_ADDR>{kDut}));
    EXPECT_EQ(m_Steps.polls.back().target, kNewMac);
    EXPECT_TRUE(m_Personalisation.GetLabelData().m_MacText.empty()) << "a MAC change takes no record";

    // Three kinds of refusal: the all-zero address, a group address (0x03 has the lowest bit of
    // the first octet set) and a reserved one.
    for (const char* refused : {"00:00:00:00:00:00", "03:E3:D7:BB:00:02", "02:E3:D7:00:00:01"}) {
        m_Steps.writes.clear();
        // The successful change above may have left version reads behind, and the check below
        // needs an empty list.
        m_Steps.versionReads.clear();
        EXPECT_EQ(m_Personalisation.SetDeviceMacAddress(kDut, CMAC_ADDR(std::string_view(refused))), -1) << refused;
        EXPECT_EQ(m_Record.Status().m_Code, -1005) << refused;
        EXPECT_TRUE(m_Steps.versionReads.empty()) << refused << ": refused before anything is asked";
        EXPECT_TRUE(m_Steps.writes.empty()) << refused;
    }
}

}  // namespace
