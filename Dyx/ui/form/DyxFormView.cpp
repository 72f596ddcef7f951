/*
 * Runs the station's main form: it builds the widgets, takes START through its checks, hands the
 * test cycle to the executive and shows what comes back. The state of the controls, labels and
 * result rows is kept in m_Model: PullControls reads the controls into it, ShowModel writes it
 * out, and handlers change it through WithModel. Start does the checks that need no device and
 * starts the waits of m_Start, which answers through WaitsBegan, DevicesReady and the other host
 * functions here. DevicesReady starts the cycle; from then on the executive's notifications arrive
 * in event. A close during a cycle is held back by MayClose until the cycle has ended.
 */
#include "Dyx/ui/form/DyxFormView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "Dyx/executive/ports/ExecState.h"
#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TestSuite.h"
#include "Dyx/ui/form/GuiThread.h"
#include "Dyx/ui/form/NotificationDispatch.h"
#include "Dyx/ui/form/Pictures.h"
#include "Dyx/ui/form/StartChecks.h"
#include "Dyx/ui/station/DyxAbout.h"
#include "Dyx/ui/station/StartupChecks.h"
#include "common/config/ConfigFolder.h"
#include "common/config/XmlDocument.h"
#include "common/devices/DeviceFamilies.h"
#include "common/runtime/DyxError.h"
#include "common/values/TextLines.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/ReplaceFile.h"
#include "platform/peripherals/LabelPrinter.h"
#include "platform/system/Guid.h"

namespace {

constexpr const char* kErrorCaption = "Dyx - Error";
constexpr const char* kWarningCaption = "Dyx - Warning";
constexpr int kNmkLength = 36;
constexpr const char* kWaitingLine = "Waiting for the GN and the DUT";
constexpr const char* kCloseQuestion =
    "Closing Dyx will cancel the current Dyx operation first and close once it has stopped";
constexpr const char* kClosingLine = "Dyx closes once the current cycle has stopped.";

// The main frame is sized by the first form that paints inside one.
bool g_FrameSized = false;

std::string ConfigurationPath()
{
    const std::string folder = GetConfigurationFolder();
    // Without a folder the result is empty, not a file name at the root of the file system.
    return folder.empty() ? std::string() : folder + "/" + kConfigurationFileName;
}

// The configuration as the station reads it; `problem` names the file and the reason.
std::unique_ptr<COperationParameters> ReadConfiguration(std::string* problem = nullptr)
{
    StationConfiguration read = ReadStationConfiguration();
    // The text is written when there are no parameters and left untouched otherwise. A reason
    // given by the reader comes first, then a missing folder, then a missing file.
    if (!read.m_Params && problem) {
        const std::string unusable = read.Problem();
        *problem = !unusable.empty() ? unusable
                   : read.m_Path.empty()
                       ? std::string("There is no configuration folder to read Configuration.xml from")
                       : "The station configuration " + read.m_Path + " is not present";
    }
    return std::move(read.m_Params);
}

std::string TemplateFileOf(const COperationParameters* params)
{
    // Missing parameters and missing label settings both give an empty name, so OnDyxSetup can
    // compare the template before and after without further tests.
    return params && params->LabelPrinting ? params->LabelPrinting->PrintLayout.TemplateFile : std::string();
}

// The first line of a text file, without its line end; empty when it does not open.
std::string FirstLine(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string head;
    std::getline(in, head);
    std::string line;
    // getline drops the line feed but, in binary mode, keeps a carriage return before it. The line
    // feed is added again so that ForEachLine sees a complete line end.
    text::ForEachLine(head + "\n", [&](std::string_view l) { line = std::string(l); });
    return line;
}

QLabel* Picture(QWidget* parent, const char* name, const QPixmap& pixmap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(pixmap);
    label->setFixedSize(pixmap.size());
    return label;
}

QLabel* DetailValue(const char* name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for a whole firmware text: the labels are never cut.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("ZEV2480-MAC-5-1-5121-01-3954-20110421-FINAL-B") + 12);
    return label;
}

QGroupBox* DetailsGroup(const char* title, const char* name, QLabel* type, QLabel* mac, QLabel* fw)
{
    auto* group = new QGroupBox(title);
    group->setObjectName(name);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel("Type:"), 0, 0);
    grid->addWidget(type, 0, 1);
    grid->addWidget(new QLabel("MAC:"), 1, 0);
    grid->addWidget(mac, 1, 1);
    grid->addWidget(new QLabel("FW:"), 2, 0);
    grid->addWidget(fw, 2, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

}  // namespace

CDyxFormView::CDyxFormView(QWidget* parent) : CDyxFormView(DyxFormSeams{}, parent) {}

// A seam the caller left empty gets the station's own part in the body. The timer is made from the
// clock, and m_Start takes both, so they have to be initialised in this order; the order of
// declaration in the class decides that, not the order of this list.
CDyxFormView::CDyxFormView(DyxFormSeams seams, QWidget* parent)
    : QWidget(parent),
      m_Seams(std::move(seams)),
      m_Clock(m_Seams.clock ? *m_Seams.clock : platform::DefaultClock()),
      m_Timer(m_Seams.timer ? std::move(m_Seams.timer) : MakeFormTimer(m_Clock)),
      m_Start(m_Clock, *m_Timer, *this),
      m_Sink(MakeLastingNotificationSink(this))
{
    if (!m_Seams.createExecutive)
        m_Seams.createExecutive = StationExecutiveFactory(m_Clock);
    if (!m_Seams.isAdministrator)
        m_Seams.isAdministrator = [] { return IsRunAsAdministrator(); };
    if (!m_Seams.endProgram)
        m_Seams.endProgram = [](int code) { QCoreApplication::exit(code); };
    if (!m_Seams.editors)
        m_Seams.editors = MakeStationEditors();
    if (!m_Seams.printer)
        m_Seams.printer = platform::CupsLabelPrinter();
    setObjectName("DyxFormView");
    setWindowTitle("VKT Dyx");
    BuildControls();
}

CDyxFormView::~CDyxFormView()
{
    // Detached before the executive is destroyed, because its threads may still report to the sink
    // while they end.
    m_Sink.Detach();
    // An override cursor belongs to the whole application and would stay after the form is gone.
    EndWaitCursor();
    m_Timer->Stop();
    // The executive's threads end here; one that asks the operator meanwhile is not left
    // waiting for this thread.
    CRefusedGuiWork refused;
    // The model was given the plain pointer, so it lets go of it before the object is destroyed.
    m_Model.SetExecutive(nullptr);
    m_Executive.reset();
}

void CDyxFormView::SetStationEditors(std::unique_ptr<IStationEditors> editors)
{
    // Null brings the station's own editors back, so the menu handlers use m_Seams.editors without
    // testing it.
    m_Seams.editors = editors ? std::move(editors) : MakeStationEditors();
}

// ---- Controls -----------------------------------------------------------------------------

