/*
 * Runs the setup dialog that shows the stored station configuration, lets the operator edit it and
 * writes it back as XML. The constructor builds the controls, fills the lists and then loads the
 * stored parameters over the defaults; loading selects among entries that filling added, so this
 * order matters. Handlers keep dependent controls in step: adapter and address, embedded mode,
 * password and its two boxes. Update reads the stored record again, lets BuildParameters check the
 * controls and copy them into it, and hands it to CPibTranslator, so values the dialog does not
 * show are carried over.
 */
#include "Dyx/ui/editors/BasicConfig.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <array>
#include <cstdio>
#include <filesystem>

#include "Dyx/executive/StationConfiguration.h"
#include "Dyx/executive/labels/LabelTemplate.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TestSuite.h"
#include "Dyx/ui/editors/DeviceTypeTable.h"
#include "Dyx/ui/widgets/EditorSupport.h"
#include "Dyx/ui/widgets/FileDialogs.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigFolder.h"
#include "common/config/ConfigRecords.h"
#include "common/config/XmlDocument.h"
#include "common/values/MacAddr.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/peripherals/PrinterList.h"
#include "platform/peripherals/SerialPorts.h"

namespace {

constexpr const char* kTestDefinitionFilter = "Test Definition File(*.xml)|*.xml||";
constexpr const char* kTemplateFilter = "Label Template File(*.prn)|*.prn||";
constexpr const char* kTemplateFile = "LabelTemplate.prn";
constexpr const char* kFirstTestDefinition = "TestDefinition_2480.xml";
constexpr const char* kFactoryVendor = "Varrow Kelmin";
constexpr const char* kFactoryInterimMac = "02:E3:D7:00:05:43";
constexpr const char* kFactoryDutDescription = "Kelmin 3500VD PLC Adapter";
constexpr const char* kFactoryComPort = "COM1";
// Used as an index into both device type lists. m_GnType leaves out the VKT3170 rows, so the two
// lists agree at this position only while no such row comes before it.
constexpr int kFactoryDeviceTypeIndex = 3;  // "PX3500VD"
// The line edit of the password list enforces this limit, on typed text and on text set by code;
// BuildParameters itself only refuses an empty password.
constexpr int kPasswordLimit = 64;
// The first entry is the default that FillLists and OnClear select by index 0. OnPasswordChosen
// compares against the same two words, so a change here must be made there too.
constexpr std::array<const char*, 2> kPasswordChoices{"random", "usepib"};
constexpr std::array<const char*, 3> kHardwareTypes{"CommonDyx", "3500 Dyx", "2480 Dyx"};

// The minimum is also the starting value and the one OnClear restores. BuildParameters checks both
// ranges again before saving.
constexpr std::int32_t kAvlnMin = 30, kAvlnMax = 100;
constexpr std::int32_t kDelayMin = 10, kDelayMax = 100;

QString Q(const std::string& text) { return QString::fromStdString(text); }
// A string_view need not end in a zero byte, so the length is passed along.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toStdString(); }

// A path in the configuration folder; empty when there is no folder to build it on.
std::string InFolder(const std::string& folder, const char* name)
{
    return folder.empty() ? std::string() : folder + "/" + name;
}

// Selects the entry equal to the text (any letter case); the selection stays as it was when
// no entry is.
bool SelectEqual(QComboBox& list, const std::string& text)
{
    for (int i = 0; i < list.count(); ++i) {
        // With several equal entries the first one is taken.
        if (EqualsIgnoreCase(S(list.itemText(i)), text)) {
            // Selecting in code does not emit QComboBox::activated, so the handlers connected to
            // that signal do not run. Callers that need their effect call them directly, as
            // LoadParameters does.
            list.setCurrentIndex(i);
            // An editable list keeps a typed text over an entry that was already selected.
            if (list.isEditable())
                list.setEditText(list.itemText(i));
            return true;
        }
    }
    return false;
}

// The selected entry's text; empty when nothing is selected.
std::string Selected(const QComboBox& list) { return list.currentIndex() < 0 ? std::string() : S(list.currentText()); }

// A configured value that no entry of its list holds (a serial port or print queue not there
// now, an adapter not plugged in) is not replaced by another: it gets an entry of its own,
// marked, which keeps the value (and an adapter's stored physical address) for "Update".
constexpr const char* kNotFoundNow = " (not found now)";
// Valid data in this role is what marks an entry as not found; ordinary entries have none. It
// holds the value without the suffix shown in the list.
constexpr int kConfiguredValueRole = Qt::UserRole;
// Filled for every marked entry, but read only for the two adapter lists; printers and serial
// ports leave it empty.
constexpr int kConfiguredAddressRole = Qt::UserRole + 1;

// Selects the entry equal to `value` (any letter case); a value that none equals gets its
// marked entry at the end, selected. An empty value only selects an empty entry.
void SelectConfigured(QComboBox& list, const std::string& value, const std::string& address = std::string())
{
    // The search comes before the test for empty, so that an empty DUT adapter name finds the
    // blank entry of its list. An empty printer name finds nothing and leaves the list unselected.
    if (SelectEqual(list, value) || value.empty())
        return;
    // The warning sign shows in the closed list however long the value is.
    list.addItem(list.style()->standardIcon(QStyle::SP_MessageBoxWarning), Q(value) + kNotFoundNow);
    const int index = list.count() - 1;
    // The shown text carries the suffix, so the plain value is kept beside it: "COM7" shows as
    // "COM7 (not found now)", while SelectedValue still returns "COM7".
    list.setItemData(index, Q(value), kConfiguredValueRole);
    list.setItemData(index, Q(address), kConfiguredAddressRole);
    list.setItemData(index, Q(value + " is configured but was not found on this station now."), Qt::ToolTipRole);
    list.setCurrentIndex(index);
}

// Whether the entry is a configured value that the list did not hold.
bool IsNotFoundEntry(const QComboBox& list, int index)
{
    // A stored empty string would still be valid data; only an entry that never had the role set
    // yields an invalid one.
    return index >= 0 && list.itemData(index, kConfiguredValueRole).isValid();
}

// The value the selected entry stands for: its text, or the configured value of a marked
// entry; empty when nothing is selected.
std::string SelectedValue(const QComboBox& list)
{
    const int index = list.currentIndex();
    // Without this case the suffix would be written into the configuration as part of the name.
    if (IsNotFoundEntry(list, index))
        return S(list.itemData(index, kConfiguredValueRole).toString());
    return Selected(list);
}

// Leaves the cursor behind the last character, so that a path longer than the field shows its file
// name instead of its first folders.
void ShowScrolledToEnd(QLineEdit& field, const std::string& text)
{
    field.setText(Q(text));
    field.setCursorPosition(static_cast<int>(field.text().size()));
}

// Compares in any letter case, as the other password code does. Empty text is no keyword and so
// gets the echo mode of a pass phrase.
bool IsPasswordKeyword(const QString& text)
{
    for (const char* keyword : kPasswordChoices)
        if (EqualsIgnoreCase(S(text), keyword))
            return true;
    return false;
}

// Takes the lists from the running system. The dialog knows only ISetupLists, so its second
// constructor can be given lists from another source.
class PlatformLists final : public ISetupLists {
public:
    bool ListAdapters(std::vector<platform::CaptureDeviceInfo>& adapters, std::string& error) override
    {
        return platform::PcapCaptureBackend()->ListDevices(adapters, error);
    }
    std::vector<std::string> ListSerialPorts() override { return platform::ListSerialPorts(); }
    bool ListPrinters(std::vector<std::string>& names, std::string& error) override
    {
        return platform::ListPrinters(names, error);
    }
};

}  // namespace

