#include "platform/FileDialogs.h"

#include <mutex>

namespace {

class CCancellingFileDialogs final : public IFileDialogs {
public:
    std::string Choose(const FileDialogRequest&) override { return std::string(); }
};

std::mutex& SlotMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<IFileDialogs>& Slot()
{
    static std::shared_ptr<IFileDialogs> dialogs = std::make_shared<CCancellingFileDialogs>();
    return dialogs;
}

}  // namespace

std::shared_ptr<IFileDialogs> GetFileDialogs()
{
    std::lock_guard lock(SlotMutex());
    return Slot();
}

std::shared_ptr<IFileDialogs> SetFileDialogs(std::shared_ptr<IFileDialogs> dialogs)
{
    if (!dialogs)
        dialogs = std::make_shared<CCancellingFileDialogs>();
    std::lock_guard lock(SlotMutex());
    auto previous = std::move(Slot());
    Slot() = std::move(dialogs);
    return previous;
}
