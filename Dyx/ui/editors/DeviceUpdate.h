#pragma once
// The update-package editor's first page, "Main": the catalogue being edited (a translator of
// its own), its package list, and the form from which one new package at a time is built from
// a firmware (with a softloader for old firmware), a PIB and optionally a custom module, with
// the values written into the package's own PIB.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "Lorvane/PibTranslator.h"

class IUpdateSheet;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// The profile setting that holds the network pass phrase a new package starts with.
inline constexpr const char* kDefaultNmkSetting = "UpdateEditor/DefaultNmk";
inline constexpr const char* kBuiltInDefaultNmk = "TorvinLinx";
// The pass phrase a new package starts with: the profile's, else the built-in one.
std::string DefaultNmkPassPhrase();

class CDeviceUpdate final : public QWidget {
public:
    // The page reaches the sheet (status line, current path, the TR-069 page) through `sheet`.
    explicit CDeviceUpdate(IUpdateSheet& sheet, QWidget* parent = nullptr);
    // Frees every package of the catalogue.
    ~CDeviceUpdate() override;
    CDeviceUpdate(const CDeviceUpdate&) = delete;
    CDeviceUpdate& operator=(const CDeviceUpdate&) = delete;

    // An empty catalogue, no file, the form at its start values.
    void NewUpdates();
    // 1 when the catalogue at `path` was read into the list, 0 otherwise (a missing file
    // changes nothing; any other failure leaves an empty list and no file).
    int OpenUpdates(const std::string& path);
    // No file, an empty catalogue, the form at its start values.
    void CloseUpdates();
    // Writes the catalogue to `path` (nothing for an empty path); true when it was written.
    // "Exit" is unusable while it writes.
    bool SaveUpdates(const std::string& path);

    const CPibTranslator& Catalogue() const { return m_Catalogue; }
    // A package was added or removed since the catalogue was started, read or written.
    bool HasUnsavedChanges() const { return m_Changed; }
    const std::string& FilePath() const { return m_FilePath; }

private:
    // The form: the steps a click runs.
    void OnFirmwareBrowse();
    void OnPibBrowse();
    void OnCustomModuleBrowse();
    void OnMdioCustomModule();
    void OnCustomModule();
    void OnConfigurationSecurity();
    void OnNvakKey();
    void OnNvakPassword();
    void OnSecurityLevel();
    void OnNameChanged();
    void OnAdd();
    void OnRemove();
    void OnSave();
    void OnExit();

    // The package is built and added to the catalogue; false when it was refused (its
    // message shown), nothing then added.
    bool BuildPackage(const std::string& name);
    // Compares the PIB's version with the one the firmware expects, as Browse and Add do:
    // true when they match (customisation enabled, TR-069 allowed by the firmware); a
    // mismatch, or an image that cannot be read, resets the choices and gives false.
    bool CheckFirmwarePibCombination();
    // The NVAK field padded as the operator confirms; false when Add stops here.
    bool PadNvakField();
    // A PIB and firmware pair whose versions disagree: back to no firmware and no PIB.
    void MismatchReset();
    // Back to an empty form; `whole` also restores the start values (New and Close).
    void ResetForm(bool whole);
    void ClearCustomModule();
    void EnablePibCustomisation(bool enable);
    void SetTr069Allowed(bool allowed);
    bool Tr069Enabled() const;
    void RefillList();
    // Empties the catalogue and frees its packages (the translator gives them back).
    void FreeCatalogue();
    void SetListCommands(bool enable);

    IUpdateSheet& m_Sheet;
    CPibTranslator m_Catalogue;

    std::string m_FirmwarePath;
    std::string m_SoftloaderPath;
    std::string m_PibPath;
    std::string m_ModulePath;
    std::string m_FilePath;
    bool m_Changed = false;

    QLineEdit* m_Name = nullptr;
    QLineEdit* m_FirmwareFile = nullptr;
    QPushButton* m_FirmwareBrowse = nullptr;
    QLineEdit* m_SoftloaderFile = nullptr;
    QLineEdit* m_PibFile = nullptr;
    QPushButton* m_PibBrowse = nullptr;
    QLineEdit* m_Nmk = nullptr;
    QLineEdit* m_Manufacturing = nullptr;
    QLineEdit* m_DeviceName = nullptr;
    QLineEdit* m_NetworkName = nullptr;
    QCheckBox* m_ConfigurationSecurity = nullptr;
    QComboBox* m_Security = nullptr;
    QLabel* m_LevelInfo = nullptr;
    QRadioButton* m_NvakPassword = nullptr;
    QRadioButton* m_NvakKey = nullptr;
    QLabel* m_NvakLabel = nullptr;
    QLineEdit* m_Nvak = nullptr;
    QLineEdit* m_ModuleFile = nullptr;
    QPushButton* m_ModuleBrowse = nullptr;
    QCheckBox* m_Mdio = nullptr;
    QCheckBox* m_Custom = nullptr;
    QRadioButton* m_Block0 = nullptr;
    QRadioButton* m_Block1 = nullptr;
    QComboBox* m_ModuleId = nullptr;
    QLineEdit* m_SubId = nullptr;
    QLabel* m_ApmNote = nullptr;
    QTableWidget* m_List = nullptr;
    QPushButton* m_Add = nullptr;
    QPushButton* m_Remove = nullptr;
    QPushButton* m_Save = nullptr;
    QPushButton* m_Exit = nullptr;
};
