/*
 * Lets the operator assemble update packages from firmware, softloader, PIB and custom module
 * files and keeps them in a catalogue stored as XML. Work goes in a fixed order: a firmware, then
 * a PIB of the version it expects, then the optional settings, then Add, which checks the pair
 * again and hands the whole form to the package builder. The path members, not the read-only
 * fields, are what the checks and the build use. The list shows the catalogue by position, so both
 * must change together. The surrounding sheet starts, opens and saves catalogues here and holds
 * the TR-069 controls.
 */
#include "Dyx/ui/editors/DeviceUpdate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>
#include <array>
#include <memory>
#include <set>
#include <vector>

#include "Dyx/ui/editors/PackageBuild.h"
#include "Dyx/ui/editors/UpdateSheet.h"
#include "Dyx/ui/widgets/EditorSupport.h"
#include "Dyx/ui/widgets/FileDialogs.h"
#include "Lorvane/PibBinding.h"
#include "common/config/ConfigFolder.h"
#include "common/runtime/DyxError.h"
#include "platform/dialogs/MessageBox.h"

namespace {

// For the one warning with OK only; those with OK and Cancel go through ConfirmWarning.
constexpr const char* kWarningCaption = "Dyx - Warning";

// Each filter is a caption and its patterns parted by '|', with ';' between patterns and '||' at
// the end.
constexpr const char* kFirmwareFilter = "Firmware files(*.nvm)|*.nvm||";
constexpr const char* kSoftloaderFilter = "Softloader files(*.nvm)|*.nvm||";
constexpr const char* kPibFilter = "PIB files(*.pib; *.cfg)|*.pib; *.cfg||";
constexpr const char* kModuleFilter = "Custom Module files(*.bin)|*.bin||";
constexpr const char* kSaveFilter = "Save as XML(.xml)|*.xml||";

constexpr const char* kMismatch = kFirmwarePibMismatch;

// Indexed by the position in the Security list, so the order and number of texts must match the
// levels that ResetForm adds.
constexpr std::array<const char*, 3> kLevelTexts = {
    "Level Info: Security Key required for PIB Write from HOST and NMK Changes",
    "Level Info: Security Key required for PIB Write, Load F/W from HOST or PL and NMK Changes",
    "Level Info: Security Key required for PIB Write, Load F/W from HOST or PL, NMK Changes and PIB/NVM Altering "
    "MME's",
};

// The characters a descriptive name may not hold, in the order they are looked for.
constexpr std::array<char, 14> kRestrictedCharacters = {' ', '^', '{', '}', '?', '*', '`',
                                                        '~', '%', '/', '\\', '>', '<', '+'};

// Decides on custom modules only for PIBs with a major version below 4; from 4 on OnPibBrowse goes
// by the version alone.
constexpr std::uint32_t kCustomModuleChipSignature = 0x1CFCFC;
constexpr int kMaxNameLength = 260;
// A password of 8 to 23 characters is filled up to 24, one of 24 to 64 is taken as typed, and
// other lengths are refused.
constexpr int kNvakPasswordPadded = 24;
constexpr int kNvakPasswordMin = 8;
constexpr int kNvakPasswordMax = 64;

// An image file that cannot be read: the file and the loader's reason, for the operator.
void ShowUnreadable(const std::string& path, const CDyxError& error)
{
    std::string text = "Cannot read " + path + ":\n" + error.GetMessage();
    if (!error.m_SystemText.empty())
        text += "\n" + error.m_SystemText;
    ShowEditorError(text);
}

// Reads the file anew on each call. Null means that the operator has already been told why, so
// callers only have to undo the choice. Exceptions other than these two pass through.
template <class Image>
std::unique_ptr<Image> LoadImage(const std::string& path)
{
    try {
        return std::make_unique<Image>(std::filesystem::path(path));
    } catch (const CDyxError& error) {
        ShowUnreadable(path, error);
    } catch (const std::bad_alloc&) {
        ShowEditorError("Cannot read " + path + ":\nout of memory");
    }
    return nullptr;
}

// A padding question shows what the operator typed as '*' and the added zeros as they are.
std::string MaskedPadding(int typed, int padded) { return std::string(typed, '*') + std::string(padded - typed, '0'); }

// The operator cannot type a path, so the field changes only together with the path member that
// the page keeps beside it.
QLineEdit* ReadOnlyPath(const char* name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    return field;
}

}  // namespace

// The built-in phrase serves only while the setting does not exist; a setting stored as an empty
// text stays empty.
std::string DefaultNmkPassPhrase()
{
    return QSettings().value(kDefaultNmkSetting, QString(kBuiltInDefaultNmk)).toString().toStdString();
}

