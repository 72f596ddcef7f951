/*
 * Routes message boxes to one process-wide IMessageBoxes object, held in a slot behind a mutex,
 * with a stderr printer as the default. ShowMessageBox takes a shared reference from the slot and
 * calls Show on it after the mutex is released. The recording implementation keeps its requests
 * and scripted answers under a mutex of its own.
 */
#include "platform/dialogs/MessageBox.h"

#include <cstdio>

namespace {

class CStderrMessageBoxes final : public IMessageBoxes {
public:
    MessageAnswer Show(const MessageBoxRequest& request) override
    {
        std::fprintf(stderr, "%s: %s\n", request.m_Caption.c_str(), request.m_Text.c_str());
        return AnswerWithoutOperator(request.m_Buttons);
    }
};

std::mutex& SlotMutex()
{
    static std::mutex m;
    return m;
}

// Use only with SlotMutex held. Being a function-local static, it is built on first use, so calls
// during static initialisation work too.
std::shared_ptr<IMessageBoxes>& Slot()
{
    static std::shared_ptr<IMessageBoxes> boxes = std::make_shared<CStderrMessageBoxes>();
    return boxes;
}

}  // namespace

std::shared_ptr<IMessageBoxes> SetMessageBoxes(std::shared_ptr<IMessageBoxes> boxes)
{
    if (!boxes)
        boxes = std::make_shared<CStderrMessageBoxes>();
    std::lock_guard lock(SlotMutex());
    // Handed back to the caller, so a replaced object is not destroyed while the slot's lock is
    // held.
    auto previous = std::move(Slot());
    Slot() = std::move(boxes);
    return previous;
}

std::shared_ptr<IMessageBoxes> GetMessageBoxes()
{
    std::lock_guard lock(SlotMutex());
    return Slot();
}

MessageAnswer ShowMessageBox(std::string text, std::string caption, MessageButtons buttons,
                             MessageIcon icon)
{
    // The returned shared_ptr keeps the boxes alive until Show returns, even if another thread
    // replaces them meanwhile.
    MessageBoxRequest request{std::move(text), std::move(caption), buttons, icon};
    // Shown outside the lock: a modal box may take long and may itself show another.
    return GetMessageBoxes()->Show(request);
}

MessageAnswer AnswerWithoutOperator(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::OkCancel:
        return MessageAnswer::Cancel;
    case MessageButtons::YesNo:
        return MessageAnswer::No;
    case MessageButtons::Ok:
        break;
    }
    return MessageAnswer::Ok;
}

MessageAnswer CRecordingMessageBoxes::Show(const MessageBoxRequest& request)
{
    std::lock_guard lock(m_Mutex);
    // Recorded before the answer is chosen, so boxes shown after the script has run out count as
    // well.
    m_Shown.push_back(request);
    if (m_Answers.empty())
        return AnswerWithoutOperator(request.m_Buttons);
    MessageAnswer answer = m_Answers.front();
    m_Answers.pop_front();
    return answer;
}

void CRecordingMessageBoxes::PushAnswer(MessageAnswer answer)
{
    std::lock_guard lock(m_Mutex);
    m_Answers.push_back(answer);
}

std::vector<MessageBoxRequest> CRecordingMessageBoxes::Shown() const
{
    std::lock_guard lock(m_Mutex);
    // A copy, so the caller can read it while other threads go on showing boxes.
    return m_Shown;
}

std::size_t CRecordingMessageBoxes::Count() const
{
    std::lock_guard lock(m_Mutex);
    return m_Shown.size();
}