std::shared_ptr<ISetupLists> PlatformSetupLists() { return std::make_shared<PlatformLists>(); }

// Keeps the order of the devices but drops some of them, so an index into the result is not an
// index into `devices`. The dialog uses the result's indexes for its list entries.
std::vector<SetupAdapter> SetupAdapterList(const std::vector<platform::CaptureDeviceInfo>& devices)
{
    std::vector<SetupAdapter> adapters;
    for (const auto& device : devices) {
        // Three leading zero bytes are enough to drop a device, whatever follows:
        // 00:00:00:12:34:56 is left out, 00:00:01:12:34:56 stays.
        if (device.mac[0] == 0 && device.mac[1] == 0 && device.mac[2] == 0)
            continue;
        SetupAdapter adapter;
        adapter.m_Description = AdapterDescription(device);
        // Cuts the suffix and everything after it, so "Some NIC - Packet Scheduler Miniport"
        // becomes "Some NIC". This shortened text is what is shown, saved and later compared with
        // the configured name.
        const auto cut = adapter.m_Description.find(" - Packet Scheduler");
        if (cut != std::string::npos)
            adapter.m_Description.erase(cut);
        // Six groups of two digits and five colons make 17 characters; the last place is for the
        // terminating zero.
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", device.mac[0], device.mac[1], device.mac[2],
                      device.mac[3], device.mac[4], device.mac[5]);
        adapter.m_PhysicalAddress = text;
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

// Finds the file by looking for a known part anywhere in the type name, with letter case counting.
// The result is a bare file name; the caller adds the folder.
std::string DefaultTestDefinitionFile(std::string_view dutType)
{
    // The first part found wins, so a longer part must stand before one it contains: "3500VD"
    // before "3500", "Brelo-VD" before "Brelo". In the other order the VD types would get the
    // plain file.
    static constexpr std::array<std::pair<std::string_view, const char*>, 11> kFiles{{
        {"3500VD", "TestDefinition_3500VD.xml"},
        {"3500", "TestDefinition_3500.xml"},
        {"3520VD", "TestDefinition_3520VD.xml"},
        {"3550KQ", "TestDefinition_3550KQ.xml"},
        {"3550", "TestDefinition_3550.xml"},
        {"3520", "TestDefinition_3520.xml"},
        {"2485", "TestDefinition_2485.xml"},
        {"2490", "TestDefinition_2490.xml"},
        {"Brelo-VD", "TestDefinition_BreloVD.xml"},
        {"Brelo", "TestDefinition_Brelo.xml"},
        {"VKT3170", "TestDefinition_3170.xml"},
    }};
    // "PX3500VD" stops at the first row, while "PX3500" fails there and matches the second.
    for (const auto& [part, file] : kFiles)
        if (dutType.find(part) != std::string_view::npos)
            return file;
    // Types with none of the parts end here, including a name with "2480", which has no row of its
    // own.
    return kFirstTestDefinition;
}

// Looks up the first table row whose name starts with the text; a full name matches as well. The
// returned view points at the row's text and owns nothing.
std::string_view FirstDeviceTypeBeginningWith(std::string_view text)
{
    // An empty text would be a prefix of the first row, and BuildParameters would then accept a
    // missing DUT type.
    if (text.empty())
        return {};
    // The length test keeps a short row name from matching a longer text by its beginning alone.
    for (const DeviceTypeRow& row : DeviceTypeRows())
        if (row.m_Name.size() >= text.size() && SameDeviceTypeName(row.m_Name.substr(0, text.size()), text))
            return row.m_Name;
    return {};
}

// ---- Opening ------------------------------------------------------------------------------

CBasicConfig::CBasicConfig(bool mayModify, QWidget* parent) : CBasicConfig(mayModify, PlatformSetupLists(), parent) {}

// Takes the lists as a parameter and reads them only while constructing; no reference to them is
// kept, so a device plugged in later appears when the dialog is opened again.
CBasicConfig::CBasicConfig(bool mayModify, std::shared_ptr<ISetupLists> lists, QWidget* parent)
    : QDialog(parent), m_MayModify(mayModify)
{
    setObjectName("BasicConfig");
    setWindowTitle("Varrow Kelmin Dyx Setup");
    TurnOffTitleBarClose(*this);
    // Sets the control pointers that the lines below write through, so nothing may touch a control
    // before it.
    BuildControls();
    TurnOffDefaultButtons(*this);

    // The folder may be empty. InFolder then gives empty paths, and BuildParameters refuses the
    // empty fields until files are chosen.
    const std::string folder = GetConfigurationFolder();
    ShowScrolledToEnd(*m_TemplateFile, InFolder(folder, kTemplateFile));
    m_VendorName->setText(kFactoryVendor);

    FillLists(*lists);

    ShowScrolledToEnd(*m_TestDefinitionFile, InFolder(folder, kFirstTestDefinition));
    m_DefaultPowerState->setChecked(true);
    m_ValidateZeroCross->setChecked(true);
    // Without the right to modify, the fields can still be viewed and changed on screen, but the
    // button that writes the file stays off.
    m_Update->setEnabled(m_MayModify);

    // Without stored parameters the defaults set above stay. The interim MAC is then still empty,
    // and Update refuses it until the operator types one or presses Clear.
    if (const StationConfiguration read = ReadStationConfiguration(folder); read.m_Params)
        LoadParameters(*read.m_Params);
}

CBasicConfig::~CBasicConfig()
{
    // The controls outlive this part of the object (QWidget deletes them later) and may still
    // signal on the way, a field with the focus its editing finished: nothing reaches the
    // handlers any more.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

// Creates the controls as children of the dialog, which deletes them with itself, arranges them in
// groups and connects the signals last, so that the starting values set here reach no handler.
void CBasicConfig::BuildControls()
{
    auto combo = [this](const char* name) {
        auto* list = new QComboBox(this);
        list->setObjectName(name);
        // The width follows the minimum length set below instead of the longest entry, so a long
        // adapter name does not stretch the dialog. Room for the warning icon is included.
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(18);
        return list;
    };
    auto edit = [this](const char* name, bool readOnly) {
        auto* field = new QLineEdit(this);
        field->setObjectName(name);
        field->setReadOnly(readOnly);
        return field;
    };
    auto check = [this](const char* name, const char* label) {
        auto* box = new QCheckBox(label, this);
        box->setObjectName(name);
        return box;
    };
    auto button = [this](const char* name, const char* label) {
        auto* push = new QPushButton(label, this);
        push->setObjectName(name);
        return push;
    };
    auto group = [this](const char* title, QLayout* layout) {
        auto* box = new QGroupBox(title, this);
        box->setLayout(layout);
        return box;
    };
    auto withButton = [](QWidget* field, QWidget* push) {
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(push);
        return row;
    };

    m_GnAdapter = combo("GnAdapter");
    // Read-only: the address comes from the chosen adapter or from the stored configuration, never
    // from typing.
    m_GnAddress = edit("GnPhysicalAddress", true);
    m_DutAdapter = combo("DutAdapter");
    m_DutAddress = edit("DutPhysicalAddress", true);
    m_InterimMac = edit("DutInterimMac", false);
    m_Embedded = check("EmbeddedMode", "Run in Embedded Mode");
    auto* adapters = new QFormLayout;
    adapters->addRow("GN Network Adapter Name", m_GnAdapter);
    adapters->addRow("GN Network Adapter Physical Address", m_GnAddress);
    adapters->addRow("DUT Network Adapter Name", m_DutAdapter);
    adapters->addRow("DUT Network Adapter Physical Address", m_DutAddress);
    adapters->addRow("DUT Interim MAC", m_InterimMac);
    adapters->addRow(QString(), m_Embedded);

    m_DefaultPowerState = check("DefaultPowerState", "Default Power State");
    m_ValidateZeroCross = check("ValidateZeroCross", "Validate Powerline Zero Cross");
    m_AvlnTimeout = new CDigitsSpinField(kAvlnMin, kAvlnMax, this);
    m_AvlnTimeout->setObjectName("AvlnJoinTimeout");
    m_AvlnTimeout->SetText(QString::number(kAvlnMin));
    m_VerifySdram = check("VerifySdramType", "Verify SDRAM Type");
    // Hidden and in no layout, yet still loaded and saved: the box carries the stored flag through
    // an update.
    m_VerifySdram->hide();
    m_SyncGnFw = check("SyncGnFwToDut", "Sync GN FW to DUT");
    // Hidden as well, but OnClear unticks it, and BuildParameters clears it when the two node
    // types differ.
    m_SyncGnFw->hide();
    auto* powerline = new QFormLayout;
    powerline->addRow(QString(), m_DefaultPowerState);
    powerline->addRow(QString(), m_ValidateZeroCross);
    powerline->addRow("AVLN Join TimeOut:", m_AvlnTimeout);

    m_CommandDelay = new CDigitsSpinField(kDelayMin, kDelayMax, this);
    m_CommandDelay->setObjectName("AttenuatorCommandDelay");
    m_CommandDelay->SetText(QString::number(kDelayMin));
    m_ComPort = combo("ComPort");
    m_ComPort->setMinimumContentsLength(34);
    auto* attenuator = new QFormLayout;
    attenuator->addRow("Attenuator Command Delay", m_CommandDelay);
    attenuator->addRow("Attenuator COM Port", m_ComPort);

    m_GnType = combo("GnType");
    m_DutType = edit("DutType", true);
    // This hidden list holds the DUT's device type, reached through SetDutTypeText and
    // DutTypeText. The visible m_DutType field, labelled "DUT Type", shows the device description
    // instead.
    m_DutTypeList = combo("DutTypeList");
    // Editable so that a type from a file can be held as text even when no table row equals it.
    m_DutTypeList->setEditable(true);
    m_DutTypeList->setInsertPolicy(QComboBox::NoInsert);
    m_DutTypeList->setCompleter(nullptr);
    m_DutTypeList->setEnabled(false);
    m_DutTypeList->hide();
    auto* types = new QFormLayout;
    types->addRow("GN Type", m_GnType);
    types->addRow("DUT Type", m_DutType);

    m_Printer = combo("Printer");
    m_TemplateFile = edit("TemplateFile", true);
    m_TemplateBrowse = button("TemplateBrowse", "Browse");
    m_CustomTag1 = edit("CustomTag1", false);
    m_CustomTag2 = edit("CustomTag2", false);
    auto* print = new QFormLayout;
    print->addRow("Printer Name", m_Printer);
    print->addRow("Template File", withButton(m_TemplateFile, m_TemplateBrowse));
    print->addRow("Custom Tag1", m_CustomTag1);
    print->addRow("Custom Tag2", m_CustomTag2);

    m_TestDefinitionFile = edit("TestDefinitionFile", true);
    m_TestDefinitionBrowse = button("TestDefinitionBrowse", "Browse");
    auto* testDefinition = new QFormLayout;
    testDefinition->addRow("Test Definition File", withButton(m_TestDefinitionFile, m_TestDefinitionBrowse));

    m_DyxType = combo("DyxType");
    auto* hardware = new QFormLayout;
    hardware->addRow("Dyx Type", m_DyxType);

    m_VendorName = edit("VendorName", false);
    m_ModifyConfig = check("ModifyConfig", "Allow Guest Users to modify Dyx Config?");
    auto* other = new QFormLayout;
    other->addRow("Vendor Name", m_VendorName);
    other->addRow(QString(), m_ModifyConfig);

    m_Password = combo("NetworkPassword");
    m_Password->setEditable(true);
    // By default an editable list adds the typed text as an entry when Enter is pressed, which
    // would leave a pass phrase readable in the open list.
    m_Password->setInsertPolicy(QComboBox::NoInsert);
    // Typed pass phrases are not completed into an entry.
    m_Password->setCompleter(nullptr);
    m_Password->lineEdit()->setMaxLength(kPasswordLimit);
    m_EnableEdit = check("EnableEdit", "Enable Edit");
    m_AutoGeneration = check("AutoGeneration", "Auto Generation");
    auto* flags = new QHBoxLayout;
    flags->addWidget(m_EnableEdit);
    flags->addWidget(m_AutoGeneration);
    flags->addStretch();
    auto* password = new QFormLayout;
    password->addRow("Select Network PWD", m_Password);
    password->addRow(QString(), flags);

    m_Update = button("Update", "Update");
    m_Clear = button("Clear", "Clear");
    m_Close = button("Close", "Close");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_Update);
    buttons->addWidget(m_Clear);
    buttons->addWidget(m_Close);

    auto* left = new QVBoxLayout;
    left->addWidget(group("Adapter Details", adapters));
    left->addWidget(group("Device Type", types));
    left->addWidget(group("Select Test Definition File", testDefinition));
    left->addWidget(group("Network Password", password));
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(group("Powerline Settings", powerline));
    right->addWidget(group("Attenuator Settings", attenuator));
    right->addWidget(group("Print Layout", print));
    right->addWidget(group("Select Dyx Hardware Type", hardware));
    right->addWidget(group("Other Settings", other));
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);

    // The activated signal comes only from a choice by the user. Selections made by LoadParameters
    // and OnClear therefore do not run these handlers.
    connect(m_GnAdapter, &QComboBox::activated, this, &CBasicConfig::OnGnAdapterChosen);
    connect(m_DutAdapter, &QComboBox::activated, this, &CBasicConfig::OnDutAdapterChosen);
    // The clicked signal is not emitted by setChecked, so OnDutAdapterChosen can set this box
    // without OnEmbeddedClicked clearing the adapter in return.
    connect(m_Embedded, &QCheckBox::clicked, this, &CBasicConfig::OnEmbeddedClicked);
    connect(m_AvlnTimeout, &CDigitsSpinField::TextChanged, this, [this] { ClampNumberField(*m_AvlnTimeout); });
    connect(m_CommandDelay, &CDigitsSpinField::TextChanged, this, [this] { ClampNumberField(*m_CommandDelay); });
    connect(m_Password, &QComboBox::activated, this, &CBasicConfig::OnPasswordChosen);
    // textEdited reports only the user's editing. With textChanged, the texts set by
    // LoadParameters and OnClear would run OnPasswordTyped and reset the two password boxes.
    connect(m_Password->lineEdit(), &QLineEdit::textEdited, this, &CBasicConfig::OnPasswordTyped);
    connect(m_Password, &QComboBox::activated, this, &CBasicConfig::UpdatePasswordEcho);
    connect(m_Password->lineEdit(), &QLineEdit::editingFinished, this, &CBasicConfig::UpdatePasswordEcho);
    connect(m_AutoGeneration, &QCheckBox::clicked, this, &CBasicConfig::OnAutoGenerationClicked);
    connect(m_TestDefinitionBrowse, &QPushButton::clicked, this, &CBasicConfig::OnTestDefinitionBrowse);
    connect(m_TemplateBrowse, &QPushButton::clicked, this, &CBasicConfig::OnTemplateBrowse);
    connect(m_Clear, &QPushButton::clicked, this, &CBasicConfig::OnClear);
    connect(m_Update, &QPushButton::clicked, this, &CBasicConfig::OnUpdate);
    // Closing this way drops unsaved changes, since only OnUpdate writes the file.
    connect(m_Close, &QPushButton::clicked, this, &QDialog::reject);
}

