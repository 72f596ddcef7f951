#pragma once
// The station as the dyx program wires it, for a system test: the application's start-up
// (CDyxApp on this process's QApplication, offscreen), the main frame with the main form, and
// at the form's first START the station's executive with its programming, testing and
// printing modules on libpcap. The test is the operator: it clicks the form's boxes and
// START/STOP, chooses the package, types the NMK, answers the boxes and the file dialogs,
// and reads the form's lists. Every pause of the form and the executive is counted on the
// run's pause clock, not slept.

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/ui/form/DyxFormView.h"
#include "Dyx/ui/form/FormTimer.h"
#include "Dyx/ui/station/DyxApp.h"
#include "Dyx/ui/station/MainFrame.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/dialogs/MessageBox.h"
#include "system/run/Documents.h"
#include "system/run/SharedTime.h"
#include "ui/FormFakes.h"
#include "ui/UiFakes.h"

namespace systemfix {

// The form's waits on the operator's clock: each is counted there at once and ends at the
// event loop's next turn, except the poll's pause: after it the devices have had the real
// time they take to be found (at most kFoundWait: the form's own limit then decides).
class OperatorTimer final : public IFormTimer {
public:
    static constexpr auto kFoundWait = std::chrono::seconds(30);

    OperatorTimer(testclock::FakeClock& clock, std::function<bool()> found) : m_Clock(clock), m_Found(std::move(found))
    {
        m_Timer.setSingleShot(true);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { OnTimeout(); });
    }
    void Start(platform::Duration delay, std::function<void()> due) override
    {
        m_Clock.SleepFor(delay);
        m_Due = std::move(due);
        m_Poll = delay == CStartController::kPollPause;
        m_Until = std::chrono::steady_clock::now() + kFoundWait;
        m_Timer.start(0);
    }
    void Stop() override
    {
        m_Timer.stop();
        m_Due = nullptr;
    }
    bool IsActive() const override { return static_cast<bool>(m_Due); }

private:
    void OnTimeout()
    {
        if (!m_Due)
            return;
        if (m_Poll && !m_Found() && std::chrono::steady_clock::now() < m_Until) {
            m_Timer.start(10);
            return;
        }
        std::function<void()> due = std::move(m_Due);
        m_Due = nullptr;
        due();
    }

    testclock::FakeClock& m_Clock;
    std::function<bool()> m_Found;
    QTimer m_Timer;
    std::function<void()> m_Due;
    bool m_Poll = false;
    std::chrono::steady_clock::time_point m_Until;
};

