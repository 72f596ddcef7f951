// The Golden Node synchronisation on fakes of its ports and of the programming steps it is
// built on: which side each step goes to, what the node is given and under which key, and
// that nothing is written once a step before the write has failed.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/programming/personalisation/GoldenNodeSync.h"
#include "Lorvane/PibTranslator.h"
#include "common/images/Firmware.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "programming/ScriptedSteps.h"
#include "support/builders/PibBuilder.h"
#include "support/clock/FakeClock.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

using namespace std::chrono_literals;
using namespace stepsfix;

// The three images take their MACs and keys from different values, so a field copied from the
// wrong device shows up in a comparison. The NVAK levels differ as well (2 on the node, 0 on the
// DUT, 1 in the package), which lets a test tell a cleared level from one carried over.
const PibFields kNodeFields{kNode, KeyOf(0x31), KeyOf(0x42), 2, KeyOf(0x77)};
const PibFields kDutFields{kDut, KeyOf(0x53), KeyOf(0x64), 0, KeyOf(0x00)};
const PibFields kPackageFields{kPackageMac, KeyOf(0x11), KeyOf(0x22), 1, KeyOf(0x33)};

// The synchronisation under test runs on one StepPorts object that stands in for several of its
// ports, while ScriptedSteps records each poll, write, commit and version read. Reads of a
// device's PIB are answered from m_Reads, so a test changes what a device holds by changing that
// map. The members are built in the order they are declared, and each takes references to earlier
// ones, so m_Sync has to stay last.
class GoldenNodeSteps : public ::testing::Test {
protected:
    GoldenNodeSteps()
    {
        // Images are looked up by the MAC's text with colons. A test that replaces or erases one
        // has to spell the key the same way.
        m_Reads.images[kNode.ToString(':')] = PibImage(kNodeFields);
        m_Reads.images[kDut.ToString(':')] = PibImage(kDutFields);
    }

    // Puts a package with an identity of its own into the catalogue and returns the id to
    // synchronise to.
    std::uint64_t AddPackage(bool withFirmware = true)
    {
        // The update is not deleted here, and its id is read after the translator has been given
        // the pointer, so the object has to outlive AddUpdate.
        auto* update = new CUpdate();
        update->SetPackagePib(pibfix::MakePib(PibImage(kPackageFields)));
        if (withFirmware) {
            CFirmware firmware;
            // The length of 4000 is what a test looks for in the recorded write: 4000 means that
            // the package's firmware went along, 0 that only the PIB did.
            firmware.SetImage(Bytes(4000, 0x5A), 4000);
            firmware.SetVersion(CFirmwareVersion(kNodeVersion));
            update->SetFirmware(firmware);
        }
        m_Ports.translator->AddUpdate(update);
        return update->GetUpdateId();
    }

    StepPorts m_Ports;
    SidedReads m_Reads{m_Ports};
    ScriptedSteps m_Steps{m_Ports};
    testclock::FakeClock m_Clock;
    // The one record is shared by m_DevicePib and m_Sync, so a test reads the final status here
    // whichever of them met the failure.
    CProgrammingRecord m_Record{m_Ports};
    CDevicePib m_DevicePib{m_Ports, m_Ports, m_Ports, m_Reads, m_Record};
    CGoldenNodeSync m_Sync{{.link = m_Ports,
                            .records = m_Ports,
                            .settings = m_Ports,
                            .catalogue = m_Ports,
                            .clock = m_Clock},
                           m_Record,
                           m_DevicePib,
                           m_Steps};
};