// Builds the controls first, then connects them, and calls ResetForm last, because that touches
// nearly all of them and fills the two combo boxes left empty here. ResetForm also calls the
// sheet, so the sheet must be ready for its TR-069 calls when the page is created.
CDeviceUpdate::CDeviceUpdate(IUpdateSheet& sheet, QWidget* parent) : QWidget(parent), m_Sheet(sheet)
{
    setObjectName("DeviceUpdate");

    // Firmware Configuration
    auto* firmwareGroup = new QGroupBox("Firmware Configuration", this);
    m_Name = new QLineEdit(firmwareGroup);
    m_Name->setObjectName("DescriptiveName");
    m_Name->setMaxLength(kMaxNameLength);
    m_FirmwareFile = ReadOnlyPath("FirmwareFile", firmwareGroup);
    m_FirmwareBrowse = MakeEditorButton("Browse", "FirmwareBrowse", firmwareGroup);
    m_SoftloaderFile = ReadOnlyPath("SoftloaderFile", firmwareGroup);
    auto* firmwareLayout = new QGridLayout(firmwareGroup);
    firmwareLayout->addWidget(new QLabel("Descriptive Name", firmwareGroup), 0, 0);
    firmwareLayout->addWidget(m_Name, 0, 1, 1, 2);
    firmwareLayout->addWidget(new QLabel("Firmware Config File", firmwareGroup), 1, 0);
    firmwareLayout->addWidget(m_FirmwareFile, 1, 1);
    firmwareLayout->addWidget(m_FirmwareBrowse, 1, 2);
    firmwareLayout->addWidget(new QLabel("Softloader Config File", firmwareGroup), 2, 0);
    firmwareLayout->addWidget(m_SoftloaderFile, 2, 1);
    firmwareLayout->setColumnStretch(1, 1);

    // Customize PIB
    auto* pibGroup = new QGroupBox("Customize PIB", this);
    m_PibFile = ReadOnlyPath("PibFile", pibGroup);
    m_PibBrowse = MakeEditorButton("Browse", "PibBrowse", pibGroup);
    m_Nmk = new QLineEdit(pibGroup);
    m_Nmk->setObjectName("Nmk");
    m_Nmk->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    m_Manufacturing = new QLineEdit(pibGroup);
    m_Manufacturing->setObjectName("ManufacturingString");
    m_DeviceName = new QLineEdit(pibGroup);
    m_DeviceName->setObjectName("DeviceName");
    m_NetworkName = new QLineEdit(pibGroup);
    m_NetworkName->setObjectName("NetworkName");
    m_ConfigurationSecurity = new QCheckBox("Configuration Security", pibGroup);
    m_ConfigurationSecurity->setObjectName("ConfigurationSecurity");
    m_Security = new QComboBox(pibGroup);
    m_Security->setObjectName("Security");
    m_LevelInfo = new QLabel(pibGroup);
    m_LevelInfo->setObjectName("LevelInfo");
    m_LevelInfo->setWordWrap(true);
    // Room for three lines, so the layout need not grow when a longer level text wraps.
    m_LevelInfo->setMinimumHeight(m_LevelInfo->fontMetrics().lineSpacing() * 3);
    m_LevelInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The two radio buttons share this group box as parent, which makes Qt keep them exclusive
    // without further code.
    auto* nvakGroup = new QGroupBox("NVAK", pibGroup);
    m_NvakPassword = new QRadioButton("Password", nvakGroup);
    m_NvakPassword->setObjectName("NvakPassword");
    m_NvakKey = new QRadioButton("Key", nvakGroup);
    m_NvakKey->setObjectName("NvakKey");
    m_NvakLabel = new QLabel("Enter Key:", nvakGroup);
    m_NvakLabel->setObjectName("NvakLabel");
    m_Nvak = new QLineEdit(nvakGroup);
    m_Nvak->setObjectName("Nvak");
    m_Nvak->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    auto* nvakLayout = new QGridLayout(nvakGroup);
    nvakLayout->addWidget(m_NvakPassword, 0, 0);
    nvakLayout->addWidget(m_NvakKey, 0, 1);
    nvakLayout->addWidget(m_NvakLabel, 1, 0);
    nvakLayout->addWidget(m_Nvak, 1, 1, 1, 2);
    nvakLayout->setColumnStretch(2, 1);
    auto* securityRow = new QHBoxLayout;
    securityRow->addWidget(new QLabel("Security", pibGroup));
    securityRow->addWidget(m_Security, 1);
    auto* pibLayout = new QGridLayout(pibGroup);
    pibLayout->addWidget(new QLabel("PIB (.pib) File", pibGroup), 0, 0);
    pibLayout->addWidget(m_PibFile, 0, 1);
    pibLayout->addWidget(m_PibBrowse, 0, 2);
    pibLayout->addWidget(new QLabel("NMK", pibGroup), 1, 0);
    pibLayout->addWidget(m_Nmk, 1, 1, 1, 2);
    pibLayout->addWidget(new QLabel("Manufacturing String", pibGroup), 2, 0);
    pibLayout->addWidget(m_Manufacturing, 2, 1, 1, 2);
    pibLayout->addWidget(new QLabel("Default Device Name", pibGroup), 3, 0);
    pibLayout->addWidget(m_DeviceName, 3, 1, 1, 2);
    pibLayout->addWidget(new QLabel("Default Network Name", pibGroup), 4, 0);
    pibLayout->addWidget(m_NetworkName, 4, 1, 1, 2);
    pibLayout->addWidget(m_ConfigurationSecurity, 5, 0);
    pibLayout->addLayout(securityRow, 5, 1, 1, 2);
    pibLayout->addWidget(m_LevelInfo, 6, 0, 1, 3);
    pibLayout->addWidget(nvakGroup, 7, 0, 1, 3);
    pibLayout->setColumnStretch(1, 1);

    // Select Custom Module
    auto* moduleGroup = new QGroupBox("Select Custom Module", this);
    m_ModuleFile = ReadOnlyPath("CustomModuleFile", moduleGroup);
    m_ModuleBrowse = MakeEditorButton("Browse", "CustomModuleBrowse", moduleGroup);
    m_Mdio = new QCheckBox("MDIO Custom Module", moduleGroup);
    m_Mdio->setObjectName("MdioCustomModule");
    m_Custom = new QCheckBox("Custom ", moduleGroup);
    m_Custom->setObjectName("CustomModule");
    // The page keeps the blocks exclusive and must be able to uncheck both.
    m_Block0 = MakeLooseRadioButton("Custom block 0", "CustomBlock0", moduleGroup);
    m_Block1 = MakeLooseRadioButton("Custom block 1", "CustomBlock1", moduleGroup);
    m_ModuleId = new QComboBox(moduleGroup);
    m_ModuleId->setObjectName("ModuleId");
    m_SubId = MakeDigitsField("SubId", moduleGroup);
    m_ApmNote = new QLabel("APM-MSP430 firmware", moduleGroup);
    m_ApmNote->setObjectName("ApmNote");
    auto* moduleLayout = new QGridLayout(moduleGroup);
    moduleLayout->addWidget(new QLabel("Custom Module File", moduleGroup), 0, 0);
    moduleLayout->addWidget(m_ModuleFile, 0, 1, 1, 3);
    moduleLayout->addWidget(m_ModuleBrowse, 0, 4);
    moduleLayout->addWidget(m_Mdio, 1, 0);
    moduleLayout->addWidget(m_Block0, 1, 1);
    moduleLayout->addWidget(m_Block1, 1, 2);
    moduleLayout->addWidget(m_Custom, 2, 0);
    moduleLayout->addWidget(new QLabel("ID", moduleGroup), 2, 1, Qt::AlignRight);
    moduleLayout->addWidget(m_ModuleId, 2, 2);
    moduleLayout->addWidget(new QLabel("Sub ID", moduleGroup), 2, 3, Qt::AlignRight);
    moduleLayout->addWidget(m_SubId, 2, 4);
    moduleLayout->addWidget(m_ApmNote, 3, 0, 1, 5);
    moduleLayout->setColumnStretch(1, 1);

    // Update Packages
    auto* packagesGroup = new QGroupBox("Update Packages", this);
    m_List = new QTableWidget(0, 1, packagesGroup);
    m_List->setObjectName("PackageList");
    m_List->setHorizontalHeaderLabels({"Update Friendly Name"});
    m_List->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_List->horizontalHeader()->setStretchLastSection(true);
    m_List->verticalHeader()->hide();
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With whole rows and a single selection, OnRemove has at most one row to deal with.
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Add = MakeEditorButton("Add", "Add", packagesGroup);
    m_Remove = MakeEditorButton("Remove", "Remove", packagesGroup);
    m_Save = MakeEditorButton("Save", "Save", packagesGroup);
    m_Exit = MakeEditorButton("Exit", "Exit", packagesGroup);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_Add, m_Remove, m_Save, m_Exit})
        buttons->addWidget(b);
    auto* packagesLayout = new QVBoxLayout(packagesGroup);
    packagesLayout->addWidget(m_List, 1);
    packagesLayout->addLayout(buttons);

    // Wide enough for the start values and a path.
    const int fieldWidth = m_Manufacturing->fontMetrics().horizontalAdvance(kStartManufacturing) + 24;
    for (QLineEdit* field : {m_Name, m_FirmwareFile, m_SoftloaderFile, m_PibFile, m_Nmk, m_Manufacturing, m_DeviceName,
                             m_NetworkName})
        field->setMinimumWidth(fieldWidth);
    m_List->setMinimumHeight(m_List->fontMetrics().lineSpacing() * 10);

    auto* left = new QVBoxLayout;
    left->addWidget(firmwareGroup);
    left->addWidget(pibGroup);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(moduleGroup);
    right->addWidget(packagesGroup, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(right, 1);

    connect(m_FirmwareBrowse, &QPushButton::clicked, this, [this] { OnFirmwareBrowse(); });
    connect(m_PibBrowse, &QPushButton::clicked, this, [this] { OnPibBrowse(); });
    connect(m_ModuleBrowse, &QPushButton::clicked, this, [this] { OnCustomModuleBrowse(); });
    // The check boxes report clicks, not state changes, so the handlers can uncheck one another
    // with setChecked without setting each other off.
    connect(m_Mdio, &QCheckBox::clicked, this, [this] { OnMdioCustomModule(); });
    connect(m_Custom, &QCheckBox::clicked, this, [this] { OnCustomModule(); });
    OnRadioClicked(m_Block0, [this] { m_Block1->setChecked(false); });
    OnRadioClicked(m_Block1, [this] { m_Block0->setChecked(false); });
    connect(m_ConfigurationSecurity, &QCheckBox::clicked, this, [this] { OnConfigurationSecurity(); });
    connect(m_NvakKey, &QRadioButton::clicked, this, [this] { OnNvakKey(); });
    connect(m_NvakPassword, &QRadioButton::clicked, this, [this] { OnNvakPassword(); });
    // Unlike the clicks, this signal and the next also come when code changes the value. ResetForm
    // therefore blocks it, and OnNameChanged relies on it.
    connect(m_Security, &QComboBox::currentIndexChanged, this, [this] { OnSecurityLevel(); });
    connect(m_Name, &QLineEdit::textChanged, this, [this] { OnNameChanged(); });
    connect(m_Add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_Remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_Save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_Exit, &QPushButton::clicked, this, [this] { OnExit(); });

    ResetForm(true);
    // ResetForm leaves Exit alone, so its state is set here.
    m_Exit->setEnabled(true);
}

