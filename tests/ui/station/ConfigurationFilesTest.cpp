// The configuration-files check in a documents folder of each test's own: Configuration.xml,
// then the catalogue, test definition and MAC database it configures (the fixed names where it
// names none), the MAC database found as the database module finds it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/ui/form/StartChecks.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigRecords.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/FileSplice.h"
#include "support/files/CutAppend.h"
#include "support/files/ReadOnlyFolder.h"

namespace fs = std::filesystem;

namespace {

// The tests compare these texts whole with what the box shows, so a change of wording in the
// check, even of a full stop, has to be made here as well.
const std::string kNoConfiguration =
    "Configuration.xml is not present. Please create the Configuration.xml file using Dyx Setup options and restart "
    "Dyx.";
const std::string kNoCatalogue =
    "Updates.xml is not present. Please create the Updates.xml file using Dyx Update Editor and restart Dyx.";
// The text says TestDefinition.xml whichever file was looked for: a missing
// TestDefinition_2480.xml (fixed name) and a missing TestDefinition_3550.xml (configured) both
// give it.
const std::string kNoDefinition = "TestDefinition.xml is not present. Please create the file and restart Dyx.";
const std::string kNoDatabase = "MacDB.db is not present. Please create the file using VI Vuroruv and restart Dyx.";

// CheckConfigurationFiles takes no argument, so the fixture steers it through DYX_DOCUMENTS, which
// points at a new temporary folder for each test. The variable belongs to the whole process: tests
// of this fixture cannot run side by side in threads.
class ConfigurationFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable string, and it holds the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "dyx-checks-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Documents = pattern;
        ::setenv("DYX_DOCUMENTS", m_Documents.c_str(), 1);
        m_Folder = m_Documents / "Varrow Kelmin/Dyx/Configuration Files";
        fs::create_directories(m_Folder);
        fs::create_directories(m_Documents / "elsewhere");
    }
    void TearDown() override
    {
        ::unsetenv("DYX_DOCUMENTS");
        // With an error code, remove_all reports a failure instead of throwing, so a folder that
        // cannot be removed does not fail the test.
        std::error_code ec;
        fs::remove_all(m_Documents, ec);
    }

    // "cfg/x" is x in the configuration folder, "oth/x" x in another folder; "" stays empty.
    std::string Path(const std::string& spec) const
    {
        // rfind with position 0 matches only at the start, and substr(4) drops the prefix:
        // "cfg/MacDB.db" becomes MacDB.db under m_Folder. A bare "oth/" gives the other folder
        // itself, which one case uses as a catalogue path.
        if (spec.rfind("cfg/", 0) == 0)
            return (m_Folder / spec.substr(4)).string();
        if (spec.rfind("oth/", 0) == 0)
            return (m_Documents / "elsewhere" / spec.substr(4)).string();
        return spec;
    }

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // check looks at it. A file already there is overwritten.
    void Touch(const std::string& spec) const { std::ofstream(Path(spec)) << "x\n"; }

    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
    // calling test records the failure but goes on.
    void WriteConfiguration(const std::string& catalogue, const std::string& definition, const std::string& database)
    {
        COperationParameters params;
        // An empty spec stays an empty path here, which is what makes the check turn to the fixed
        // name.
        params.UpdateLibrary = Path(catalogue);
        params.TestDefinitionFilePath = Path(definition);
        params.MacDbFilePath = Path(database);
        ASSERT_EQ(CPibTranslator().CreateConfigurationXml(&params, Path("cfg/Configuration.xml")), 1);
    }

    fs::path m_Documents;
    fs::path m_Folder;
};

struct Case {
    const char* name;
    // Whether Configuration.xml is written, and its three paths.
    bool configuration;
    const char* catalogue;
    const char* definition;
    const char* database;
    // Specs for Path, created before the check runs; a file that is configured but not listed here
    // is the missing one.
    std::vector<const char*> files;
    // Empty means that the check returns 1 and shows no box; otherwise it returns 0 and shows this
    // text alone.
    std::string message;
};

