#pragma once
// The station's main form, the central widget of the main frame: the operator's console.
// It offers the update packages and the cycle options, runs the checks before a cycle,
// creates the executive at the first START and hands each cycle to it, stops it on STOP,
// shows every notification the executive posts, and opens the station's editors.
// Everything here runs on the GUI thread, which never sleeps and does no device work: START's
// waits (the pause after the first registering, the polls for the devices, the pause before
// the details) are timers of the event loop, the power and the host-interface switch are
// requests to the executive thread. While START's checks and waits run, START and the
// controls whose state START reads are greyed, and the editors stay closed.
// What the form shows lives in its model (CFormModel, no widget), which the notification table
// feeds and START's steps change; after each step the form copies it into the widgets.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "Dyx/ui/editors/StationEditors.h"
#include "Dyx/ui/form/FormExecutive.h"
#include "Dyx/ui/form/FormFrame.h"
#include "Dyx/ui/form/FormModel.h"
#include "Dyx/ui/form/FormTimer.h"
#include "Dyx/ui/form/NotificationDispatch.h"
#include "Dyx/ui/form/NotificationEvent.h"
#include "Dyx/ui/form/ResultsLists.h"
#include "Dyx/ui/form/StartController.h"
#include "Lorvane/PibTranslator.h"
#include "platform/system/Clock.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
struct DeviceReadings;
namespace platform {
class ILabelPrinter;
}

// What the form takes from outside besides its clock; tests replace any of it.
struct DyxFormSeams {
    // Null: a Qt timer on the form's clock (MakeFormTimer). START's waits run on it.
    std::unique_ptr<IFormTimer> timer;
    // Empty: the station's executive on the form's clock.
    FormExecutiveFactory createExecutive;
    // Whether the user is a station administrator (the station's own check, IsRunAsAdministrator,
    // comes from the program). Empty: no user is, as the check fails closed.
    std::function<bool()> isAdministrator;
    // Ends the program with the exit code once the current handler has returned. Empty: the
    // application's event loop is ended with it.
    std::function<void(int)> endProgram;
    // Null: MakeStationEditors.
    std::unique_ptr<IStationEditors> editors;
    // Null: the CUPS printer. START asks it whether the label queue takes jobs.
    std::shared_ptr<platform::ILabelPrinter> printer;
    // The window that will hold the form, which outlives it. Null: the form stands alone, asks
    // isAdministrator and the configuration for the editors, and resizes its own window.
    IFormFrame* frame = nullptr;
};

class CDyxFormView : public QWidget, private IStartSteps, private IFormModelHost {
public:
    // The exit code of a program the form ends.
    static constexpr int kEndExitCode = 1;

    // Every wait of the form goes through `clock`, which outlives the form.
    explicit CDyxFormView(platform::IClock& clock, DyxFormSeams seams = {}, QWidget* parent = nullptr);
    ~CDyxFormView() override;

    // Sets the form up once the frame holds it; false when the station must not run (the
    // operator has been told why).
    virtual bool OnInitialUpdate();
    // The window is asked to close: true when it may close now. While a cycle handed to the
    // executive runs, the operator is asked first (Cancel keeps the window); confirmed, the
    // cycle is stopped as STOP stops it, and the window stays until the cycle has ended (so
    // no firmware or PIB write is cut), then closes itself. During START's waits, before a
    // cycle is handed over, it closes at once.
    bool MayClose();
    // The window closes: the form lets go of the devices (power off, Stop). Called once.
    virtual void OnClose();

    // The frame's menu commands.
    virtual void OnDyxSetup();
    virtual void OnDbBuilder();
    virtual void OnUpdateEditor();
    virtual void OnTestSuiteEditor();
    virtual void OnAbout();
    // "Exit": closes the main window, which comes back to OnClose.
    virtual void OnExit();

    // START's checks and waits run, or a cycle was handed to the executive (START reads
    // "STOP"): the editors whose after-steps reload what the cycle uses stay closed until it
    // ends.
    virtual bool IsCycleRunning() const;
    // START's checks and waits run: from the click until the cycle is handed over or START
    // stops.
    bool IsStartRunning() const { return m_Start.IsRunning(); }

    // Where the executive posts its notifications to this form.
    INotificationSink& NotificationSink() { return m_Sink; }

    // Sizes and places the main frame from the form's outline: width w + 50, height h + 80,
    // centred (at the top of a screen not taller than the form). Done once by the first paint.
    void SizeMainFrame();

    // The controls' handlers, as clicks reach them.
    void OnBnClickedStart();
    void OnBnClickedUpdateFirmware();
    void OnBnClickedUpdateMac();
    void OnBnClickedRunTests();
    void OnBnClickedUpdateGnFirmware();
    void OnCbnSelchangePackage();
    void OnBnClickedNewNmk();
    void OnBnClickedClear();
    void OnBnClickedExport();

    // For tests and the frame.
    IFormExecutive* Executive() const { return m_Executive.get(); }
    std::uint32_t ClientId() const { return m_ClientId; }
    // The options START passes on.
    bool UpdateOption() const { return m_Model.Options().update; }
    bool PersonaliseOption() const { return m_Model.Options().personalise; }
    bool RunTestsOption() const { return m_Model.Options().runTests; }
    void SetStationEditors(std::unique_ptr<IStationEditors> editors);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    // One notification, on the GUI thread; the event keeps owning the envelope. Envelopes
    // that are not the form's are passed over.
    virtual void OnNotification(const DYX_WM_ENVELOPE& envelope);

private:
    void BuildControls();
    void LoadConfiguration();
    void ApplyNetworkPasswordSettings();
    void FillPackageLists();
    // False, the operator told why and START enabled again, when a package is to be chosen
    // from a catalogue that could not be read.
    bool CatalogueServesStart();

