#pragma once
// A death test's child ends through the fatal-error path, which runs no destructors, so the
// temporary folder its fixture made would stay behind. A folder given here is removed by
// the fatal-error sink before the process ends; the sink then shows the error through the
// sink that was there before, so what the child prints is unchanged. A test that installs a
// sink of its own afterwards keeps its folders on a fatal exit.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system/Fatal.h"

namespace testsupport {
namespace detail {

struct FatalCleanup {
    std::mutex mutex;
    std::vector<std::filesystem::path> folders;
    bool installed = false;
};

inline FatalCleanup& Cleanup()
{
    static FatalCleanup* cleanup = new FatalCleanup;  // used until _Exit, never destroyed
    return *cleanup;
}

class CleaningSink final : public platform::IFatalErrorSink {
public:
    explicit CleaningSink(std::shared_ptr<platform::IFatalErrorSink> next) : m_Next(std::move(next)) {}
    void Show(const std::string& caption, const std::string& message) override
    {
        {
            FatalCleanup& c = Cleanup();
            std::lock_guard lock(c.mutex);
            for (const std::filesystem::path& folder : c.folders) {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
            c.folders.clear();
        }
        if (m_Next)
            m_Next->Show(caption, message);
    }

private:
    std::shared_ptr<platform::IFatalErrorSink> m_Next;
};

}  // namespace detail

// `folder` goes with the process should it end by a fatal error.
inline void RemoveAtFatalExit(const std::filesystem::path& folder)
{
    detail::FatalCleanup& c = detail::Cleanup();
    std::lock_guard lock(c.mutex);
    if (!c.installed) {
        c.installed = true;
        platform::SetFatalErrorSink(std::make_shared<detail::CleaningSink>(platform::GetFatalErrorSink()));
    }
    c.folders.push_back(folder);
}

// `folder` was removed by its owner.
inline void ForgetAtFatalExit(const std::filesystem::path& folder)
{
    detail::FatalCleanup& c = detail::Cleanup();
    std::lock_guard lock(c.mutex);
    c.folders.erase(std::remove(c.folders.begin(), c.folders.end(), folder), c.folders.end());
}

}  // namespace testsupport
