#pragma once
// The Qt forms of the platform's operator interfaces: message boxes, file dialogs and the
// fatal-error box. Each may be called from any thread; off the GUI thread the call is handed
// to the GUI thread and waits for the operator there.

#include <string>

#include "platform/dialogs/FileDialogs.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/system/Clock.h"
#include "platform/system/Fatal.h"

class QWidget;

// The window a box without an explicit owner is shown over: the active modal dialog, else
// the active window, else none.
QWidget* DefaultBoxOwner();

class CQtMessageBoxes final : public IMessageBoxes {
public:
    explicit CQtMessageBoxes(platform::IClock& clock) : m_Clock(clock) {}
    MessageAnswer Show(const MessageBoxRequest& request) override;

    // Shows the box on the calling (GUI) thread.
    static MessageAnswer ShowNow(const MessageBoxRequest& request, QWidget* owner);

private:
    platform::IClock& m_Clock;
};

// The filter text of the station ("Text(*.txt)|*.txt|All(*.*)|*.*||") as Qt's name filters.
std::string QtNameFilters(const std::string& filter);

class CQtFileDialogs final : public IFileDialogs {
public:
    explicit CQtFileDialogs(platform::IClock& clock) : m_Clock(clock) {}
    std::string Choose(const FileDialogRequest& request) override;

    static std::string ChooseNow(const FileDialogRequest& request, QWidget* owner);

private:
    platform::IClock& m_Clock;
};

// Shows the fatal error in a modal box with the error icon. From another thread it waits at
// most kStartWait for the GUI thread to take the box (a GUI thread that is itself blocked
// would never take it); when it does not, the error goes to stderr instead.
class CQtFatalErrorSink final : public platform::IFatalErrorSink {
public:
    static constexpr platform::Duration kStartWait = std::chrono::seconds(10);

    explicit CQtFatalErrorSink(platform::IClock& clock) : m_Clock(clock) {}
    void Show(const std::string& caption, const std::string& message) override;

private:
    platform::IClock& m_Clock;
};

// Installs the three for the life of the object, restoring the previous ones.
class CQtStandIns {
public:
    explicit CQtStandIns(platform::IClock& clock);
    ~CQtStandIns();
    CQtStandIns(const CQtStandIns&) = delete;
    CQtStandIns& operator=(const CQtStandIns&) = delete;

private:
    std::shared_ptr<IMessageBoxes> m_PreviousBoxes;
    std::shared_ptr<IFileDialogs> m_PreviousDialogs;
    std::shared_ptr<platform::IFatalErrorSink> m_PreviousSink;
};