CDeviceUpdate::~CDeviceUpdate() = default;

// ---- Called by the sheet ---------------------------------------------------------------------

void CDeviceUpdate::NewUpdates()
{
    // Nothing is asked about unsaved changes here: the old packages are freed and the page returns
    // to its start state, with Remove and Save off.
    m_Changed = false;
    FreeCatalogue();
    m_FilePath.clear();
    ResetForm(true);
    m_List->setRowCount(0);
}

// Gives 1 when the catalogue was loaded and 0 otherwise. A missing file leaves the current
// catalogue and list as they are, but once parsing starts the old packages are gone, even if it
// fails. The entry form is not reset in either case.
int CDeviceUpdate::OpenUpdates(const std::string& path)
{
    // With the error code the lookup does not throw; a path that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return 0;
    FreeCatalogue();
    m_Changed = false;
    m_List->setRowCount(0);
    if (m_Catalogue.ParseUpdatesXml(path) == 1) {
        // Also turns Remove and Save on.
        RefillList();
        m_FilePath = path;
        return 1;
    }
    m_FilePath.clear();
    // Nothing is left to remove or to save.
    SetListCommands(false);
    return 0;
}

// Drops the catalogue without saving and leaves the page as NewUpdates does, with no path, so the
// next Save asks for one.
void CDeviceUpdate::CloseUpdates()
{
    m_Changed = false;
    m_FilePath.clear();
    FreeCatalogue();
    m_List->setRowCount(0);
    ResetForm(true);
}