void CDyxFormView::BuildControls()
{
    // Configuration Control
    auto* configuration = new QGroupBox("Configuration Control");
    configuration->setObjectName("ConfigurationControl");
    m_ConfigurationGroup = configuration;
    auto* configGrid = new QGridLayout(configuration);
    auto* packageLabel = new QLabel("Device Firmware Update package:");
    packageLabel->setObjectName("PackageLabel");
    m_PackageList = new QComboBox;
    m_PackageList->setObjectName("PackageList");
    m_PackageList->setMinimumContentsLength(24);
    m_NmkLabel = new QLabel("Device NMK:");
    m_NmkLabel->setObjectName("NmkLabel");
    m_NmkEdit = new QLineEdit;
    m_NmkEdit->setObjectName("NmkEdit");
    // The limit holds for setText too: a configured password longer than 36 characters is cut to
    // the first 36.
    m_NmkEdit->setMaxLength(kNmkLength);
    // The NMK or pass phrase is a secret: shown only while it is being typed.
    m_NmkEdit->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    m_NewNmk = new QPushButton("New NMK");
    m_NewNmk->setObjectName("NewNmk");
    m_NewNmk->setFlat(true);
    configGrid->addWidget(packageLabel, 0, 0, 1, 2);
    configGrid->addWidget(m_PackageList, 1, 0, 1, 2);
    configGrid->addWidget(m_NmkLabel, 2, 0, 1, 2);
    configGrid->addWidget(m_NmkEdit, 3, 0);
    configGrid->addWidget(m_NewNmk, 3, 1);
    configGrid->setColumnStretch(0, 1);

    // Test Control
    auto* control = new QGroupBox("Test Control");
    control->setObjectName("TestControl");
    m_ControlGroup = control;
    auto* controlGrid = new QGridLayout(control);
    m_UpdateFirmwareBox = new QCheckBox("Update Device Firmware");
    m_UpdateFirmwareBox->setObjectName("UpdateFirmware");
    m_UpdateMacBox = new QCheckBox("Update DUT MAC Address and DAK");
    m_UpdateMacBox->setObjectName("UpdateMac");
    m_RunTestsBox = new QCheckBox("Run Test Suite");
    m_RunTestsBox->setObjectName("RunTests");
    m_UpdateGnFirmwareBox = new QCheckBox("Update GN Firmware");
    m_UpdateGnFirmwareBox->setObjectName("UpdateGnFirmware");
    m_GnPackageList = new QComboBox;
    m_GnPackageList->setObjectName("GnPackageList");
    m_GnPackageList->setMinimumContentsLength(24);
    m_StartButton = new QPushButton(kStartText);
    m_StartButton->setObjectName("Start");
    m_StartButton->setFlat(true);
    m_StartButton->setAutoFillBackground(true);
    m_StartButton->setMinimumSize(150, 64);
    QFont startFont = m_StartButton->font();
    startFont.setBold(true);
    startFont.setPixelSize(24);
    m_StartButton->setFont(startFont);
    m_StartButton->setStyleSheet(
        "QPushButton#Start { background: #1f5fa8; color: white; border: 2px solid #123d6e; border-radius: 8px; }"
        "QPushButton#Start:disabled { background: #9aa7b5; color: #e8ecf0; border-color: #7d8996; }");
    // The three pictures have no layout and lie on top of one another in the corner of this
    // widget; ShowModel shows the one that matches the model. The widget takes the idle picture's
    // size, so a larger verdict picture would be cut.
    auto* pictures = new QWidget;
    pictures->setObjectName("Pictures");
    m_IdlePicture = Picture(pictures, "IdlePicture", DyxStationPicture());
    m_PassPicture = Picture(pictures, "PassPicture", DyxVerdictPicture("PASS", QColor(40, 160, 70), Qt::white));
    m_FailPicture = Picture(pictures, "FailPicture", DyxVerdictPicture("FAIL", QColor(200, 40, 40), Qt::white));
    pictures->setFixedSize(m_IdlePicture->size());
    controlGrid->addWidget(m_UpdateFirmwareBox, 0, 0, 1, 2);
    controlGrid->addWidget(m_UpdateMacBox, 1, 0, 1, 2);
    controlGrid->addWidget(m_RunTestsBox, 2, 0, 1, 2);
    controlGrid->addWidget(m_UpdateGnFirmwareBox, 3, 0, 1, 2);
    controlGrid->addWidget(m_GnPackageList, 4, 0, 1, 2);
    controlGrid->addWidget(m_StartButton, 5, 0, Qt::AlignVCenter);
    controlGrid->addWidget(pictures, 5, 1, Qt::AlignCenter);

    // Device details
    m_GnType = DetailValue("GnType");
    m_GnMac = DetailValue("GnMac");
    m_GnFw = DetailValue("GnFw");
    m_DutType = DetailValue("DutType");
    m_DutMac = DetailValue("DutMac");
    m_DutFw = DetailValue("DutFw");
    QGroupBox* gnDetails = DetailsGroup("GN Details", "GnDetails", m_GnType, m_GnMac, m_GnFw);
    QGroupBox* dutDetails = DetailsGroup("DUT Details", "DutDetails", m_DutType, m_DutMac, m_DutFw);

    // Test Results
    auto* results = new QGroupBox("Test Results");
    results->setObjectName("TestResults");
    auto* resultsLayout = new QVBoxLayout(results);
    m_ResultsList = new QTableWidget;
    m_ResultsList->setObjectName("ResultsList");
    m_ResultsList->setMinimumSize(560, 230);
    InitResultsList(*m_ResultsList);
    m_ExportButton = new QPushButton("Export");
    m_ExportButton->setObjectName("Export");
    resultsLayout->addWidget(m_ResultsList);
    resultsLayout->addWidget(m_ExportButton, 0, Qt::AlignRight);

    // Status messages
    auto* status = new QGroupBox("Dyx Status Message");
    status->setObjectName("StatusMessages");
    auto* statusLayout = new QVBoxLayout(status);
    m_StatusListWidget = new QListWidget;
    m_StatusListWidget->setObjectName("StatusList");
    m_StatusListWidget->setMinimumSize(560, 170);
    m_StatusList = std::make_unique<CStatusList>(*m_StatusListWidget);
    m_ClearButton = new QPushButton("Clear");
    m_ClearButton->setObjectName("Clear");
    statusLayout->addWidget(m_StatusListWidget);
    statusLayout->addWidget(m_ClearButton, 0, Qt::AlignRight);

    m_StatusLine = new QLineEdit;
    m_StatusLine->setObjectName("StatusLine");
    m_StatusLine->setReadOnly(true);

    auto* left = new QVBoxLayout;
    left->addWidget(configuration);
    left->addWidget(control);
    left->addWidget(gnDetails);
    left->addWidget(dutDetails);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(results, 3);
    right->addWidget(status, 2);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 0);
    columns->addLayout(right, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(columns, 1);
    outer->addWidget(m_StatusLine);

    // The outline of the form, read once to size the main frame.
    m_Outline = new QFrame(this);
    m_Outline->setObjectName("Outline");
    // The hint is taken after all the layouts are filled; taken earlier, it would miss the
    // controls not yet added.
    m_Outline->setGeometry(QRect(QPoint(0, 0), outer->sizeHint()));
    m_Outline->hide();

    connect(m_StartButton, &QPushButton::clicked, this, [this] { OnBnClickedStart(); });
    // clicked is not sent by setChecked, so ShowModel can set these boxes without starting their
    // handlers.
    connect(m_UpdateFirmwareBox, &QCheckBox::clicked, this, [this] { OnBnClickedUpdateFirmware(); });
    connect(m_UpdateMacBox, &QCheckBox::clicked, this, [this] { OnBnClickedUpdateMac(); });
    connect(m_RunTestsBox, &QCheckBox::clicked, this, [this] { OnBnClickedRunTests(); });
    // toggled also follows setChecked, so m_Showing holds the handler off while ShowModel writes
    // the model out. Without it, the model would take its own change for the operator's.
    connect(m_UpdateGnFirmwareBox, &QCheckBox::toggled, this, [this] {
        if (!m_Showing)
            OnBnClickedUpdateGnFirmware();
    });
    // activated reports a choice by the operator; the index changes made in FillPackageLists do
    // not come through here.
    connect(m_PackageList, &QComboBox::activated, this, [this] { OnCbnSelchangePackage(); });
    connect(m_GnPackageList, &QComboBox::activated, this,
            [this] { WithModel([this](CFormModel& model) { model.OnPackageChosen(m_GnPackageList->currentIndex() >= 0); }); });
    connect(m_NewNmk, &QPushButton::clicked, this, [this] { OnBnClickedNewNmk(); });
    connect(m_ClearButton, &QPushButton::clicked, this, [this] { OnBnClickedClear(); });
    connect(m_ExportButton, &QPushButton::clicked, this, [this] { OnBnClickedExport(); });
    // Replaces Qt's default ticks and enabled states by the model's before the form is first seen.
    ShowModel();
}