// Fills each list once and picks its starting entry; LoadParameters then moves the selections to
// the stored values. A list that cannot be obtained does not keep the dialog from opening.
void CBasicConfig::FillLists(ISetupLists& lists)
{
    for (const DeviceTypeRow& row : DeviceTypeRows()) {
        // The Golden Node list leaves this type out, while the DUT list gets every row. Behind
        // such a row the indexes of the two lists differ by one.
        if (row.m_Name.find("VKT3170") == std::string_view::npos)
            m_GnType->addItem(Q(row.m_Name));
        m_DutTypeList->addItem(Q(row.m_Name));
    }
    m_GnType->setCurrentIndex(0);
    m_DutTypeList->setCurrentIndex(0);

    std::vector<platform::CaptureDeviceInfo> devices;
    std::string error;
    // When listing fails, m_Adapters stays empty. A configured adapter still appears, because
    // SelectConfigured gives it a marked entry.
    if (lists.ListAdapters(devices, error))
        m_Adapters = SetupAdapterList(devices);
    // Entries are added in the order of m_Adapters, so a list index is also an index into it. The
    // blank entry and any marked entries come later and lie at or beyond m_Adapters.size(), which
    // the handlers rely on.
    for (const SetupAdapter& adapter : m_Adapters) {
        m_GnAdapter->addItem(Q(adapter.m_Description));
        m_DutAdapter->addItem(Q(adapter.m_Description));
    }
    // The empty entry: the station has no DUT adapter.
    m_DutAdapter->addItem(QString());
    // Qt selects the first entry added to an empty list. Clearing that keeps an adapter nobody
    // chose from being saved.
    m_GnAdapter->setCurrentIndex(-1);
    m_DutAdapter->setCurrentIndex(-1);

    for (const std::string& port : lists.ListSerialPorts())
        m_ComPort->addItem(Q(port));
    if (m_ComPort->count() > 0)
        m_ComPort->setCurrentIndex(0);

    for (const char* choice : kPasswordChoices)
        m_Password->addItem(choice);
    m_Password->setCurrentIndex(0);

    for (const char* type : kHardwareTypes)
        m_DyxType->addItem(type);
    m_DyxType->setCurrentIndex(0);

    std::vector<std::string> printers;
    // The result is looked at only after the names are added, so whatever names were returned are
    // offered even when the call reports a failure.
    const bool listed = lists.ListPrinters(printers, error);
    for (const std::string& printer : printers)
        m_Printer->addItem(Q(printer));
    m_Printer->setCurrentIndex(-1);
    if (!listed)
        ShowEditorError("Program failed to get all printers!");
}