// An empty path is refused before anything changes. The changed mark goes only after a successful
// write, so after a failed one the catalogue still counts as unsaved.
bool CDeviceUpdate::SaveUpdates(const std::string& path)
{
    if (path.empty())
        return false;
    // The writer replaces the file whole, so a failed write leaves the previous catalogue.
    m_FilePath = path;
    m_Exit->setEnabled(false);
    // The writer returns a node on success and null on failure; only that difference matters here.
    const bool saved = m_Catalogue.SaveXmlPackageXmlNode(path) != nullptr;
    m_Exit->setEnabled(true);
    if (saved)
        m_Changed = false;
    return saved;
}

// ---- Firmware, PIB and custom module ---------------------------------------------------------

void CDeviceUpdate::OnFirmwareBrowse()
{
    // Cancelling this first dialog keeps the earlier firmware and softloader.
    const std::string firmwarePath = SelectFileToOpen("", kFirmwareFilter);
    if (firmwarePath.empty())
        return;
    m_FirmwarePath = firmwarePath;
    m_FirmwareFile->setText(QString::fromStdString(firmwarePath));
    const std::unique_ptr<CFirmware> firmware = LoadImage<CFirmware>(firmwarePath);
    // Stays false on each path that drops the firmware, so the last line then withdraws TR-069 as
    // well.
    bool twoImages = false;
    if (!firmware) {
        // An unreadable firmware is no choice.
        m_FirmwarePath.clear();
        m_FirmwareFile->clear();
        m_SoftloaderPath.clear();
        m_SoftloaderFile->clear();
    } else if (firmware->GetVersion().GetPibVersion().GetMajorVersion() < 4) {
        // Firmware that expects a PIB version below 4 needs a second file. With 3.x the operator
        // is asked for it, while with 4.0 the question is skipped and an earlier softloader is
        // forgotten.
        const std::string softloaderPath = SelectFileToOpen("", kSoftloaderFilter);
        if (!softloaderPath.empty()) {
            m_SoftloaderPath = softloaderPath;
            m_SoftloaderFile->setText(QString::fromStdString(softloaderPath));
            twoImages = firmware->HasTwoImages();
        } else {
            // Old firmware goes nowhere without its softloader: the firmware choice is dropped.
            m_SoftloaderPath.clear();
            m_SoftloaderFile->clear();
            m_FirmwarePath.clear();
            m_FirmwareFile->clear();
        }
    } else {
        m_SoftloaderPath.clear();
        m_SoftloaderFile->clear();
        twoImages = firmware->HasTwoImages();
    }
    // TR-069 needs firmware with two images and a chosen PIB. Without a PIB it stays off here, and
    // CheckFirmwarePibCombination turns it on later. The new firmware is not compared with a PIB
    // chosen earlier; OnAdd does that.
    SetTr069Allowed(twoImages && !m_PibPath.empty());
}