// The names looked for when the configuration gives no path. With all three present, a refusal
// must come from what the case itself changes.
const std::vector<const char*> kFixed = {"cfg/Updates.xml", "cfg/TestDefinition_2480.xml", "cfg/MacDB.db"};

// The three paths stand in the order catalogue, definition, database. Only the database has a
// fallback: with kFixed present, a missing oth/Macs.db still passes through cfg/MacDB.db, while a
// missing oth/Lib.xml is refused although cfg/Updates.xml exists. The lower-case database case
// needs a file system that tells macdb.db from MacDB.db.
const Case kCases[] = {
    {"no configuration", false, "", "", "", kFixed, kNoConfiguration},
    {"fixed names where the paths are empty", true, "", "", "", kFixed, ""},
    {"no fixed catalogue", true, "", "", "", {"cfg/TestDefinition_2480.xml", "cfg/MacDB.db"}, kNoCatalogue},
    {"no fixed definition", true, "", "", "", {"cfg/Updates.xml", "cfg/MacDB.db"}, kNoDefinition},
    {"no fixed database", true, "", "", "", {"cfg/Updates.xml", "cfg/TestDefinition_2480.xml"}, kNoDatabase},
    {"a lower-case database is another file", true, "", "", "",
     {"cfg/Updates.xml", "cfg/TestDefinition_2480.xml", "cfg/macdb.db"}, kNoDatabase},
    {"the first missing is named", true, "", "", "", {}, kNoCatalogue},
    {"configured files elsewhere", true, "oth/Lib.xml", "oth/TestDefinition_3550.xml", "oth/Macs.db",
     {"oth/Lib.xml", "oth/TestDefinition_3550.xml", "oth/Macs.db"}, ""},
    {"a configured definition missing", true, "", "oth/TestDefinition_3550.xml", "", kFixed, kNoDefinition},
    {"a configured catalogue missing", true, "oth/Lib.xml", "", "", kFixed, kNoCatalogue},
    {"a missing configured database falls back to MacDB.db", true, "", "", "oth/Macs.db", kFixed, ""},
    {"neither database", true, "", "", "oth/Macs.db", {"cfg/Updates.xml", "cfg/TestDefinition_2480.xml"},
     kNoDatabase},
    {"a folder is no catalogue", true, "oth/", "", "", kFixed, kNoCatalogue},
};

TEST_F(ConfigurationFiles, EachFileInTurnWithItsMessage)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so that folder is removed first and a new one
        // made. Without this, files of an earlier case would satisfy a later one that expects them
        // missing. The framework's own TearDown removes the folder of the last case.
        TearDown();
        SetUp();
        if (c.configuration)
            WriteConfiguration(c.catalogue, c.definition, c.database);
        for (const char* file : c.files)
            Touch(file);

        // A new recorder for each case, so that the count below covers the boxes of this case
        // only.
        auto boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes scope(boxes);
        const std::int32_t result = CheckConfigurationFiles();
        const auto shown = boxes->Shown();
        if (c.message.empty()) {
            EXPECT_EQ(result, 1);
            // The streamed part is evaluated only when the expectation fails, that is when a box
            // was shown, so front() never runs on an empty list.
            EXPECT_TRUE(shown.empty()) << shown.front().m_Text;
            continue;
        }
        EXPECT_EQ(result, 0);
        // An ASSERT because the next lines index the first box; a failure here ends the whole
        // test, and later cases do not run.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].m_Text, c.message);
        EXPECT_EQ(shown[0].m_Caption, "Dyx");
        EXPECT_EQ(shown[0].m_Buttons, MessageButtons::Ok);
    }
}

