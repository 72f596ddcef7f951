/*
 * Builds the dialog's controls in code and turns the File commands into calls on the Main page,
 * which reads, writes and drops the catalogue. Commands that would lose edits pass MayDropChanges
 * first and stop there on a refusal. The path of the open file is kept here: while it is empty,
 * Save asks for one as Save As does. The TR-069 functions pass the Main page's requests on to the
 * second page, so that page has to exist first. Outcomes are reported in the status line.
 */
#include "Dyx/ui/editors/UpdateEditor.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Dyx/ui/editors/DeviceUpdate.h"
#include "Dyx/ui/widgets/EditorSupport.h"
#include "Dyx/ui/widgets/FileDialogs.h"
#include "common/config/ConfigFolder.h"

namespace {

constexpr const char* kTitle = "Varrow Kelmin Update Package Editor";
constexpr const char* kOpenFilter = "Open Updates XML(.xml)|*.xml||";
constexpr const char* kSaveFilter = "Save as XML(.xml)|*.xml||";
constexpr const char* kDiscardQuestion = "Discard them?";

bool IsEnterOrEscape(const QEvent* event)
{
    // The type is tested before the cast, which is valid for key events only. Releases are matched
    // as well as presses, so a filtered key does not reach a control by half.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

}  // namespace

CUpdateEditor::CUpdateEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName("UpdateEditor");
    setWindowTitle(kTitle);
    // No close in the title bar: the editor ends through "Exit" only. The flags are set whole,
    // not as TurnOffTitleBarClose does: the editor keeps minimise and maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint);

    m_MenuBar = new QMenuBar(this);
    m_MenuBar->setObjectName("UpdateEditorMenu");
    QMenu* file = m_MenuBar->addMenu("&File");
    file->setObjectName("FileMenu");
    struct Command {
        const char* text;
        const char* name;
        int id;
        void (CUpdateEditor::*handler)();
    };
    for (const Command& c : {Command{"&New", "New", 32784, &CUpdateEditor::OnNew},
                             Command{"&Open", "Open", 32785, &CUpdateEditor::OnOpen},
                             Command{"&Close", "Close", 32786, &CUpdateEditor::OnClose},
                             Command{"&Save", "Save", 32787, &CUpdateEditor::OnSave},
                             Command{"Save &As", "SaveAs", 32788, &CUpdateEditor::OnSaveAs},
                             Command{"E&xit", "Exit", 32789, &CUpdateEditor::OnExit}}) {
        QAction* action = file->addAction(c.text);
        action->setObjectName(c.name);
        action->setData(c.id);
        // The handler is copied into the lambda, because c refers to an entry of a temporary list
        // that is gone when the loop ends.
        connect(action, &QAction::triggered, this, [this, handler = c.handler] { (this->*handler)(); });
    }

    m_Tabs = new QTabWidget(this);
    m_Tabs->setObjectName("UpdateEditorPages");
    // The second page first: the first page reaches it from its own start.
    m_Tr069 = new CTR069Details;
    m_Main = new CDeviceUpdate(*this);
    // Both pages are created without a parent; addTab hands them to the tab widget, which deletes
    // them along with the dialog.
    m_Tabs->addTab(m_Main, "Main");
    m_Tabs->addTab(m_Tr069, "TR-069 Configurations");
    m_Tabs->setCurrentIndex(1);
    m_Tabs->setCurrentIndex(0);

    m_StatusBar = new QStatusBar(this);
    m_StatusBar->setObjectName("UpdateEditorStatus");
    m_StatusBar->setSizeGripEnabled(true);
    m_Status = new QLabel(m_StatusBar);
    m_Status->setObjectName("StatusText");
    m_StatusBar->addWidget(m_Status, 1);
    // SetStatusText writes through m_Status, so the first text has to wait until the label exists.
    SetStatusText("Update File Not Selected");

    auto* layout = new QVBoxLayout(this);
    // The outer layout has no margins so that the menu bar and the status line reach the window's
    // edges; the pages get theirs from the inner layout.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(m_MenuBar);
    auto* pages = new QVBoxLayout;
    pages->setContentsMargins(8, 8, 8, 4);
    pages->addWidget(m_Tabs);
    layout->addLayout(pages, 1);
    layout->addWidget(m_StatusBar);

    // Enter and Escape reach no control of the editor, and no button is pressed by Enter.
    installEventFilter(this);
    // findChildren searches the whole tree, but as it stands now: the loop has to stay after all
    // controls are built, and one created later needs the filter installed separately.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    TurnOffDefaultButtons(*this);
}

CUpdateEditor::~CUpdateEditor() = default;

