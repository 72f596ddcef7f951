/*
 * Holds the main form's state without touching a widget: controls, labels, result rows, picture
 * and pending status lines. The operator's changes come in through SetOperatorChanges and the
 * click methods, and the executive's news through the notification methods; both alter m_Controls,
 * m_Options, m_Labels and m_Rows. One-time effects such as status lines, a scroll or a new NMK
 * text wait in members until a Take method hands them out and clears them. The start button's text
 * doubles as state, since IsCycleHandedOver and OnTestCycleStopped decide by it.
 */
#include "Dyx/ui/form/FormModel.h"

#include <algorithm>
#include <utility>

#include "Dyx/testing/TestSuite.h"
#include "Dyx/ui/form/FormExecutive.h"
#include "Dyx/ui/form/StartChecks.h"
#include "common/config/ConfigRecords.h"
#include "common/devices/DeviceFamilies.h"
#include "common/values/MacAddr.h"
#include "common/values/Text.h"

// The exchange leaves an empty list behind, so each line is handed out once and in the order it
// was appended.
std::vector<std::string> CFormModel::TakeStatusLines() { return std::exchange(m_StatusLines, {}); }

// Holds one row only: a later pretest replaces a row that has not been taken yet.
std::optional<int> CFormModel::TakeScrollRow() { return std::exchange(m_ScrollRow, std::nullopt); }

bool CFormModel::TakeStartTextSet() { return std::exchange(m_StartTextSet, false); }

bool CFormModel::TakeRowsRefilled() { return std::exchange(m_RowsRefilled, false); }

// Taking the text also ends the time in which SetOperatorChanges disregards the edit's own empty
// state.
std::optional<std::string> CFormModel::TakeNmkText() { return std::exchange(m_NmkText, std::nullopt); }

void CFormModel::SetOperatorChanges(const FormControls& controls)
{
    // Only what the operator can change is copied. Enabled and visible states and the start text
    // are decided here, so copying the whole struct would let an older view state overwrite them.
    m_Controls.updateFirmwareChecked = controls.updateFirmwareChecked;
    m_Controls.updateMacChecked = controls.updateMacChecked;
    m_Controls.runTestsChecked = controls.runTestsChecked;
    m_Controls.gnBoxChecked = controls.gnBoxChecked;
    m_Controls.packageChosen = controls.packageChosen;
    m_Controls.gnPackageChosen = controls.gnPackageChosen;
    // A text the edit is still to be given is the one it holds.
    if (!m_NmkText)
        m_Controls.nmkEmpty = controls.nmkEmpty;
}

void CFormModel::SetNmkText(std::string text)
{
    // Recorded at once, before the view has taken the text, so that NmkReadyForCycle judges the
    // new value. It has to be read before the move below empties the argument.
    m_Controls.nmkEmpty = text.empty();
    m_NmkText = std::move(text);
}

// ---- What START read and decides ---------------------------------------------------------------

void CFormModel::ApplySuiteDeviceType()
{
    // The match is on a case-sensitive prefix; other types, an empty one included, leave the
    // options alone.
    if (!m_Cycle.suiteDeviceType.starts_with("Brelo"))
        return;
    if (m_Options.update)
        AppendStatus("WARNING : For Brelo PIB only update will be done");
    // The warning depends on the option as the operator set it, so it comes before the option is
    // cleared.
    if (m_Options.personalise)
        AppendStatus("WARNING : For Brelo 'Update DUT MAC Address and DAK' will be skipped");
    m_Options.personalise = false;
}

bool CFormModel::NmkReadyForCycle()
{
    // Generation comes before the check, so an empty edit does not hold up a cycle whose key is
    // made automatically.
    if (m_Cycle.nmkAutoGeneration)
        OnNewNmkClicked();
    // A hidden edit is no obstacle even when empty: under "usepib" the operator has no field to
    // fill.
    return !(m_Controls.nmkVisible && m_Controls.nmkEmpty);
}

void CFormModel::SetCatalogueProblem(const std::string& problem)
{
    // An empty problem is stored too and lifts an earlier refusal; AppendStatus then adds no line
    // for it.
    m_CatalogueProblem = problem;
    // The reader's box names the file only; the reason stays readable here.
    AppendStatus(problem);
}

std::optional<std::string> CFormModel::CatalogueRefusal() const
{
    // The catalogue matters only to a cycle that takes a package from it, for the DUT or for the
    // Golden Node. A run of tests alone is let through.
    if (m_CatalogueProblem.empty() || (!m_Options.update && !m_Controls.gnBoxChecked))
        return std::nullopt;
    return "No update package can be chosen: " + m_CatalogueProblem
           + ". Please correct the catalogue using the Update Editor.";
}

