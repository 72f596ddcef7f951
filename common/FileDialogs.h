#pragma once
// The open and save dialogs through which the editors choose files.
//
// SelectFileToOpen and SelectFileToSave work out the dialog's title, proposed name and
// default extension from a filter text and hand them to the installed IFileDialogs; the GUI
// installs one that shows the real dialogs, tests install a scripted one. Without either,
// every dialog counts as cancelled.
//
// A filter is a description, a '|', the pattern and "||", e.g. "Firmware files(*.nvm)|*.nvm||".

#include <memory>
#include <string>
#include <string_view>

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

// The chosen path, or the empty text.
std::string SelectFileToOpen(const std::string& folder, const std::string& filter);
std::string SelectFileToSave(const std::string& folder, const std::string& filter);

// The pattern of a filter: the text after its first "|*", from that '*' up to the next '|',
// without trailing '*' ("*.nvm").
std::string FileFilterPattern(std::string_view filter);
// "Select " followed by the filter's text before its first "files" ("Select Firmware ").
std::string OpenDialogTitle(std::string_view filter);
// The folder, a '/' when the folder is not empty, and the pattern.
std::string OpenDialogInitialName(std::string_view folder, std::string_view filter);
// The extension of the filter's first pattern including its '.', e.g. ".xml" (empty when the
// pattern has none).
std::string SaveDialogExtension(std::string_view filter);
// The folder, a '/' when the folder is not empty, "sample" and the extension.
std::string SaveDialogInitialName(std::string_view folder, std::string_view filter);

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
