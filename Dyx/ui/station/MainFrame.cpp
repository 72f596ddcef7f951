/*
 * Holds the station's form as the central widget of a fixed-size window and turns menu commands
 * into calls on that form. The menus exist before SetForm supplies the form, so code that uses it
 * checks for null. Which editors can be opened depends on a running cycle, the administrator check
 * and a configuration flag read when the look is applied. Closing goes through closeEvent, which
 * may ask the form first.
 */
#include "Dyx/ui/station/MainFrame.h"

#include <functional>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include "Dyx/executive/StationConfiguration.h"
#include "Dyx/ui/form/DyxFormView.h"
#include "Dyx/ui/station/StartupChecks.h"
#include "Dyx/ui/widgets/Pictures.h"
#include "common/config/ConfigRecords.h"

namespace {

constexpr const char* kLookKey = "ApplicationLook";
// Every look is drawn in the one style Qt offers on every platform.
constexpr const char* kStyle = "Fusion";

}  // namespace

CMainFrame::CMainFrame(std::function<bool()> isAdministrator, QWidget* parent)
    : QMainWindow(parent), m_IsAdministrator(std::move(isAdministrator))
{
    if (!m_IsAdministrator)
        m_IsAdministrator = [] { return IsRunAsAdministrator(); };
    setObjectName("MainFrame");
    // No sizing border, no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(DyxIcon());

    bool ok = false;
    int stored = QSettings().value(kLookKey, kDefaultApplicationLook).toInt(&ok);
    // A stored value that is not a number falls back to the default look.
    m_Look = ok ? stored : kDefaultApplicationLook;
    // This also loads m_MayModify, which UpdateEditorCommands needs at the end of the constructor.
    OnApplicationLook(m_Look);

    m_Configuration = menuBar()->addMenu("&Configuration");
    m_Configuration->setObjectName("ConfigurationMenu");
    m_DyxSetup = AddCommand(m_Configuration, "Dyx Setup", "DyxSetup", &CDyxFormView::OnDyxSetup);
    m_DbBuilder = AddCommand(m_Configuration, "VI Vuroruv", "ViVuroruv", &CDyxFormView::OnDbBuilder);
    m_UpdateEditor = AddCommand(m_Configuration, "Update Editor", "UpdateEditor", &CDyxFormView::OnUpdateEditor);
    AddCommand(m_Configuration, "Test Suite Editor", "TestSuiteEditor", &CDyxFormView::OnTestSuiteEditor);
    AddCommand(m_Configuration, "Exit", "Exit", &CDyxFormView::OnExit);
    // A cycle may have started or ended since the last opening, so the commands are set afresh
    // each time the menu is about to show.
    connect(m_Configuration, &QMenu::aboutToShow, this, [this] { UpdateEditorCommands(); });
    // The About popup is itself the command.
    AddCommand(nullptr, "&About", "About", &CDyxFormView::OnAbout);
    UpdateEditorCommands();
}

QAction* CMainFrame::AddCommand(QMenu* menu, const char* text, const char* name, void (CDyxFormView::*handler)())
{
    QAction* action = menu ? menu->addAction(text) : menuBar()->addAction(text);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, [this, handler] {
        // The form is looked up when the command is triggered; until SetForm has run, a command
        // does nothing.
        if (m_Form)
            std::invoke(handler, *m_Form);
    });
    return action;
}

void CMainFrame::SetForm(CDyxFormView* form)
{
    m_Form = form;
    // The window takes ownership of the form and deletes it with itself.
    setCentralWidget(form);
    if (form) {
        form->adjustSize();
        // The menu bar takes its height from the window: a form 600 high under a bar of 22 needs a
        // frame of 622.
        SetFrameSize(QSize(form->width(), form->height() + menuBar()->sizeHint().height()));
    }
}

void CMainFrame::SetFrameSize(const QSize& size) { setFixedSize(size); }

void CMainFrame::OnApplicationLook(int look)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Cleared before the read, so a configuration that cannot be read leaves the editors to
    // administrators.
    m_MayModify = false;
    m_Look = look;
    if (QApplication::style()->name().compare(kStyle, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(kStyle));
    update();
    QSettings().setValue(kLookKey, m_Look);

    if (const StationConfiguration read = ReadStationConfiguration(); read.m_Params)
        m_MayModify = read.m_Params->ModifyDyxConfig != 0;
    // Override cursors stack, so each set needs its restore; a return added above would leave the
    // wait cursor showing.
    QApplication::restoreOverrideCursor();
}

bool CMainFrame::EditorsAllowed() const
{
    // The administrator is asked every time: group membership may have changed.
    bool administrator = m_IsAdministrator();
    return administrator || m_MayModify;
}

void CMainFrame::UpdateEditorCommands()
{
    const bool cycle = m_Form && m_Form->IsCycleRunning();
    // While a cycle runs, the administrator check is skipped.
    bool enabled = !cycle && EditorsAllowed();
    m_DyxSetup->setEnabled(!cycle);
    m_DbBuilder->setEnabled(enabled);
    m_UpdateEditor->setEnabled(enabled);
}

void CMainFrame::CloseWithoutAsking()
{
    // The flag must be set before close(), which delivers closeEvent before it returns.
    m_WithoutAsking = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_Form && !m_FormClosed && !m_WithoutAsking && !m_Form->MayClose()) {
        event->ignore();
        return;
    }
    // The form lets go of the devices once, however the window is closed.
    if (m_Form && !m_FormClosed) {
        // Set before OnClose, so a close event arriving during that call neither asks nor releases
        // the devices again.
        m_FormClosed = true;
        m_Form->OnClose();
    }
    event->accept();
}