class FormStation {
public:
    // `profile`: the folder of the Qt profile of this run.
    FormStation(testclock::FakeClock& clock, const std::string& profile)
        : boxes(std::make_shared<CRecordingMessageBoxes>()),
          dialogs(std::make_shared<CScriptedFileDialogs>()),
          m_Boxes(boxes),
          m_Dialogs(dialogs),
          m_PauseClock(clock),
          m_FormClock({.over = &clock, .sleep = testclock::Sleep::Advance, .wait = testclock::Wait::Real})
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(profile));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(profile));
    }
    ~FormStation() { Close(); }
    FormStation(const FormStation&) = delete;
    FormStation& operator=(const FormStation&) = delete;

    // The program's start-up on the documents folder of DYX_DOCUMENTS; false when the station
    // refused to run (its boxes say why).
    bool Start()
    {
        DyxFormSeams form;
        form.timer = std::make_unique<OperatorTimer>(m_FormClock, [this] { return DevicesFound(); });
        form.createExecutive = StationExecutiveFactory(m_PauseClock);
        form.isAdministrator = [] { return true; };
        form.endProgram = [this](int code) { ended.push_back(code); };
        DyxAppSeams seams;
        // No sibling tool runs on this station: other programs of the machine are not its own.
        seams.processes = &m_Processes;
        seams.isAdministrator = [] { return true; };
        seams.installStandIns = false;
        seams.createForm = [this, &form](IFormFrame& frame) -> CDyxFormView* {
            form.frame = &frame;
            m_Form = new CDyxFormView(m_FormClock, std::move(form));
            return m_Form;
        };
        m_App = std::make_unique<CDyxApp>(std::move(seams));
        if (!m_App->InitInstance())
            return false;
        return QTest::qWaitForWindowExposed(m_App->MainFrame());
    }

    // The operator closes the window: the form lets the devices go, the program ends.
    void Close()
    {
        if (!m_App)
            return;
        m_App->ExitInstance();
        m_App.reset();
        m_Form = nullptr;
    }

    CDyxFormView& Form() const { return *m_Form; }
    CMainFrame& Frame() const { return *m_App->MainFrame(); }

    // --- The operator ----------------------------------------------------------------------
    void Click(const char* name) const { formtest::ClickControl(*m_Form, name); }
    // Chooses the update package of that name; false when the list does not hold it.
    bool ChoosePackage(const std::string& name) const
    {
        auto* list = m_Form->findChild<QComboBox*>("PackageList");
        const int index = list ? list->findText(QString::fromStdString(name)) : -1;
        if (index < 0)
            return false;
        formtest::SelectEntry(*list, index);
        return true;
    }
    void TypeNmk(const std::string& text) const
    {
        auto* edit = m_Form->findChild<QLineEdit*>("NmkEdit");
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    // The three steps of a whole cycle ticked, the package chosen and the NMK typed.
    bool PrepareWholeCycle(const std::string& package, const std::string& nmk) const
    {
        for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
            Click(box);
        TypeNmk(nmk);
        if (!ChoosePackage(package)) {
            ADD_FAILURE() << "the package list does not hold " << package;
            return false;
        }
        EXPECT_TRUE(m_Form->UpdateOption() && m_Form->PersonaliseOption() && m_Form->RunTestsOption())
            << "a step box did not take the click";
        return m_Form->UpdateOption() && m_Form->PersonaliseOption() && m_Form->RunTestsOption();
    }
    std::string StartText() const { return m_Form->findChild<QPushButton*>("Start")->text().toStdString(); }
    bool StartEnabled() const { return m_Form->findChild<QPushButton*>("Start")->isEnabled(); }

    // --- What the form shows ---------------------------------------------------------------
    std::vector<std::string> StatusLines() const
    {
        std::vector<std::string> lines;
        auto* list = m_Form->findChild<QListWidget*>("StatusList");
        for (int i = 0; i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
    bool HasStatus(const std::string& line) const
    {
        for (const std::string& l : StatusLines())
            if (l == line)
                return true;
        return false;
    }
    std::string StatusText() const
    {
        std::string out;
        for (const std::string& l : StatusLines())
            out += l + "\n";
        return out;
    }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& r : boxes->Shown())
            texts.push_back(r.m_Text);
        return texts;
    }
    // Runs the GUI until the cycle has its verdict in the status list and START is back.
    // A box that START shows ends the wait (the cycle did not begin), unless `boxEnds` is
    // false: then a box shown during the cycle does not, and the lines queued before it are
    // in the list when the verdict is.
    bool WaitForVerdict(int milliseconds = 120000, bool boxEnds = true) const
    {
        const std::size_t shown = boxes->Count();
        const auto verdict = [&] {
            return (HasStatus("Result: PASS Testing Complete") || HasStatus("Result: FAIL Testing Complete")) &&
                   StartText() == "START" && StartEnabled();
        };
        uitest::WaitUntil([&] { return verdict() || (boxEnds && boxes->Count() > shown); }, milliseconds);
        return verdict();
    }

    std::shared_ptr<CRecordingMessageBoxes> boxes;
    std::shared_ptr<CScriptedFileDialogs> dialogs;
    std::vector<int> ended;

private:
    bool DevicesFound() const
    {
        IFormExecutive* exec = m_Form ? m_Form->Executive() : nullptr;
        if (!exec)
            return false;
        std::string gn;
        std::string dut;
        exec->get_GoldenNodeFirmwareVersion(gn);
        exec->get_DutFirmwareVersion(dut);
        return !gn.empty() && !dut.empty();
    }

    uitest::CListedProcesses m_Processes;
    CScopedMessageBoxes m_Boxes;
    CScopedFileDialogs m_Dialogs;
    testclock::FakeClock& m_PauseClock;
    // The form's clock: the run's time plus the form's own pauses, counted, not slept. They are
    // the form's alone: in production the executive's thread goes on polling the devices while
    // the form waits, so its pauses do not move the devices' time.
    testclock::FakeClock m_FormClock;
    std::unique_ptr<CDyxApp> m_App;
    CDyxFormView* m_Form = nullptr;
};

}  // namespace systemfix
