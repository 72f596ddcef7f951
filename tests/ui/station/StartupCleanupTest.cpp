// The clean-up a starting station runs after one that was killed: its temporary files go from
// the folders it writes in, feed files without their MD5 files go, and nothing else is
// touched. A child program that writes as the station writes is killed at random moments;
// after each kill the next start finds nothing of its temporary files and every feed file
// with its MD5 file.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "Dyx/ui/station/DyxApp.h"
#include "Dyx/ui/station/QtStandIns.h"
#include "Dyx/ui/station/StartupCleanup.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigRecords.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/FileSplice.h"
#include "platform/files/TemporaryFile.h"
#include "platform/system/Clock.h"
#include "support/process/ChildProgram.h"
#include "support/files/CutAppend.h"
#include "support/files/ReadOnlyFolder.h"
#include "support/files/HeldFileLock.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"

namespace fs = std::filesystem;
using namespace uitest;

namespace {

constexpr const char* kDigits = "0123456789abcdef";

std::string Temporary(const std::string& target) { return "." + target + "." + kDigits + ".tmp"; }

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

class StartupCleanup : public ::testing::Test {
protected:
    StartupCleanup()
    {
        fs::create_directories(m_Config);
        fs::create_directories(m_Feed);
        fs::create_directories(m_Elsewhere);
        COperationParameters params;
        params.MacDbFilePath = (m_Elsewhere / "MacDB.db").string();
        params.LogFile = (m_Elsewhere / "Results.xml").string();
        EXPECT_EQ(CPibTranslator().CreateConfigurationXml(&params, (m_Config / "Configuration.xml").string()), 1);
        Touch(m_Elsewhere / "MacDB.db");
    }

    // The station's temporary files and the feed files without an MD5 file in the three
    // folders.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> found;
        for (const fs::path& folder : {m_Config, m_Feed, m_Elsewhere}) {
            const std::set<std::string> names = Names(folder);
            for (const std::string& name : names) {
                const bool unpaired = folder == m_Feed && name.ends_with(".txt") &&
                                      !names.count(name.substr(0, name.size() - 4) + ".md5");
                if (platform::TemporaryFileTarget(name) || unpaired)
                    found.push_back((folder / name).string());
            }
        }
        return found;
    }

    CFreshStation m_Station;
    fs::path m_Config = m_Station.ConfigurationFolder();
    fs::path m_Feed = fs::path(m_Station.Documents()) / "Varrow Kelmin/Dyx/Feed Files";
    fs::path m_Elsewhere = fs::path(m_Station.Root()) / "elsewhere";
};

TEST_F(StartupCleanup, RemovesTheStationsLeftoversAndNothingElse)
{
    for (const char* name : {"Configuration.xml", "Updates.xml", "MacDB.db", "NextMACAddr.txt"})
        Touch(m_Config / Temporary(name));
    for (const char* name : {"notes.txt", ".Results.xml.journal", ".Updates.xml.0123456789ABCDEF.tmp"})
        Touch(m_Config / name);

    const std::string pair = "AcsFeed_20130403140509";
    for (const std::string& name : {pair + ".txt", pair + ".md5", std::string("AcsFeed_20130403140510.txt"),
                                    Temporary("AcsFeed_20130403140510.md5"), std::string("AcsFeed_2013.txt"),
                                    std::string("AcsFeed_20130403140511.md5"), std::string("readme.txt")})
        Touch(m_Feed / name);

    for (const char* name : {"MacDB.db", "Results.xml", "other.xml"})
        Touch(m_Elsewhere / Temporary(name));
    Touch(m_Elsewhere / "Results.xml");

    EXPECT_EQ(CleanUpAfterKilledStation(), std::vector<std::string>{});
    EXPECT_EQ(Names(m_Config), (std::set<std::string>{"Configuration.xml", "notes.txt", ".Results.xml.journal",
                                                     ".Updates.xml.0123456789ABCDEF.tmp"}));
    // The feed file of the pair without its MD5 file goes, as its writer would have removed it.
    EXPECT_EQ(Names(m_Feed), (std::set<std::string>{pair + ".txt", pair + ".md5", "AcsFeed_2013.txt",
                                                   "AcsFeed_20130403140511.md5", "readme.txt"}));
    // Elsewhere only the temporary files of the files the configuration names there.
    EXPECT_EQ(Names(m_Elsewhere), (std::set<std::string>{"MacDB.db", "Results.xml", Temporary("other.xml")}));
}

