#include "Dyx/ui/station/DyxApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "Dyx/ui/form/DyxFormView.h"
#include "Dyx/ui/form/FormExecutive.h"
#include "Dyx/ui/form/Pictures.h"
#include "Dyx/ui/station/MainFrame.h"
#include "Dyx/ui/station/ProcessWatch.h"
#include "Dyx/ui/station/QtStandIns.h"
#include "Dyx/ui/station/StartupChecks.h"
#include "Dyx/ui/station/StartupCleanup.h"
#include "common/config/ConfigFolder.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/Paths.h"
#include "platform/files/RuntimeFolder.h"
#include "platform/system/SecureExecution.h"

namespace {

constexpr const char* kInitCaption = "Dyx Initialization Failed!";
constexpr const char* kStationFolder = "Varrow Kelmin/Dyx";

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Environment settings through which Qt, or a library it loads, takes code or files the user
// chose: plug-in folders, plug-ins by name (each pulls in code the station does not need: a
// theme plug-in loads GTK, which loads the modules GTK_MODULES names), a font folder, and the
// search paths of the graphics drivers (Mesa and libglvnd honour them in a program with file
// capabilities). The dynamic loader already drops LD_* and the like in this mode, and OpenSSL
// reads its settings through secure_getenv.
constexpr const char* kUserCodeSettings[] = {
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_PLATFORMTHEME",
    "QT_STYLE_OVERRIDE",
    "QT_QPA_GENERIC_PLUGINS",
    "QT_IM_MODULE",
    "QT_IM_MODULES",
    "QT_XCB_GL_INTEGRATION",
    "QT_WAYLAND_SHELL_INTEGRATION",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
    "QT_WAYLAND_DECORATION",
    "QT_QPA_FONTDIR",
    "SNAP",  // makes Qt load its portal theme plug-in
    "LIBGL_DRIVERS_PATH",
    "GBM_BACKENDS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
};

// The platforms a station is shown on. Others are refused with their options: vnc serves the
// window on a network port without a password, eglfs and linuxfb take devices and files.
constexpr std::string_view kStationPlatforms[] = {"xcb", "wayland", "offscreen"};

}  // namespace

std::vector<std::string> ConfineQtEnvironment(bool secure, int& argc, char** argv)
{
    std::vector<std::string> removed;
    if (!secure)
        return removed;
    for (const char* name : kUserCodeSettings) {
        if (std::getenv(name)) {
            ::unsetenv(name);
            removed.push_back(name);
        }
    }
    const std::string platformName = Env("QT_QPA_PLATFORM");
    if (!platformName.empty()
        && std::find(std::begin(kStationPlatforms), std::end(kStationPlatforms), platformName)
               == std::end(kStationPlatforms)) {
        ::unsetenv("QT_QPA_PLATFORM");
        removed.push_back("QT_QPA_PLATFORM");
    }
    // -platformpluginpath, -plugin, -style, -platformtheme and the like; the station itself
    // takes no arguments.
    if (argc > 1) {
        removed.push_back("the command-line arguments");
        argc = 1;
        argv[1] = nullptr;
    }
    // Without this the desktop's name chooses a theme plug-in (GTK on GNOME).
    QGuiApplication::setDesktopSettingsAware(false);
    return removed;
}