std::optional<std::string> CFormModel::MissingPackage() const
{
    // The DUT's package is checked first, and only the first one missing is reported.
    if (m_Options.update && !m_Controls.packageChosen)
        return "Please select the Firmware Update Package from the list.";
    if (m_Controls.gnBoxChecked && !m_Controls.gnPackageChosen)
        return "Please select the GN Firmware Update Package from the list.";
    return std::nullopt;
}

bool CFormModel::NameConfigurationProblem(const std::string& problem)
{
    // True tells the caller that the problem is new and still has to be named; a repeat becomes a
    // status line instead. Only the last problem is remembered, so A, B, A returns true three
    // times, while A, A returns true and then false.
    if (problem == m_NamedConfigurationProblem) {
        AppendStatus(UnusableConfigurationMessage(problem));
        return false;
    }
    m_NamedConfigurationProblem = problem;
    return true;
}

bool CFormModel::WasConfigurationProblemNamed(const std::string& problem) const
{
    // The empty text means no problem, so it does not count as named even while nothing has been
    // remembered.
    return !problem.empty() && problem == m_NamedConfigurationProblem;
}

void CFormModel::MarkConfigurationProblemNamed(const std::string& problem)
{
    if (!problem.empty())
        m_NamedConfigurationProblem = problem;
}

// ---- The operator's clicks -------------------------------------------------------------------

void CFormModel::OnUpdateFirmwareClicked()
{
    // Reads the tick that SetOperatorChanges brought in, so that call has to come before this one.
    m_Options.update = m_Controls.updateFirmwareChecked;
    m_Controls.packageListEnabled = m_Options.update;
    // START is usable while at least one of the three boxes is ticked; each click method applies
    // the same rule to its own box and the other two.
    const bool others = m_Controls.updateMacChecked || m_Controls.runTestsChecked;
    SetStartText(kStartText);
    EnableStart(m_Controls.updateFirmwareChecked || others);
}

void CFormModel::OnUpdateMacClicked()
{
    if (m_Controls.updateMacChecked) {
        // A hybrid device takes its PIB only: it is never personalised.
        if (TraitsOfDeviceType(m_Cycle.suiteDeviceType).hybrid)
            m_Controls.updateMacChecked = false;
        else
            m_Options.personalise = true;
    } else {
        m_Options.personalise = false;
    }
    const bool others = m_Controls.updateFirmwareChecked || m_Controls.runTestsChecked;
    SetStartText(kStartText);
    // Reads the box again because the hybrid case above may have cleared it: with no other box
    // ticked, START then stays disabled.
    EnableStart(m_Controls.updateMacChecked || others);
}

void CFormModel::OnRunTestsClicked()
{
    if (m_Controls.runTestsChecked) {
        m_Options.runTests = true;
        // Ticking only makes the Golden Node box available; its package list is not enabled here.
        m_Controls.gnBoxEnabled = true;
    } else {
        // The Golden Node update belongs to a test run, so its tick goes as well. Left set, it
        // would still make MissingPackage and CatalogueRefusal ask for a package.
        m_Controls.gnBoxChecked = false;
        m_Controls.gnPackageListEnabled = false;
        m_Controls.gnBoxEnabled = false;
        m_Options.runTests = false;
    }
    const bool others = m_Controls.updateFirmwareChecked || m_Controls.updateMacChecked;
    SetStartText(kStartText);
    EnableStart(m_Controls.runTestsChecked || others);
}

void CFormModel::OnNewNmkClicked() { SetNmkText(m_NewNmk()); }