TR069_DETAILS CUpdateEditor::GetTr069Details() const { return m_Tr069->GetDetails(); }

bool CUpdateEditor::Tr069Enabled() const
{
    const QCheckBox* enable = m_Tr069->EnableTr069();
    // A box that is ticked but greyed gives false, as does a page without a box.
    return enable && enable->isEnabled() && enable->isChecked();
}

void CUpdateEditor::SetTr069Allowed(bool allowed) { m_Tr069->SetTr069Allowed(allowed); }

void CUpdateEditor::ResetTr069Texts() { m_Tr069->ResetTexts(); }

void CUpdateEditor::UpdateTr069ControlStates() { m_Tr069->UpdateControlStates(); }

void CUpdateEditor::SetStatusText(const std::string& text, int part)
{
    if (part != 0)
        return;
    m_Status->setText(QString::fromStdString(text));
    // repaint draws at once instead of waiting for the event loop, so a text set before a long
    // blocking step is already visible.
    m_Status->repaint();
}

std::string CUpdateEditor::StatusText() const { return m_Status->text().toStdString(); }

bool CUpdateEditor::MayDropChanges(const char* question) const
{
    // Without unsaved changes the question is skipped. For New, the box ends "changes that are not
    // saved. Discard them?".
    return !m_Main->HasUnsavedChanges()
           || ConfirmWarning(std::string("The update catalogue has changes that are not saved. ") + question);
}

void CUpdateEditor::OnNew()
{
    if (!MayDropChanges(kDiscardQuestion))
        return;
    m_Main->NewUpdates();
    // With no path, the next Save asks where to write instead of overwriting the file opened
    // before.
    m_CurrentPath.clear();
    SetStatusText("New File");
}

void CUpdateEditor::OnOpen()
{
    if (!MayDropChanges(kDiscardQuestion))
        return;
    const std::string path = SelectFileToOpen(GetConfigurationFolder(), kOpenFilter);
    // A cancelled choice leaves the catalogue and the current path as they were.
    if (path.empty()) {
        SetStatusText("No file is selected");
        return;
    }
    m_CurrentPath = path;
    if (m_Main->OpenUpdates(path) == 1) {
        SetStatusText("Opened : " + path);
    } else {
        SetStatusText("Failed to parse/Invalid file is selected");
        // The earlier path does not come back after a failed read; the next Save asks for one.
        m_CurrentPath.clear();
    }
}

void CUpdateEditor::OnClose()
{
    if (!MayDropChanges(kDiscardQuestion))
        return;
    m_Main->CloseUpdates();
    // The text names the path, so it is set before the path is cleared.
    SetStatusText("File Closed : " + m_CurrentPath);
    m_CurrentPath.clear();
}

void CUpdateEditor::OnSave()
{
    const std::string path = m_CurrentPath.empty() ? SelectFileToSave(GetConfigurationFolder(), kSaveFilter)
                                                   : m_CurrentPath;
    if (path.empty()) {
        SetStatusText("");
        return;
    }
    SaveTo(path);
}

void CUpdateEditor::OnSaveAs()
{
    const std::string path = SelectFileToSave(GetConfigurationFolder(), kSaveFilter);
    if (path.empty()) {
        SetStatusText("");
        return;
    }
    SaveTo(path);
}

void CUpdateEditor::SaveTo(const std::string& path)
{
    // The path is taken over before the write and kept when the write fails, so the next Save
    // tries the same file without asking.
    m_CurrentPath = path;
    const bool saved = m_Main->SaveUpdates(path);
    SetStatusText(saved ? path : "Failed to save : " + path);
}

void CUpdateEditor::OnExit()
{
    if (!MayDropChanges("Close the Update Editor and discard them?"))
        return;
    // done ends the dialog without going through closeEvent, which would refuse.
    done(0);
}

void CUpdateEditor::RequestExit()
{
    // Queued, so that OnExit, with its question, runs from the event loop after the calling page's
    // handler has returned.
    QMetaObject::invokeMethod(this, [this] { OnExit(); }, Qt::QueuedConnection);
}

bool CUpdateEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Only the editor's own controls: a message box or a list's popup over it keeps its keys.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this && IsEnterOrEscape(event))
        return true;
    return QDialog::eventFilter(watched, event);
}

void CUpdateEditor::keyPressEvent(QKeyEvent* event)
{
    // QDialog itself would press the default button on Enter and reject the dialog on Escape, so
    // these keys are not passed to it.
    if (IsEnterOrEscape(event))
        return;
    QDialog::keyPressEvent(event);
}

void CUpdateEditor::closeEvent(QCloseEvent* event) { event->ignore(); }