// Copies the stored values into the controls and calls the handlers by hand where one control
// depends on another. The label and password records may be null; their controls then keep the
// values they had.
void CBasicConfig::LoadParameters(const COperationParameters& params)
{
    m_AvlnTimeout->SetText(QString::number(static_cast<std::uint32_t>(params.AVLNJoinTimeout)));
    m_CommandDelay->SetText(QString::number(static_cast<std::uint32_t>(params.AttenuatorCommandDelay)));
    m_InterimMac->setText(Q(params.DutIntermMacAddr));
    ShowScrolledToEnd(*m_TestDefinitionFile, params.TestDefinitionFilePath);

    if (params.LabelPrinting) {
        SelectConfigured(*m_Printer, params.LabelPrinting->PrinterName);
        m_CustomTag1->setText(Q(params.LabelPrinting->PrintLayout.CustomTag1));
        m_CustomTag2->setText(Q(params.LabelPrinting->PrintLayout.CustomTag2));
        ShowScrolledToEnd(*m_TemplateFile, params.LabelPrinting->PrintLayout.TemplateFile);
    }

    m_VendorName->setText(Q(params.ACSDeviceManufacturingFileName));

    // These flags count as set only when they are exactly 1, so a stored 2 shows as unticked. The
    // two password flags further down accept any value but 0.
    m_SyncGnFw->setChecked(params.SynchronizeGnFwToDut == 1);
    m_ValidateZeroCross->setChecked(params.ValidatePowerLineZeroCross == 1);
    m_VerifySdram->setChecked(params.VerifySDRAMType == 1);
    // Any text other than "ON", in whatever letter case, shows as unticked and is saved as "OFF".
    m_DefaultPowerState->setChecked(EqualsIgnoreCase(params.DutDefaultPowerState, "ON"));
    m_ModifyConfig->setChecked(params.ModifyDyxConfig == 1);

    SelectEqual(*m_GnType, params.GoldenNodeDeviceType);
    SetDutTypeText(Q(params.DutDeviceType));
    m_DutType->setText(Q(params.DutDeviceDescription));

    SelectConfigured(*m_GnAdapter, params.GoldenNodeAdapterName, params.GoldenNodeNIC_Adapter_PhysicalAddress);
    // The selection above emitted no activated signal, so the handler is called here to show the
    // address. With no adapter stored the index is still -1 and the address stays empty.
    if (m_GnAdapter->currentIndex() >= 0)
        OnGnAdapterChosen();

    SelectConfigured(*m_DutAdapter, params.DutAdapterName, params.DutNIC_Adapter_PhysicalAddress);
    // The empty entry: no DUT adapter, the stored address shown as it is.
    if (m_DutAdapter->currentIndex() >= 0 && m_DutAdapter->currentText().isEmpty())
        m_DutAddress->setText(Q(params.DutNIC_Adapter_PhysicalAddress));
    // The blank entry's index equals m_Adapters.size(): with two adapters it is 2. The handler
    // then only ticks embedded mode and leaves the stored address shown above in place.
    OnDutAdapterChosen();
    // An empty DUT adapter name is how the file records embedded mode; BuildParameters writes it
    // the same way.
    m_Embedded->setChecked(params.DutAdapterName.empty());

    if (params.NetworkPassword) {
        // Both boxes are set before the keyword is handled, because OnPasswordChosen goes by them:
        // for "random" with auto generation on, it unticks and locks Enable Edit even if the file
        // had it set.
        m_AutoGeneration->setChecked(params.NetworkPassword->AutoGeneration != 0);
        m_EnableEdit->setChecked(params.NetworkPassword->EnableEdit != 0);
        if (SelectEqual(*m_Password, params.NetworkPassword->DefaultPassword)) {
            OnPasswordChosen();
        } else {
            // Comes before the text is set, since selecting no entry empties the edit field. The
            // boxes then get the same state as after typing a phrase in OnPasswordTyped.
            m_Password->setCurrentIndex(-1);
            m_Password->setEditText(Q(params.NetworkPassword->DefaultPassword));
            m_AutoGeneration->setChecked(false);
            m_AutoGeneration->setEnabled(false);
            m_EnableEdit->setChecked(false);
            m_EnableEdit->setEnabled(true);
        }
    }

    UpdatePasswordEcho();

    // A port that the list leaves out but that opens as a character device now (a
    // pseudo-terminal) is there: it gets a plain entry.
    const std::string& port = params.AttenuatorComPort;
    // The search comes first so that a port already in the list is not added twice.
    if (!port.empty() && !SelectEqual(*m_ComPort, port) && platform::IsCharacterDevice(port))
        m_ComPort->addItem(Q(port));
    // Finds the plain entry just added, if there was one; another missing port gets a marked
    // entry. An empty port name leaves the first listed port selected.
    SelectConfigured(*m_ComPort, port);

    // A hardware type that the list does not hold, none included, stays as the file holds it
    // until the operator chooses one.
    m_NoStoredHardwareType = false;
    if (!SelectEqual(*m_DyxType, params.DyxHardwareType)) {
        if (params.DyxHardwareType.empty()) {
            // With nothing selected, BuildParameters goes by the flag below: it writes the type
            // back empty instead of asking for one.
            m_DyxType->setCurrentIndex(-1);
            m_NoStoredHardwareType = true;
        } else {
            // An unknown type becomes an ordinary entry without a warning mark, so BuildParameters
            // saves it through currentText unchanged.
            m_DyxType->addItem(Q(params.DyxHardwareType));
            m_DyxType->setCurrentIndex(m_DyxType->count() - 1);
        }
    }
}

