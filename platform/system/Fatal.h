#pragma once
// Where fatal errors are shown before the process ends. The default prints to stderr; the
// GUI installs a sink that shows a modal message box.

#include <memory>
#include <string>

namespace platform {

class IFatalErrorSink {
public:
    virtual ~IFatalErrorSink() = default;
    virtual void Show(const std::string& caption, const std::string& message) = 0;
};

// Installs a sink (null restores the default); returns the previous one.
std::shared_ptr<IFatalErrorSink> SetFatalErrorSink(std::shared_ptr<IFatalErrorSink> sink);
std::shared_ptr<IFatalErrorSink> GetFatalErrorSink();

// The exit code of a process ended by a fatal error.
inline constexpr int kFatalExitCode = 70;

// Shows the message through the sink and ends the process with kFatalExitCode. Safe from
// any thread: standard streams are flushed, then the process ends without running static
// destructors under threads that may still be using them.
[[noreturn]] void EndProcessAfterFatalError(const std::string& caption, const std::string& message);

}  // namespace platform
