#pragma once
// Replacing a file's whole contents so that a crash or a failed write never leaves it
// half-written: the new contents go to a temporary file created exclusively beside the
// target, are flushed to disk, and the temporary file is then renamed over the target
// (WriteThroughTemporary, platform/files/TemporaryFile.h, with TakeName::Replacing).

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

struct ReplaceFileResult {
    bool m_Ok = false;
    // errno of the step that failed, 0 on success.
    int m_SystemError = 0;
    // What failed, naming the file; empty on success.
    std::string m_Message;

    explicit operator bool() const { return m_Ok; }
};

// Writes `contents` as the new contents of `target`. A new file gets the usual mode
// (0666 less the umask); an existing regular file keeps its mode. On failure the target is
// left as it was and no temporary file remains.
ReplaceFileResult ReplaceFileContents(const std::filesystem::path& target, std::string_view contents);
// The same, a new file getting `newFileMode` (permission bits, less the umask) instead: for
// files that hold what not every user of the machine may read. The contents are never in a
// file with wider permissions on the way.
ReplaceFileResult ReplaceFileContents(const std::filesystem::path& target, std::string_view contents,
                                      unsigned newFileMode);

}  // namespace platform
