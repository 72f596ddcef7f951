#pragma once
// What the main form shows, without a widget: the device labels and the status line, the
// state of START and of the controls a cycle reads (the NMK's among them, as the network
// password settings have them), the picture, the results rows, the wait cursor and the lines
// still to go on the status list; and what START decides from what it read (the cycle's
// settings, the catalogue's and the configuration's problems). The notification table feeds it
// (it is the table's handlers); START's glue uses its display steps and asks it its decisions.
// The form's view copies it into its widgets after each change and reads back only what the
// operator changes there (the check boxes, whether a package is chosen, whether the NMK is
// empty), so the model and the widgets never differ once a step has run.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/ui/form/NotificationDispatch.h"

class CNetworkPassword;
class CTestAtom;
class CTestSuite;
class IFormExecutive;

// START's texts.
inline constexpr const char* kStartText = "START";
inline constexpr const char* kStopText = "STOP";
inline constexpr const char* kPowerText = "POWER";
inline constexpr const char* kErrorText = "ERROR";
// The status line while START waits for the devices.
inline constexpr const char* kWaitingLine = "Waiting for the GN and the DUT";

// The verdict picture beside START: the station picture, PASS or FAIL.
enum class FormPicture { Idle, Pass, Fail };

struct FormLabels {
    std::string gnType;
    std::string gnMac;
    std::string gnFw;
    std::string dutType;
    std::string dutMac;
    std::string dutFw;
    std::string statusLine;

    friend bool operator==(const FormLabels&, const FormLabels&) = default;
};

// START and the controls whose state START reads, each as its own widget holds it (a control
// inside a greyed group keeps its own state for afterwards). The operator changes the check
// states, the package choices and the NMK; everything else only the model changes.
struct FormControls {
    std::string startText = kStartText;
    bool startEnabled = true;
    // The two groups that hold every control START reads ("Configuration Control" and "Test
    // Control"), greyed while START's checks and waits run.
    bool groupsEnabled = true;
    bool updateFirmwareEnabled = true;
    bool updateFirmwareChecked = false;
    bool updateMacEnabled = true;
    bool updateMacChecked = false;
    bool runTestsEnabled = true;
    bool runTestsChecked = false;
    bool gnBoxEnabled = true;
    bool gnBoxChecked = false;
    bool packageListEnabled = true;
    bool packageChosen = false;
    bool gnPackageListEnabled = true;
    bool gnPackageChosen = false;
    // "Device NMK:", the NMK edit and "New NMK", shown as the network password settings say.
    bool nmkLabelVisible = true;
    bool nmkVisible = true;
    bool nmkEnabled = true;
    bool nmkEmpty = true;
    bool newNmkVisible = true;
    bool newNmkEnabled = true;
    bool exportEnabled = true;

    friend bool operator==(const FormControls&, const FormControls&) = default;
};

inline constexpr int kResultsColumnCount = 5;
enum ResultsColumn { kNameColumn = 0, kStatusColumn = 1, kMinRateColumn = 2, kMaxRateColumn = 3, kPhyRateColumn = 4 };

// The options START passes on, as the option boxes' clicks set them.
struct FormOptions {
    bool update = false;
    bool personalise = false;
    bool runTests = false;

    friend bool operator==(const FormOptions&, const FormOptions&) = default;
};

// What START read of the configuration and the test definition for its later steps.
struct FormCycleSettings {
    std::string testDefinitionPath;
    std::string goldenNodeDeviceType;
    std::string dutDescription;
    // The device type the test definition's suite is for.
    std::string suiteDeviceType;
    bool kztw = false;
    // The network password's AutoGeneration: a new NMK for every cycle.
    bool nmkAutoGeneration = false;
    // Continous: the result log is kept from one cycle to the next.
    bool continuous = false;
    std::string logFile;

    friend bool operator==(const FormCycleSettings&, const FormCycleSettings&) = default;
};

// One results row: the columns of the results list.
using FormResultsRow = std::array<std::string, kResultsColumnCount>;

// `rows` as one row per atom of the suite, in suite order, each inserted at the atom's index:
// name, "IDLE", the two limits and "----". False, the rows as they were, for a suite without
// atoms.
bool FillResultsRows(std::vector<FormResultsRow>& rows, CTestSuite& suite);

// What only the window does for a notification: the box for an envelope without a record
// (the program then ends), and START's answer from the host-interface switch.
class IFormModelHost {
public:
    virtual ~IFormModelHost() = default;
    virtual void RecordMissing() = 0;
    virtual void HostInterfaceSwitched(std::int32_t mode, const std::string& detail) = 0;
};

class CFormModel final : public IFormNotificationHandlers {
public:
    // `newNmk` makes a new NMK text each time it is called.
    CFormModel(IFormModelHost& host, std::function<std::string()> newNmk)
        : m_Host(host), m_NewNmk(std::move(newNmk))
    {
    }

