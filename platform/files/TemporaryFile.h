#pragma once
// The temporary files through which the station writes a file before the file takes its
// name (ReplaceFile, NewFile): ".<name>.<16 lower-case hex digits>.tmp" beside the target,
// created exclusively. A station killed while one is open leaves it behind, holding a whole
// copy of what it was writing; the next start removes its own by this pattern and nothing
// else. Also the one write through such a file that both writers front.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TemporaryFile {
    std::filesystem::path m_Path;
    // Open for writing; -1 when none could be made.
    int m_Fd = -1;
    // errno of the failed creation, 0 on success. EEXIST only when every name tried was taken.
    int m_Error = 0;
};

// Creates a new temporary file beside `target` with the permission bits `mode` (less the
// umask). An existing file or link of the chosen name is never opened.
TemporaryFile CreateTemporaryBeside(const std::filesystem::path& target, unsigned mode);

// Writes all of `contents` to `fd`, through short writes and interruptions. False with errno
// set when a write fails (EIO when one writes nothing).
bool WriteAllTo(int fd, std::string_view contents);

// How a written temporary file takes its target's name.
enum class TakeName {
    // Over whatever holds the name; an existing regular file's mode carries over.
    Replacing,
    // Only while nothing holds the name, so an existing file is never replaced.
    OnlyIfFree,
};

struct WriteThroughResult {
    bool m_Ok = false;
    // errno of the step that failed, 0 on success. With TakeName::OnlyIfFree, EEXIST only when
    // the target's name is taken.
    int m_SystemError = 0;
    // What failed, naming the target; empty on success.
    std::string m_Message;
};

// Writes `contents` whole to a new temporary file beside `target` (permission bits `mode`,
// less the umask), flushes it to disk, gives it the target's name as `how` says and flushes
// the folder. On failure the target is left as it was and no temporary file remains.
WriteThroughResult WriteThroughTemporary(const std::filesystem::path& target, std::string_view contents,
                                         unsigned mode, TakeName how);

// The name of the file that a temporary file of this name was written for, or none when the
// name is not of the station's pattern.
std::optional<std::string> TemporaryFileTarget(std::string_view name);

// What a clean-up removed, and what it could not.
struct RemovedFiles {
    std::vector<std::filesystem::path> m_Removed;
    // One text per file that could not be removed (or folder that could not be listed).
    std::vector<std::string> m_Failures;

    void Add(RemovedFiles other);
};

// Removes the regular files of `folder` (not below it, no links, no folders) whose names
// `which` accepts. A folder that does not exist holds none.
RemovedFiles RemoveFilesIn(const std::filesystem::path& folder,
                           const std::function<bool(const std::string& name)>& which);

// The same for the files whose names are of the pattern and whose target name `which`
// accepts; every one of them when `which` is empty.
RemovedFiles RemoveTemporaryFiles(const std::filesystem::path& folder,
                                  const std::function<bool(const std::string& target)>& which = {});

}  // namespace platform
