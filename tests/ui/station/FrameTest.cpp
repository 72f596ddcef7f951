// The main frame's menu, look and close, and the About boxes.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "Dyx/ui/BuildInfo.h"
#include "Dyx/ui/station/MainFrame.h"
#include "Dyx/ui/widgets/DyxAbout.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigRecords.h"
#include "platform/system/Clock.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"

using namespace uitest;

namespace {

// Writes the file through the translator, so the frame reads a real Configuration.xml. An ASSERT
// that fails in here only leaves this helper; the calling test goes on.
void WriteConfiguration(const CFreshStation& station, bool modify)
{
    std::filesystem::create_directories(station.ConfigurationFolder());
    COperationParameters params;
    params.ModifyDyxConfig = modify ? 1 : 0;
    CPibTranslator translator;
    ASSERT_EQ(translator.CreateConfigurationXml(&params, station.ConfigurationFolder() + "/Configuration.xml"), 1);
}

// Finds an action by its object name, not its visible text. A missing one is reported but still
// returned as null, so a caller that uses the result at once would crash after the message.
QAction* Command(CMainFrame& frame, const char* name)
{
    auto* action = frame.findChild<QAction*>(name);
    EXPECT_NE(action, nullptr) << name;
    return action;
}

// Opens the Configuration menu the way the operator does: a click on its title.
void OpenConfigurationMenu(CMainFrame& frame)
{
    // The click needs the title's place on the bar, and the frame must be shown before that. The
    // menu may appear a little later than the click, hence the wait.
    QMenuBar* bar = frame.menuBar();
    QRect title = bar->actionGeometry(frame.ConfigurationMenu()->menuAction());
    QTest::mouseClick(bar, Qt::LeftButton, {}, title.center());
    ASSERT_TRUE(WaitUntil([&] { return frame.ConfigurationMenu()->isVisible(); }));
}

// Clicks at the entry's place in the popup, so the menu has to be open already. Unlike a direct
// trigger() this also shows that a disabled entry ignores the mouse. The events are then processed
// so that a command still queued reaches the form before the caller looks.
void ClickEntry(CMainFrame& frame, const char* name)
{
    QMenu* menu = frame.ConfigurationMenu();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(Command(frame, name)).center());
    QApplication::processEvents();
}

// The two editor entries are enabled when the operator is an administrator or the configuration
// allows changes; either is enough. A station with no Configuration.xml counts as one that does
// not allow them. Setup and test suite editor stay enabled in every case.
TEST(MainFrame, EditorEntriesFollowAdministratorAndModifySetting)
{
    struct Case {
        bool m_Admin;
        std::optional<bool> m_Modify;  // none: no Configuration.xml
        bool m_Enabled;
    };
    const Case cases[] = {
        {false, std::nullopt, false}, {true, std::nullopt, true}, {false, false, false},
        {true, false, true},          {false, true, true},        {true, true, true},
    };
    for (const auto& c : cases) {
        // A new station for each case, so that the configuration written for one is not found by
        // the next. It is declared before the frame and so outlives it.
        CFreshStation station;
        if (c.m_Modify)
            WriteConfiguration(station, *c.m_Modify);
        CMainFrame frame([&] { return c.m_Admin; });
        auto* form = new CRecordingForm(nullptr, &frame);
        frame.SetForm(form);
        frame.show();
        OpenConfigurationMenu(frame);
        SCOPED_TRACE(testing::Message() << "admin " << c.m_Admin << " modify "
                                        << (c.m_Modify ? (*c.m_Modify ? "1" : "0") : "none"));
        EXPECT_EQ(Command(frame, "ViVuroruv")->isEnabled(), c.m_Enabled);
        EXPECT_EQ(Command(frame, "UpdateEditor")->isEnabled(), c.m_Enabled);
        EXPECT_TRUE(Command(frame, "DyxSetup")->isEnabled());
        EXPECT_TRUE(Command(frame, "TestSuiteEditor")->isEnabled());

        // A disabled entry opens nothing; an enabled one reaches the form.
        ClickEntry(frame, "ViVuroruv");
        // Stays empty for a disabled entry, so the comparison below fails on any command at all,
        // not just on the wrong one.
        std::vector<std::string> expected;
        if (c.m_Enabled)
            expected.push_back("builder");
        EXPECT_EQ(form->m_Commands, expected);
        frame.ConfigurationMenu()->close();
    }
}

// The answer may change while the frame is up, so one frame is opened twice with a different
// answer in between. A frame that asked once and kept the result would still show the entry
// disabled the second time.
TEST(MainFrame, AdministratorAskedAtEachShowing)
{
    CFreshStation station;
    bool admin = false;
    int asked = 0;
    CMainFrame frame([&] {
        ++asked;
        return admin;
    });
    frame.SetForm(new CRecordingForm(nullptr, &frame));
    frame.show();
    OpenConfigurationMenu(frame);
    EXPECT_FALSE(Command(frame, "UpdateEditor")->isEnabled());
    SaveScreenshotWithPopup(frame, *frame.ConfigurationMenu(), "frame-menu-operator");
    frame.ConfigurationMenu()->close();
    admin = true;
    // Only a rise is required, not an exact number, so the frame is free to ask more than once for
    // one opening.
    int before = asked;
    OpenConfigurationMenu(frame);
    EXPECT_GT(asked, before);
    EXPECT_TRUE(Command(frame, "UpdateEditor")->isEnabled());
    SaveScreenshotWithPopup(frame, *frame.ConfigurationMenu(), "frame-menu-admin");
    ClickEntry(frame, "UpdateEditor");
    EXPECT_EQ(static_cast<CRecordingForm*>(frame.Form())->m_Commands, std::vector<std::string>{"update editor"});
}