// ---- Start-up -----------------------------------------------------------------------------

bool CDyxFormView::OnInitialUpdate()
{
    // The capture-library and sibling-tool checks ran before (PassesStartupChecks).
    setWindowTitle("VKT Dyx");
    InitResultsList(*m_ResultsList);
    // A new NMK is put in before the policy is read. ApplyNetworkPasswordSettings then keeps it,
    // clears it or replaces it by the configured password.
    OnBnClickedNewNmk();
    WithModel([](CFormModel& model) { model.OnFormOpened(); });
    // Emptied first: what the start-up finds wrong stays on it until the first START.
    m_StatusList->Init();
    LoadConfiguration();
    ApplyNetworkPasswordSettings();
    EnableStart(false);
    // The first choice an operator makes; and no text cursor blinks in the NMK, a secret that
    // a stray key would show.
    m_UpdateFirmwareBox->setFocus();
    // A failing query counts as "no".
    m_Administrator = m_Seams.isAdministrator();
    return true;
}

void CDyxFormView::LoadConfiguration()
{
    const StationConfiguration read = ReadStationConfiguration();
    if (!read.m_Params) {
        // None yet is Dyx Setup's to make; one that is there but does not read is named now.
        if (const std::string problem = read.Problem(); !problem.empty())
            NameConfigurationProblem(problem);
        return;
    }
    const COperationParameters& params = *read.m_Params;
    m_MayModify = params.ModifyDyxConfig != 0;
    // Cleared before each read, so that a catalogue mended in the Update Editor no longer holds
    // START back.
    m_CatalogueProblem.clear();
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    // An empty or missing path leaves the packages and both lists as they are.
    if (!params.UpdateLibrary.empty() && std::filesystem::is_regular_file(params.UpdateLibrary, ec)) {
        // A catalogue read in replaces the translator's list without deleting the packages it
        // held (a failed read keeps them): once the new one is in, the old ones are freed here.
        std::set<CUpdate*> previous;
        // Collected before the read, because afterwards a walk through the translator finds the
        // new packages and the old pointers would be lost.
        for (CUpdate* update = m_Translator.GetFirst(); update; update = m_Translator.GetNext())
            previous.insert(update);
        if (m_Translator.ParseUpdatesXml(params.UpdateLibrary) == 1) {
            for (CUpdate* update : previous)
                delete update;
        } else {
            m_CatalogueProblem = m_Translator.GetErrorRecord().GetMessage();
            if (m_CatalogueProblem.empty())
                m_CatalogueProblem = "The update catalogue " + params.UpdateLibrary + " cannot be read";
            // The reader's box names the file only; the reason stays readable here.
            AppendStatus(m_CatalogueProblem);
        }
        // Done after a failed read too: the translator still holds the earlier packages and the
        // lists show them, while m_CatalogueProblem stops a START that needs one.
        FillPackageLists();
    }
}

bool CDyxFormView::CatalogueServesStart()
{
    // A broken catalogue matters when a firmware update is asked for; with the tests alone ticked,
    // START goes on.
    if (m_CatalogueProblem.empty() || (!UpdateOption() && !m_UpdateGnFirmwareBox->isChecked()))
        return true;
    ShowMessageBox("No update package can be chosen: " + m_CatalogueProblem
                       + ". Please correct the catalogue using the Update Editor.",
                   "Dyx", MessageButtons::Ok, MessageIcon::Warning);
    RestoreStartControls();
    return false;
}

void CDyxFormView::FillPackageLists()
{
    // A package chosen before that the catalogue still holds stays chosen.
    const auto chosen = [](const QComboBox& list) { return list.currentIndex() < 0 ? QString() : list.currentText(); };
    const QString package = chosen(*m_PackageList);
    const QString gnPackage = chosen(*m_GnPackageList);
    m_PackageList->clear();
    m_GnPackageList->clear();
    // Packages go in without sorting or skipping, because DevicesReady uses the row in the list as
    // the index for the translator's GetUpdate.
    for (CUpdate* update = m_Translator.GetFirst(); update; update = m_Translator.GetNext()) {
        const QString name = QString::fromStdString(update->GetName());
        m_PackageList->addItem(name);
        m_GnPackageList->addItem(name);
    }
    // An empty combo box selects the first item added to it, so "nothing chosen" has to be set
    // again as -1. findText also gives -1 when the package is gone; of two with the same name it
    // finds the first.
    m_PackageList->setCurrentIndex(package.isEmpty() ? -1 : m_PackageList->findText(package));
    m_GnPackageList->setCurrentIndex(gnPackage.isEmpty() ? -1 : m_GnPackageList->findText(gnPackage));
}