void CFormModel::ApplyNetworkPassword(const CNetworkPassword& policy)
{
    const bool editable = policy.EnableEdit != 0;
    // Kept for EnableCycleControls, which would otherwise open a read-only NMK edit when a cycle
    // ends.
    m_NmkEditable = editable;
    m_Controls.nmkLabelVisible = true;
    // DefaultPassword selects one of three modes: "random" for a generated key, "usepib" for no
    // field at all, and any other value as the password itself. Case is ignored for the two
    // keywords.
    if (EqualsIgnoreCase(policy.DefaultPassword, "random")) {
        m_Controls.nmkVisible = true;
        m_Controls.nmkEnabled = editable;
        if (policy.AutoGeneration != 0) {
            m_Controls.newNmkVisible = false;
            // Starts empty and without the button, as NmkReadyForCycle makes the key when the
            // cycle's own auto-generation flag is set.
            SetNmkText({});
        } else {
            m_Controls.newNmkEnabled = true;
            m_Controls.newNmkVisible = true;
            // A key already in the edit is kept, so applying the policy again does not replace it.
            if (m_Controls.nmkEmpty)
                OnNewNmkClicked();
        }
    } else if (EqualsIgnoreCase(policy.DefaultPassword, "usepib")) {
        m_Controls.nmkVisible = false;
        m_Controls.newNmkVisible = false;
        m_Controls.nmkLabelVisible = false;
    } else {
        SetNmkText(policy.DefaultPassword);
        m_Controls.nmkVisible = true;
        m_Controls.nmkEnabled = editable;
        m_Controls.newNmkVisible = false;
    }
}

void CFormModel::OnFormOpened()
{
    m_Controls.packageListEnabled = false;
    m_Controls.gnPackageListEnabled = false;
    m_Controls.gnBoxEnabled = false;
    m_Controls.exportEnabled = false;
    ShowPicture(FormPicture::Idle);
}

void CFormModel::OnStartClicked()
{
    // START stays disabled until ShowCycleHandedOver turns it into STOP or RestoreStartControls
    // gives it back, so a second click cannot start another cycle in between.
    EnableStart(false);
    m_Controls.gnBoxEnabled = false;
}

void CFormModel::TakeCycleControls()
{
    // EnableCycleControls does not cover the Golden Node controls, so they are handled here. As
    // the tick is removed, RestoreStartControls later leaves that package list disabled until the
    // operator ticks the box again.
    m_Controls.gnBoxChecked = false;
    m_Controls.gnPackageListEnabled = false;
    EnableCycleControls(false);
}

void CFormModel::ShowCycleHandedOver()
{
    // This text is also what makes IsCycleHandedOver true.
    SetStartText(kStopText);
    EnableStart(true);
}

void CFormModel::OnWaitsBegan()
{
    // The groups grey what they hold and keep each control's own state for afterwards.
    m_Controls.groupsEnabled = false;
    AppendStatus(kWaitingLine);
}

// ---- Display steps -----------------------------------------------------------------------------

void CFormModel::SetStartText(const char* text)
{
    m_Controls.startText = text;
    // Set even when the text is unchanged, so the view learns of every assignment and not only of
    // differences.
    m_StartTextSet = true;
}

void CFormModel::EnableCycleControls(bool enabled)
{
    m_Controls.updateFirmwareEnabled = enabled;
    m_Controls.updateMacEnabled = enabled;
    m_Controls.runTestsEnabled = enabled;
    // The policy wins over the request: a read-only NMK stays disabled even when the other
    // controls come back.
    m_Controls.nmkEnabled = enabled && m_NmkEditable;
    m_Controls.newNmkEnabled = enabled;
}

void CFormModel::EnablePackageListByOption()
{
    // Only enables, so an unticked box leaves the list as it was; RestoreStartControls is the one
    // that sets it both ways.
    if (m_Controls.updateFirmwareChecked)
        m_Controls.packageListEnabled = true;
}

void CFormModel::EnableGnBoxByOption()
{
    if (m_Controls.runTestsChecked)
        m_Controls.gnBoxEnabled = true;
}

void CFormModel::RestoreStartControls(const char* startText)
{
    SetStartText(startText);
    EnableStart(true);
    EnableCycleControls(true);
    // The package controls follow the boxes instead of simply being enabled. With tests ticked and
    // the Golden Node box not, for example, that box is enabled and its list is not.
    m_Controls.packageListEnabled = m_Controls.updateFirmwareChecked;
    const bool gnBox = m_Controls.runTestsChecked;
    m_Controls.gnBoxEnabled = gnBox;
    m_Controls.gnPackageListEnabled = gnBox && m_Controls.gnBoxChecked;
    // Ends the wait that OnBusy began; in these methods nothing else turns the cursor back.
    m_WaitCursor = false;
}

void CFormModel::ClearLastResult()
{
    ShowPicture(FormPicture::Idle);
    // Clears the results but keeps the rows, so the test names and limits stay on view.
    ResetRows();
    m_Controls.exportEnabled = false;
    // The last DUT's MAC and firmware are not this one's: the labels stay empty until a DUT is
    // found. The Golden Node and the configured DUT type stay, as they are the station's.
    m_Labels.dutMac.clear();
    m_Labels.dutFw.clear();
}

