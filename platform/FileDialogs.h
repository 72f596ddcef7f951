#pragma once
// The file dialogs of the GUI, behind an interface that tests can answer. The installed
// dialogs are process-wide: the station and liblorvane.so share them.
//
// The GUI installs dialogs that show a modal file dialog; tests install a CScriptedFileDialogs
// that records every dialog and answers from a script, as they answer the message boxes with
// a CRecordingMessageBoxes (platform/MessageBox.h). Without either, every dialog is cancelled.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class FileDialogKind { Open, Save };

struct FileDialogRequest {
    FileDialogKind m_Kind = FileDialogKind::Open;
    // Empty for the dialog's own title.
    std::string m_Title;
    // The proposed path: folder and file name (or pattern).
    std::string m_InitialName;
    std::string m_Filter;
    // Appended when the operator types a name without extension; no leading '.'.
    std::string m_DefaultExtension;
    // Open: only an existing file can be chosen.
    bool m_FileMustExist = false;
    // Save: ask before a file that does not exist yet is created.
    bool m_PromptToCreate = false;
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // Shows the dialog modally; the chosen path, or the empty text when cancelled.
    virtual std::string Choose(const FileDialogRequest& request) = 0;
};

// Installs the dialogs (null restores the default, which cancels); returns the previous ones.
std::shared_ptr<IFileDialogs> SetFileDialogs(std::shared_ptr<IFileDialogs> dialogs);
std::shared_ptr<IFileDialogs> GetFileDialogs();

// Records every dialog; answers with the scripted paths in order, then cancels (the empty
// text).
class CScriptedFileDialogs final : public IFileDialogs {
public:
    std::string Choose(const FileDialogRequest& request) override;

    void PushAnswer(std::string path);
    // The answers no dialog has taken yet.
    std::size_t AnswersLeft() const;
    void ClearAnswers();
    std::vector<FileDialogRequest> Asked() const;
    std::size_t Count() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<FileDialogRequest> m_Asked;
    std::deque<std::string> m_Answers;
};

// Installs dialogs for the life of a scope (tests), restoring the previous ones.
class CScopedFileDialogs {
public:
    explicit CScopedFileDialogs(std::shared_ptr<IFileDialogs> dialogs)
        : m_Previous(SetFileDialogs(std::move(dialogs)))
    {
    }
    ~CScopedFileDialogs() { SetFileDialogs(std::move(m_Previous)); }
    CScopedFileDialogs(const CScopedFileDialogs&) = delete;
    CScopedFileDialogs& operator=(const CScopedFileDialogs&) = delete;

private:
    std::shared_ptr<IFileDialogs> m_Previous;
};
