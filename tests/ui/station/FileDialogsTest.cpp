/*
 * Checks how the station's file dialogs are derived from a filter string, and how a request
 * travels to the dialogs and its answer back. The first test calls the pure rules for pattern,
 * title and proposed name. The second puts scripted dialogs in place for a scope, lets the two
 * select functions run and reads the recorded requests. Outside such a scope a selection comes
 * back empty, as if the operator had cancelled.
 */
#include <gtest/gtest.h>

#include "Dyx/ui/widgets/FileDialogs.h"

// The title takes the text before "files": "Firmware files(*.nvm)" gives "Select Firmware ", while
// "Test Definition File(*.xml)" has no such word and leaves just "Select ". With several patterns
// the open name keeps them all and the save name takes the first, so "*.pib;*.cfg" proposes
// "sample.pib".
TEST(FileDialogRules, TitlePatternAndNamesFromTheFilter)
{
    struct Case {
        const char* filter;
        const char* pattern;
        const char* title;
        const char* openName;
        const char* saveName;
    } cases[] = {
        {"Firmware files(*.nvm)|*.nvm||", "*.nvm", "Select Firmware ", "/cfg/*.nvm", "/cfg/sample.nvm"},
        {"Test Definition File(*.xml)|*.xml||", "*.xml", "Select ", "/cfg/*.xml", "/cfg/sample.xml"},
        {"Save as XML(.xml)|*.xml||", "*.xml", "Select ", "/cfg/*.xml", "/cfg/sample.xml"},
        {"MAC database files(*.db)|*.db||", "*.db", "Select MAC database ", "/cfg/*.db", "/cfg/sample.db"},
        {"Label Template File(*.prn)|*.prn||", "*.prn", "Select ", "/cfg/*.prn", "/cfg/sample.prn"},
        {"Web page files(*.html)|*.html||", "*.html", "Select Web page ", "/cfg/*.html", "/cfg/sample.html"},
        {"All files(*.*)|*.**||", "*.", "Select All ", "/cfg/*.", "/cfg/sample."},
        {"PIB files|*.pib;*.cfg||", "*.pib;*.cfg", "Select PIB ", "/cfg/*.pib;*.cfg", "/cfg/sample.pib"},
        {"no pattern", "", "Select ", "/cfg/", "/cfg/sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(FileFilterPattern(c.filter), c.pattern);
        EXPECT_EQ(OpenDialogTitle(c.filter), c.title);
        EXPECT_EQ(OpenDialogInitialName("/cfg", c.filter), c.openName);
        EXPECT_EQ(SaveDialogInitialName("/cfg", c.filter), c.saveName);
    }
    EXPECT_EQ(OpenDialogInitialName("", "Firmware files(*.nvm)|*.nvm||"), "*.nvm");
    EXPECT_EQ(SaveDialogInitialName("", "Save as XML(.xml)|*.xml||"), "sample.xml")
        << "no folder proposes no folder, not the file-system root";
}

TEST(FileDialogs, RequestsCarryTheRulesAndTheAnswerComesBack)
{
    // Held outside the scope, so that the count can still be read after the scripted dialogs have
    // been taken out of use.
    auto dialogs = std::make_shared<CScriptedFileDialogs>();
    {
        CScopedFileDialogs scope(dialogs);
        dialogs->PushAnswer("/cfg/fw.nvm");
        EXPECT_EQ(SelectFileToOpen("/cfg", "Firmware files(*.nvm)|*.nvm||"), "/cfg/fw.nvm");
        const FileDialogRequest open = dialogs->Asked().back();
        EXPECT_EQ(open.m_Kind, FileDialogKind::Open);
        EXPECT_EQ(open.m_Title, "Select Firmware ");
        EXPECT_EQ(open.m_InitialName, "/cfg/*.nvm");
        EXPECT_EQ(open.m_Filter, "Firmware files(*.nvm)|*.nvm||");
        EXPECT_EQ(open.m_DefaultExtension, "nvm");
        EXPECT_TRUE(open.m_FileMustExist);

        // Only one answer was pushed and the open call used it up, so this call gets an empty
        // name, the same as a cancelled dialog.
        EXPECT_EQ(SelectFileToSave("/cfg", "Save as XML(.xml)|*.xml||"), "");
        const FileDialogRequest save = dialogs->Asked().back();
        EXPECT_EQ(save.m_Kind, FileDialogKind::Save);
        EXPECT_EQ(save.m_Title, "");
        EXPECT_EQ(save.m_InitialName, "/cfg/sample.xml");
        EXPECT_EQ(save.m_DefaultExtension, "xml");
        EXPECT_TRUE(save.m_PromptToCreate);
    }
    EXPECT_EQ(SelectFileToOpen("/cfg", "Firmware files(*.nvm)|*.nvm||"), "") << "without a GUI every dialog is cancelled";
    EXPECT_EQ(dialogs->Count(), 2u) << "the scope's end put the cancelling dialogs back";
}
