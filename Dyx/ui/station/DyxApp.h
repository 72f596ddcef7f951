#pragma once
// The station program: start-up, the single-instance lock, the sibling-program watch, the
// main frame with its form, and shutdown.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/ui/station/SiblingPrograms.h"
#include "platform/files/InstanceLock.h"
#include "platform/system/Clock.h"
#include "platform/system/ProcessList.h"

class CDyxFormView;
class CMainFrame;
class CProcessWatch;
class CQtStandIns;
class IFormFrame;

// What the program takes from outside; tests replace any of it.
struct DyxAppSeams {
    // Null: the processes of /proc.
    platform::IProcessSource* processes = nullptr;
    // Null: the real clock.
    platform::IClock* clock = nullptr;
    // Empty: IsRunAsAdministrator.
    std::function<bool()> isAdministrator;
    // Makes the form for `frame`, the window that will hold it. Empty: the station's own form.
    std::function<CDyxFormView*(IFormFrame& frame)> createForm;
    // Shows message boxes, file dialogs and fatal errors in Qt; tests keep their own.
    bool installStandIns = true;
    // False: the watch only notes the running processes; the test polls it itself.
    bool startWatchThread = true;
};

// A program that runs with raised privileges (`secure`: secure-execution mode) must not run
// code or read files that the user who started it chose. Before QApplication exists, this
// removes the settings through which Qt would: the plug-in folders, the plug-ins chosen by
// name (style, platform theme, input method, ...), a platform other than xcb, wayland or
// offscreen, the graphics drivers' search paths, and Qt's command-line options; and the
// desktop no longer picks a theme plug-in. Gives the names of what it removed; nothing when
// not `secure`.
std::vector<std::string> ConfineQtEnvironment(bool secure, int& argc, char** argv);

// Why the program has no display to open its window on; none when it has one.
std::optional<std::string> MissingDisplayReason();

// The checks before the station is used: the capture library, and no sibling tool running.
// False after telling the operator why.
bool PassesStartupChecks(platform::IProcessSource& processes);

class CDyxApp {
public:
    // Exit code of every refusal to start or to go on running.
    static constexpr int kRefusedExitCode = 1;
    static constexpr const char* kTitle = "Varrow Kelmin Dyx Bench (Dyx)";

    explicit CDyxApp(DyxAppSeams seams = {});
    ~CDyxApp();
    CDyxApp(const CDyxApp&) = delete;
    CDyxApp& operator=(const CDyxApp&) = delete;

    // Start-up, on the GUI thread of an existing QApplication. False when the station must
    // not run; ExitCode() is then the program's exit code.
    bool InitInstance();
    // 0 when the watch runs, 1 when it could not be set up.
    std::uint32_t InitProcessWatch();
    // Ends the watch and lets go of the frame and the lock; safe more than once.
    int ExitInstance();

    int ExitCode() const { return m_ExitCode; }
    CMainFrame* MainFrame() const { return m_Frame.get(); }
    CProcessWatch* ProcessWatch() const { return m_Watch.get(); }
    // The lock file of the single instance.
    static std::string LockFilePath();

    // A sibling tool started: its message, then the normal close; on the GUI thread.
    void OnSiblingStarted(const SiblingTool& tool);

private:
    bool Refuse();

    DyxAppSeams m_Seams;
    std::unique_ptr<platform::IProcessSource> m_OwnProcesses;
    std::unique_ptr<CQtStandIns> m_StandIns;
    platform::CInstanceLock m_Lock;
    std::unique_ptr<CMainFrame> m_Frame;
    std::unique_ptr<CProcessWatch> m_Watch;
    // Queued calls from the watch thread go to this object; those still pending when the
    // application object goes are dropped with it.
    std::unique_ptr<QObject> m_Context;
    std::uint32_t m_WatchResult = 1;
    bool m_Ending = false;
    int m_ExitCode = 0;
};

// The program: the display check, a private runtime folder where the session gives none
// (platform/files/RuntimeFolder.h), the application, InitInstance, the event loop,
// ExitInstance.
int RunDyx(int& argc, char** argv, DyxAppSeams seams = {});
