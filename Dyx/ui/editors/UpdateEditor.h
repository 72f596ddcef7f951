#pragma once
// The update-package editor: a modal dialog with a File menu, two pages ("Main", the package
// list and form; "TR-069 Configurations") and a one-part status line, in which an update
// catalogue (Updates.xml) is built and edited. It is driven by its menu and the first page's
// buttons only: Enter and Escape do nothing, the title bar offers no close, and only "Exit"
// (menu or page button) ends it. Nothing is saved on leaving: Exit, and New, Open and Close,
// which also drop the catalogue, ask the operator first when it has unsaved changes.

#include <QDialog>
#include <string>

#include "Dyx/ui/editors/TR069Details.h"
#include "Dyx/ui/editors/UpdateSheet.h"

class CDeviceUpdate;
class QAction;
class QLabel;
class QMenuBar;
class QStatusBar;
class QTabWidget;

class CUpdateEditor final : public QDialog, public IUpdateSheet {
    Q_OBJECT

public:
    explicit CUpdateEditor(QWidget* parent = nullptr);
    ~CUpdateEditor() override;

    // IUpdateSheet.
    TR069_DETAILS GetTr069Details() const override;
    bool Tr069Enabled() const override;
    void SetTr069Allowed(bool allowed) override;
    void ResetTr069Texts() override;
    void UpdateTr069ControlStates() override;
    void SetStatusText(const std::string& text, int part = 0) override;
    std::string StatusText() const;

    const std::string& CurrentPath() const { return m_CurrentPath; }
    void SetCurrentPath(const std::string& path) override { m_CurrentPath = path; }

    CDeviceUpdate& MainPage() const { return *m_Main; }
    CTR069Details& Tr069Page() const { return *m_Tr069; }

    // The File menu's commands.
    void OnNew();
    void OnOpen();
    void OnClose();
    void OnSave();
    void OnSaveAs();
    // Ends the dialog with result 0 (unsaved changes only when the operator agrees); a page
    // asks for it with RequestExit.
    void OnExit();
    void RequestExit() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The window's own close (title bar, Alt+F4) is ignored.
    void closeEvent(QCloseEvent* event) override;

private:
    // Writes the catalogue to `path` and shows the outcome in the status line.
    void SaveTo(const std::string& path);
    // True when the catalogue has no unsaved changes or the operator agrees to drop them,
    // asked with `question` after the sentence that says so.
    bool MayDropChanges(const char* question) const;

    std::string m_CurrentPath;
    QMenuBar* m_MenuBar = nullptr;
    QTabWidget* m_Tabs = nullptr;
    CDeviceUpdate* m_Main = nullptr;
    CTR069Details* m_Tr069 = nullptr;
    QStatusBar* m_StatusBar = nullptr;
    QLabel* m_Status = nullptr;
};
