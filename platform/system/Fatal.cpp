#include "platform/system/Fatal.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace platform {
namespace {

class StderrSink final : public IFatalErrorSink {
public:
    void Show(const std::string& caption, const std::string& message) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
    }
};

std::mutex& SinkMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<IFatalErrorSink>& SinkSlot()
{
    static std::shared_ptr<IFatalErrorSink> sink = std::make_shared<StderrSink>();
    return sink;
}

}  // namespace

std::shared_ptr<IFatalErrorSink> SetFatalErrorSink(std::shared_ptr<IFatalErrorSink> sink)
{
    if (!sink)
        sink = std::make_shared<StderrSink>();
    std::lock_guard lock(SinkMutex());
    auto previous = SinkSlot();
    SinkSlot() = std::move(sink);
    return previous;
}

std::shared_ptr<IFatalErrorSink> GetFatalErrorSink()
{
    std::lock_guard lock(SinkMutex());
    return SinkSlot();
}

void EndProcessAfterFatalError(const std::string& caption, const std::string& message)
{
    // Only one thread shows its error; a second fatal error on another thread waits here
    // until the process is gone.
    static std::mutex once;
    // A sink that itself fails fatally comes back here on the same thread: end at once.
    static thread_local bool showing = false;
    if (!showing) {
        once.lock();
        showing = true;
        if (auto sink = GetFatalErrorSink())
            sink->Show(caption, message);
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(kFatalExitCode);
}

}  // namespace platform
