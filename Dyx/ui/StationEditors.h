#pragma once
// The station's editors as the main form opens them.

#include <memory>

class QWidget;

// The station's editors as the main form opens them; each runs modally and returns when closed.
class IStationEditors {
public:
    virtual ~IStationEditors() = default;
    virtual void RunSetup(QWidget* parent, bool mayModify) = 0;     // CBasicConfig
    virtual bool RunDbBuilder(QWidget* parent) = 0;                 // CDBBuilder; true when it built a database
    virtual void RunUpdateEditor(QWidget* parent, bool mayModify) = 0; // CUpdateEditor
    virtual void RunTestSuiteEditor(QWidget* parent) = 0;           // CTestDefDlg
};

// Editors that open nothing: what the form uses until the station's dialogs are wired in.
class CNoStationEditors final : public IStationEditors {
public:
    void RunSetup(QWidget*, bool) override {}
    bool RunDbBuilder(QWidget*) override { return false; }
    void RunUpdateEditor(QWidget*, bool) override {}
    void RunTestSuiteEditor(QWidget*) override {}
};

// The station's editors; the form takes them at its construction.
std::unique_ptr<IStationEditors> MakeStationEditors();
