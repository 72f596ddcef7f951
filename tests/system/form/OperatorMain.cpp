// dyx_operator: the station window as the dyx program opens it, offscreen, with an operator at
// it who runs whole cycles of the line's package.
//
//   dyx_operator --out DIR [--cycles N]
//
// Started by dyx_fixture --own-namespace (scripts/try-station.sh without a display), on the
// documents folder the fixture wrote (DYX_DOCUMENTS), with a fresh profile of its own in that
// folder. Ticks the three steps of a whole cycle, chooses the line's package, types the NMK
// and presses START (POWER first, where the button asks for it) N times (default 1), each
// time after the verdict of the cycle before. Prints each line of the status list as the
// window shows it and, after each verdict, the result log's entries of that cycle. At the end
// writes DIR/window.png (the window), DIR/status.txt (its status list, a line each) and
// DIR/TestResultLog.xml (the result log), says where they are and closes the window.
// A message box is printed and answered as nobody at the station would answer it.
// Exits 0 when every cycle passed; 1 when one failed, when START did not come to be pressed,
// began no cycle or brought no verdict within kCycleBound, or when the station did not start;
// 2 for bad arguments.

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <pugixml.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Dyx/ui/form/DyxFormView.h"
#include "Dyx/ui/station/DyxApp.h"
#include "Dyx/ui/station/StartupChecks.h"
#include "common/config/ConfigFolder.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/system/Clock.h"
#include "system/run/Documents.h"

using namespace systemfix;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassVerdict = "Result: PASS Testing Complete";
constexpr const char* kFailVerdict = "Result: FAIL Testing Complete";
// Far beyond a cycle of the emulated devices in real time (about a minute and a half); only a
// station that hangs reaches it.
constexpr int kCycleBound = 600 * 1000;
// How often the operator looks at the window.
constexpr int kLookEvery = 100;

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Every box the station shows, printed and answered as by nobody (OK, else Cancel or No).
class PrintedBoxes final : public IMessageBoxes {
public:
    MessageAnswer Show(const MessageBoxRequest& request) override
    {
        ++m_Count;
        Say("Box \"" + request.m_Caption + "\": " + request.m_Text);
        return AnswerWithoutOperator(request.m_Buttons);
    }
    std::size_t Count() const { return m_Count; }

private:
    std::atomic<std::size_t> m_Count{0};
};

// How many entries each container of the result log holds.
struct LogEntries {
    std::size_t results = 0;
    std::size_t upgrades = 0;
};

LogEntries CountEntries(const fs::path& log)
{
    pugi::xml_document doc;
    LogEntries n;
    if (!doc.load_file(log.c_str()))
        return n;
    const pugi::xml_node root = doc.child("TestLog");
    for ([[maybe_unused]] pugi::xml_node e : root.child("TestResults").children())
        ++n.results;
    for ([[maybe_unused]] pugi::xml_node e : root.child("FirmwareUpgradeLog").children())
        ++n.upgrades;
    return n;
}

// The entries past `before`, as indented XML under their container's name.
std::string EntriesSince(const fs::path& log, const LogEntries& before)
{
    pugi::xml_document doc;
    if (!doc.load_file(log.c_str()))
        return "    (" + log.string() + " does not read as XML)\n";
    std::ostringstream out;
    const pugi::xml_node root = doc.child("TestLog");
    for (auto [name, skip] : {std::pair{"TestResults", before.results}, std::pair{"FirmwareUpgradeLog", before.upgrades}}) {
        std::size_t i = 0;
        std::ostringstream entries;
        for (pugi::xml_node e : root.child(name).children())
            if (i++ >= skip)
                e.print(entries, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8, 2);
        if (!entries.str().empty())
            out << "  " << name << ":\n" << entries.str();
    }
    return out.str();
}

// What the operator saw of the cycles; it outlives the window.
struct Outcome {
    int cycles = 1;
    int passed = 0;
    bool stopped = false;
};

// The operator at the form: the form's child, it goes with the window.
class Operator : public QObject {
public:
    // From now on the form's status list is printed; the operator begins once the event loop
    // runs with the window open.
    Operator(CDyxFormView& form, fs::path out, Outcome& outcome, const PrintedBoxes& boxes)
        : QObject(&form), m_Form(&form), m_Out(std::move(out)), m_Outcome(outcome), m_Boxes(boxes)
    {
        QObject::connect(&m_Look, &QTimer::timeout, this, [this] { Look(); });
        m_List = form.findChild<QListWidget*>("StatusList");
        QObject::connect(m_List->model(), &QAbstractItemModel::rowsInserted, this,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 Say("  " + m_List->item(row)->text().toStdString());
                         });
        m_Look.start(kLookEvery);
    }