TEST_F(GoldenNodeSteps, ThePackageGoesToTheNodeUnderTheNodesIdentity)
{
    const struct Case {
        const char* name;
        bool newest;
        const char* nodeType;
        bool firmware;
    } cases[] = {
        {"older family", false, "PX3500VD", true},
        {"newest family", true, "PX3500VD", true},
        {"Brelo node: the PIB only", false, "Brelo-VD", false},
    };
    for (const Case& c : cases) {
        // One fixture serves all cases, so the recordings are emptied first. Otherwise index 0
        // below would still be the first case's poll or write.
        m_Steps.polls.clear();
        m_Steps.writes.clear();
        m_Steps.commits.clear();
        m_Clock.ClearSleeps();
        m_Ports.newest = c.newest;
        m_Ports.settings.GoldenNodeDeviceType = c.nodeType;
        // The package carries firmware in each case, so the missing firmware of the Brelo case
        // comes from the node's type and not from the package.
        const std::uint64_t id = AddPackage();

        EXPECT_EQ(m_Sync.SynchronizeFirmwareVersion(kDut, kNode, id), 0) << c.name << m_Record.Status().GetMessage();

        // The DUT polled on its side, the node on its own, and the node again once written.
        ASSERT_EQ(m_Steps.polls.size(), 3u) << c.name;
        EXPECT_EQ(m_Steps.polls[0].target, kDut) << c.name;
        EXPECT_EQ(m_Steps.polls[0].side, 0u) << c.name;
        EXPECT_EQ(m_Steps.polls[1].target, kNode) << c.name;
        EXPECT_EQ(m_Steps.polls[1].side, 1u) << c.name;
        EXPECT_EQ(m_Steps.polls[2].target, kNode) << c.name;
        for (const auto& poll : m_Steps.polls)
            EXPECT_EQ(poll.retries, 300u) << c.name;

        ASSERT_EQ(m_Steps.writes.size(), 1u) << c.name;
        const ScriptedSteps::Write& w = m_Steps.writes[0];
        EXPECT_EQ(w.target, kNode) << c.name;
        EXPECT_EQ(w.side, 1u) << c.name;
        EXPECT_EQ(w.firmwareLength, c.firmware ? 4000u : 0u) << c.name;
        // The PIB comes from the package but has to carry the node's identity: the DAK seeded 0x31
        // and not the package's 0x11, the NMK seeded 0x42 and not 0x22. Level 0 is neither the
        // node's 2 nor the package's 1, so it shows that the NVAK was taken out on purpose.
        EXPECT_EQ(w.pib.mac, kNode) << c.name;
        EXPECT_EQ(w.pib.dak, kNodeFields.dak) << c.name;
        EXPECT_EQ(w.pib.nmk, kNodeFields.nmk) << c.name;
        EXPECT_EQ(w.pib.nvakLevel, 0) << c.name << ": no NVAK";
        // The write is made with the DAK the node holds now, not with the one the package came
        // with.
        EXPECT_EQ(w.key, kNodeFields.dak) << c.name;
        EXPECT_EQ(w.option, 1u) << c.name;

        if (c.newest) {
            EXPECT_TRUE(m_Steps.commits.empty()) << c.name << ": committed inside the write";
            EXPECT_TRUE(m_Clock.Sleeps().empty()) << c.name;
        } else {
            ASSERT_EQ(m_Steps.commits.size(), 1u) << c.name;
            // Module 3 stands for firmware and PIB together, and it is expected for the Brelo node
            // too, although its write carried the PIB alone.
            EXPECT_EQ(m_Steps.commits[0].module, 3) << c.name;
            EXPECT_EQ(m_Steps.commits[0].key, kNodeFields.dak) << c.name;
            // These are two separate waits: 12000 ms is handed to the commit step, and the 10000
            // ms below are slept on the clock by the synchronisation itself.
            EXPECT_EQ(m_Steps.commits[0].pauseMs, 12000u) << c.name;
            EXPECT_EQ(m_Clock.Sleeps(), (std::vector<platform::Duration>{10000ms})) << c.name;
        }
        // The catalogue's package is as it was: only a copy was changed.
        const CUpdate* package = m_Ports.translator->Find(id);
        ASSERT_NE(package, nullptr);
        CPib pib = package->GetPackagePib();
        void* h = m_Ports.translator->BindPib(pib);
        ASSERT_NE(h, nullptr);
        // Had the identity been written into the catalogue's own PIB, the MAC read here would be
        // kNode instead of kPackageMac, and the next node would be given this one's keys.
        EXPECT_EQ(FieldsOf(*m_Ports.translator, h), kPackageFields) << c.name;
        m_Ports.translator->UnbindPib(h);
    }
}

TEST_F(GoldenNodeSteps, NothingIsWrittenOnceAStepBeforeTheWriteFailed)
{
    const struct Case {
        const char* name;
        // Breaks one thing for the case. It runs after the loop has restored the defaults, so the
        // cases don't add up.
        std::function<void()> arrange;
        bool packageKnown;
        // The return value and the recorded code are separate: an unknown package returns 0 and
        // still leaves -3020 in the record, so 0 alone does not mean that the node was updated.
        std::int32_t result;
        std::int32_t code;
        const char* message;
    } cases[] = {
        {"DUT silent", [this] { m_Steps.silent.insert(kDut.ToString(':')); }, true, -1, -3070,
         "Polling for Source Device Failed: The Target did not Respond within the Timeout Period"},
        {"node absent", [this] { m_Ports.present.erase(kNode.ToString(':')); }, true, -1, -3070,
         "Device not Responding: The Device did not Respond within the Timeout Period"},
        // The test cycle goes on with the node as it is.
        {"package unknown", [] {}, false, 0, -3020, "ERROR: DUT Firmware Version does not Exist in the Update Catalog"},
        {"node PIB unreadable", [this] { m_Reads.images.erase(kNode.ToString(':')); }, true, -1, -3025,
         "GN ERROR: Failed to Read the Devices' PIB"},
    };
    for (const Case& c : cases) {
        // Undoes what an earlier case arranged: the silent DUT, the absent node, the erased image.
        // Writes and commits are not cleared, since no case may produce one.
        m_Steps.silent.clear();
        m_Ports.present = {kDut.ToString(':'), kNode.ToString(':')};
        m_Reads.images[kNode.ToString(':')] = PibImage(kNodeFields);
        // The two cases before the unknown one have already filled the catalogue, so 0x1234 has to
        // miss among existing packages and not just in an empty list.
        const std::uint64_t id = c.packageKnown ? AddPackage() : 0x1234;
        c.arrange();

        EXPECT_EQ(m_Sync.SynchronizeFirmwareVersion(kDut, kNode, id), c.result) << c.name;
        EXPECT_EQ(m_Record.Status().m_Code, c.code) << c.name;
        EXPECT_EQ(m_Record.Status().GetMessage(), c.message) << c.name;
        // The record names the public method for each of these failures, also when a step beneath
        // it was the one that failed.
        EXPECT_EQ(m_Record.Status().GetMethodName(),
                  "SynchronizeFirmwareVersion(const CMAC_ADDR& iSrcDeviceMac, const CMAC_ADDR& iTgtDeviceMac, UINT64 "
                  "iUpdateId)")
            << c.name;
        EXPECT_TRUE(m_Steps.writes.empty()) << c.name;
        EXPECT_TRUE(m_Steps.commits.empty()) << c.name;
    }
}

