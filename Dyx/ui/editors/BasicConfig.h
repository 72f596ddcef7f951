#pragma once
// The station setup dialog "Varrow Kelmin Dyx Setup": shows Configuration.xml of the
// configuration folder, lets the operator choose adapters, device types, the attenuator's
// serial port, the label printer and template, the test definition, the network-password
// policy and a few switches, checks them all on "Update" and writes the file back through
// the PIB library. Fields it does not show are carried over from the stored file.
//
// It never talks to a device and never opens a capture: the adapter list comes from the
// capture library's own listing, not from the running station's adapter table.

#include <QDialog>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture/Capture.h"

class COperationParameters;
class CTestSuite;
class CDigitsSpinField;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// Where the dialog's lists come from; tests give their own.
class ISetupLists {
public:
    virtual ~ISetupLists() = default;
    // The machine's network interfaces; false with a reason when the list failed.
    virtual bool ListAdapters(std::vector<platform::CaptureDeviceInfo>& adapters, std::string& error) = 0;
    // The serial ports by the names that open them.
    virtual std::vector<std::string> ListSerialPorts() = 0;
    // The print queues; false with a reason, `names` holding what was found, when the list failed.
    virtual bool ListPrinters(std::vector<std::string>& names, std::string& error) = 0;
};

// The capture library's interfaces, the platform's serial ports and the CUPS queues.
std::shared_ptr<ISetupLists> PlatformSetupLists();

// One entry of the adapter lists.
struct SetupAdapter {
    std::string m_Description;
    // Upper-case hex pairs joined by ':'.
    std::string m_PhysicalAddress;
};

// The adapters as both lists offer them, in the library's order: each named as the link
// names it, cut at " - Packet Scheduler", those whose address begins with three zero bytes
// left out.
std::vector<SetupAdapter> SetupAdapterList(const std::vector<platform::CaptureDeviceInfo>& devices);

// The test definition that a DUT type suggests ("TestDefinition_2480.xml" when nothing fits).
std::string DefaultTestDefinitionFile(std::string_view dutType);

// The first device type whose name begins with `text` (any letter case); empty for an empty
// text or when none does.
std::string_view FirstDeviceTypeBeginningWith(std::string_view text);

class CBasicConfig final : public QDialog {
    Q_OBJECT
public:
    // The platform's lists. "Update" is enabled only when `mayModify` is set.
    explicit CBasicConfig(bool mayModify, QWidget* parent = nullptr);
    CBasicConfig(bool mayModify, std::shared_ptr<ISetupLists> lists, QWidget* parent = nullptr);
    ~CBasicConfig() override;

protected:
    // Enter and Escape end the dialog without saving.
    void keyPressEvent(QKeyEvent* event) override;
    // The window system's close is not offered: the dialog closes through "Close".
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void FillLists(ISetupLists& lists);
    void LoadParameters(const COperationParameters& params);

    void OnGnAdapterChosen();
    void OnDutAdapterChosen();
    void OnEmbeddedClicked();
    void OnPasswordChosen();
    void OnPasswordTyped();
    void OnAutoGenerationClicked();
    void UpdatePasswordEcho();
    void OnTestDefinitionBrowse();
    void OnTemplateBrowse();
    void OnClear();
    void OnUpdate();

    // The checks and assignments of "Update"; false after a refusal (the operator was told).
    bool BuildParameters(COperationParameters& params);
    bool Refuse(const std::string& message, QWidget* focus);

    void SetDutTypeText(const QString& text);
    QString DutTypeText() const;
    static void ClampNumberField(CDigitsSpinField& field);

    std::vector<SetupAdapter> m_Adapters;
    std::unique_ptr<CTestSuite> m_TestSuite;
    bool m_MayModify;
    // The stored configuration named no hardware type: none is written unless one is chosen.
    bool m_NoStoredHardwareType = false;

    QComboBox* m_GnAdapter = nullptr;
    QLineEdit* m_GnAddress = nullptr;
    QComboBox* m_DutAdapter = nullptr;
    QLineEdit* m_DutAddress = nullptr;
    QLineEdit* m_InterimMac = nullptr;
    QCheckBox* m_Embedded = nullptr;
    QCheckBox* m_DefaultPowerState = nullptr;
    QCheckBox* m_ValidateZeroCross = nullptr;
    CDigitsSpinField* m_AvlnTimeout = nullptr;
    QCheckBox* m_VerifySdram = nullptr;
    QCheckBox* m_SyncGnFw = nullptr;
    CDigitsSpinField* m_CommandDelay = nullptr;
    QComboBox* m_ComPort = nullptr;
    QComboBox* m_GnType = nullptr;
    QLineEdit* m_DutType = nullptr;
    QComboBox* m_DutTypeList = nullptr;
    QComboBox* m_Printer = nullptr;
    QLineEdit* m_TemplateFile = nullptr;
    QPushButton* m_TemplateBrowse = nullptr;
    QLineEdit* m_CustomTag1 = nullptr;
    QLineEdit* m_CustomTag2 = nullptr;
    QLineEdit* m_TestDefinitionFile = nullptr;
    QPushButton* m_TestDefinitionBrowse = nullptr;
    QComboBox* m_DyxType = nullptr;
    QLineEdit* m_VendorName = nullptr;
    QCheckBox* m_ModifyConfig = nullptr;
    QComboBox* m_Password = nullptr;
    QCheckBox* m_EnableEdit = nullptr;
    QCheckBox* m_AutoGeneration = nullptr;
    QPushButton* m_Update = nullptr;
    QPushButton* m_Clear = nullptr;
    QPushButton* m_Close = nullptr;
};
