#pragma once
// Writing a file that must not exist yet, whole or not at all: the contents go to a temporary
// file created exclusively beside the target and are flushed to disk; the temporary file then
// takes the target's name only when no file holds it, so an existing file is never replaced
// (WriteThroughTemporary, platform/files/TemporaryFile.h, with TakeName::OnlyIfFree).
// Also the private folder such files go into.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

enum class NewFileStatus {
    Ok,
    // A file (or anything else) of the target's name exists; nothing was written.
    Exists,
    // Creating, writing or flushing failed; no file of the target's name and no temporary
    // file remain.
    Failed,
};

struct NewFileResult {
    NewFileStatus m_Status = NewFileStatus::Failed;
    // errno of the step that failed, 0 on success.
    int m_SystemError = 0;
    // What failed, naming the file; empty on success.
    std::string m_Message;

    explicit operator bool() const { return m_Status == NewFileStatus::Ok; }
};

// Creates `target` with `contents` and the permission bits `mode` (less the umask; the
// contents are never in a file with wider permissions on the way).
NewFileResult CreateNewFile(const std::filesystem::path& target, std::string_view contents, unsigned mode);

struct FolderResult {
    bool m_Ok = false;
    int m_SystemError = 0;
    std::string m_Message;

    explicit operator bool() const { return m_Ok; }
};

// Makes `folder` (its last level only) with the permission bits `mode` when it is missing,
// and takes from an existing one every permission bit beyond `mode`. Fails when something
// other than a folder holds the name, or when the folder cannot be made or narrowed.
FolderResult EnsurePrivateFolder(const std::filesystem::path& folder, unsigned mode);

// Whether a file can be written in `folder` now: a temporary file of the usual pattern is
// created there, one byte written to it, and removed again. Fails with the system's reason
// (no folder, not a folder, no permission, a read-only or full file system).
FolderResult CheckFolderWritable(const std::filesystem::path& folder);

}  // namespace platform