// Accepts a PIB only after a firmware, because the version check needs both. Success opens the PIB
// fields and Add, and decides whether a custom module may be chosen.
void CDeviceUpdate::OnPibBrowse()
{
    if (m_FirmwarePath.empty()) {
        ShowMessageBox("Firmware is not selected, Please select the Firmware file", kWarningCaption, MessageButtons::Ok,
                       MessageIcon::Warning);
        return;
    }
    const std::string pibPath = SelectFileToOpen("", kPibFilter);
    if (pibPath.empty())
        return;
    // Set before the check, which reads this member and clears it again when it refuses. The
    // visible field is filled only after the pair has passed.
    m_PibPath = pibPath;
    if (!CheckFirmwarePibCombination())
        return;
    m_PibFile->setText(QString::fromStdString(m_PibPath));

    // Custom modules: by the chip signature, then by the PIB version.
    const std::unique_ptr<CPib> pib = LoadImage<CPib>(m_PibPath);
    bool allowed = false;
    std::uint32_t major = CPibVersion::kUnknown;
    std::uint32_t minor = CPibVersion::kUnknown;
    if (pib) {
        major = pib->GetVersion().GetMajorVersion();
        minor = pib->GetVersion().GetMinorVersion();
        // The binding ends with this block, while the PIB it refers to lives until the end of the
        // method.
        if (const CPibBinding bound(&m_Catalogue, *pib); bound.Get()) {
            std::uint32_t signature = 0;
            // The signature counts only when the call returns 0.
            allowed =
                m_Catalogue.GetChipSignatureId(bound.Get(), signature) == 0 && signature == kCustomModuleChipSignature;
        }
    }
    // The version overrules the signature from major 4 on: 4.4 and 5.0 never allow a custom
    // module, 4.2 does whatever the signature, and 3.x keeps the signature's answer. The test for
    // 4.4 must come before the general one for 4.
    if (major >= 5 || (major == 4 && minor == 4))
        allowed = false;
    else if (major == 4)
        allowed = true;
    // A module picked for an earlier PIB would otherwise stay in m_ModulePath and go into the next
    // package. When modules are allowed, an earlier choice is kept.
    if (!allowed)
        ClearCustomModule();
    m_ModuleBrowse->setEnabled(allowed);
    m_Add->setEnabled(true);
}

// Shared by OnPibBrowse and OnAdd; it loads both files again each time, so it judges what is on
// disk now. False means that the operator has been told and the form is already reset, so callers
// just return.
bool CDeviceUpdate::CheckFirmwarePibCombination()
{
    const std::unique_ptr<CPib> pib = LoadImage<CPib>(m_PibPath);
    if (!pib) {
        // An unreadable PIB is no choice; the firmware stays.
        m_PibPath.clear();
        m_PibFile->clear();
        EnablePibCustomisation(false);
        m_Add->setEnabled(false);
        SetTr069Allowed(false);
        return false;
    }
    // Firmware that can no longer be read costs both choices, unlike an unreadable PIB, which
    // costs only itself.
    const std::unique_ptr<CFirmware> firmware = LoadImage<CFirmware>(m_FirmwarePath);
    if (!firmware) {
        MismatchReset();
        return false;
    }
    // Major and minor must both agree: firmware that expects 5.2 refuses a PIB of 5.3.
    const CPibVersion& expected = firmware->GetVersion().GetPibVersion();
    if (pib->GetVersion().GetMajorVersion() != expected.GetMajorVersion()
        || pib->GetVersion().GetMinorVersion() != expected.GetMinorVersion()) {
        ShowEditorError(kMismatch);
        MismatchReset();
        return false;
    }
    EnablePibCustomisation(true);
    SetTr069Allowed(firmware->HasTwoImages());
    return true;
}

// Forces the operator to start again with the firmware, since OnPibBrowse refuses to work without
// one. The descriptive name and the typed PIB texts stay for the next attempt.
void CDeviceUpdate::MismatchReset()
{
    m_PibPath.clear();
    m_PibFile->clear();
    m_FirmwarePath.clear();
    m_FirmwareFile->clear();
    m_SoftloaderPath.clear();
    m_SoftloaderFile->clear();
    ClearCustomModule();
    m_ModuleBrowse->setEnabled(false);
    m_Add->setEnabled(false);
    EnablePibCustomisation(false);
    SetTr069Allowed(false);
}

// Cancelling counts as choosing no module: the path is emptied and both kinds are switched off. A
// new file also starts without a kind, so the operator has to pick MDIO or Custom again.
void CDeviceUpdate::OnCustomModuleBrowse()
{
    const std::string modulePath = SelectFileToOpen("", kModuleFilter);
    const bool chosen = !modulePath.empty();
    m_ModulePath = modulePath;
    m_ModuleFile->setText(QString::fromStdString(modulePath));
    for (QCheckBox* box : {m_Mdio, m_Custom}) {
        box->setChecked(false);
        box->setEnabled(chosen);
    }
    m_Block0->setChecked(false);
    m_Block1->setChecked(false);
    m_Block0->setEnabled(false);
    m_Block1->setEnabled(false);
    m_ModuleId->setEnabled(false);
    m_SubId->setEnabled(false);
}

// An MDIO module needs a block and no ID, so checking the box offers both blocks with block 0
// preset and shuts the ID fields. Unchecking clears both blocks; the kinds exclude each other, but
// neither has to be checked.
void CDeviceUpdate::OnMdioCustomModule()
{
    if (m_Mdio->isChecked()) {
        m_Custom->setChecked(false);
        m_ModuleId->setEnabled(false);
        m_SubId->setEnabled(false);
        m_Block0->setEnabled(true);
        m_Block0->setChecked(true);
        m_Block1->setEnabled(true);
        m_Block1->setChecked(false);
    } else {
        m_Block0->setChecked(false);
        m_Block1->setChecked(false);
        m_Block0->setEnabled(false);
        m_Block1->setEnabled(false);
    }
}

