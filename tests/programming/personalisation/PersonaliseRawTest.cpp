// The DUT personalisation on libpcap against the device emulator across veth pairs in a private
// network namespace (see UpdateRawRig.h), with the executive's MAC database on a file of the
// rig's fresh documents folder: operational DUTs of both families, EMBEDDED on one pair and HOST
// on two, take the next free record (after one carrying the Golden Node's MAC), its MAC, the DAK
// of its password and the station's NMK into flash, and answer under the new MAC; a reserved
// MAC in colon form is refused before anything is written. Exits 77 with "SKIP:" where raw
// Ethernet is not permitted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "programming/UpdateRawRig.h"
#include "support/net/RawTestMain.h"

using namespace updateraw;

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kWriteModuleData = 0xA020;
constexpr std::uint16_t kKeyedCommit = 0xA080;
constexpr std::uint16_t kModuleOperation = 0xA0B0;
// A module operation's code, from the message's MMV byte.
constexpr std::size_t kOperationAt = 11;
const CMAC_ADDR kRecordMac{std::string_view("02:e3:d7:aa:00:01")};
constexpr const char* kPassword = "QWER-TYUI-OPAS-DFGH";
constexpr const char* kSecondPassword = "ZXCV-BNMA-SDFG-HJKL";
const std::string kPersonalisedLine = "The DUT was Successfully Personalized with MAC Address : 02:E3:D7:AA:00:01";

struct PersonaCase {
    bool host;
    bool newest;
};

std::string CaseName(const ::testing::TestParamInfo<PersonaCase>& info)
{
    return std::string(info.param.host ? "Host" : "Embedded") + (info.param.newest ? "Newest" : "Older");
}

std::string Record(const std::string& mac, const char* password, char status = '0')
{
    return std::string(1, status) + "\t" + mac + "\t" + password + "\n";
}

class PersonaliseRaw : public ::testing::TestWithParam<PersonaCase> {
protected:
    void SetUp() override
    {
        try {
            rig.Start({GetParam().host, GetParam().newest});
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        const char* documents = std::getenv("DYX_DOCUMENTS");
        ASSERT_NE(documents, nullptr);
        database = fs::path(documents) / "MacDB.db";
        rig.exec.settings.macDbFile = database.string();
        // Seen once, so that the DUT's entry is there, as after the executive's poll.
        ASSERT_EQ(rig.module->PollForDevice(kDut, 3), 0) << rig.module->GetStatus().GetMessage();
        rig.exec.ClearNotices();
    }
    void TearDown() override { rig.Stop(); }

    void WriteDatabase(const std::string& text)
    {
        std::ofstream out(database, std::ios::binary);
        out << text;
    }
    std::string DatabaseText() const
    {
        std::ifstream in(database, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Module data written, commits, and module-operation sessions, writes and commits (its
    // reads not).
    std::size_t Writes()
    {
        std::size_t n = 0;
        for (const emulator::RequestRecord& r : rig.DutRequests()) {
            if (r.mmType == kWriteModuleData || r.mmType == kKeyedCommit)
                ++n;
            else if (r.mmType == kModuleOperation && r.message.size() > kOperationAt + 1)
                n += (r.message[kOperationAt] | r.message[kOperationAt + 1] << 8) != 0;
        }
        return n;
    }

    Rig rig;
    fs::path database;
};

TEST_P(PersonaliseRaw, DutTakesTheNextRecordAfterTheGoldenNodesMac)
{
    const std::string goldenNodeRecord = Record("02:E3:D7:30:00:01", kSecondPassword);
    WriteDatabase(goldenNodeRecord + Record("02:E3:D7:AA:00:01", kPassword));

    ASSERT_EQ(rig.module->ImplementDevicePersonalization(kDut, 0), 0) << rig.module->GetStatus().GetMessage();
    EXPECT_TRUE(rig.HasLine(kPersonalisedLine));

    // Both records used: the Golden Node's must never reach a DUT.
    EXPECT_EQ(DatabaseText(), Record("02:E3:D7:30:00:01", kSecondPassword, '1') +
                                  Record("02:E3:D7:AA:00:01", kPassword, '1'));
    const CLabelData label = rig.module->GetLabelData();
    EXPECT_EQ(label.m_MacText, "02:E3:D7:AA:00:01");
    EXPECT_EQ(label.m_KeyText, kPassword);

    const Identity flash = IdentityOf(rig.FlashPib());
    EXPECT_EQ(flash.mac, kRecordMac);
    EXPECT_EQ(flash.dak, DakOf(kPassword));
    EXPECT_EQ(flash.nmk, NmkOf("StationNmk"));

    // Restarted under the new MAC, found there by the station and answering there.
    EXPECT_EQ(rig.Dut([](emulator::EmulatedDevice& d) { return d.state.mac; }), kRecordMac);
    EXPECT_EQ(rig.exec.FindDevice(kDut), nullptr);
    EXPECT_NE(rig.exec.FindDevice(kRecordMac), nullptr);
    EXPECT_EQ(rig.module->PollForDevice(kRecordMac, 3), 0) << rig.module->GetStatus().GetMessage();

    // The older family's commit and its pause, counted on the fake clock; the newest family's
    // write commits by itself.
    EXPECT_GT(Writes(), 0u);
    const auto requests = rig.DutRequests();
    const auto commits = std::count_if(requests.begin(), requests.end(),
                                       [](const auto& r) { return r.mmType == kKeyedCommit; });
    if (GetParam().newest) {
        EXPECT_EQ(commits, 0);
    } else {
        EXPECT_EQ(commits, 1);
        EXPECT_GE(rig.moduleClock.Pauses()[std::chrono::milliseconds(4000)], 1u);
    }
}

TEST_P(PersonaliseRaw, ReservedMacInColonFormIsRefusedBeforeAnyWrite)
{
    WriteDatabase(Record("02:E3:D7:DA:DA:01", kPassword) + Record("02:E3:D7:AA:00:01", kSecondPassword));
    const Bytes before = rig.FlashPib();
    const std::size_t writes = Writes();

    EXPECT_EQ(rig.module->ImplementDevicePersonalization(kDut, 0), -1);
    EXPECT_EQ(rig.module->GetStatus().m_Code, -3025);
    EXPECT_TRUE(rig.HasLine("Error: Reserved MAC address(02:E3:D7:DA:DA:01) can't be updated"));
    EXPECT_FALSE(rig.HasLine(kPersonalisedLine));
    // Nothing reached the DUT; the record stays used, the next one free.
    EXPECT_EQ(Writes(), writes);
    EXPECT_EQ(rig.FlashPib(), before);
    EXPECT_EQ(DatabaseText(), Record("02:E3:D7:DA:DA:01", kPassword, '1') + Record("02:E3:D7:AA:00:01", kSecondPassword));
    EXPECT_EQ(rig.module->PollForDevice(kDut, 3), 0);
}

INSTANTIATE_TEST_SUITE_P(Veth, PersonaliseRaw,
                         ::testing::Values(PersonaCase{false, false}, PersonaCase{false, true}, PersonaCase{true, false},
                                           PersonaCase{true, true}),
                         CaseName);

}  // namespace

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] { return rawnet::PrepareWithFarEnd(VethPairs(), kGnIf, kGnFar); });
}