private:
    enum class Stage { Prepare, Press, Running, Done };

    QPushButton* Start() const { return m_Form->findChild<QPushButton*>("Start"); }
    bool StartReady() const { return Start()->isEnabled() && Start()->text() == "START"; }
    bool ListHolds(const char* line) const
    {
        return !m_List->findItems(QString::fromUtf8(line), Qt::MatchExactly).isEmpty();
    }
    static void Click(QAbstractButton& button)
    {
        // A check box takes clicks on its box and text, not on the rest of its row.
        const QPoint at = qobject_cast<QCheckBox*>(&button) ? QPoint(8, button.height() / 2) : button.rect().center();
        QTest::mouseClick(&button, Qt::LeftButton, {}, at);
    }
    fs::path ResultLog() const { return fs::path(GetConfigurationFolder()) / kResultLogName; }

    void Look()
    {
        switch (m_Stage) {
        case Stage::Prepare:
            if (m_Form->window()->isVisible())
                Prepare();
            break;
        case Stage::Press:
            Press();
            break;
        case Stage::Running:
            Watch();
            break;
        case Stage::Done:
            break;
        }
    }

    void Prepare()
    {
        for (const char* name : {"UpdateFirmware", "UpdateMac", "RunTests"}) {
            auto* box = m_Form->findChild<QCheckBox*>(name);
            if (!box->isChecked())
                Click(*box);
            if (!box->isChecked())
                return End("\"" + box->text().toStdString() + "\" does not take a tick");
        }
        auto* nmk = m_Form->findChild<QLineEdit*>("NmkEdit");
        nmk->clear();
        QTest::keyClicks(nmk, kDeviceNmk);
        auto* packages = m_Form->findChild<QComboBox*>("PackageList");
        const int index = packages->findText(kLinePackageName);
        if (index < 0)
            return End("the package list does not hold " + std::string(kLinePackageName));
        packages->setCurrentIndex(index);
        emit packages->activated(index);
        Say("The operator ticks \"Update Device Firmware\", \"Update DUT MAC Address and DAK\" and \"Run Test "
            "Suite\", chooses the package \"" + std::string(kLinePackageName) + "\" and types the device NMK \"" +
            kDeviceNmk + "\".");
        ToPress();
    }

    void ToPress()
    {
        m_Stage = Stage::Press;
        m_PowerPressed = false;
        m_Clock.start();
    }

    void Press()
    {
        if (m_Clock.elapsed() > kCycleBound)
            return End("START was not there to press within " + std::to_string(kCycleBound / 1000) + " s");
        QPushButton* start = Start();
        if (!start->isEnabled())
            return;
        if (start->text() == "POWER") {
            if (!m_PowerPressed) {
                m_PowerPressed = true;
                Say("The operator presses POWER.");
                Click(*start);
            }
            return;
        }
        if (start->text() != "START")
            return;
        m_Before = CountEntries(ResultLog());
        m_BoxesBefore = m_Boxes.Count();
        ++m_Cycle;
        Say("The operator presses START (cycle " + std::to_string(m_Cycle) + " of " + std::to_string(m_Outcome.cycles) +
            "). The window's status list:");
        m_Began = false;
        Click(*start);
        m_Clock.start();
        m_Stage = Stage::Running;
    }

    void Watch()
    {
        // START greys or turns to STOP once the cycle is under way; a START that refused
        // leaves the list, and an earlier verdict in it, as they were.
        if (!StartReady())
            m_Began = true;
        const bool pass = ListHolds(kPassVerdict);
        const bool fail = ListHolds(kFailVerdict);
        if (m_Began && (pass || fail) && StartReady()) {
            Say("Cycle " + std::to_string(m_Cycle) + ": " + (pass ? "PASS" : "FAIL") +
                ". The result log's entries of this cycle:");
            std::fputs(EntriesSince(ResultLog(), m_Before).c_str(), stdout);
            std::fflush(stdout);
            m_Outcome.passed += pass ? 1 : 0;
            if (m_Cycle < m_Outcome.cycles)
                ToPress();
            else
                End({});
            return;
        }
        if (StartReady() && m_Boxes.Count() > m_BoxesBefore)
            return End("START began no cycle");
        if (m_Clock.elapsed() > kCycleBound)
            return End("no verdict within " + std::to_string(kCycleBound / 1000) + " s");
    }

    // The picture, the list and the log where the caller looks for them; then the window closes.
    void End(const std::string& why)
    {
        m_Stage = Stage::Done;
        m_Look.stop();
        if (!why.empty()) {
            Say("The operator stops: " + why + ".");
            m_Outcome.stopped = true;
        }
        QWidget& window = *m_Form->window();
        std::error_code ec;
        fs::create_directories(m_Out, ec);
        const fs::path picture = m_Out / "window.png";
        if (window.grab().save(QString::fromStdString(picture.string())))
            Say("The window at the end (" + std::to_string(window.width()) + " x " + std::to_string(window.height()) +
                " pixels): " + picture.string());
        else
            Say("The window's picture could not be written to " + picture.string() + ".");
        std::ofstream status(m_Out / "status.txt");
        for (int row = 0; row < m_List->count(); ++row)
            status << m_List->item(row)->text().toStdString() << "\n";
        status.close();
        Say("Its status list: " + (m_Out / "status.txt").string());
        if (fs::exists(ResultLog())) {
            fs::copy_file(ResultLog(), m_Out / kResultLogName, fs::copy_options::overwrite_existing, ec);
            Say(ec ? "The result log could not be copied to " + m_Out.string() + ": " + ec.message() + "."
                   : "The result log: " + (m_Out / kResultLogName).string());
        }
        if (why.empty())
            Say(std::to_string(m_Outcome.passed) + " of " + std::to_string(m_Outcome.cycles) +
                (m_Outcome.cycles == 1 ? " cycle" : " cycles") + " passed.");
        window.close();
    }

    CDyxFormView* m_Form;
    fs::path m_Out;
    Outcome& m_Outcome;
    const PrintedBoxes& m_Boxes;
    QListWidget* m_List = nullptr;
    QTimer m_Look;
    QElapsedTimer m_Clock;
    Stage m_Stage = Stage::Prepare;
    int m_Cycle = 0;
    bool m_Began = false;
    bool m_PowerPressed = false;
    LogEntries m_Before;
    std::size_t m_BoxesBefore = 0;
};