TEST_F(ConfigurationFiles, AConfigurationThatDoesNotReadIsNamedWithItsReason)
{
    struct Broken {
        const char* m_Text;
        const char* m_Reason;
    };
    // Each reason is only a part of the expected text, which is why the last one can stop before
    // its closing bracket.
    for (const Broken& b : {Broken{"", "not an XML document"}, Broken{"<not xml", "not well-formed XML"},
                            Broken{"<?xml version='1.0'?><Other/>", "not a station configuration (root element Other"}}) {
        SCOPED_TRACE(b.m_Text);
        // The empty text still creates a file of zero bytes: it is present but unreadable as XML,
        // and so must not get the message for an absent configuration.
        std::ofstream(Path("cfg/Configuration.xml")) << b.m_Text;
        // With or without the files of the fixed names: no file is named in its place.
        for (bool fixedFiles : {false, true}) {
            if (fixedFiles)
                for (const char* file : kFixed)
                    Touch(file);
            auto boxes = std::make_shared<CRecordingMessageBoxes>();
            CScopedMessageBoxes scope(boxes);
            EXPECT_EQ(CheckConfigurationFiles(), 0);
            ASSERT_EQ(boxes->Count(), 1u);
            const std::string text = boxes->Shown()[0].m_Text;
            EXPECT_NE(text.find(Path("cfg/Configuration.xml")), std::string::npos) << text;
            EXPECT_NE(text.find(b.m_Reason), std::string::npos) << text;
            EXPECT_NE(text.find("Dyx Setup"), std::string::npos) << text;
            // "not present" is common to all the missing-file messages, so finding it would mean
            // that an existing file was reported as absent.
            EXPECT_EQ(text.find("not present"), std::string::npos) << text;
            EXPECT_EQ(boxes->Shown()[0].m_Caption, "Dyx");
        }
    }
}

// A MAC database START finds but the station could not open for reading and writing is named
// with the reason, before any cycle; the file stays as it was.
TEST_F(ConfigurationFiles, AMacDatabaseThatCannotBeOpenedForWritingIsNamed)
{
    for (const char* database : {"", "oth/Macs.db"}) {
        SCOPED_TRACE(database);
        TearDown();
        SetUp();
        WriteConfiguration("", "", database);
        for (const char* file : {"cfg/Updates.xml", "cfg/TestDefinition_2480.xml"})
            Touch(file);
        // The first character of "" is the terminating null, so the empty spec selects the fixed
        // name; "oth/Macs.db" is used as it is.
        const std::string path = Path(*database ? database : "cfg/MacDB.db");
        Touch(path);
        auto boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes scope(boxes);
        {
            // The braces end the guard's life before the last check of the round, which needs the
            // file writable again. It is given the file's own path here, while the journal test
            // gives it a folder.
            CReadOnlyFolder readOnly(path);
            EXPECT_EQ(CheckConfigurationFiles(), 0);
        }
        ASSERT_EQ(boxes->Count(), 1u);
        EXPECT_EQ(boxes->Shown()[0].m_Text, "The MAC database " + path +
                                                " cannot be opened for reading and writing: Permission denied. "
                                                "Please make it readable and writable and restart Dyx.");
        EXPECT_EQ(boxes->Shown()[0].m_Caption, "Dyx");
        // The contents have not changed since the refusal, so only the rights can have caused it.
        EXPECT_EQ(CheckConfigurationFiles(), 1) << "writable again";
    }
}

// A MAC on two record lines is refused at START, not at the personalisation after the update
// and the suite; the file stays as it was.
TEST_F(ConfigurationFiles, AMacDatabaseHoldingAMacTwiceIsNamed)
{
    WriteConfiguration("", "", "");
    for (const char* file : {"cfg/Updates.xml", "cfg/TestDefinition_2480.xml"})
        Touch(file);
    const std::string path = Path("cfg/MacDB.db");
    // The first and third records hold one MAC in two spellings, 02E3D7000101 and
    // 02:E3:D7:00:01:01, so the check has to compare them without the colons. The message quotes
    // the later spelling and counts lines from 1.
    const std::string twice = "1\t02E3D7000101\tPW1\r\n0\t02E3D7000102\tPW2\r\n0\t02:E3:D7:00:01:01\tPW3\r\n";
    std::ofstream(path, std::ios::binary) << twice;
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scope(boxes);
    EXPECT_EQ(CheckConfigurationFiles(), 0);
    ASSERT_EQ(boxes->Count(), 1u);
    EXPECT_EQ(boxes->Shown()[0].m_Text, "The MAC database " + path +
                                            " cannot be used: Duplicate MAC Address Detected ( 02:E3:D7:00:01:01 ) at "
                                            "Line: 1 and Line: 3. Please correct the file and restart Dyx.");
    EXPECT_EQ(boxes->Shown()[0].m_Caption, "Dyx");
    std::ifstream in(path, std::ios::binary);
    // The braces make the end iterator, so the whole file is compared byte for byte, the leading 1
    // and 0 of each record and the line ends included.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), twice) << "nothing marked";

    // Opening the stream empties the file first; the new contents have no third record, so each
    // MAC stands once.
    std::ofstream(path, std::ios::binary) << "0\t02E3D7000101\tPW1\r\n0\t02E3D7000102\tPW2\r\n";
    EXPECT_EQ(CheckConfigurationFiles(), 1) << "mended";
}