// The counterpart of OnMdioCustomModule: a custom module goes by ID and Sub ID, so the blocks are
// cleared and shut. Unchecking only shuts the two fields and keeps their values.
void CDeviceUpdate::OnCustomModule()
{
    if (m_Custom->isChecked()) {
        m_Mdio->setChecked(false);
        m_Block0->setChecked(false);
        m_Block1->setChecked(false);
        m_Block0->setEnabled(false);
        m_Block1->setEnabled(false);
        m_ModuleId->setEnabled(true);
        m_SubId->setEnabled(true);
    } else {
        m_ModuleId->setEnabled(false);
        m_SubId->setEnabled(false);
    }
}

// Forgets the module and its options, except for the chosen ID. The Browse button is left to the
// callers, each of which sets it right afterwards.
void CDeviceUpdate::ClearCustomModule()
{
    m_ModulePath.clear();
    m_ModuleFile->clear();
    for (QCheckBox* box : {m_Mdio, m_Custom}) {
        box->setChecked(false);
        box->setEnabled(false);
    }
    for (QRadioButton* block : {m_Block0, m_Block1}) {
        block->setChecked(false);
        block->setEnabled(false);
    }
    m_ModuleId->setEnabled(false);
    m_SubId->setEnabled(false);
    m_SubId->setText("0");
}

// ---- NVAK protection -------------------------------------------------------------------------

void CDeviceUpdate::OnConfigurationSecurity()
{
    // The NVAK fields and the level follow the check box. Switching it off keeps the typed text,
    // but OnAdd then skips the NVAK check and the build is told that the package is not secured.
    const bool on = m_ConfigurationSecurity->isChecked();
    m_Nvak->setEnabled(on);
    m_NvakKey->setEnabled(on);
    m_NvakPassword->setEnabled(on);
    m_Security->setEnabled(on);
    m_LevelInfo->setEnabled(on);
}

// Typed text survives a change between key and password, and its length is judged only on Add. A
// password of 40 characters is thus refused once Key is chosen.
void CDeviceUpdate::OnNvakKey()
{
    m_NvakLabel->setText("Enter Key:");
    m_Nvak->setEnabled(true);
}

void CDeviceUpdate::OnNvakPassword()
{
    if (!m_NvakPassword->isChecked())
        return;
    m_NvakLabel->setText("Enter Password:");
    m_Nvak->setEnabled(true);
}

// An empty list has index -1, for which the old text stays.
void CDeviceUpdate::OnSecurityLevel()
{
    const int level = m_Security->currentIndex();
    if (level >= 0 && level < static_cast<int>(kLevelTexts.size()))
        m_LevelInfo->setText(kLevelTexts[static_cast<std::size_t>(level)]);
}

// ---- Descriptive name ------------------------------------------------------------------------

void CDeviceUpdate::OnNameChanged()
{
    // One character is handled per call, and remove takes out each occurrence of it. For "a b/c"
    // the blank is reported first, and the nested call that setText causes then reports the slash,
    // which leaves "abc".
    const QString text = m_Name->text();
    for (char c : kRestrictedCharacters) {
        if (!text.contains(QChar(c)))
            continue;
        ShowEditorError(std::string("Restricted characters \"") + c + "\" are not allowed");
        QString cleaned = text;
        cleaned.remove(QChar(c));
        // The change comes back here and looks for the next restricted character.
        m_Name->setText(cleaned);
        // Needed because `text` is now out of date: going on with it would put back characters
        // that the nested call has removed.
        return;
    }
}

// ---- Add -------------------------------------------------------------------------------------

void CDeviceUpdate::OnAdd()
{
    // Nothing reaches the catalogue or the list until all the checks and the build have passed.
    // The NVAK padding, however, stays in its field even when the build then fails.
    const std::string name = m_Name->text().toStdString();
    if (name.empty()) {
        ShowEditorError("Please Provide a descriptor Name");
        return;
    }
    if (m_FirmwarePath.empty() || m_PibPath.empty()) {
        m_PibPath.clear();
        m_PibFile->clear();
        EnablePibCustomisation(false);
        return;
    }
    // The firmware may have been replaced since the PIB was accepted, and choosing a firmware does
    // not compare the two.
    if (!CheckFirmwarePibCombination())
        return;
    m_Add->setEnabled(true);
    if (m_ConfigurationSecurity->isChecked() && !PadNvakField())
        return;

    // The build may put questions to the operator, so Exit is kept off until it has returned.
    m_Exit->setEnabled(false);
    const bool built = BuildPackage(name);
    m_Exit->setEnabled(true);
    if (built) {
        // Appended at the end. OnRemove takes the row number as the position in the catalogue, so
        // rows and packages must keep the same order.
        auto* item = new QTableWidgetItem(QString::fromStdString(name));
        const int row = m_List->rowCount();
        m_List->insertRow(row);
        m_List->setItem(row, 0, item);
        m_Changed = true;
        // Keeps the NMK and the three names for the next package, clears the files and the NVAK,
        // and turns Remove and Save on.
        ResetForm(false);
    } else {
        SetListCommands(false);
    }
}