TEST_F(GoldenNodeSteps, TheNodeGetsTheDutsNmkAndNothingElse)
{
    const struct Case {
        const char* name;
        bool equalNmks;
        bool newest;
        // Any value but 0 makes the scripted version read fail.
        std::uint8_t versionStatus;
        std::int32_t result;
        std::size_t writes;
        // The last case expects one write and no commit, which fixes the order for an older node:
        // write the PIB, read the version, and commit only if that read succeeded.
        std::size_t commits;
    } cases[] = {
        {"equal keys write nothing", true, false, 0, 0, 0, 0},
        {"older family", false, false, 0, 0, 1, 1},
        {"newest family", false, true, 0, 0, 1, 0},
        {"no version after the write", false, false, 1, -1, 1, 0},
    };
    for (const Case& c : cases) {
        m_Steps.writes.clear();
        m_Steps.commits.clear();
        m_Steps.polls.clear();
        m_Ports.newest = c.newest;
        m_Steps.versionStatus = c.versionStatus;
        // Each case starts again from the untouched node image, because the equal-keys case
        // replaces the NMK in it.
        PibFields node = kNodeFields;
        if (c.equalNmks)
            node.nmk = kDutFields.nmk;
        m_Reads.images[kNode.ToString(':')] = PibImage(node);

        EXPECT_EQ(m_Sync.UpdateDeviceOpImage(kDut, kNode), c.result) << c.name;
        ASSERT_EQ(m_Steps.writes.size(), c.writes) << c.name;
        ASSERT_EQ(m_Steps.commits.size(), c.commits) << c.name;
        if (c.writes) {
            const ScriptedSteps::Write& w = m_Steps.writes[0];
            EXPECT_EQ(w.target, kNode) << c.name;
            EXPECT_EQ(w.side, 1u) << c.name;
            EXPECT_EQ(w.firmwareLength, 0u) << c.name;
            // All fields are compared at once. The DAK stays the one seeded 0x31, the NMK becomes
            // the DUT's 0x64, and the NVAK level stays 2, whereas the firmware synchronisation
            // clears it.
            PibFields expected = kNodeFields;
            expected.nmk = kDutFields.nmk;
            EXPECT_EQ(w.pib, expected) << c.name << ": the node keeps all but its NMK";
            EXPECT_EQ(w.key, kNodeFields.dak) << c.name;
        }
        if (c.commits) {
            // Only the PIB is committed here, as module 2 with a pause of 6000 ms, against module
            // 3 and 12000 ms after a firmware synchronisation.
            EXPECT_EQ(m_Steps.commits[0].module, 2) << c.name;
            EXPECT_EQ(m_Steps.commits[0].pauseMs, 6000u) << c.name;
        }
        if (c.result != 0) {
            EXPECT_EQ(m_Record.Status().GetMessage(), "GN: Failed to Aquire the Firmware Version Signature") << c.name;
        }
    }
}

TEST_F(GoldenNodeSteps, EachVersionReadGoesToItsSide)
{
    CFirmwareVersion version;
    EXPECT_EQ(m_Sync.GetDutVersion(version), 0);
    // The side stays selected after the read, so a caller that goes on talks to the device it has
    // just asked.
    EXPECT_EQ(m_Ports.current, 0u);
    EXPECT_EQ(m_Sync.GetGnVersion(version), 0);
    EXPECT_EQ(m_Ports.current, 1u);
    // Neither call is given an address, so the recorded targets show that each one found its own
    // device.
    EXPECT_EQ(m_Steps.versionReads, (std::vector<CMAC_ADDR>{kDut, kNode}));

    // The failing status of 1 reaches the caller as -1. The record then names the method and the
    // side that failed.
    m_Steps.versionStatus = 1;
    EXPECT_EQ(m_Sync.GetGnVersion(version), -1);
    EXPECT_EQ(m_Record.Status().m_Code, -3015);
    EXPECT_EQ(m_Record.Status().GetMethodName(), "GetGnVersion(CFirmwareVersion& irVersion)");
    EXPECT_EQ(m_Sync.GetDutVersion(version), -1);
    EXPECT_EQ(m_Record.Status().GetMessage(), "DUT: Failed to Aquire the Firmware Version Signature");
}

}  // namespace
