#pragma once
// The station's editors as the main form opens them.

#include <memory>

class ISetupLists;
class QWidget;

// The station's editors as the main form opens them; each runs modally and returns when closed.
class IStationEditors {
public:
    virtual ~IStationEditors() = default;
    virtual void RunSetup(QWidget* parent, bool mayModify) = 0;  // CBasicConfig
    virtual bool RunDbBuilder(QWidget* parent) = 0;              // CDBBuilder; true when it built a database
    virtual void RunUpdateEditor(QWidget* parent) = 0;           // CUpdateEditor
    virtual void RunTestSuiteEditor(QWidget* parent) = 0;        // CTestDefDlg
};

// The station's own dialogs; the form takes them at its construction. The setup dialog lists
// the adapters, serial ports and printers from `setupLists`; null: the platform's.
std::unique_ptr<IStationEditors> MakeStationEditors(std::shared_ptr<ISetupLists> setupLists = nullptr);