    // The executive the notifications come from, which outlives its use here; null before the
    // first START.
    void SetExecutive(IFormExecutive* executive) { m_Executive = executive; }

    const FormLabels& Labels() const { return m_Labels; }
    const FormControls& Controls() const { return m_Controls; }
    // The view hands back what the operator changed in the widgets before a step: the check
    // states, the package choices and whether the NMK is empty; the rest stays as the model
    // has it.
    void SetOperatorChanges(const FormControls& controls);
    FormPicture Picture() const { return m_Picture; }
    const std::vector<FormResultsRow>& Rows() const { return m_Rows; }
    bool WaitCursor() const { return m_WaitCursor; }
    // The text the NMK edit is to be given, once; none when it keeps its own.
    std::optional<std::string> TakeNmkText();

    // Lines for the status list, in order, since the last call (empty texts are kept out).
    std::vector<std::string> TakeStatusLines();
    // The row the results list is to be scrolled to, once.
    std::optional<int> TakeScrollRow();
    // START's text was set: the frame's editor commands are to follow, once.
    bool TakeStartTextSet();
    // The rows were filled afresh from a suite since the last call: the list is to be built
    // anew rather than changed cell by cell.
    bool TakeRowsRefilled();

    const FormOptions& Options() const { return m_Options; }

    // ---- What START read and decides ------------------------------------------------------
    const FormCycleSettings& Cycle() const { return m_Cycle; }
    void SetCycleSettings(FormCycleSettings settings) { m_Cycle = std::move(settings); }
    // A "Brelo" suite takes the PIB only: START says so for the options it leaves out and
    // drops personalisation.
    void ApplySuiteDeviceType();
    // The NMK for the cycle: a new one where the settings generate one for every cycle. False
    // when the NMK edit is shown but empty.
    bool NmkReadyForCycle();
    // Why the update catalogue could not be read, naming the file (it goes on the status
    // list); empty when it read.
    void SetCatalogueProblem(const std::string& problem);
    // The text of the box that refuses START when a package is to be chosen from a catalogue
    // that could not be read; none when START may go on.
    std::optional<std::string> CatalogueRefusal() const;
    // The text of the box that asks for the package a ticked option needs; none when each
    // such list has one chosen.
    std::optional<std::string> MissingPackage() const;
    // A Configuration.xml that cannot be used, for `problem`: true when it is to be named in a
    // box (the first time for this reason); named before, its message goes on the status list.
    bool NameConfigurationProblem(const std::string& problem);
    // `problem` was named in a box before (an empty one never was).
    bool WasConfigurationProblemNamed(const std::string& problem) const;
    // `problem` now counts as named (an empty one changes nothing).
    void MarkConfigurationProblemNamed(const std::string& problem);

    // ---- The operator's clicks --------------------------------------------------------------
    // Each option box sets its option; START then reads "START", enabled while any of the
    // three is ticked. "Update Device Firmware" offers the package list; "Update DUT MAC
    // Address and DAK" is taken back at once for a hybrid suite (the suite START last read is
    // for a hybrid device type); "Run Test Suite" offers "Update GN Firmware", and unticked
    // takes it back with its list.
    void OnUpdateFirmwareClicked();
    void OnUpdateMacClicked();
    void OnRunTestsClicked();
    // "Update GN Firmware" offers its package list while ticked.
    void OnGnBoxToggled() { m_Controls.gnPackageListEnabled = m_Controls.gnBoxChecked; }
    // "New NMK": a new NMK in the edit.
    void OnNewNmkClicked();
    // The network password settings read (NetworkPassword): "random" shows the NMK, editable
    // as EnableEdit says, with "New NMK" and a new NMK when it is empty, or emptied and
    // without "New NMK" where AutoGeneration makes one for every cycle; "usepib" hides the
    // NMK, its label and "New NMK"; any other text is the NMK itself, without "New NMK".
    void ApplyNetworkPassword(const CNetworkPassword& policy);
    // A package chosen in either list: START is enabled when one is.
    void OnPackageChosen(bool chosen) { EnableStart(chosen); }
    // The form set up: the package lists, "Update GN Firmware" and "Export" greyed until an
    // option or a result offers them, the station picture.
    void OnFormOpened();
    // START clicked: START and "Update GN Firmware" greyed while its steps run.
    void OnStartClicked();
    // The cycle's controls taken from the operator before the cycle is handed over: "Update
    // GN Firmware" unticked, its list and the cycle's controls greyed.
    void TakeCycleControls();
    // The cycle handed over: START reads "STOP" and stops it.
    void ShowCycleHandedOver();
    // START's waits began: both groups greyed, the operator told what START waits for. Ended:
    // both groups as their controls have it again.
    void OnWaitsBegan();
    void OnWaitsEnded() { m_Controls.groupsEnabled = true; }

