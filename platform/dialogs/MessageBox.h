#pragma once
// Message boxes shown to the operator. The installed boxes are process-wide: the station
// and liblorvane.so share them.
//
// Code below the GUI shows a message box by calling ShowMessageBox; the text reaches the
// operator through the installed IMessageBoxes. The GUI installs one that shows a modal
// box; tests install a CRecordingMessageBoxes that records every box and answers from a
// script. Without either, the box is printed to stderr and answered without an operator.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageIcon { None, Error, Warning, Information };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    std::string m_Text;
    std::string m_Caption;
    MessageButtons m_Buttons = MessageButtons::Ok;
    MessageIcon m_Icon = MessageIcon::None;
};

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Shows the box modally and returns the operator's answer; callable from any thread.
    virtual MessageAnswer Show(const MessageBoxRequest& request) = 0;
};

// Installs the message boxes (null restores the stderr default); returns the previous ones.
std::shared_ptr<IMessageBoxes> SetMessageBoxes(std::shared_ptr<IMessageBoxes> boxes);
std::shared_ptr<IMessageBoxes> GetMessageBoxes();

MessageAnswer ShowMessageBox(std::string text, std::string caption,
                             MessageButtons buttons = MessageButtons::Ok,
                             MessageIcon icon = MessageIcon::None);

// The answer given when nobody can be asked: OK for a box with only OK, otherwise the
// declining answer (Cancel or No), so that nothing goes on without an operator.
MessageAnswer AnswerWithoutOperator(MessageButtons buttons);

// Records every box; answers with the scripted answers in order, then without an operator.
class CRecordingMessageBoxes final : public IMessageBoxes {
public:
    MessageAnswer Show(const MessageBoxRequest& request) override;

    void PushAnswer(MessageAnswer answer);
    std::vector<MessageBoxRequest> Shown() const;
    std::size_t Count() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<MessageBoxRequest> m_Shown;
    std::deque<MessageAnswer> m_Answers;
};

// Installs message boxes for the life of a scope (tests), restoring the previous ones.
class CScopedMessageBoxes {
public:
    explicit CScopedMessageBoxes(std::shared_ptr<IMessageBoxes> boxes)
        : m_Previous(SetMessageBoxes(std::move(boxes)))
    {
    }
    ~CScopedMessageBoxes() { SetMessageBoxes(std::move(m_Previous)); }
    CScopedMessageBoxes(const CScopedMessageBoxes&) = delete;
    CScopedMessageBoxes& operator=(const CScopedMessageBoxes&) = delete;

private:
    std::shared_ptr<IMessageBoxes> m_Previous;
};