void CFormModel::AppendStatus(const std::string& text)
{
    if (!text.empty())
        m_StatusLines.push_back(text);
}

bool CFormModel::IsCycleHandedOver() const { return EqualsIgnoreCase(m_Controls.startText, kStopText); }

// ---- Results rows ------------------------------------------------------------------------------

bool FillResultsRows(std::vector<FormResultsRow>& rows, CTestSuite& suite)
{
    // An empty suite returns false before the clear and leaves the earlier rows standing. GetFirst
    // and GetNext share a position kept in the suite, so the loop must not call anything that
    // walks the same suite, such as FindAtom.
    CTestAtom* atom = suite.GetFirst();
    if (!atom)
        return false;
    rows.clear();
    for (; atom; atom = suite.GetNext()) {
        // A row goes in at the atom's index, or at the end when the list is shorter.
        const std::size_t row = std::min<std::size_t>(atom->GetIndex(), rows.size());
        // With two rows present, an atom of index 5 becomes row 2, while one of index 0 goes in
        // front and moves both down.
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(row),
                    FormResultsRow{atom->GetName(), "IDLE", atom->GetMinRateText(), atom->GetMaxRateText(), "----"});
    }
    return true;
}

void CFormModel::FillRows(CTestSuite& suite)
{
    // The flag is raised only when rows were really replaced, so an empty suite causes no refill
    // of the view.
    if (FillResultsRows(m_Rows, suite))
        m_RowsRefilled = true;
}

void CFormModel::ResetRows()
{
    for (FormResultsRow& row : m_Rows) {
        row[kStatusColumn] = "IDLE";
        row[kPhyRateColumn] = "----";
    }
}

void CFormModel::SetCell(std::int32_t row, int column, const std::string& text)
{
    // Row numbers come straight from notifications, so one that is out of range is dropped. The
    // sign is tested before the cast, which would turn -1 into a huge index.
    if (row < 0 || static_cast<std::size_t>(row) >= m_Rows.size() || column < 0 || column >= kResultsColumnCount)
        return;
    m_Rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
}

CTestAtom* CFormModel::FindAtom(std::int32_t index) const
{
    // There may be no executive or suite yet; callers get null then, just as for an unknown index.
    CTestSuite* suite = m_Executive ? m_Executive->get_TestSuite() : nullptr;
    if (!suite || index < 0)
        return nullptr;
    for (CTestAtom* atom = suite->GetFirst(); atom; atom = suite->GetNext())
        if (atom->GetIndex() == static_cast<std::uint32_t>(index))
            return atom;
    return nullptr;
}

void CFormModel::ShowAtomStatus(std::int32_t index, bool scrolled)
{
    // Aims one row past the atom so that the next one is in view too, limited to the last row:
    // with 10 rows, index 3 gives 4 and index 9 gives 9.
    if (scrolled && index >= 0)
        m_ScrollRow = std::min(index + 1, static_cast<int>(m_Rows.size()) - 1);
    if (CTestAtom* atom = FindAtom(index))
        SetCell(index, kStatusColumn, atom->GetStatus());
}

void CFormModel::ShowAtomResult(std::int32_t index, bool failure)
{
    // The fail picture appears at the first failed atom, before the suite ends. A pass leaves the
    // picture alone, so it cannot hide an earlier failure.
    if (failure)
        ShowPicture(FormPicture::Fail);
    if (CTestAtom* atom = FindAtom(index)) {
        SetCell(index, kStatusColumn, atom->GetStatus());
        SetCell(index, kPhyRateColumn, atom->GetPhyRateText());
    }
}

// ---- Device labels -----------------------------------------------------------------------------

void CFormModel::ShowDeviceDetails()
{
    // Needs m_Executive to be set, as do the other methods here that read the devices; only
    // FindAtom allows for its absence.
    m_Labels.gnType = m_Cycle.goldenNodeDeviceType;
    m_Labels.gnMac = UpperText(m_Executive->get_GoldenNodeMacAddress().ToString(':'));
    std::string text;
    m_Executive->get_GoldenNodeFirmwareVersion(text);
    m_Labels.gnFw = text;
    m_Labels.dutType = m_Cycle.dutDescription;
    CMAC_ADDR dut;
    m_Executive->get_DutDeviceMac(dut);
    m_Labels.dutMac = UpperText(dut.ToString(':'));
    m_Executive->get_DutFirmwareVersion(text);
    // The plain text goes in first because ShowDutFirmware ignores an empty or boot loader text,
    // and the label must not keep the previous value in those cases.
    m_Labels.dutFw = text;
    ShowDutFirmware(text);
}