// Brings the NVAK to its required length, with the operator's consent, and writes the result back
// into the field, where BuildPackage reads it. False means a refused length or a declined
// question, and the field is then unchanged.
bool CDeviceUpdate::PadNvakField()
{
    const QString typed = m_Nvak->text();
    const int length = static_cast<int>(typed.size());
    if (m_NvakKey->isChecked()) {
        if (length > kNvakKeyDigits) {
            ShowEditorError("NVAK Key length should be 32 characters (128 bit) long.");
            return false;
        }
        // An empty key is neither padded nor refused here. With 5 digits typed, the question shows
        // five '*' and 27 zeros, and only consent adds the zeros to the field.
        if (length >= 1 && length < kNvakKeyDigits) {
            const std::string question =
                "The NVAK Key should be 32 characters (128 bit). Appending Zero's to make the key 32 characters (128 "
                "bit) long.\r\n " +
                MaskedPadding(length, kNvakKeyDigits) + " is the new NVAK Key after padding. Do you want to continue?";
            if (!ConfirmWarning(question))
                return false;
            m_Nvak->setText(typed + QString(kNvakKeyDigits - length, QChar('0')));
        }
        return true;
    }
    if (m_NvakPassword->isChecked()) {
        if (length < kNvakPasswordMin) {
            ShowEditorError("NVAK Password should be atleast 8 bytes long");
            return false;
        }
        if (length > kNvakPasswordMax) {
            ShowEditorError("NVAK Password should be at most 64 bytes long");
            return false;
        }
        // Reached only with 8 to 64 characters. Ten typed characters get 14 zeros, while 24 or
        // more stay as they are.
        if (length < kNvakPasswordPadded) {
            const std::string question =
                "The required NVAK password should be 24 characters. Appending Zero's to make the password 24 "
                "characters long.\r\n " +
                MaskedPadding(length, kNvakPasswordPadded) +
                " is the new NVAK password after padding. Do you want to continue?";
            if (!ConfirmWarning(question))
                return false;
            m_Nvak->setText(typed + QString(kNvakPasswordPadded - length, QChar('0')));
        }
    }
    return true;
}

// Copies the form into a PackageForm, so that the builder needs no widgets, then shows what it
// returns. On success the finished package joins the catalogue; the row in the list is left to
// OnAdd.
bool CDeviceUpdate::BuildPackage(const std::string& name)
{
    PackageForm form;
    form.name = name;
    form.firmwarePath = m_FirmwarePath;
    form.softloaderPath = m_SoftloaderPath;
    form.pibPath = m_PibPath;
    form.modulePath = m_ModulePath;
    form.nmk = m_Nmk->text();
    // The three names travel with their enabled state, so the builder can tell a field that was
    // shut from one that was open to the operator.
    form.manufacturing = {m_Manufacturing->text(), m_Manufacturing->isEnabled()};
    form.deviceName = {m_DeviceName->text(), m_DeviceName->isEnabled()};
    form.networkName = {m_NetworkName->text(), m_NetworkName->isEnabled()};
    form.secured = m_ConfigurationSecurity->isChecked();
    form.securityIndex = m_Security->currentIndex();
    form.nvakIsKey = m_NvakKey->isChecked();
    form.nvak = m_Nvak->text();
    form.mdio = m_Mdio->isChecked();
    form.custom = m_Custom->isChecked();
    form.block0 = m_Block0->isChecked();
    // The item data, 8192 or 16384, fits into 16 bits.
    form.moduleId = static_cast<std::uint16_t>(m_ModuleId->currentData().toUInt());
    form.subId = m_SubId->text();
    // The details are fetched only while the sheet reports TR-069 as enabled; otherwise the form
    // keeps its default.
    if (Tr069Enabled())
        form.tr069 = m_Sheet.GetTr069Details();

    // The leading '::' is needed, since the member of the same name would hide the free function.
    PackageBuild built = ::BuildPackage(form, m_Catalogue, ConfirmWarning);
    // An empty name field shows the start value the build gave it, whatever the outcome.
    for (const auto& [field, text] : {std::pair{m_Manufacturing, &built.manufacturing},
                                      std::pair{m_DeviceName, &built.deviceName},
                                      std::pair{m_NetworkName, &built.networkName}})
        if (field->text() != *text)
            field->setText(*text);
    if (!built.package) {
        // A build can also end without a package and without a text; the operator then sees no
        // message from here.
        if (!built.error.empty())
            ShowEditorError(built.error);
        return false;
    }
    // From here on the page frees the package through OnRemove or FreeCatalogue, so nothing else
    // may delete it.
    m_Catalogue.AddUpdate(built.package.release());
    return true;
}

// ---- List, Remove, Save, Exit ----------------------------------------------------------------

void CDeviceUpdate::RefillList()
{
    // Builds the rows anew from the catalogue, row i for package i, until GetUpdate gives null
    // past the last one.
    m_List->setRowCount(0);
    for (std::uint32_t i = 0; const CUpdate* update = m_Catalogue.GetUpdate(i); ++i) {
        m_List->insertRow(static_cast<int>(i));
        m_List->setItem(static_cast<int>(i), 0, new QTableWidgetItem(QString::fromStdString(update->GetName())));
    }
    // Gives Remove a row to work on right after loading.
    if (m_List->rowCount() > 0 && m_List->selectionModel()->selectedRows().isEmpty())
        m_List->selectRow(0);
    SetListCommands(true);
}

void CDeviceUpdate::OnRemove()
{
    // With no row selected nothing happens, which also covers an empty list with Remove enabled.
    const QModelIndexList rows = m_List->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int row = rows.front().row();
    // Steps to the package at the row's position: row 2 takes GetFirst and two calls of GetNext.
    // The pointer must be found before RemoveUpdate, after which the catalogue no longer leads to
    // it.
    CUpdate* package = m_Catalogue.GetFirst();
    for (int i = 0; i < row && package; ++i)
        package = m_Catalogue.GetNext();
    // The translator gives the package back: it is freed here.
    std::unique_ptr<CUpdate> removed(package);
    m_Catalogue.RemoveUpdate(static_cast<std::uint32_t>(row));
    m_List->removeRow(row);
    m_Changed = true;
}