// ---- Handlers -----------------------------------------------------------------------------

void CBasicConfig::OnGnAdapterChosen()
{
    const int index = m_GnAdapter->currentIndex();
    // Must come before the range check: a marked entry lies beyond the end of m_Adapters and would
    // be skipped there, leaving the previous adapter's address on show.
    if (IsNotFoundEntry(*m_GnAdapter, index)) {
        m_GnAddress->setText(m_GnAdapter->itemData(index, kConfiguredAddressRole).toString());
        m_GnAdapter->setToolTip(m_GnAdapter->itemData(index, Qt::ToolTipRole).toString());
        return;
    }
    // With nothing selected, the address and tool tip stay as they were.
    if (index < 0 || static_cast<std::size_t>(index) >= m_Adapters.size())
        return;
    m_GnAddress->setText(Q(m_Adapters[static_cast<std::size_t>(index)].m_PhysicalAddress));
    m_GnAdapter->setToolTip(Q(m_Adapters[static_cast<std::size_t>(index)].m_Description));
}

void CBasicConfig::OnDutAdapterChosen()
{
    const int index = m_DutAdapter->currentIndex();
    // A marked adapter is still a DUT adapter, so embedded mode is switched off. Left to the range
    // check below, it would be taken for the blank entry and switch embedded mode on.
    if (IsNotFoundEntry(*m_DutAdapter, index)) {
        m_Embedded->setChecked(false);
        m_DutAddress->setText(m_DutAdapter->itemData(index, kConfiguredAddressRole).toString());
        m_DutAdapter->setToolTip(m_DutAdapter->itemData(index, Qt::ToolTipRole).toString());
        return;
    }
    // No selection and the blank entry both mean that there is no DUT adapter. The address field
    // is left alone, so a stored address is not lost.
    if (index < 0 || static_cast<std::size_t>(index) >= m_Adapters.size()) {
        m_Embedded->setChecked(true);
        return;
    }
    m_Embedded->setChecked(false);
    m_DutAddress->setText(Q(m_Adapters[static_cast<std::size_t>(index)].m_PhysicalAddress));
    m_DutAdapter->setToolTip(Q(m_Adapters[static_cast<std::size_t>(index)].m_Description));
}