// Qt's offscreen platform says, at every window it opens, that it cannot pass size hints on to
// a window system it does not have; the rest of what Qt says goes out as before.
QtMessageHandler g_QtMessages = nullptr;

void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == "This plugin does not support propagateSizeHints()")
        return;
    if (g_QtMessages)
        g_QtMessages(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

int Usage(const char* why)
{
    std::fprintf(stderr, "dyx_operator: %s\nusage: dyx_operator --out DIR [--cycles N]\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path out;
    Outcome outcome;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--cycles" && i + 1 < argc) {
            const std::string n = argv[++i];
            outcome.cycles =
                n.find_first_not_of("0123456789") == std::string::npos && n.size() <= 4 ? std::atoi(n.c_str()) : 0;
            if (outcome.cycles < 1)
                return Usage("--cycles takes a number from 1 to 9999");
        } else
            return Usage(("unknown argument " + a).c_str());
    }
    if (out.empty())
        return Usage("--out DIR is missing");
    const char* documents = std::getenv("DYX_DOCUMENTS");
    if (!documents || !*documents)
        return Usage("DYX_DOCUMENTS is not set");

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
    // A profile of this run's own: the operator finds the window as at a station's first
    // start, and the user's own profile stays as it was.
    ::setenv("XDG_CONFIG_HOME", (fs::path(documents) / "operator-profile").c_str(), 1);

    // What an earlier run left there is not this run's.
    for (const char* name : {"window.png", "status.txt", kResultLogName}) {
        std::error_code ec;
        fs::remove(out / name, ec);
    }
    g_QtMessages = qInstallMessageHandler(QuietOffscreen);
    auto boxes = std::make_shared<PrintedBoxes>();
    CScopedMessageBoxes installed(boxes);
    bool attended = false;
    DyxAppSeams seams;
    seams.installStandIns = false;
    seams.createForm = [&](IFormFrame& frame) -> CDyxFormView* {
        DyxFormSeams formSeams;
        formSeams.frame = &frame;
        formSeams.isAdministrator = [] { return IsRunAsAdministrator(); };
        auto* form = new CDyxFormView(platform::DefaultClock(), std::move(formSeams));
        new Operator(*form, out, outcome, *boxes);
        attended = true;
        return form;
    };
    // The program as the station's own main runs it; Qt sees none of this program's options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const int code = RunDyx(qtArgc, qtArgv, std::move(seams));
    return code == 0 && attended && !outcome.stopped && outcome.passed == outcome.cycles ? 0 : 1;
}