void CFormModel::ShowDutFirmware(const std::string& text)
{
    // Such a text says nothing about the firmware version, so the label keeps what it shows.
    if (text.empty() || IsBootLoaderText(text))
        return;
    m_Labels.dutFw = m_Executive->DisplayVersionText(text, m_Executive->get_DutDeviceId());
}

// ---- Notifications -----------------------------------------------------------------------------

void CFormModel::OnMissingRecord() { m_Host.RecordMissing(); }

void CFormModel::OnTestSuiteStart(const DYX_WM_MESSAGE& record)
{
    m_Labels.dutMac = MacDisplayText(m_Executive->get_DutIntermMacAddr());
    AppendStatus(record.GetText());
    ShowPicture(FormPicture::Idle);
}

void CFormModel::OnDutMacUpdated(const DYX_WM_MESSAGE& record) { OnTestSuiteStart(record); }

void CFormModel::OnTestCycleReady(const DYX_WM_MESSAGE& record)
{
    RestoreStartControls();
    AppendStatus(record.GetText());
    // The end of a personalisation leaves the pictures as they are.
    if (record.Type != TypeValue(NotificationType::Personalized))
        ShowPicture(FormPicture::Idle);
}

void CFormModel::OnTestSuitePassed(const DYX_WM_MESSAGE& record)
{
    ShowPicture(FormPicture::Pass);
    RestoreStartControls();
    // Results can be exported after a pass or a failure, until ClearLastResult withdraws them for
    // the next run.
    m_Controls.exportEnabled = true;
    AppendStatus(record.GetText());
}

void CFormModel::OnTestSuiteFailed(const DYX_WM_MESSAGE& record)
{
    RestoreStartControls();
    m_Controls.exportEnabled = true;
    AppendStatus(record.GetText());
    AppendStatus(record.GetDetail());
    ShowPicture(FormPicture::Fail);
}

void CFormModel::OnTestAtomStatus(const DYX_WM_MESSAGE& record)
{
    // A pretest happens within a running suite, so it scrolls and reports but leaves controls and
    // picture untouched.
    if (record.Type == TypeValue(NotificationType::TestAtomPretest)) {
        ShowAtomStatus(record.Param, true);
        AppendStatus(record.GetText());
        return;
    }
    // Of the remaining types, only a cancelled test gives back the cycle controls; all of them may
    // reopen the package list and the Golden Node box.
    ShowAtomStatus(record.Param, false);
    if (record.Type == TypeValue(NotificationType::TestingCancelled))
        EnableCycleControls(true);
    EnablePackageListByOption();
    EnableGnBoxByOption();
    AppendStatus(record.GetText());
    ShowPicture(FormPicture::Idle);
}

void CFormModel::OnDutConnected(const DYX_WM_MESSAGE& record)
{
    std::string version;
    m_Executive->get_GoldenNodeFirmwareVersion(version);
    m_Labels.gnFw = version;
    m_Executive->get_DutFirmwareVersion(version);
    m_Labels.dutFw = version;
    AppendStatus(record.GetDetail());
    ShowPicture(FormPicture::Idle);
}

void CFormModel::OnDutRemoved(const DYX_WM_MESSAGE&)
{
    // Both conditions must hold: the password is generated automatically and the DUT's power is
    // off by default. Otherwise the button keeps its text.
    if (m_Executive->get_PasswordAutoGeneration() != 0 && m_Executive->get_DutDefaultPowerState() == 0)
        SetStartText(kPowerText);
}

void CFormModel::OnTestError(const DYX_WM_MESSAGE& record)
{
    // This error keeps the ticks and gives the controls back at once, with the error text on the
    // button.
    if (record.Type == TypeValue(NotificationType::ZeroCrossError)) {
        AppendStatus(record.GetText());
        RestoreStartControls(kErrorText);
        return;
    }
    m_Controls.updateFirmwareChecked = false;
    m_Controls.updateMacChecked = false;
    m_Controls.runTestsChecked = false;
    // Other errors do not restore the controls here. The error text marks the state, and
    // OnTestCycleStopped recognises it and restores them.
    SetStartText(kErrorText);
    AppendStatus(record.GetText());
    AppendStatus(record.GetDetail());
    m_Controls.packageListEnabled = false;
}