void CBasicConfig::OnEmbeddedClicked()
{
    // Embedded mode and a chosen DUT adapter exclude each other. Unticking does not bring the
    // adapter back; BuildParameters then asks for one.
    if (m_Embedded->isChecked())
        m_DutAdapter->setCurrentIndex(-1);
}

// Brings a number back into its field's range at a change of text. For the range 30 to 100, an
// empty text or 7 becomes 30, 250 becomes 100 and 45 is left alone.
void CBasicConfig::ClampNumberField(CDigitsSpinField& field)
{
    const QString text = field.text();
    const std::int32_t value = FieldNumber(text);
    if (text.isEmpty() || value < field.Minimum())
        field.SetText(QString::number(field.Minimum()));
    else if (value > field.Maximum())
        field.SetText(QString::number(field.Maximum()));
}

void CBasicConfig::OnPasswordChosen()
{
    // A text that is neither keyword leaves both boxes as they are.
    const std::string choice = Selected(*m_Password);
    // With this choice neither box applies, so both are cleared and locked until "random" is
    // chosen or a phrase is typed.
    if (EqualsIgnoreCase(choice, "usepib")) {
        m_EnableEdit->setChecked(false);
        m_EnableEdit->setEnabled(false);
        m_AutoGeneration->setChecked(false);
        m_AutoGeneration->setEnabled(false);
    } else if (EqualsIgnoreCase(choice, "random")) {
        // Lifts the lock left by "usepib" or by a typed phrase. A tick cleared at that time is not
        // restored.
        m_AutoGeneration->setEnabled(true);
        // The editing of the pass phrase follows the auto-generation box as a click on it does.
        OnAutoGenerationClicked();
    }
}

// Runs at each edit of the text. Auto generation does not go with a given phrase and is locked;
// Enable Edit becomes available, but a tick in it is cleared again by further typing.
void CBasicConfig::OnPasswordTyped()
{
    m_AutoGeneration->setChecked(false);
    m_AutoGeneration->setEnabled(false);
    m_EnableEdit->setChecked(false);
    m_EnableEdit->setEnabled(true);
}

void CBasicConfig::UpdatePasswordEcho()
{
    // A pass phrase is shown only while it is being typed; the two keywords are no secret.
    // The mode changes only outside typing: a line edit in PasswordEchoOnEdit starts over at
    // the next key, which must not happen in the middle of a phrase.
    m_Password->lineEdit()->setEchoMode(IsPasswordKeyword(m_Password->currentText()) ? QLineEdit::Normal
                                                                                     : QLineEdit::PasswordEchoOnEdit);
}

void CBasicConfig::OnAutoGenerationClicked()
{
    // Auto generation and Enable Edit are never both on. Unticking auto generation only makes
    // Enable Edit available again and does not tick it.
    if (m_AutoGeneration->isChecked()) {
        m_EnableEdit->setChecked(false);
        m_EnableEdit->setEnabled(false);
    } else {
        m_EnableEdit->setEnabled(true);
    }
}

// Accepts a file only after two checks, the translator's validation and reading it as a test
// suite. The controls are changed after both, so a refused file leaves the earlier choice as it
// was.
void CBasicConfig::OnTestDefinitionBrowse()
{
    const std::string path = SelectFileToOpen(GetConfigurationFolder(), kTestDefinitionFilter);
    if (path.empty())
        return;
    const std::string refused = "Selected invalid TestDefinitionFile, Please select the valid file ";
    std::int32_t valid = 0;
    {
        // The inner block ends the translator's life before the file is read a second time.
        CPibTranslator translator;
        valid = translator.ValidateTestDefFile(path);
    }
    if (valid == 0) {
        ShowEditorError(refused);
        m_TestDefinitionBrowse->setFocus();
        return;
    }
    std::string reason;
    // The suite is needed for its device type and description, so a file that passes validation
    // but cannot be read is refused too, with the reason added to the message.
    std::unique_ptr<CTestSuite> suite = DeserializeTestSuite(path, &reason);
    if (!suite) {
        ShowEditorError(refused + "\n" + reason);
        m_TestDefinitionBrowse->setFocus();
        return;
    }
    SetDutTypeText(Q(suite->GetDeviceType()));
    m_DutType->setText(Q(suite->GetDeviceDescription()));
    ShowScrolledToEnd(*m_TestDefinitionFile, path);
    // Moved last, because the lines above still read from the suite.
    m_TestSuite = std::move(suite);
}

void CBasicConfig::OnTemplateBrowse()
{
    // The template is not checked here; BuildParameters does that at Update, where it also covers
    // a path loaded from the configuration.
    const std::string path = SelectFileToOpen(GetConfigurationFolder(), kTemplateFilter);
    if (!path.empty())
        ShowScrolledToEnd(*m_TemplateFile, path);
}

// Puts the factory values on the screen only; the file changes with the next Update. The adapters
// with their addresses, embedded mode, the printer and the hidden SDRAM box are left as they are.
void CBasicConfig::OnClear()
{
    m_InterimMac->setText(kFactoryInterimMac);
    m_AvlnTimeout->SetText(QString::number(kAvlnMin));
    m_CommandDelay->SetText(QString::number(kDelayMin));
    m_VendorName->setText(kFactoryVendor);

    m_Password->setCurrentIndex(0);
    // If the first entry was already selected, setCurrentIndex changes nothing and a phrase typed
    // over it would stay, so the text is set as well.
    m_Password->setEditText(m_Password->itemText(0));
    m_EnableEdit->setChecked(false);
    // The factory state is "random" with auto generation off, and in that state both boxes are
    // available. A lock left by "usepib" or a typed phrase has to be lifted here.
    m_EnableEdit->setEnabled(true);
    m_AutoGeneration->setChecked(false);
    m_AutoGeneration->setEnabled(true);
    UpdatePasswordEcho();

    // When this port is not in the list, the present selection stays; unlike SelectConfigured,
    // this adds no marked entry.
    SelectEqual(*m_ComPort, kFactoryComPort);
    m_DyxType->setCurrentIndex(0);
    m_GnType->setCurrentIndex(kFactoryDeviceTypeIndex);
    m_DutTypeList->setCurrentIndex(kFactoryDeviceTypeIndex);
    SetDutTypeText(m_DutTypeList->itemText(kFactoryDeviceTypeIndex));
    const std::string folder = GetConfigurationFolder();
    // Follows the type just set: "PX3500VD" contains "3500VD", which gives
    // TestDefinition_3500VD.xml in the configuration folder.
    ShowScrolledToEnd(*m_TestDefinitionFile,
                      InFolder(folder, DefaultTestDefinitionFile(S(DutTypeText())).c_str()));
    m_DutType->setText(kFactoryDutDescription);

    ShowScrolledToEnd(*m_TemplateFile, InFolder(folder, kTemplateFile));
    m_DefaultPowerState->setChecked(true);
    m_ValidateZeroCross->setChecked(true);
    m_SyncGnFw->setChecked(false);
    m_ModifyConfig->setChecked(false);
    m_CustomTag1->clear();
    m_CustomTag2->clear();
}