// DefaultPassword decides the case: "random" works with generated keys, "usepib" hides the NMK
// controls, and another text is itself the NMK. When the configuration cannot be read, the
// controls stay as they are.
void CDyxFormView::ApplyNetworkPasswordSettings()
{
    const auto params = ReadConfiguration();
    if (!params)
        return;
    const CNetworkPassword policy = params->NetworkPassword ? *params->NetworkPassword : CNetworkPassword::Default();
    // ShowModel sets the field's enabled state from the model, so the policy has to be known there
    // as well as on the widget.
    m_Model.SetNmkEditable(policy.EnableEdit != 0);
    m_NmkLabel->setVisible(true);
    if (EqualsIgnoreCase(policy.DefaultPassword, "random")) {
        m_NmkEdit->setVisible(true);
        m_NmkEdit->setEnabled(policy.EnableEdit != 0);
        if (policy.AutoGeneration != 0) {
            m_NewNmk->setVisible(false);
            // Left empty here because Start puts a new NMK in at each START when automatic
            // generation is on.
            m_NmkEdit->clear();
        } else {
            m_NewNmk->setEnabled(true);
            m_NewNmk->setVisible(true);
            // An NMK already in the field is kept, so a visit to Dyx Setup does not replace it.
            if (m_NmkEdit->text().isEmpty())
                OnBnClickedNewNmk();
        }
    } else if (EqualsIgnoreCase(policy.DefaultPassword, "usepib")) {
        m_NmkEdit->setVisible(false);
        m_NewNmk->setVisible(false);
        m_NmkLabel->setVisible(false);
    } else {
        m_NmkEdit->setText(QString::fromStdString(policy.DefaultPassword));
        m_NmkEdit->setVisible(true);
        m_NmkEdit->setEnabled(policy.EnableEdit != 0);
        m_NewNmk->setVisible(false);
    }
}

// ---- Option boxes and lists ---------------------------------------------------------------

void CDyxFormView::OnBnClickedUpdateFirmware()
{
    WithModel([](CFormModel& model) { model.OnUpdateFirmwareClicked(); });
}

void CDyxFormView::OnBnClickedUpdateMac()
{
    // The device type comes from the test definition that ReadCycleConfiguration last read, so the
    // answer follows an earlier START and not a definition edited since.
    const bool hybrid = TraitsOfDeviceType(m_SuiteDeviceType).hybrid;
    WithModel([hybrid](CFormModel& model) { model.OnUpdateMacClicked(hybrid); });
}

void CDyxFormView::OnBnClickedRunTests()
{
    WithModel([](CFormModel& model) { model.OnRunTestsClicked(); });
}

void CDyxFormView::OnBnClickedUpdateGnFirmware()
{
    WithModel([](CFormModel& model) { model.OnGnBoxToggled(); });
}

void CDyxFormView::OnCbnSelchangePackage()
{
    WithModel([this](CFormModel& model) { model.OnPackageChosen(m_PackageList->currentIndex() >= 0); });
}

void CDyxFormView::OnBnClickedNewNmk() { m_NmkEdit->setText(QString::fromStdString(platform::NewGuidText())); }

// ---- START and STOP -----------------------------------------------------------------------

void CDyxFormView::OnBnClickedStart()
{
    // START is greyed while its checks and waits run; a call that comes anyway is dropped.
    if (m_Ending || m_Start.IsRunning())
        return;
    WithModel([](CFormModel& model) { model.OnStartClicked(); });
    // One button serves as START and STOP; whether a cycle is handed over decides which of the two
    // this click was.
    if (IsCycleHandedOver())
        Stop();
    else
        Start();
}

void CDyxFormView::Stop()
{
    // The cycle can end while this question is open. CancelCycle then has nothing to cancel and
    // the button is put back below.
    if (ShowMessageBox("Cancelling the current Dyx operation will take few seconds to complete", kWarningCaption,
                       MessageButtons::OkCancel, MessageIcon::Error)
        != MessageAnswer::Ok) {
        // The cycle goes on, and STOP stays the operator's.
        EnableStart(true);
        return;
    }
    // The cycle ends early; the executive says where and puts the button back. With no cycle
    // left to stop, the button comes back at once.
    if (!m_Executive || !m_Executive->CancelCycle())
        RestoreStartControls();
}