std::optional<std::string> MissingDisplayReason()
{
    std::string display = Env("DISPLAY");
    std::string wayland = Env("WAYLAND_DISPLAY");
    std::string platformList = Env("QT_QPA_PLATFORM");
    if (platformList.empty()) {
        if (display.empty() && wayland.empty())
            return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (QT_QPA_PLATFORM=offscreen runs "
                   "the station without one)";
        return std::nullopt;
    }
    // Qt tries the plug-ins of a ';'-separated list in turn; options follow a ':'.
    std::size_t start = 0;
    while (start <= platformList.size()) {
        std::size_t end = platformList.find(';', start);
        if (end == std::string::npos)
            end = platformList.size();
        std::string name = platformList.substr(start, end - start);
        name = name.substr(0, name.find(':'));
        if (name == "xcb") {
            if (!display.empty())
                return std::nullopt;
        } else if (name.rfind("wayland", 0) == 0) {
            if (!wayland.empty())
                return std::nullopt;
        } else if (!name.empty()) {
            return std::nullopt;
        }
        start = end + 1;
    }
    return "no display for QT_QPA_PLATFORM=" + platformList + ": DISPLAY or WAYLAND_DISPLAY is not set";
}

bool PassesStartupChecks(platform::IProcessSource& processes)
{
    if (!CheckWinPcapVersion()) {
        ShowMessageBox("This application requires WinPcap version 4.1.2 or greater. Please install this software "
                       "prior to invoking this application.",
                       "Dyx - Error", MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    if (auto tool = FindRunningSibling(processes)) {
        ShowMessageBox(tool->m_Message, kSiblingCaption, MessageButtons::Ok, MessageIcon::Warning);
        return false;
    }
    return true;
}

CDyxApp::CDyxApp(DyxAppSeams seams) : m_Seams(std::move(seams))
{
    if (!m_Seams.processes) {
        m_OwnProcesses = std::make_unique<platform::CProcProcessSource>();
        m_Seams.processes = m_OwnProcesses.get();
    }
    if (!m_Seams.clock)
        m_Seams.clock = &platform::DefaultClock();
}

CDyxApp::~CDyxApp() { ExitInstance(); }

std::string CDyxApp::LockFilePath()
{
    return (platform::DocumentsRoot() / kStationFolder / "Dyx.lock").string();
}

bool CDyxApp::Refuse()
{
    m_ExitCode = kRefusedExitCode;
    return false;
}

bool CDyxApp::InitInstance()
{
    // The framework: the application exists; the operator's boxes and dialogs are Qt's.
    if (m_Seams.installStandIns)
        m_StandIns = std::make_unique<CQtStandIns>(*m_Seams.clock);
    m_Context = std::make_unique<QObject>();

    if (const std::optional<std::string> refused = platform::RefusedDocumentsSetting()) {
        ShowMessageBox(*refused, kInitCaption, MessageButtons::Ok, MessageIcon::Error);
        return Refuse();
    }
    // One station per machine. The lock lives in the documents folder, which must exist.
    std::filesystem::path documents = platform::DocumentsRoot();
    std::error_code ec;
    if (!std::filesystem::is_directory(documents, ec)) {
        ShowMessageBox("The documents folder " + documents.string()
                           + " does not exist. Create it, or set DYX_DOCUMENTS to the folder that holds the "
                             "station's files.",
                       kInitCaption, MessageButtons::Ok, MessageIcon::Error);
        return Refuse();
    }
    if (!CreateFolderPath(documents.string(), kStationFolder))
        return Refuse();
    switch (m_Lock.Acquire(LockFilePath())) {
    case platform::CInstanceLock::Result::Taken:
        break;
    case platform::CInstanceLock::Result::HeldElsewhere:
        ShowMessageBox("An Instance of the Dyx Application is already running.", kInitCaption, MessageButtons::Ok,
                       MessageIcon::Error);
        return Refuse();
    case platform::CInstanceLock::Result::Failed:
        ShowMessageBox("Dyx cannot take its lock file " + LockFilePath() + ": " + m_Lock.Reason(), kInitCaption,
                       MessageButtons::Ok, MessageIcon::Error);
        return Refuse();
    }

    // What a killed station left behind goes before anything is written again.
    for (const std::string& failure : CleanUpAfterKilledStation())
        std::fprintf(stderr, "Dyx: %s\n", failure.c_str());
    // So is the journal of a result-log append it cut short; one that cannot be applied is
    // named now, and START refuses until it is mended.
    if (const std::optional<std::string> journal = RecoverResultLogAfterKilledStation())
        ShowMessageBox(*journal, "Dyx", MessageButtons::Ok, MessageIcon::Warning);

    // The per-user profile.
    QCoreApplication::setOrganizationName("VKT");
    QCoreApplication::setApplicationName("Dyx");
    QApplication::setWindowIcon(DyxIcon());

    // The watch, then the frame and its form, whose start-up checks come first.
    m_WatchResult = InitProcessWatch();
    m_Frame = std::make_unique<CMainFrame>(m_Seams.isAdministrator);
    CDyxFormView* form = nullptr;
    if (m_Seams.createForm) {
        form = m_Seams.createForm(*m_Frame);
    } else {
        DyxFormSeams formSeams;
        formSeams.frame = m_Frame.get();
        formSeams.clock = m_Seams.clock;
        formSeams.createExecutive = StationExecutiveFactory(*m_Seams.clock);
        form = new CDyxFormView(std::move(formSeams));
    }
    m_Frame->SetForm(form);
    if (!PassesStartupChecks(*m_Seams.processes) || !form->OnInitialUpdate())
        return Refuse();

    m_Frame->setWindowTitle(kTitle);
    m_Frame->show();
    return true;
}

std::uint32_t CDyxApp::InitProcessWatch()
{
    QObject* context = m_Context.get();
    m_Watch = std::make_unique<CProcessWatch>(
        *m_Seams.processes, *m_Seams.clock, [this, context](const SiblingTool& tool, const platform::ProcessEntry&) {
            QMetaObject::invokeMethod(context, [this, tool] { OnSiblingStarted(tool); }, Qt::QueuedConnection);
        });
    if (!m_Watch->Start(m_Seams.startWatchThread)) {
        std::fprintf(stderr, "Dyx: the process list cannot be read; other station tools started later are "
                             "not noticed\n");
        m_Watch.reset();
        return 1;
    }
    return 0;
}

void CDyxApp::OnSiblingStarted(const SiblingTool& tool)
{
    if (m_Ending)
        return;
    m_Ending = true;
    ShowMessageBox(tool.m_Message, kSiblingCaption, MessageButtons::Ok, MessageIcon::Warning);
    m_ExitCode = kRefusedExitCode;
    if (m_Frame)
        m_Frame->CloseWithoutAsking();
    QCoreApplication::exit(kRefusedExitCode);
}

int CDyxApp::ExitInstance()
{
    if (m_Watch)
        m_Watch->Stop();
    m_Watch.reset();
    // However the loop ended, the form lets go of the devices before the frame goes.
    if (m_Frame && m_Frame->isVisible())
        m_Frame->CloseWithoutAsking();
    m_Frame.reset();
    m_Context.reset();
    m_Lock.Release();
    m_StandIns.reset();
    return m_ExitCode;
}

int RunDyx(int& argc, char** argv, DyxAppSeams seams)
{
    const std::vector<std::string> removed = ConfineQtEnvironment(platform::IsSecureExecution(), argc, argv);
    if (!removed.empty()) {
        std::string names;
        for (const std::string& name : removed)
            names += (names.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "dyx: runs with raised privileges and does not follow: %s\n", names.c_str());
    }
    // Qt ends the process with an abort when it finds no display; say so and end cleanly.
    if (auto reason = MissingDisplayReason()) {
        std::fprintf(stderr, "dyx: %s\n", reason->c_str());
        return CDyxApp::kRefusedExitCode;
    }
    // Qt keeps its session files there, and warns when it has to pick a folder itself.
    if (auto why = platform::ProvideRuntimeFolder())
        std::fprintf(stderr, "dyx: no private runtime folder: %s\n", why->c_str());
    QApplication application(argc, argv);
    CDyxApp app(std::move(seams));
    if (!app.InitInstance())
        return app.ExitInstance();
    int result = QApplication::exec();
    int refused = app.ExitInstance();
    return refused != 0 ? refused : result;
}