void CDeviceUpdate::OnSave()
{
    // Asks for a path only while the catalogue has none; SaveUpdates remembers it, so later saves
    // go to the same file. Cancelling the dialog leaves everything as it was.
    std::string path = m_FilePath;
    if (path.empty()) {
        path = SelectFileToSave(GetConfigurationFolder(), kSaveFilter);
        if (path.empty())
            return;
    }
    const bool saved = SaveUpdates(path);
    m_Sheet.SetCurrentPath(path);
    m_Sheet.SetStatusText(saved ? path : "Failed to save : " + path);
}

// The page does not close itself; the sheet decides what the request leads to.
void CDeviceUpdate::OnExit() { m_Sheet.RequestExit(); }

void CDeviceUpdate::FreeCatalogue()
{
    // The pointers are collected before ClearUpdates, after which the catalogue no longer gives
    // them out, and deleted after it, so the catalogue never holds a freed package. The set makes
    // sure that a package met twice is deleted once.
    std::set<CUpdate*> packages;
    for (CUpdate* update = m_Catalogue.GetFirst(); update; update = m_Catalogue.GetNext())
        packages.insert(update);
    m_Catalogue.ClearUpdates();
    for (CUpdate* update : packages)
        delete update;
}

void CDeviceUpdate::SetListCommands(bool enable)
{
    m_Remove->setEnabled(enable);
    m_Save->setEnabled(enable);
}

// ---- Form states -----------------------------------------------------------------------------

void CDeviceUpdate::EnablePibCustomisation(bool enable)
{
    // The type is spelled out because line edits and a check box have no common type to deduce.
    // The NVAK fields are not included; they follow the Configuration Security box.
    for (QWidget* field : std::initializer_list<QWidget*>{m_DeviceName, m_NetworkName, m_Manufacturing, m_Nmk,
                                                          m_ConfigurationSecurity})
        field->setEnabled(enable);
}

void CDeviceUpdate::SetTr069Allowed(bool allowed) { m_Sheet.SetTr069Allowed(allowed); }

bool CDeviceUpdate::Tr069Enabled() const { return m_Sheet.Tr069Enabled(); }

// Returns the form to the state before a firmware is chosen. With `whole` it also restores the
// start texts, refills both combo boxes and turns Remove and Save off; without it, as after Add,
// those texts stay and Remove and Save are turned on.
void CDeviceUpdate::ResetForm(bool whole)
{
    m_Name->clear();
    for (QLineEdit* field : {m_FirmwareFile, m_SoftloaderFile, m_PibFile, m_ModuleFile})
        field->clear();
    m_FirmwarePath.clear();
    m_SoftloaderPath.clear();
    m_PibPath.clear();
    m_ModulePath.clear();
    // Cleared in both cases, so an NVAK has to be entered anew for each package, while the choice
    // between key and password survives a partial reset.
    m_Nvak->clear();
    m_Nvak->setEnabled(false);
    m_ConfigurationSecurity->setChecked(false);
    m_ConfigurationSecurity->setEnabled(false);
    m_NvakKey->setEnabled(false);
    m_NvakPassword->setEnabled(false);
    if (whole) {
        m_Nmk->setText(QString::fromStdString(DefaultNmkPassPhrase()));
        m_Manufacturing->setText(kStartManufacturing);
        m_DeviceName->setText(kStartDeviceName);
        m_NetworkName->setText(kStartNetworkName);
        m_NvakKey->setChecked(true);
        m_NvakLabel->setText("Enter Key:");
        // Clearing and filling the list changes its index, which would run OnSecurityLevel in the
        // middle of the refill.
        const QSignalBlocker blockLevels(m_Security);
        m_Security->clear();
        // The positions 0 to 2 stand for Level 1 to Level 3; BuildPackage passes on the position,
        // not the level number stored with the item.
        for (int level = 1; level <= 3; ++level)
            m_Security->addItem(QString("Level %1").arg(level), level);
        m_ModuleId->clear();
        m_ModuleId->addItem("8192", 8192);
        m_ModuleId->addItem("16384", 16384);
        m_ModuleId->setCurrentIndex(0);
        SetListCommands(false);
        m_Sheet.ResetTr069Texts();
    } else {
        SetListCommands(true);
    }
    {
        // The first blocker ended with its own block, and a partial reset never had one.
        const QSignalBlocker blockLevels(m_Security);
        m_Security->setCurrentIndex(0);
    }
    // Called directly because the signal is blocked, and would not come anyway if the first level
    // was already chosen.
    OnSecurityLevel();
    m_Security->setEnabled(false);
    m_LevelInfo->setEnabled(false);
    ClearCustomModule();
    m_ModuleBrowse->setEnabled(false);
    // Add stays off until OnPibBrowse has accepted a PIB.
    m_Add->setEnabled(false);
    EnablePibCustomisation(false);
    m_ApmNote->setEnabled(false);
    SetTr069Allowed(false);
    // Comes last, so the sheet sets its controls after it has been told that TR-069 is not
    // allowed.
    m_Sheet.UpdateTr069ControlStates();
}