// Reads the configuration and the test definition fresh for one START. Members and output
// parameters are set after both reads have succeeded, so a false return leaves the values of the
// START before, and the operator has been told the reason.
bool CDyxFormView::ReadCycleConfiguration(std::uint8_t& kztw, std::uint32_t& autoGeneration, bool& continuous,
                                          std::string& logFile)
{
    const std::string path = ConfigurationPath();
    std::string problem;
    const auto params = ReadConfiguration(&problem);
    if (!params) {
        ShowMessageBox(UnusableConfigurationMessage(problem), kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    if (params->TestDefinitionFilePath.empty()) {
        ShowMessageBox("The station configuration " + path
                           + " names no test definition (TestDefinitionFilePath is empty). Choose one with Dyx Setup.",
                       kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    std::string why;
    auto suite = DeserializeTestSuite(params->TestDefinitionFilePath, &why);
    if (!suite) {
        ShowMessageBox("The test definition " + params->TestDefinitionFilePath + " cannot be read: " + why,
                       kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    m_TestDefinitionPath = params->TestDefinitionFilePath;
    m_GoldenNodeDeviceType = params->GoldenNodeDeviceType;
    m_DutDescription = params->DutDeviceDescription;
    // Read before the move below, which leaves suite empty.
    m_SuiteDeviceType = suite->GetDeviceType();
    m_TestSuite = std::move(suite);
    // Compared before it is narrowed to eight bits: a setting of 256 gives 1, where a plain cast
    // would give 0.
    kztw = static_cast<std::uint8_t>(params->KZTW != 0);
    // A configuration without password settings counts as one without automatic generation.
    autoGeneration = params->NetworkPassword ? params->NetworkPassword->AutoGeneration : 0;
    continuous = params->Continous != 0;
    logFile = params->LogFile;
    return true;
}

// Does the checks that need no device, from the configuration files to the label settings, and
// then starts the waits. A failed check gives the controls back and returns before Begin, so the
// executive is not involved yet. The cycle itself starts later, in DevicesReady.
void CDyxFormView::Start()
{
    // A configuration named as unusable already is not named in a second box; a newly broken
    // one is named in the check's box.
    const std::string unusable = ReadStationConfiguration().Problem();
    const bool named = !unusable.empty() && unusable == m_NamedConfigurationProblem;
    if (named)
        NameConfigurationProblem(unusable);
    if (named || CheckConfigurationFiles() == 0) {
        if (!unusable.empty())
            m_NamedConfigurationProblem = unusable;
        // START stays disabled: the message asks for a restart.
        RestoreStartControls();
        // Has to follow RestoreStartControls, which would otherwise have the last word on START.
        EnableStart(false);
        return;
    }
    if (!CatalogueServesStart())
        return;
    if (UpdateOption() && m_PackageList->currentIndex() < 0) {
        ShowMessageBox("Please select the Firmware Update Package from the list.", "Dyx", MessageButtons::Ok,
                       MessageIcon::Warning);
        RestoreStartControls();
        return;
    }
    if (m_UpdateGnFirmwareBox->isChecked() && m_GnPackageList->currentIndex() < 0) {
        ShowMessageBox("Please select the GN Firmware Update Package from the list.", "Dyx", MessageButtons::Ok,
                       MessageIcon::Warning);
        RestoreStartControls();
        return;
    }
    // Done after the checks above, so that a START refused for want of a package leaves the last
    // result on the form.
    ClearLastResult();

    std::uint8_t kztw = 0;
    std::uint32_t autoGeneration = 0;
    if (!ReadCycleConfiguration(kztw, autoGeneration, m_Continuous, m_LogFile)) {
        RestoreStartControls();
        return;
    }
    // Replaces whatever the field holds, and comes before the test for an empty NMK, which would
    // otherwise refuse the field that the policy has cleared.
    if (autoGeneration != 0)
        OnBnClickedNewNmk();
    // isVisibleTo asks about the field's own hiding, whether or not the form is on screen. A field
    // hidden by the "usepib" policy may be empty.
    if (m_NmkEdit->isVisibleTo(this) && m_NmkEdit->text().isEmpty()) {
        ShowMessageBox("Please select Device NMK", kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
        RestoreStartControls();
        return;
    }
    // The pairing of the two device types matters to the tests, so an update without tests is not
    // held up by it.
    if (RunTestsOption() && CheckDeviceCombination(m_GoldenNodeDeviceType, m_SuiteDeviceType) != 0) {
        RestoreStartControls();
        return;
    }
    if (m_SuiteDeviceType.starts_with("Brelo")) {
        if (UpdateOption())
            AppendStatus("WARNING : For Brelo PIB only update will be done");
        if (PersonaliseOption())
            AppendStatus("WARNING : For Brelo 'Update DUT MAC Address and DAK' will be skipped");
        // The order counts: the warning above reads the option before it is dropped, and the label
        // check below is meant to see it dropped.
        m_Model.DropPersonalisation();
    }
    // The label settings are mended in Dyx Setup while the station stays up.
    if (const auto params = ReadConfiguration();
        params && CheckLabelPrinting(*params, PersonaliseOption(), *m_Seams.printer) != 0) {
        RestoreStartControls();
        return;
    }
    m_Start.Begin();
    // The executive is made at the first START and used again by later ones, which also keeps the
    // sink from being registered twice.
    if (!m_Start.HasStarted()) {
        if (!StartDyxExecutive(ConfigurationPath()))
            return;
        // The id is kept because OnNotification gives it to Dispatch with each envelope.
        m_ClientId = m_Executive->RegisterNotificationWindow(&m_Sink);
    }
    m_Start.Run(*m_Executive, kztw != 0);
}

void CDyxFormView::WaitsBegan()
{
    // The groups grey what they hold and keep each control's own state for afterwards.
    m_ConfigurationGroup->setEnabled(false);
    m_ControlGroup->setEnabled(false);
    // IsCycleRunning counts the waits too, so the frame's editor commands are brought up to date
    // here and again in WaitsEnded.
    UpdateFrameCommands();
    AppendStatus(kWaitingLine);
}

void CDyxFormView::ClearLastResult()
{
    // The list is emptied on the widget itself; result rows, labels and picture belong to the
    // model and are its own to clear.
    m_StatusList->Clear();
    WithModel([](CFormModel& model) { model.ClearLastResult(); });
}

void CDyxFormView::WaitsEnded()
{
    m_ConfigurationGroup->setEnabled(true);
    m_ControlGroup->setEnabled(true);
    UpdateFrameCommands();
}

// Makes the executive and gives it to the model. A refusal by exception costs this START alone, a
// null result ends the program, and after true m_Executive can be used by the steps that follow.
bool CDyxFormView::StartDyxExecutive(const std::string& configurationPath)
{
    try {
        m_Executive = m_Seams.createExecutive(configurationPath, &m_Translator);
    } catch (const CDyxError& refused) {
        // A setting that Dyx Setup mends: the station stays up, and the next START tries again.
        ShowMessageBox(refused.GetMessage(), kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
        // Begin has already run. Without End, START would still count as running and
        // OnBnClickedStart would drop the next click.
        m_Start.End();
        RestoreStartControls();
        return false;
    }
    if (!m_Executive) {
        ShowMessageBox("could not create an instance of CDyxExec", "Dyx", MessageButtons::Ok, MessageIcon::Error);
        EndProgram(kEndExitCode);
        return false;
    }
    m_Model.SetExecutive(m_Executive.get());
    m_Executive->set_ExecState(ExecState::Started);
    return true;
}

void CDyxFormView::SwitchRefused(const std::string& why)
{
    // The box below gives a general line, so the reason goes on the status list first, where it
    // can be read while the box is open.
    AppendStatus(why);
    ShowMessageBox("Could not configure MX28.", kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
    EndProgram(kEndExitCode);
}

void CDyxFormView::DevicesMissing()
{
    ShowMessageBox("GN/DUT is not detected", kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
    // A missing device ends this START but not the program: the operator can connect it and press
    // START again.
    RestoreStartControls();
}

// The last part of START, run once the waits have found both devices. It checks what is connected
// and chosen, gives the executive the limits file, the NMK and the GN setting, and then starts the
// cycle. A refusal on the way gives the controls back and returns.
void CDyxFormView::DevicesReady()
{
    // Shown before the check, so that after a refusal the operator can still see which devices
    // were found.
    ShowDeviceDetails(m_GoldenNodeDeviceType);
    if (CheckConnectedDevices(m_GoldenNodeDeviceType, m_SuiteDeviceType, Readings()) != 0) {
        RestoreStartControls();
        return;
    }

    // Set before the suite is asked for, so that the rows are filled from this START's definition.
    // Without a suite, no rows are filled.
    m_Executive->set_TestLimitsFile(m_TestDefinitionPath);
    if (CTestSuite* suite = m_Executive->get_TestSuite())
        WithModel([suite](CFormModel& model) { model.FillRows(*suite); });

    // An empty field sends nothing, so it does not put an empty NMK in place of the one the
    // executive has.
    if (!m_NmkEdit->text().isEmpty())
        m_Executive->set_DeviceNmk(m_NmkEdit->text().toStdString());

    std::uint64_t goldenNodeUpdateId = 0;
    // The executive outlives a cycle, so a 1 from an earlier START has to be taken back first.
    m_Executive->set_SynchronizeGnFwToDut(0);
    // The GN box counts together with the tests. Ticked without them, both the id and the setting
    // stay 0.
    if (RunTestsOption() && m_UpdateGnFirmwareBox->isChecked()) {
        // The index is tested before the cast: -1 as an unsigned 32-bit number would be
        // 4294967295.
        const CUpdate* package = m_GnPackageList->currentIndex() < 0
                                     ? nullptr
                                     : m_Translator.GetUpdate(static_cast<std::uint32_t>(m_GnPackageList->currentIndex()));
        // No choice arrives as null, and the pointer is used right after the check, so the check's
        // refusal of null is what this code relies on.
        if (CheckGnPackage(package, Readings()) != 0) {
            RestoreStartControls();
            return;
        }
        goldenNodeUpdateId = package->GetUpdateId();
        m_Executive->set_SynchronizeGnFwToDut(1);
    }
    WithModel([](CFormModel& model) { model.TakeCycleControls(); });

    // In continuous mode the lines of earlier cycles stay in the log; otherwise each cycle begins
    // with an empty one.
    if (!m_Continuous)
        EmptyResultLog(m_LogFile);

    std::uint64_t updateId = 0;
    if (UpdateOption()) {
        // As with the GN package, the row is the translator's index, and no choice becomes null
        // for the check to refuse. Without the update option the id stays 0.
        const CUpdate* package = m_PackageList->currentIndex() < 0
                                     ? nullptr
                                     : m_Translator.GetUpdate(static_cast<std::uint32_t>(m_PackageList->currentIndex()));
        if (CheckDutPackage(package, Readings()) != 0) {
            RestoreStartControls();
            return;
        }
        updateId = package->GetUpdateId();
    }
    // The form changes over before the cycle starts, so notifications find it in that state. A
    // result of -1 means that no cycle began, and RestoreStartControls takes the change back.
    WithModel([](CFormModel& model) { model.ShowCycleHandedOver(); });
    const FormOptions& options = m_Model.Options();
    if (m_Executive->StartTestCycle(updateId, options.update, options.personalise, options.runTests, goldenNodeUpdateId)
        == -1)
        RestoreStartControls();
}

// Uses m_Executive without a test, so it can be called once StartDyxExecutive has succeeded, as in
// DevicesReady.
DeviceReadings CDyxFormView::Readings() const { return ReadDevices(*m_Executive); }

void CDyxFormView::ShowDeviceDetails(const std::string& goldenNodeType)
{
    WithModel([&](CFormModel& model) { model.ShowDeviceDetails(goldenNodeType, m_DutDescription); });
}

void CDyxFormView::EmptyResultLog(const std::string& logFile)
{
    if (logFile.empty())
        return;
    const platform::ReplaceFileResult emptied = platform::ReplaceFileContents(logFile, "");
    // A log that cannot be emptied is reported, but the cycle goes on; its lines then follow the
    // old ones.
    if (!emptied)
        ShowMessageBox("The result log " + logFile + " could not be emptied: " + emptied.m_Message, kErrorCaption,
                       MessageButtons::Ok, MessageIcon::Error);
}

void CDyxFormView::EndProgram(int code)
{
    if (m_Ending)
        return;
    // Set before the program is asked to end: QCoreApplication::exit returns and the event loop
    // still finishes its turn, so later calls come here again and clicks on START still arrive.
    // The first exit code stands.
    m_Ending = true;
    // No step of START follows.
    if (m_Start.IsRunning())
        m_Start.End();
    m_Seams.endProgram(code);
}

// ---- The model and the widgets -------------------------------------------------------------

namespace {

// A widget's own enabled state, whatever its group's.
bool OwnEnabled(const QWidget& widget) { return !widget.testAttribute(Qt::WA_ForceDisabled); }

void ShowText(QLabel& label, const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    if (label.text() != shown)
        label.setText(shown);
}

}  // namespace

// An operator's tick changes the widget before the model knows of it, so the controls are read
// here before the model works on them. Labels, rows and the picture are not read back, as the
// model alone decides them.
void CDyxFormView::PullControls()
{
    FormControls c;
    c.startText = m_StartButton->text().toStdString();
    // isEnabled would be false for every control in a group that WaitsBegan has greyed, and
    // ShowModel would then write that back as the control's own state. OwnEnabled looks at the
    // control's explicit setting instead.
    c.startEnabled = OwnEnabled(*m_StartButton);
    c.updateFirmwareEnabled = OwnEnabled(*m_UpdateFirmwareBox);
    c.updateFirmwareChecked = m_UpdateFirmwareBox->isChecked();
    c.updateMacEnabled = OwnEnabled(*m_UpdateMacBox);
    c.updateMacChecked = m_UpdateMacBox->isChecked();
    c.runTestsEnabled = OwnEnabled(*m_RunTestsBox);
    c.runTestsChecked = m_RunTestsBox->isChecked();
    c.gnBoxEnabled = OwnEnabled(*m_UpdateGnFirmwareBox);
    c.gnBoxChecked = m_UpdateGnFirmwareBox->isChecked();
    c.packageListEnabled = OwnEnabled(*m_PackageList);
    c.gnPackageListEnabled = OwnEnabled(*m_GnPackageList);
    c.nmkEnabled = OwnEnabled(*m_NmkEdit);
    c.newNmkEnabled = OwnEnabled(*m_NewNmk);
    c.exportEnabled = OwnEnabled(*m_ExportButton);
    m_Model.SetControls(c);
}

// Writes the whole model to the widgets, whatever was changed, so a handler need not know which
// widgets its change touches.
void CDyxFormView::ShowModel()
{
    m_Showing = true;
    const FormControls& c = m_Model.Controls();
    if (m_StartButton->text().toStdString() != c.startText)
        m_StartButton->setText(QString::fromStdString(c.startText));
    m_StartButton->setEnabled(c.startEnabled);
    m_UpdateFirmwareBox->setChecked(c.updateFirmwareChecked);
    m_UpdateMacBox->setChecked(c.updateMacChecked);
    m_RunTestsBox->setChecked(c.runTestsChecked);
    m_UpdateGnFirmwareBox->setChecked(c.gnBoxChecked);
    m_UpdateFirmwareBox->setEnabled(c.updateFirmwareEnabled);
    m_UpdateMacBox->setEnabled(c.updateMacEnabled);
    m_RunTestsBox->setEnabled(c.runTestsEnabled);
    m_UpdateGnFirmwareBox->setEnabled(c.gnBoxEnabled);
    m_PackageList->setEnabled(c.packageListEnabled);
    m_GnPackageList->setEnabled(c.gnPackageListEnabled);
    m_NmkEdit->setEnabled(c.nmkEnabled);
    m_NewNmk->setEnabled(c.newNmkEnabled);
    m_ExportButton->setEnabled(c.exportEnabled);
    m_Showing = false;

    const FormLabels& l = m_Model.Labels();
    ShowText(*m_GnType, l.gnType);
    ShowText(*m_GnMac, l.gnMac);
    ShowText(*m_GnFw, l.gnFw);
    ShowText(*m_DutType, l.dutType);
    ShowText(*m_DutMac, l.dutMac);
    ShowText(*m_DutFw, l.dutFw);
    // setText on a line edit moves the cursor and drops the operator's selection, so an unchanged
    // line is left alone.
    if (m_StatusLine->text().toStdString() != l.statusLine)
        m_StatusLine->setText(QString::fromStdString(l.statusLine));

    const FormPicture picture = m_Model.Picture();
    m_IdlePicture->setVisible(picture == FormPicture::Idle);
    m_PassPicture->setVisible(picture == FormPicture::Pass);
    m_FailPicture->setVisible(picture == FormPicture::Fail);

    ShowResultsRows(*m_ResultsList, m_Model.Rows(), m_Model.TakeRowsRefilled());
    // A row without an item in its first column gives null, and the list then stays where it is.
    if (const std::optional<int> row = m_Model.TakeScrollRow())
        if (QTableWidgetItem* item = m_ResultsList->item(*row, 0))
            m_ResultsList->scrollToItem(item);
    // ShowModel can run more than once within one notification, as in RecordMissing. The lines are
    // therefore taken out of the model, or they would be appended twice.
    for (const std::string& line : m_Model.TakeStatusLines())
        m_StatusList->Append(line);

    // Qt keeps override cursors on a stack, and two sets need two restores. m_WaitCursor sees to
    // it that this form has at most one there.
    if (m_Model.WaitCursor() && !m_WaitCursor) {
        m_WaitCursor = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (!m_Model.WaitCursor()) {
        EndWaitCursor();
    }
    // The button changes between START and STOP with the cycle, so a newly set text is the moment
    // to refresh the frame's editor commands.
    if (m_Model.TakeStartTextSet())
        UpdateFrameCommands();
}

void CDyxFormView::SetStartText(const char* text)
{
    WithModel([text](CFormModel& model) { model.SetStartText(text); });
}

void CDyxFormView::EnableStart(bool enabled)
{
    WithModel([enabled](CFormModel& model) { model.EnableStart(enabled); });
}

void CDyxFormView::EnableCycleControls(bool enabled)
{
    WithModel([enabled](CFormModel& model) { model.EnableCycleControls(enabled); });
}

void CDyxFormView::RestoreStartControls(const char* startText)
{
    WithModel([startText](CFormModel& model) { model.RestoreStartControls(startText); });
}

void CDyxFormView::AppendStatus(const std::string& text)
{
    WithModel([&text](CFormModel& model) { model.AppendStatus(text); });
}

void CDyxFormView::EndWaitCursor()
{
    // Without a cursor of its own the form must not restore, as that would remove one set by
    // another part of the program.
    if (!m_WaitCursor)
        return;
    m_WaitCursor = false;
    QApplication::restoreOverrideCursor();
}

bool CDyxFormView::IsCycleHandedOver() const { return m_Model.IsCycleHandedOver(); }

// Covers both halves of a START: the checks and waits in m_Start, and the cycle once the executive
// has it.
bool CDyxFormView::IsCycleRunning() const { return m_Start.IsRunning() || IsCycleHandedOver(); }

void CDyxFormView::UpdateFrameCommands()
{
    if (m_Seams.frame)
        m_Seams.frame->UpdateEditorCommands();
}

// ---- Lists --------------------------------------------------------------------------------

void CDyxFormView::OnBnClickedClear() { m_StatusList->Clear(); }

void CDyxFormView::OnBnClickedExport()
{
    // On the status list, where the idle pass's lines do not replace it before the next START.
    if (const std::optional<std::string> written = ExportResultsReport(*m_ResultsList))
        AppendStatus("Test report written to " + *written);
}

// ---- Notifications ------------------------------------------------------------------------

bool CDyxFormView::event(QEvent* e)
{
    // The executive's reports arrive as Qt events, which a widget handles on the GUI thread. The
    // registered event type is what makes the cast below valid.
    if (e->type() == NotificationEvent::EventType()) {
        OnNotification(static_cast<NotificationEvent*>(e)->Envelope());
        return true;
    }
    return QWidget::event(e);
}

void CDyxFormView::OnNotification(const DYX_WM_ENVELOPE& envelope)
{
    // The lambda leaves its model unused: Dispatch works on the model by its own route, and
    // WithModel is here for the exchange with the widgets around it.
    WithModel([&](CFormModel&) { m_Notifications.Dispatch(envelope, m_ClientId); });
    // Comes after the dispatch, because the notification just handled may be the one that ended
    // the cycle.
    CloseIfCycleEnded();
}

// The host's steps run with the widgets as the model has them so far; the model then reads back
// what they changed.
void CDyxFormView::RecordMissing()
{
    ShowModel();
    ShowMessageBox("Pointer to Message is NULL", "Dyx", MessageButtons::Ok, MessageIcon::Error);
    EndProgram(kEndExitCode);
    PullControls();
}

void CDyxFormView::HostInterfaceSwitched(std::int32_t mode, const std::string& detail)
{
    ShowModel();
    m_Start.OnHostInterfaceSwitched(mode, detail);
    // Without this, the next ShowModel would write the older state over what the step changed on
    // the widgets.
    PullControls();
}

// ---- Editors ------------------------------------------------------------------------------

bool CDyxFormView::EditorsAllowed() const
{
    // The frame's answer decides when there is a frame. Alone, the form asks for the administrator
    // right anew, or goes by the setting read in LoadConfiguration.
    if (m_Seams.frame)
        return m_Seams.frame->EditorsAllowed();
    return m_Seams.isAdministrator() || m_MayModify;
}

void CDyxFormView::OnDyxSetup()
{
    // Its after-step reloads what a running cycle uses.
    if (IsCycleRunning() || m_EditorOpen)
        return;
    // The editors share this flag. Menu commands can still arrive while a dialog runs, and the
    // flag turns a second editor away.
    m_EditorOpen = true;
    const std::string before = TemplateFileOf(ReadConfiguration().get());
    m_Seams.editors->RunSetup(this, m_Administrator || m_MayModify);
    ApplyNetworkPasswordSettings();
    const std::string after = TemplateFileOf(ReadConfiguration().get());
    // The template is loaded again when its path changed, compared without regard to case. With no
    // executive there is nothing to reload: StartDyxExecutive gives a new one the configuration
    // file itself.
    if (!EqualsIgnoreCase(before, after) && m_Executive)
        ReportTemplateReload(m_Executive->ReloadPrintTemplate(after));
    m_EditorOpen = false;
}

void CDyxFormView::NameConfigurationProblem(const std::string& problem)
{
    const std::string message = UnusableConfigurationMessage(problem);
    // The same problem found again, at start-up and then at START for example, gives a box the
    // first time and a status line after that. A different problem gets a box of its own.
    if (problem == m_NamedConfigurationProblem) {
        AppendStatus(message);
        return;
    }
    m_NamedConfigurationProblem = problem;
    ShowMessageBox(message, kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
}

void CDyxFormView::ReportTemplateReload(const CStatus& loaded)
{
    // Labels would otherwise go on being printed from the old template unseen.
    if (!loaded.Succeeded())
        ShowMessageBox(loaded.GetMessage(), kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
}

void CDyxFormView::OnDbBuilder()
{
    // The menu entry may be stale: the gate is asked again here.
    if (IsCycleRunning() || m_EditorOpen || !EditorsAllowed())
        return;
    m_EditorOpen = true;
    const std::string folder = GetConfigurationFolder();
    const std::string nextMac = folder.empty() ? std::string() : folder + "/NextMACAddr.txt";
    const std::string before = nextMac.empty() ? std::string() : FirstLine(nextMac);
    const bool built = m_Seams.editors->RunDbBuilder(this);
    const std::string after = nextMac.empty() ? std::string() : FirstLine(nextMac);
    // Counts as moved when both readings have 12 characters and differ in more than case. A
    // missing file reads as empty, with length 0, and so does not count. This catches a change of
    // the next address even when the builder returned false.
    const bool moved = before.size() == 12 && after.size() == 12 && !EqualsIgnoreCase(before, after);
    if ((built || moved) && m_Executive)
        m_Executive->ResetDatabaseModule();
    m_EditorOpen = false;
}

void CDyxFormView::OnUpdateEditor()
{
    if (IsCycleRunning() || m_EditorOpen || !EditorsAllowed())
        return;
    m_EditorOpen = true;
    m_Seams.editors->RunUpdateEditor(this);
    // Read again whatever the editor's outcome, since the catalogue may have been saved before it
    // was closed; both package lists and m_CatalogueProblem follow from this read.
    LoadConfiguration();
    m_EditorOpen = false;
}

// Shut during the waits of START but open during a cycle already handed over, unlike the other
// editors, because it works on a suite of its own.
void CDyxFormView::OnTestSuiteEditor()
{
    // START reads the test definition again once its waits are over.
    if (m_EditorOpen || m_Start.IsRunning())
        return;
    m_EditorOpen = true;
    m_Seams.editors->RunTestSuiteEditor(this);
    m_EditorOpen = false;
}

void CDyxFormView::OnAbout()
{
    CDyxAbout about(this);
    about.exec();
}

void CDyxFormView::OnExit()
{
    // A form that stands alone is its own window, and then there is no frame to close.
    if (QWidget* frame = window(); frame && frame != this)
        frame->close();
}

// ---- Close and sizing ---------------------------------------------------------------------

bool CDyxFormView::MayClose()
{
    // The step goes from None to Asking and back, and to AfterCycle once a cancel was accepted.
    // CloseIfCycleEnded then sets Closing, and the close that it triggers passes here without
    // another question.
    switch (m_CloseStep) {
    case CloseStep::Closing:
        return true;
    case CloseStep::Asking:
        // The question is open: this close waits for its answer.
        return false;
    case CloseStep::AfterCycle:
        AppendStatus(kClosingLine);
        return false;
    case CloseStep::None:
        break;
    }
    if (m_Closed || m_Ending || !IsCycleHandedOver() || !m_Executive || !m_Executive->IsCycleUnderWay())
        return true;
    m_CloseStep = CloseStep::Asking;
    const MessageAnswer answer =
        ShowMessageBox(kCloseQuestion, kWarningCaption, MessageButtons::OkCancel, MessageIcon::Error);
    // Put back before the answer is looked at, so that after a refusal the next close asks again.
    m_CloseStep = CloseStep::None;
    if (answer != MessageAnswer::Ok)
        return false;
    // The cycle may have ended while the question was open.
    if (!IsCycleHandedOver() || !m_Executive->CancelCycle())
        return true;
    // As after STOP: the executive's notifications say where the cycle ended.
    m_CloseStep = CloseStep::AfterCycle;
    // The cancel is already under way, so a further press of STOP would have nothing to add.
    EnableStart(false);
    AppendStatus(kClosingLine);
    return false;
}

void CDyxFormView::CloseIfCycleEnded()
{
    // Runs after each notification, and does nothing until the operator has agreed to close after
    // the cycle.
    if (m_CloseStep != CloseStep::AfterCycle)
        return;
    // Ended when START is back, or when the executive has no cycle left (its START line is
    // then no longer to come): no write of the cycle is in flight then.
    if (IsCycleHandedOver() && m_Executive && m_Executive->IsCycleUnderWay())
        return;
    m_CloseStep = CloseStep::Closing;
    // The close waits for the event loop, so the form is not torn down inside the notification
    // being handled. With this as context, the call is dropped if the form goes first.
    QTimer::singleShot(0, this, [this] {
        if (QWidget* frame = window(); frame && frame != this)
            frame->close();
    });
}

void CDyxFormView::OnClose()
{
    if (m_Closed)
        return;
    // Set before the executive is stopped, so that a second close does nothing here and MayClose
    // answers yes without a question.
    m_Closed = true;
    // START ends where it is; an answer of the executive that comes later changes nothing.
    if (m_Start.IsRunning())
        m_Start.End();
    if (m_Executive) {
        // Stop also switches the power off at once, on the board, whatever the thread does.
        m_Executive->RequestDutPowerState(0);
        m_Executive->Stop(1);
    }
}

void CDyxFormView::paintEvent(QPaintEvent* e)
{
    QWidget::paintEvent(e);
    // The flag is shared by all forms of the process, so a later form leaves a frame the operator
    // has resized alone. A form that is its own window does not use the flag up.
    if (!g_FrameSized && window() != this) {
        g_FrameSized = true;
        // Resizing from inside a paint would ask for layout and painting again in the middle of
        // it, so the sizing waits for the event loop.
        QTimer::singleShot(0, this, [this] { SizeMainFrame(); });
    }
}

void CDyxFormView::SizeMainFrame()
{
    QWidget* frame = window();
    if (!frame || frame == this)
        return;
    const int w = m_Outline->width();
    const int h = m_Outline->height();
    if (w < 1 || h < 1)
        return;
    // The frame is larger than the form's outline: an outline of 1000 by 700 gives a frame of 1050
    // by 780.
    const QSize size(w + 50, h + 80);
    if (m_Seams.frame)
        m_Seams.frame->SetFrameSize(size);
    else
        frame->resize(size);
    const QScreen* screen = frame->screen() ? frame->screen() : QGuiApplication::primaryScreen();
    // Without a screen the area is the form's own size, and both offsets come out as 0.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, w, h);
    // The 25 is half of the 50 added to the width, which centres the frame: on a screen 1920 wide,
    // an outline of 1000 gives (1920 - 1000) / 2 - 25 = 435, with 435 left on the right of the
    // 1050.
    const int x = (area.width() - w) / 2 - 25;
    // On a screen not taller than the form, the frame starts at its top.
    const int y = area.height() > h ? (area.height() - h) / 2 - 55 : 0;
    // A negative offset becomes 0: an outline of 1000 on a screen 1020 wide gives 10 - 25 = -15,
    // which would put the left edge off the screen. The area's own origin is added because a
    // second screen need not begin at 0.
    frame->move(area.x() + std::max(0, x), area.y() + std::max(0, y));
}