// The journal of a result-log append cut short is rolled back by the check START runs; one
// that cannot be applied is named with what to do, START refuses, and the log and journal stay
// as they are until it is mended.
TEST_F(ConfigurationFiles, AResultLogJournalThatCannotBeAppliedRefusesStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a journal of another user needs root to make";
    const std::string logText = "<?xml version=\"1.0\"?><TestLog><TestResults><TestResult>S1</TestResult>"
                                "</TestResults><FirmwareUpgradeLog/></TestLog>";
    const fs::path log = Path("oth/Results.xml");
    // Asked of the platform code rather than spelled out, so the test follows the name that the
    // writer gives its journal.
    const fs::path journal = platform::SpliceJournalPath(log);
    // The messages are built from pieces: notApplied ends with an open bracket, the case adds its
    // reason, and letRead starts by closing the bracket.
    const std::string cannot = "The result log " + log.string() + " cannot be written: ";
    const std::string notApplied = cannot + "the journal of an interrupted write cannot be applied (";
    const std::string letRead = "). No test result or upgrade entry is logged until it is: please let the user that "
                               "runs Dyx read and write " + journal.string() + ", the log and their folder (a journal "
                               "left by a run with other rights belongs to that run's user), then restart Dyx, which "
                               "applies it when it starts.";
    // Takes three bytes off the end. The journal must already exist, since file_size throws for a
    // missing file; the loop therefore calls this only after LeaveCutAppend.
    const auto cutShort = [&] { fs::resize_file(journal, fs::file_size(journal) - 3); };
    const auto none = [] {};
    // The rights the check runs with: root's, or a station user's (root without the
    // capabilities that pass over modes and owners), in the log's folder as it is or made
    // read-only.
    enum class Rights { Root, Station, StationReadOnlyFolder };
    // Which log the check leaves: the one before the cut append (rolled back), or the one the
    // cut append left (a journal cut short belongs to no write of the log).
    enum class After { RolledBack, AsLeft };
    struct JournalCase {
        const char* m_Name;
        // Run after the cut append and before the check, to bring the journal into the state the
        // case is about.
        std::function<void()> m_Make;
        // Run after the refusal, to undo what m_Make did. It is not called for a case with an
        // empty message.
        std::function<void()> m_Mend;
        Rights m_Rights;
        // Empty: START goes on.
        std::string m_Message;
        After m_After;
    };
    // A journal cut short is dropped and START goes on, with the log as the append left it. The
    // last case has the same journal in a folder that cannot be written: the journal cannot be
    // removed, and START is refused.
    const JournalCase cases[] = {
        {"a whole journal", none, none, Rights::Station, "", After::RolledBack},
        {"cut short", cutShort, none, Rights::Station, "", After::AsLeft},
        {"a folder under its name",
         [&] {
             // The file has to go first, because a folder cannot be created under a name that a
             // file holds.
             fs::remove(journal);
             fs::create_directory(journal);
         },
         [&] { fs::remove(journal); }, Rights::Root,
         cannot + "a folder takes the name of its journal, " + journal.string() +
             ". No test result or upgrade entry is logged until it is gone: please remove the folder and restart Dyx.",
         After::AsLeft},
        {"unreadable", [&] { fs::permissions(journal, fs::perms::none); },
         [&] { fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write); }, Rights::Station,
         notApplied + "Cannot open the journal " + journal.string() + ": Permission denied" + letRead,
         After::RolledBack},
        {"another user's, as a run with raised rights leaves it",
         [&] { ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0); },
         [&] { ASSERT_EQ(::chown(journal.c_str(), ::geteuid(), ::getegid()), 0); }, Rights::Station,
         notApplied + "Cannot open the journal " + journal.string() + ": Permission denied" + letRead,
         After::RolledBack},
        {"cut short, in a folder the station may not write", cutShort, none, Rights::StationReadOnlyFolder,
         notApplied + "Cannot remove the journal " + journal.string() + ": Permission denied" + letRead,
         After::AsLeft},
    };
    // Opens the log anew at each call, so it returns what is on disk at that moment.
    const auto read = [&] {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The optionals let one guard, or none for Root, be made and still live until the lambda
    // returns, so the check runs under it and the reads that follow do not.
    const auto check = [&](Rights rights) {
        std::optional<CReadOnlyFolder> readOnly;
        std::optional<CWithoutFileCapabilities> station;
        if (rights == Rights::StationReadOnlyFolder)
            readOnly.emplace(log.parent_path());
        else if (rights == Rights::Station)
            station.emplace();
        return CheckConfigurationFiles();
    };
    COperationParameters params;
    // The other paths stay unset, so the check looks for the fixed names, which are created just
    // below and remain for all the cases.
    params.LogFile = log.string();
    ASSERT_EQ(CPibTranslator().CreateConfigurationXml(&params, Path("cfg/Configuration.xml")), 1);
    for (const char* file : kFixed)
        Touch(file);
    // Each case ends with the journal mended and gone.
    for (const JournalCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // Written again for each case, because a case marked AsLeft ends with the log as the cut
        // append left it.
        std::ofstream(log, std::ios::binary) << logText;
        ASSERT_EQ(LeaveCutAppend(log), logText);
        c.m_Make();
        // Read before the check runs: a refusal must leave exactly these bytes, and so must a case
        // marked AsLeft once START goes on.
        const std::string left = read();
        const std::string after = c.m_After == After::RolledBack ? logText : left;

        auto boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes scope(boxes);
        const std::int32_t result = check(c.m_Rights);
        if (c.m_Message.empty()) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(boxes->Count(), 0u) << boxes->Shown()[0].m_Text;
            // symlink_status looks at the name itself without following a link, so even a dangling
            // link would count as a journal still there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
            EXPECT_EQ(read(), after);
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(boxes->Count(), 1u);
        EXPECT_EQ(boxes->Shown()[0].m_Text, c.m_Message);
        EXPECT_EQ(boxes->Shown()[0].m_Caption, "Dyx");
        EXPECT_EQ(read(), left) << "the log as it was";
        EXPECT_TRUE(fs::exists(fs::symlink_status(journal))) << "the journal as it was";
        // The first refusal must not use up the journal, or a second START would slip through.
        // This follows the box count, as another refusal may add a box.
        EXPECT_EQ(check(c.m_Rights), 0) << "refused until mended";

        c.m_Mend();
        // For the read-only folder case m_Mend does nothing; the mending is this change to plain
        // Station rights, under which the journal can be removed.
        EXPECT_EQ(check(c.m_Rights == Rights::Root ? Rights::Root : Rights::Station), 1) << "mended";
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
        EXPECT_EQ(read(), after);
    }
}

TEST_F(ConfigurationFiles, AFolderIsNoConfiguration)
{
    // The name exists but is a folder, and the check has to treat it as absent, unlike a file that
    // does not parse. The fixed files are all there, so nothing else can be reported missing.
    fs::create_directories(Path("cfg/Configuration.xml"));
    for (const char* file : kFixed)
        Touch(file);
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scope(boxes);
    EXPECT_EQ(CheckConfigurationFiles(), 0);
    ASSERT_EQ(boxes->Count(), 1u);
    EXPECT_EQ(boxes->Shown()[0].m_Text, kNoConfiguration);
}

}  // namespace