// A builder replacing the MAC database holds its lock: its temporary file stays until the lock
// is free.
TEST_F(StartupCleanup, TheMacDatabasesTemporaryFileStaysWhileItsLockIsHeld)
{
    const fs::path temporary = m_Elsewhere / Temporary("MacDB.db");
    Touch(temporary);
    {
        CHeldFileLock held((m_Elsewhere / "MacDB.db").string());
        EXPECT_EQ(CleanUpAfterKilledStation(), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(temporary));
    }
    EXPECT_EQ(CleanUpAfterKilledStation(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(StartupCleanup, TheApplicationsStartCleansUp)
{
    Touch(m_Config / Temporary("Results.xml"));
    Touch(m_Elsewhere / Temporary("Results.xml"));
    Touch(m_Feed / "AcsFeed_20130403140510.txt");
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    CListedProcesses processes;
    DyxAppSeams seams;
    seams.processes = &processes;
    seams.installStandIns = false;
    seams.isAdministrator = [] { return false; };
    CDyxApp app(seams);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    app.ExitInstance();
}

// The start rolls back the result-log append a killed station cut short, before anything
// reads the log; a journal it cannot apply is named at once, and the station still starts
// (START refuses until it is mended).
TEST_F(StartupCleanup, TheApplicationsStartRollsBackTheResultLogsJournalOrNamesIt)
{
    const fs::path log = m_Elsewhere / "Results.xml";
    const fs::path journal = platform::SpliceJournalPath(log);
    std::ofstream(log, std::ios::binary) << "<?xml version=\"1.0\"?><TestLog><TestResults></TestResults></TestLog>";
    const std::string whole = LeaveCutAppend(log);
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    CListedProcesses processes;
    DyxAppSeams seams;
    seams.processes = &processes;
    seams.installStandIns = false;
    seams.isAdministrator = [] { return false; };
    const auto start = [&] {
        CDyxApp app(seams);
        EXPECT_TRUE(app.InitInstance());
        app.ExitInstance();
    };
    start();
    EXPECT_FALSE(fs::exists(journal));
    std::ifstream in(log, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), whole);
    EXPECT_EQ(boxes->Count(), 0u);

    fs::create_directory(journal);
    start();
    ASSERT_EQ(boxes->Count(), 1u);
    const MessageBoxRequest shown = boxes->Shown()[0];
    EXPECT_EQ(shown.m_Text, "The result log " + log.string() + " cannot be written: a folder takes the name of its "
                            "journal, " + journal.string() + ". No test result or upgrade entry is logged until it "
                            "is gone: please remove the folder and restart Dyx.");
    EXPECT_EQ(shown.m_Caption, "Dyx");
    EXPECT_EQ(shown.m_Icon, MessageIcon::Warning);
    EXPECT_TRUE(fs::is_directory(journal)) << "left as it is";

    // As the operator sees it.
    WhenModalOpens<QMessageBox>([](QMessageBox* box) {
        SaveScreenshot(*box, "startup-journal-folder");
        box->accept();
    });
    CQtMessageBoxes(platform::DefaultClock()).Show(shown);

    // A journal that a run with raised rights left, which the station's user may not open:
    // named, and applied by the first start that may.
    if (::geteuid() != 0)
        return;
    fs::remove(journal);
    LeaveCutAppend(log);
    ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
    {
        CWithoutFileCapabilities stationUser;
        start();
    }
    ASSERT_EQ(boxes->Count(), 2u);
    const MessageBoxRequest refused = boxes->Shown()[1];
    EXPECT_EQ(refused.m_Text, "The result log " + log.string() + " cannot be written: the journal of an interrupted "
                              "write cannot be applied (Cannot open the journal " + journal.string() + ": Permission "
                              "denied). No test result or upgrade entry is logged until it is: please let the user "
                              "that runs Dyx read and write " + journal.string() + ", the log and their folder (a "
                              "journal left by a run with other rights belongs to that run's user), then restart Dyx, "
                              "which applies it when it starts.");
    EXPECT_TRUE(fs::exists(journal));
    WhenModalOpens<QMessageBox>([](QMessageBox* box) {
        SaveScreenshot(*box, "startup-journal-not-applied");
        box->accept();
    });
    CQtMessageBoxes(platform::DefaultClock()).Show(refused);

    start();
    EXPECT_EQ(boxes->Count(), 2u);
    EXPECT_FALSE(fs::exists(journal));
    std::ifstream again(log, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), whole);
}

// The writer, killed somewhere in its rounds.
class Writer {
public:
    explicit Writer(const std::string& database) : m_Program(CLEANUP_CRASH_CHILD, database) {}

    // Waits for the first whole round: the writer runs.
    bool Started()
    {
        char dot = 0;
        ssize_t n;
        while ((n = ::read(m_Program.Output(), &dot, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    }
    // The wait status: killed, or ended by itself (a failed write).
    int KillAndWait()
    {
        m_Program.Kill();
        return m_Program.Wait();
    }

private:
    CChildProgram m_Program;
};

TEST_F(StartupCleanup, AfterEachKillTheNextStartLeavesNoTemporaryFileAndNoFeedFileAlone)
{
    std::mt19937 random(20261223);
    std::size_t seen = 0;
    std::size_t lonelyFeeds = 0;
    int kills = 0;
    for (int round = 0; round < 25; ++round) {
        Writer writer((m_Elsewhere / "MacDB.db").string());
        ASSERT_TRUE(writer.Started()) << "the writer failed before its first round";
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
        const int status = writer.KillAndWait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        ++kills;
        for (const std::string& left : Leftovers())
            ++(left.ends_with(".txt") ? lonelyFeeds : seen);

        EXPECT_EQ(CleanUpAfterKilledStation(), std::vector<std::string>{});
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "after kill " << kills;
        for (const std::string& name : Names(m_Feed))
            EXPECT_TRUE(name.ends_with(".txt") || name.ends_with(".md5")) << name;
    }
    // The kills did land inside writes: otherwise this shows nothing.
    EXPECT_GT(seen + lonelyFeeds, 0u);
    std::printf("%d kills left %zu temporary files and %zu feed files without their MD5 file; the next start "
                "removed them all\n",
                kills, seen, lonelyFeeds);
}

}  // namespace
