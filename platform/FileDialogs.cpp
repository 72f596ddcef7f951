/*
 * Keeps the installed dialogs in one slot and hands them out as shared pointers, so a caller that
 * fetched them can go on using them after others are installed. The slot is never null: it starts
 * with dialogs that cancel, and installing null puts such dialogs back.
 */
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

// Built on first use, so it also works during the construction of other static objects. Hold
// SlotMutex for as long as the returned reference is used.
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

std::string CScriptedFileDialogs::Choose(const FileDialogRequest& request)
{
    std::lock_guard lock(m_Mutex);
    // Recorded before the answers are looked at, so that a dialog that ends up cancelled is
    // counted too.
    m_Asked.push_back(request);
    if (m_Answers.empty())
        return std::string();
    std::string answer = std::move(m_Answers.front());
    m_Answers.pop_front();
    return answer;
}

void CScriptedFileDialogs::PushAnswer(std::string path)
{
    std::lock_guard lock(m_Mutex);
    m_Answers.push_back(std::move(path));
}

std::size_t CScriptedFileDialogs::AnswersLeft() const
{
    std::lock_guard lock(m_Mutex);
    return m_Answers.size();
}

void CScriptedFileDialogs::ClearAnswers()
{
    std::lock_guard lock(m_Mutex);
    m_Answers.clear();
}

std::vector<FileDialogRequest> CScriptedFileDialogs::Asked() const
{
    std::lock_guard lock(m_Mutex);
    return m_Asked;
}

std::size_t CScriptedFileDialogs::Count() const
{
    std::lock_guard lock(m_Mutex);
    return m_Asked.size();
}