    // ---- Display steps START's glue and the notifications share -------------------------
    void SetStartText(const char* text);
    void EnableStart(bool enabled) { m_Controls.startEnabled = enabled; }
    // The three option boxes, the NMK (editable as the settings allow) and "New NMK".
    void EnableCycleControls(bool enabled);
    void EnablePackageListByOption();
    void EnableGnBoxByOption();
    // Every way back to START (ended, failed, refused, cancelled): START enabled with
    // `startText`, every control as its check box and the settings allow, no wait cursor.
    void RestoreStartControls(const char* startText = kStartText);
    // START's first step, but for the status list (the view clears it): the station picture,
    // every row back to idle, the report no longer offered.
    void ClearLastResult();
    void ShowPicture(FormPicture picture) { m_Picture = picture; }
    void AppendStatus(const std::string& text);
    // A cycle was handed to the executive: START reads "STOP".
    bool IsCycleHandedOver() const;

    // The rows of the suite (FillResultsRows).
    void FillRows(CTestSuite& suite);
    // Every row back to "IDLE" and "----", names and limits kept.
    void ResetRows();
    // One cell; a row or column the list does not have changes nothing.
    void SetCell(std::int32_t row, int column, const std::string& text);

    // The devices' labels once both are found: the configured Golden Node type and DUT
    // description, the rest as the executive reads them.
    void ShowDeviceDetails();

    // ---- IFormNotificationHandlers ----------------------------------------------------------
    void OnMissingRecord() override;
    void OnTestSuiteStart(const DYX_WM_MESSAGE& record) override;
    void OnTestCycleReady(const DYX_WM_MESSAGE& record) override;
    void OnTestSuitePassed(const DYX_WM_MESSAGE& record) override;
    void OnTestSuiteFailed(const DYX_WM_MESSAGE& record) override;
    void OnTestAtomStatus(const DYX_WM_MESSAGE& record) override;
    void OnDutConnected(const DYX_WM_MESSAGE& record) override;
    void OnDutRemoved(const DYX_WM_MESSAGE& record) override;
    void OnTestError(const DYX_WM_MESSAGE& record) override;
    void OnTestCycleStopped(const DYX_WM_MESSAGE& record) override;
    void OnTestAtomTesting(const DYX_WM_MESSAGE& record) override;
    void OnGnOnline(const DYX_WM_MESSAGE& record) override;
    void OnBusy(const DYX_WM_MESSAGE& record) override;
    void OnDutMacUpdated(const DYX_WM_MESSAGE& record) override;
    void OnTestAtomResult(const DYX_WM_MESSAGE& record) override;
    void OnTestResultCell(const DYX_WM_MESSAGE& record) override;
    void OnErrorDetail(const DYX_WM_MESSAGE& record) override;
    void OnPowerPrompt(const DYX_WM_MESSAGE& record) override;
    void OnDeviceDetails(const DYX_WM_MESSAGE& record) override;
    void OnHostInterfaceAnswer(const DYX_WM_MESSAGE& record) override;
    void OnStatusText(const DYX_WM_MESSAGE& record) override;
    void OnStartRefused(const DYX_WM_MESSAGE& record) override;
    void OnStatusLine(const DYX_WM_MESSAGE& record) override;
    void OnStartStopText(const DYX_WM_MESSAGE& record) override;

private:
    // The atom of a results row: the first of the executive's suite with that index.
    CTestAtom* FindAtom(std::int32_t index) const;
    void ShowAtomStatus(std::int32_t index, bool scrolled);
    void ShowAtomResult(std::int32_t index, bool failure);
    void ShowDutFirmware(const std::string& text);
    void SetNmkText(std::string text);

    IFormModelHost& m_Host;
    std::function<std::string()> m_NewNmk;
    IFormExecutive* m_Executive = nullptr;
    FormLabels m_Labels;
    FormControls m_Controls;
    FormOptions m_Options;
    FormPicture m_Picture = FormPicture::Idle;
    std::vector<FormResultsRow> m_Rows;
    bool m_WaitCursor = false;
    // The NMK edit may be changed, when it is not greyed (NetworkPassword EnableEdit).
    bool m_NmkEditable = true;
    std::optional<std::string> m_NmkText;
    FormCycleSettings m_Cycle;
    std::string m_CatalogueProblem;
    // The reason the unusable Configuration.xml was last named for in a box.
    std::string m_NamedConfigurationProblem;
    std::vector<std::string> m_StatusLines;
    std::optional<int> m_ScrollRow;
    bool m_StartTextSet = false;
    bool m_RowsRefilled = false;
};