// ---- Update -------------------------------------------------------------------------------

bool CBasicConfig::Refuse(const std::string& message, QWidget* focus)
{
    // An empty message moves the focus without showing a box; the MAC check below uses this for
    // result codes it has no text for.
    if (!message.empty())
        ShowEditorError(message);
    if (focus)
        focus->setFocus();
    // Always false, so that a check can report, set the focus and leave BuildParameters in one
    // return statement.
    return false;
}

// Checks the controls in a fixed order and copies each value once it has passed. It stops at the
// first problem, so after a refusal `params` is partly changed and must be thrown away. Members
// without a control here are not touched.
bool CBasicConfig::BuildParameters(COperationParameters& params)
{
    // 1, 2: the Golden Node's adapter.
    const int gnIndex = m_GnAdapter->currentIndex();
    if (gnIndex < 0)
        return Refuse("Select an adapter for Golden Node ", m_GnAdapter);
    // Takes the configured name of a marked entry, so an adapter that is unplugged now can be
    // saved again unchanged.
    params.GoldenNodeAdapterName = SelectedValue(*m_GnAdapter);
    const std::string gnAddress = S(m_GnAddress->text());
    if (CheckMacAddressText(gnAddress) != 1)
        return Refuse("The GN Network Adapter Physical Address \"" + gnAddress +
                          "\" is not a valid MAC address. Please select the Golden Node's network adapter again.",
                      m_GnAdapter);
    params.GoldenNodeNIC_Adapter_PhysicalAddress = gnAddress;

    // 3
    if (m_GnType->currentIndex() < 0)
        return Refuse("Please select a Device typde for Golden Node ", m_GnType);
    params.GoldenNodeDeviceType = S(m_GnType->currentText());

    // 4, 5: the DUT's adapter, none in embedded mode.
    const std::string dutAdapter = SelectedValue(*m_DutAdapter);
    // No adapter is accepted only when embedded mode is ticked.
    if (dutAdapter.empty() && !m_Embedded->isChecked())
        return Refuse("Select an adapter for DUT Node ", m_DutAdapter);
    // Embedded mode wins over the list: the name is saved empty, which LoadParameters reads back
    // as embedded.
    params.DutAdapterName = m_Embedded->isChecked() ? std::string() : dutAdapter;
    const std::string dutAddress = S(m_DutAddress->text());
    // An empty field is allowed and leaves the address that `params` already holds.
    if (!dutAddress.empty()) {
        // The field is read-only: a stored address that is no MAC text could otherwise never
        // be saved past. Choosing a DUT adapter replaces it.
        if (CheckMacAddressText(dutAddress) != 1)
            return Refuse("The DUT Network Adapter Physical Address \"" + dutAddress +
                              "\" is not a valid MAC address. Please select the DUT's network adapter again.",
                          m_DutAdapter);
        params.DutNIC_Adapter_PhysicalAddress = dutAddress;
    }

    // 6, 7
    const std::string interim = S(m_InterimMac->text());
    // Only 1 means a valid address. The other codes get their own message where there is one; any
    // further code just moves the focus to the field.
    switch (CheckMacAddressText(interim)) {
    case 1:
        break;
    case 0:
        return Refuse("Please provide DUT Interim MAC address", m_InterimMac);
    case -2:
        return Refuse("Invalid MAC address is given, Please provide a valid DUT Interim MAC address", m_InterimMac);
    case -1:
        return Refuse("Invalid separator is given, please provide valid seperator(:)", m_InterimMac);
    default:
        return Refuse(std::string(), m_InterimMac);
    }
    // The reserved check gets the digits without separators: "02:E3:D7:00:05:43" becomes
    // "02E3D7000543".
    std::string digits;
    for (char c : interim)
        if (c != ':')
            digits.push_back(c);
    if (IsReservedMacAddress(digits))
        return Refuse("Reserved MAC address (" + interim + ") is supplied. Please provide non-default values",
                      m_InterimMac);
    params.DutIntermMacAddr = interim;

    // 8
    if (FirstDeviceTypeBeginningWith(S(DutTypeText())).empty())
        return Refuse("Select a device type for DUT Node ", nullptr);
    // The text is saved as it stands. The check above only needs it to begin some row's name; it
    // is not completed to that name.
    params.DutDeviceType = S(DutTypeText());
    params.DutDeviceDescription = S(m_DutType->text());

    // 9
    if (m_ComPort->currentIndex() >= 0) {
        // Reached only with an entry selected. With an empty list the stored port is left as it
        // is, so a station without serial ports can still be saved.
        const std::string port = SelectedValue(*m_ComPort);
        if (port.empty())
            return Refuse("Please select a valid attenuator COM port.", m_ComPort);
        params.AttenuatorComPort = port;
    }

    // 10 to 12
    const std::string printer = SelectedValue(*m_Printer);
    if (printer.empty())
        return Refuse("Please provide printer name.", m_Printer);
    const std::string templateFile = S(m_TemplateFile->text());
    if (templateFile.empty())
        return Refuse("Please select the Printer Label Template File. ", m_TemplateFile);
    // With an error code, exists does not throw; a path that cannot be examined counts as missing
    // and is refused.
    std::error_code ec;
    if (!std::filesystem::exists(templateFile, ec))
        return Refuse("File does not exist, Please select the valid Printer Label Template File. ", m_TemplateFile);
    // A template that the printing module would refuse is not saved: the station could not
    // print its labels.
    if (const auto problem = LabelTemplateProblem(templateFile))
        return Refuse(*problem + ". Please select the valid Printer Label Template File. ", m_TemplateFile);
    // Replaces the whole record, so it exists after this even if the file had none.
    params.LabelPrinting = std::make_unique<CLabelPrinting>(printer, templateFile, S(m_CustomTag1->text()),
                                                            S(m_CustomTag2->text()));

    // 13 to 15
    if (m_DyxType->currentIndex() >= 0)
        params.DyxHardwareType = S(m_DyxType->currentText());
    else if (m_NoStoredHardwareType)
        params.DyxHardwareType.clear();
    else
        return Refuse("Please select the Dyx Hardware type", m_DyxType);
    // The focus goes to the Browse button, because the field itself is read-only.
    if (m_TestDefinitionFile->text().isEmpty())
        return Refuse("Please select the Test Definition file", m_TestDefinitionBrowse);
    params.TestDefinitionFilePath = S(m_TestDefinitionFile->text());
    if (m_VendorName->text().isEmpty())
        return Refuse("Please provide a vendor name", m_VendorName);
    params.ACSDeviceManufacturingFileName = S(m_VendorName->text());

    // 16, 17
    const std::int32_t timeout = FieldNumber(m_AvlnTimeout->text());
    // Checked again although ClampNumberField corrects the field, so that a value outside the
    // range cannot reach the file whatever the text was.
    if (timeout < kAvlnMin || timeout > kAvlnMax)
        return Refuse("Please provide a valid AVLN join time out", m_AvlnTimeout);
    params.AVLNJoinTimeout = timeout;
    const std::int32_t delay = FieldNumber(m_CommandDelay->text());
    if (delay < kDelayMin || delay > kDelayMax)
        return Refuse("Please provide a valid attenuator command delay", m_CommandDelay);
    params.AttenuatorCommandDelay = delay;

    // 18 to 21
    params.SynchronizeGnFwToDut = m_SyncGnFw->isChecked() ? 1 : 0;
    params.ValidatePowerLineZeroCross = m_ValidateZeroCross->isChecked() ? 1 : 0;
    params.VerifySDRAMType = m_VerifySdram->isChecked() ? 1 : 0;
    params.ModifyDyxConfig = m_ModifyConfig->isChecked() ? 1 : 0;
    // Differing types do not stop the update: the operator is told, the box is unticked and the
    // flag is saved as 0.
    if (!SameDeviceTypeName(params.GoldenNodeDeviceType, params.DutDeviceType) && params.SynchronizeGnFwToDut) {
        ShowEditorError("Firmware synchronization is not allowed between different node types.");
        m_SyncGnFw->setChecked(false);
        params.SynchronizeGnFwToDut = 0;
    }
    // Only a warning: after it is closed the update goes on with the chosen types. Both tests look
    // for the digits anywhere in the name, so a "PX3500VD" Golden Node counts too.
    if (params.GoldenNodeDeviceType.find("3500") != std::string::npos &&
        params.DutDeviceType.find("3550") != std::string::npos)
        ShowMessageBox("Cannot test selected DUT to its full PHY rate potential with selected GN.", "Warning",
                       MessageButtons::Ok, MessageIcon::Warning);
    params.DutDefaultPowerState = m_DefaultPowerState->isChecked() ? "ON" : "OFF";

    // 22
    const std::string password = S(m_Password->currentText());
    // Looks at the shown text, not at the selected entry, so a typed phrase and a keyword are
    // handled alike.
    if (password.empty())
        return Refuse("Please provide a Network Password", m_Password);
    params.NetworkPassword = std::make_unique<CNetworkPassword>(m_EnableEdit->isChecked() ? 1 : 0,
                                                                m_AutoGeneration->isChecked() ? 1 : 0, password);
    return true;
}

