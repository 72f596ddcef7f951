/*
 * Checks where the configuration and feed-file folders are placed below the documents folder, and
 * what the operator is told when a level is missing or cannot be made. The fixture gives each of
 * its tests a temporary documents folder and a recorder that takes the place of real message
 * boxes, so a report is counted and read back instead of waiting for a click. Tests that need
 * another documents folder set DYX_DOCUMENTS before the call, which works because the folder is
 * worked out anew on each call.
 */
#include <gtest/gtest.h>

#include "common/config/ConfigFolder.h"
#include "lorvane/ConfigTestSupport.h"
#include "platform/dialogs/MessageBox.h"

using namespace configtest;
namespace fs = std::filesystem;

namespace {

// The order of the members matters: m_Scope is built from m_Boxes, so the recorder must be
// declared first. On destruction the scope ends before the fixture lets go of the recorder.
class ConfigFolder : public ::testing::Test {
protected:
    TempFolder m_Documents;
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes m_Scope{m_Boxes};
};

}  // namespace

TEST_F(ConfigFolder, CreatesEveryLevelBelowTheDocumentsFolder)
{
    std::string expected = m_Documents / "Varrow Kelmin/Dyx/Configuration Files";
    EXPECT_EQ(GetConfigurationFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(GetConfigurationFolder(), expected) << "a second call finds it in place";
    EXPECT_EQ(m_Boxes->Count(), 0u);

    ::setenv("DYX_DOCUMENTS", (m_Documents.Path().string() + "//").c_str(), 1);
    EXPECT_EQ(GetConfigurationFolder(), expected) << "trailing separators of the documents folder are dropped";
}

TEST_F(ConfigFolder, MissingDocumentsFolderIsReportedOnceAndNothingIsCreated)
{
    std::string missing = m_Documents / "absent";
    ::setenv("DYX_DOCUMENTS", missing.c_str(), 1);
    EXPECT_EQ(GetConfigurationFolder(), "") << "no folder to write to";
    // ASSERT, not EXPECT: with no recorded box the reads of Shown()[0] below would go past the end
    // of the list.
    ASSERT_EQ(m_Boxes->Count(), 1u);
    EXPECT_EQ(m_Boxes->Shown()[0].m_Text, "Dyx Configuration path not exist");
    EXPECT_EQ(m_Boxes->Shown()[0].m_Caption, "VI Vuroruv");
    EXPECT_EQ(m_Boxes->Shown()[0].m_Buttons, MessageButtons::Ok);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ConfigFolder, LevelThatCannotBeCreatedIsReported)
{
    fs::create_directories(m_Documents / "Varrow Kelmin");
    // The first level exists and the second is taken by a plain file, so creation fails halfway
    // down. The message must name that level and not just the documents folder.
    WriteFile(m_Documents / "Varrow Kelmin/Dyx", "a file where a folder belongs");
    EXPECT_EQ(GetConfigurationFolder(), "");
    ASSERT_EQ(m_Boxes->Count(), 1u);
    EXPECT_NE(m_Boxes->Shown()[0].m_Text.find(m_Documents / "Varrow Kelmin/Dyx"), std::string::npos)
        << m_Boxes->Shown()[0].m_Text;
}

TEST_F(ConfigFolder, CreateFolderPathSkipsRedundantSeparators)
{
    EXPECT_TRUE(CreateFolderPath(m_Documents.Path().string(), "//one//two/three/"));
    EXPECT_TRUE(fs::is_directory(m_Documents / "one/two/three"));
    // An empty relative path has nothing to create and succeeds, while an empty base folder is
    // refused. One box is expected over the three calls, for that refusal.
    EXPECT_TRUE(CreateFolderPath(m_Documents.Path().string(), ""));
    EXPECT_FALSE(CreateFolderPath("", "x"));
    EXPECT_EQ(m_Boxes->Count(), 1u);
}

TEST(MessageBoxes, RecordedAndAnsweredFromAScript)
{
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scope(boxes);
    // One scripted answer serves one box: the first question takes this Ok, the second finds the
    // script used up and gets Cancel.
    boxes->PushAnswer(MessageAnswer::Ok);
    EXPECT_EQ(ShowMessageBox("Go on?", "Dyx - Warning", MessageButtons::OkCancel, MessageIcon::Warning), MessageAnswer::Ok);
    EXPECT_EQ(ShowMessageBox("Go on?", "Dyx - Warning", MessageButtons::OkCancel), MessageAnswer::Cancel)
        << "without an answer a question is declined";
    EXPECT_EQ(ShowMessageBox("Done", "Dyx"), MessageAnswer::Ok);
    ASSERT_EQ(boxes->Count(), 3u);
    EXPECT_EQ(boxes->Shown()[0].m_Icon, MessageIcon::Warning);
    EXPECT_EQ(AnswerWithoutOperator(MessageButtons::YesNo), MessageAnswer::No);
}

TEST_F(ConfigFolder, FeedFilesFolderIsTheConfigurationFoldersSibling)
{
    EXPECT_EQ(GetFeedFilesFolder(), m_Documents / "Varrow Kelmin/Dyx/Feed Files");
    // Asking for the feed folder creates the configuration folder as a side effect, because the
    // sibling's path is derived from it.
    EXPECT_TRUE(fs::is_directory(m_Documents / "Varrow Kelmin/Dyx/Configuration Files"));
    EXPECT_FALSE(fs::exists(m_Documents / "Varrow Kelmin/Dyx/Feed Files")) << "its writer creates it";
    EXPECT_EQ(m_Boxes->Count(), 0u);

    // A documents folder whose own name holds the same words: only the tail is replaced.
    const std::string odd = m_Documents / "Dyx/Configuration Files";
    fs::create_directories(odd);
    ::setenv("DYX_DOCUMENTS", odd.c_str(), 1);
    // The configuration folder here is odd + "/Varrow Kelmin/Dyx/Configuration Files", which holds
    // "Dyx/Configuration Files" twice. Replacing the first match would rename a part of the
    // documents folder itself.
    EXPECT_EQ(GetFeedFilesFolder(), odd + "/Varrow Kelmin/Dyx/Feed Files");

    ::setenv("DYX_DOCUMENTS", (m_Documents / "absent").c_str(), 1);
    EXPECT_EQ(GetFeedFilesFolder(), "") << "no configuration folder, no sibling";
}
