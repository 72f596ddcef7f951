/*
 * Hands the work to WriteThroughTemporary and moves its outcome into this interface's own result
 * type.
 */
#include "platform/files/ReplaceFile.h"

#include <utility>

#include "platform/files/TemporaryFile.h"

namespace platform {

ReplaceFileResult ReplaceFileContents(const std::filesystem::path& target, std::string_view contents)
{
    // The umask still applies: with 022, a new file gets 0644. An existing regular file's mode
    // takes precedence.
    return ReplaceFileContents(target, contents, 0666);
}

ReplaceFileResult ReplaceFileContents(const std::filesystem::path& target, std::string_view contents,
                                      unsigned newFileMode)
{
    WriteThroughResult written = WriteThroughTemporary(target, contents, newFileMode, TakeName::Replacing);
    ReplaceFileResult r;
    r.m_Ok = written.m_Ok;
    r.m_SystemError = written.m_SystemError;
    r.m_Message = std::move(written.m_Message);
    return r;
}

}  // namespace platform