void CBasicConfig::OnUpdate()
{
    const std::string failed = "Failed to generate Configuration.xml file";
    const std::string folder = GetConfigurationFolder();
    if (folder.empty()) {
        // The folder's own message has named what is missing.
        ShowEditorError(failed);
        return;
    }
    // The file is read again at each update, so members that this dialog does not show keep the
    // values stored there now and not those from when it was opened.
    StationConfiguration read = ReadStationConfiguration(folder);
    const std::string path = read.m_Path;
    // Without a readable configuration a new record is started, and the controls and the paths
    // below fill it.
    std::unique_ptr<COperationParameters> params = std::move(read.m_Params);
    if (!params)
        params = std::make_unique<COperationParameters>();

    std::error_code ec;
    // Each of the three paths is replaced only when it names nothing that exists, an empty path
    // included. A custom location that is there is kept; whether the replacement exists is not
    // checked.
    if (!std::filesystem::exists(params->MacDbFilePath, ec))
        params->MacDbFilePath = InFolder(folder, "MacDB.db");
    if (!std::filesystem::exists(params->UpdateLibrary, ec))
        params->UpdateLibrary = InFolder(folder, "Updates.xml");
    if (!std::filesystem::exists(params->LogFile, ec))
        params->LogFile = InFolder(folder, "TestResultLog.xml");

    // The refusal has already been shown and the focus set. The partly filled record is dropped
    // here, and the file stays as it was.
    if (!BuildParameters(*params))
        return;
    // Saved all the same: the queue may be set up later. START refuses a cycle that prints a
    // label until then.
    if (IsNotFoundEntry(*m_Printer, m_Printer->currentIndex()))
        ShowMessageBox("The label printer \"" + SelectedValue(*m_Printer)
                           + "\" is not found now: START refuses a cycle that prints a label until it is there.",
                       "Warning", MessageButtons::Ok, MessageIcon::Warning);

    // The writer replaces the file in one step; nothing is created before it.
    CPibTranslator translator;
    // A result other than 0 is success. The dialog then closes through a queued call, after this
    // click handler has returned to the event loop; a failure leaves it open with the entries
    // intact.
    if (translator.CreateConfigurationXml(params.get(), path) != 0)
        QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
    else
        ShowEditorError(failed);
}

// ---- Keys and closing ---------------------------------------------------------------------

void CBasicConfig::keyPressEvent(QKeyEvent* event)
{
    // All three keys close the dialog without saving, Enter as well as Escape. They are caught
    // here before QDialog can use Enter to press a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CBasicConfig::closeEvent(QCloseEvent* event)
{
    // A spontaneous close event comes from the window system, such as the title bar or a window
    // manager shortcut, and is ignored. A close started by the program is not spontaneous and
    // passes.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Changes only the text; the selected entry stays. The list's index therefore says nothing about
// the type, and it has to be read through DutTypeText.
void CBasicConfig::SetDutTypeText(const QString& text) { m_DutTypeList->setEditText(text); }

// For an editable list this is the edited text, so a type that no entry equals is returned too.
QString CBasicConfig::DutTypeText() const { return m_DutTypeList->currentText(); }