    // START, in its order. Start runs the checks that need no device and, at the first
    // START, makes the executive; its waits then run in m_Start, which comes back through
    // IStartSteps, until DevicesReady runs the device checks and hands the cycle over. Where a
    // step stops, START's waits end with the controls that step leaves.
    void Start();
    void Stop();
    // The configuration and the test definition into the model's cycle settings; false after
    // a box that names what could not be read.
    bool ReadCycleConfiguration();
    bool StartDyxExecutive(const std::string& configurationPath);
    // IStartSteps: what the window shows of START's waits. DevicesReady: the details, the
    // device and package checks, the cycle handed over.
    void WaitsBegan() override;
    void WaitsEnded() override;
    void DevicesReady() override;
    void DevicesMissing() override;
    void SwitchRefused(const std::string& why) override;
    DeviceReadings Readings() const;
    void EmptyResultLog(const std::string& logFile);

    // IFormModelHost: what only the window does for a notification.
    void RecordMissing() override;
    void HostInterfaceSwitched(std::int32_t mode, const std::string& detail) override;

    // The model's state from what the operator changes in the widgets (the check boxes, the
    // package choices, the NMK), and the model into every widget of the form. Every step of the
    // model runs between the two (WithModel), which gives what the step returns.
    void PullControls();
    void ShowModel();
    template <class Step>
    decltype(auto) WithModel(Step&& step)
    {
        PullControls();
        if constexpr (std::is_void_v<std::invoke_result_t<Step, CFormModel&>>) {
            step(m_Model);
            ShowModel();
        } else {
            auto result = step(m_Model);
            ShowModel();
            return result;
        }
    }

    // The model's display steps, for START's glue.
    void EnableStart(bool enabled);
    // Every way back to START (ended, failed, refused, cancelled): START enabled with
    // `startText`, and every control as its check box and the settings allow.
    void RestoreStartControls(const char* startText = kStartText);
    // START's first step: nothing of the last DUT stays (status lines, verdict picture, the
    // results rows back to idle, its report no longer offered).
    void ClearLastResult();
    // Names a Configuration.xml that cannot be used: in a box the first time, on the status
    // list when the same reason was named before.
    void NameConfigurationProblem(const std::string& problem);
    // A cycle was handed to the executive: START reads "STOP".
    bool IsCycleHandedOver() const;
    // After a close the operator confirmed: the window closes once the cycle has ended.
    void CloseIfCycleEnded();
    void AppendStatus(const std::string& text);
    void EndWaitCursor();
    void UpdateFrameCommands();
    bool EditorsAllowed() const;
    // Tells the operator when the template named in Dyx Setup was refused.
    void ReportTemplateReload(const CStatus& loaded);
    void EndProgram(int code);

    // Controls of the form; the two groups hold every control whose state START reads.
    QGroupBox* m_ConfigurationGroup = nullptr;
    QGroupBox* m_ControlGroup = nullptr;
    QComboBox* m_PackageList = nullptr;
    QLabel* m_NmkLabel = nullptr;
    QLineEdit* m_NmkEdit = nullptr;
    QPushButton* m_NewNmk = nullptr;
    QCheckBox* m_UpdateFirmwareBox = nullptr;
    QCheckBox* m_UpdateMacBox = nullptr;
    QCheckBox* m_RunTestsBox = nullptr;
    QCheckBox* m_UpdateGnFirmwareBox = nullptr;
    QComboBox* m_GnPackageList = nullptr;
    QPushButton* m_StartButton = nullptr;
    QLabel* m_IdlePicture = nullptr;
    QLabel* m_PassPicture = nullptr;
    QLabel* m_FailPicture = nullptr;
    QTableWidget* m_ResultsList = nullptr;
    QPushButton* m_ExportButton = nullptr;
    QListWidget* m_StatusListWidget = nullptr;
    QPushButton* m_ClearButton = nullptr;
    QLabel* m_GnType = nullptr;
    QLabel* m_GnMac = nullptr;
    QLabel* m_GnFw = nullptr;
    QLabel* m_DutType = nullptr;
    QLabel* m_DutMac = nullptr;
    QLabel* m_DutFw = nullptr;
    QLineEdit* m_StatusLine = nullptr;
    QFrame* m_Outline = nullptr;

    DyxFormSeams m_Seams;
    platform::IClock& m_Clock;
    std::unique_ptr<IFormTimer> m_Timer;
    CStartController m_Start;
    CQtNotificationSink& m_Sink;
    // What the form shows, fed by the notification table.
    CFormModel m_Model;
    const CFormNotificationTable m_Notifications{m_Model};
    std::unique_ptr<CStatusList> m_StatusList;

    std::uint32_t m_ClientId = 0;
    // The catalogue the package lists show; handed to the executive, which outlives nothing
    // of the form: it is declared after the translator and goes first.
    CPibTranslator m_Translator;
    std::unique_ptr<IFormExecutive> m_Executive;
    bool m_Administrator = false;
    bool m_MayModify = false;
    bool m_EditorOpen = false;
    // Where a close of the window is: none asked; the question open; confirmed, waiting
    // for the cycle to end; the cycle ended and the window closing.
    enum class CloseStep { None, Asking, AfterCycle, Closing };
    CloseStep m_CloseStep = CloseStep::None;
    bool m_Closed = false;
    bool m_Ending = false;
    bool m_WaitCursor = false;
    // ShowModel is writing the widgets: their signals are its own writes, not the operator's.
    bool m_Showing = false;
};