// A stored look that is a number is kept, as 215 is. With nothing stored, or with text that is no
// number such as "blue", the look falls back to 219.
TEST(MainFrame, FixedSizeNoMaximiseAndLookKept)
{
    struct Case {
        QVariant m_Stored;  // invalid: nothing stored
        int m_Look;
    };
    const Case cases[] = {{QVariant(), 219}, {QVariant(215), 215}, {QVariant("blue"), 219}};
    for (const auto& c : cases) {
        CFreshStation station;
        // Has to be stored before the frame is built, because the look is checked right after
        // construction.
        if (c.m_Stored.isValid())
            QSettings().setValue("ApplicationLook", c.m_Stored);
        CMainFrame frame([] { return false; });
        frame.SetForm(new CRecordingForm(nullptr, &frame));
        EXPECT_EQ(frame.ApplicationLook(), c.m_Look);
        // Shows that the look is also written back: a missing value or "blue" would read as 0
        // through toInt(), not as 219.
        EXPECT_EQ(QSettings().value("ApplicationLook").toInt(), c.m_Look);
        EXPECT_FALSE(frame.windowFlags() & Qt::WindowMaximizeButtonHint);
        // Equal limits are what keep the window from being resized.
        EXPECT_EQ(frame.minimumSize(), frame.maximumSize());
    }
    CFreshStation station;
    CMainFrame frame([] { return false; });
    frame.SetForm(new CRecordingForm(nullptr, &frame));
    frame.setWindowTitle("Varrow Kelmin Dyx Bench (Dyx)");
    SaveScreenshot(frame, "frame");
}

// The second close() finds the window already hidden and must not bring the form another "close",
// or the executive would be told to cut the power and stop twice. The recorded calls also fix the
// order: power off first, then stop.
TEST(MainFrame, CloseReachesTheFormOnce)
{
    CFreshStation station;
    CFakeExecutive executive;
    CMainFrame frame([] { return false; });
    auto* form = new CRecordingForm(&executive, &frame);
    frame.SetForm(form);
    frame.show();
    // "Exit" goes the same way as the window's own close.
    Command(frame, "Exit")->trigger();
    EXPECT_FALSE(frame.isVisible());
    frame.close();
    EXPECT_EQ(form->m_Commands, std::vector<std::string>{"close"});
    EXPECT_EQ(executive.Calls(), (std::vector<std::string>{"power 0", "stop 1"}));
}

// The build number is padded to four digits and never cut: 7 gives "0007", 12345 stays whole. The
// minor version is not padded.
TEST(About, VersionAndReleaseLines)
{
    EXPECT_EQ(AboutVersionLine(1, 2, 7), "Version: v1.2, Build 0007");
    EXPECT_EQ(AboutVersionLine(1, 2, 12345), "Version: v1.2, Build 12345");
    EXPECT_EQ(AboutVersionLine(0, 10, 0), "Version: v0.10, Build 0000");
    struct Case {
        int m_Month;
        const char* m_Line;
    };
    // A month outside 1 to 12 leaves the name empty but keeps the blanks around it, hence the two
    // spaces in "Released:  5,2025".
    const Case cases[] = {
        {0, "Released:  5,2025"}, {1, "Released: January 5,2025"}, {12, "Released: December 5,2025"},
        {13, "Released:  5,2025"}, {-1, "Released:  5,2025"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AboutReleaseLine(2025, c.m_Month, 5), c.m_Line) << c.m_Month;
}

TEST(About, BoxShowsTheBuildsNumbersAndOpensFromTheBar)
{
    CFreshStation station;
    CDyxAbout about;
    EXPECT_EQ(about.windowTitle(), "About Dyx Bench (Dyx)");
    // Compared with the line functions fed from the build constants, so a new version or date
    // needs no change here.
    EXPECT_EQ(about.findChild<QLabel*>("VersionLine")->text().toStdString(),
              AboutVersionLine(kDyxVersionMajor, kDyxVersionMinor, kDyxBuildNumber));
    EXPECT_EQ(about.findChild<QLabel*>("ReleaseLine")->text().toStdString(),
              AboutReleaseLine(kDyxReleaseYear, kDyxReleaseMonth, kDyxReleaseDay));
    EXPECT_EQ(about.findChild<QLabel*>("ProductLine")->text(), "Varrow Kelmin Dyx Bench");
    EXPECT_TRUE(about.findChild<QPushButton*>("Link")->isFlat());
    SaveScreenshot(about, "about-dyx");
    CAboutDlg plain;
    EXPECT_EQ(plain.windowTitle(), "About Dyx");
    SaveScreenshot(plain, "about-plain");

    // "&About" on the bar opens the box; Close ends it.
    CMainFrame frame([] { return false; });
    // The real form view this time, not the recording form, since the box is to open as it does on
    // the station.
    frame.SetForm(new CDyxFormView(platform::DefaultClock(), CRecordingForm::WithFrame(&frame)));
    frame.show();
    bool seen = false;
    // Armed before the click, because the click does not return while the modal box is open; the
    // timer then fires inside the box's own event loop. It notes which box is up and presses
    // Close, without which the test would hang. If another dialog came up, `seen` stays false and
    // the check at the end fails.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        seen = box && box->objectName() == "DyxAbout";
        if (box)
            QTest::mouseClick(box->findChild<QPushButton*>("Close"), Qt::LeftButton);
    });
    QMenuBar* bar = frame.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(Command(frame, "About")).center());
    EXPECT_TRUE(seen);
}

}  // namespace