void CFormModel::OnTestCycleStopped(const DYX_WM_MESSAGE& record)
{
    if (record.Type == TypeValue(NotificationType::DutPowerLineError)) {
        ShowPicture(FormPicture::Idle);
        AppendStatus(record.GetText());
        AppendStatus(record.GetDetail());
        return;
    }
    // A reference to the live text, so it has to be compared before RestoreStartControls changes
    // it.
    const std::string& shown = m_Controls.startText;
    // Any other text means the controls were already given back or the button asks for power; a
    // late stop message must not overwrite that.
    if (!EqualsIgnoreCase(shown, kErrorText) && !EqualsIgnoreCase(shown, kStopText))
        return;
    RestoreStartControls();
    ShowPicture(FormPicture::Idle);
    AppendStatus(record.GetText());
    AppendStatus(record.GetDetail());
}

void CFormModel::OnTestAtomTesting(const DYX_WM_MESSAGE& record)
{
    // A fixed text, not the atom's own status; ShowAtomResult replaces it when the result arrives.
    SetCell(record.Param, kStatusColumn, "TESTING");
    AppendStatus(record.GetText());
}

void CFormModel::OnGnOnline(const DYX_WM_MESSAGE& record)
{
    const std::string text = record.GetText();
    AppendStatus(text);
    if (m_Executive->GetDutPowerState() == 0) {
        SetStartText(kPowerText);
        AppendStatus(text);
        AppendStatus("Click the \"POWER\" Button to Begin");
    }
}

void CFormModel::OnBusy(const DYX_WM_MESSAGE& record)
{
    m_Controls.packageListEnabled = false;
    // Lasts beyond this notification, until RestoreStartControls clears it.
    m_WaitCursor = true;
    AppendStatus(record.GetText());
    ShowPicture(FormPicture::Idle);
}

void CFormModel::OnTestAtomResult(const DYX_WM_MESSAGE& record)
{
    ShowAtomResult(record.Param, record.Type == TypeValue(NotificationType::TestAtomFailed));
    AppendStatus(record.GetText());
}

void CFormModel::OnTestResultCell(const DYX_WM_MESSAGE& record)
{
    SetCell(record.Param, kStatusColumn, ResultCellText(record.Param));
}

void CFormModel::OnErrorDetail(const DYX_WM_MESSAGE& record) { AppendStatus(record.GetDetail()); }

void CFormModel::OnPowerPrompt(const DYX_WM_MESSAGE&) { RestoreStartControls(kPowerText); }

void CFormModel::OnDeviceDetails(const DYX_WM_MESSAGE& record)
{
    const std::string text = record.GetText();
    const std::string detail = record.GetDetail();
    switch (static_cast<NotificationType>(record.Type)) {
    case NotificationType::DeviceDetails:
        // Texts with these prefixes are dropped without a status line; the comparison is
        // case-sensitive.
        if (!text.starts_with("ZEV") && !text.starts_with("PX3"))
            AppendStatus(text);
        break;
    case NotificationType::DutDetails:
        if (!text.empty()) {
            // A text that yields a MAC updates the label only; any other text goes to the status
            // lines so that it is not lost.
            if (auto mac = DutMacFromDetailsText(text))
                m_Labels.dutMac = *mac;
            else
                AppendStatus(text);
        }
        // Handled apart from the text, so the firmware can be updated even when the text is empty.
        ShowDutFirmware(detail);
        break;
    default:
        // Every remaining type sent here is taken as being about the Golden Node; an empty detail
        // keeps the present label.
        if (!detail.empty())
            m_Labels.gnFw = GoldenNodeFirmwareLabel(detail);
        break;
    }
}

void CFormModel::OnHostInterfaceAnswer(const DYX_WM_MESSAGE& record)
{
    m_Host.HostInterfaceSwitched(record.Param, record.GetDetail());
}

void CFormModel::OnStatusText(const DYX_WM_MESSAGE& record) { AppendStatus(record.GetText()); }

void CFormModel::OnStartRefused(const DYX_WM_MESSAGE&) { RestoreStartControls(); }

void CFormModel::OnStatusLine(const DYX_WM_MESSAGE& record)
{
    const std::string text = record.GetText();
    // An empty text does not wipe the line; the last one stays.
    if (!text.empty())
        m_Labels.statusLine = text;
}

void CFormModel::OnStartStopText(const DYX_WM_MESSAGE& record)
{
    // Only the STOP text is taken over as sent. Anything else means that the cycle is over, so the
    // controls come back and the received text is not shown.
    if (EqualsIgnoreCase(record.GetText(), kStopText)) {
        SetStartText(kStopText);
        return;
    }
    RestoreStartControls();
}
