/*
 * Creates temporary files under recognisable names beside a target and removes such files from a
 * folder. CreateTemporaryBeside builds the name and TemporaryFileTarget takes it apart again, so a
 * change to the pattern has to be made in both, or RemoveTemporaryFiles no longer finds what was
 * created. Whoever receives an open temporary file has to close it and then rename or remove it.
 */
#include "platform/TemporaryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;
constexpr int kNameAttempts = 16;

std::string RandomSuffix()
{
    // One generator for each thread, seeded on its first use, so no lock is needed.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[kRandomDigits + 1];
    // The format pads with zeros to 16 digits, which must agree with kRandomDigits; the buffer has
    // one more place for the terminating zero.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

TemporaryFile CreateTemporaryBeside(const std::filesystem::path& target, unsigned mode)
{
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    TemporaryFile made;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        made.m_Path = folder / ("." + target.filename().string() + "." + RandomSuffix() + std::string(kSuffix));
        // O_EXCL makes the call fail if the name exists in any form, even as a link, so an open
        // descriptor means that the file is new.
        made.m_Fd = ::open(made.m_Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           static_cast<mode_t>(mode & 0777));
        if (made.m_Fd >= 0) {
            made.m_Error = 0;
            return made;
        }
        made.m_Error = errno;
        // Only a name that is taken is worth another try with fresh digits. If every attempt meets
        // one, the caller gets a negative descriptor and EEXIST.
        if (made.m_Error != EEXIST)
            break;
    }
    return made;
}

std::optional<std::string> TemporaryFileTarget(std::string_view name)
{
    // "." + at least one character + "." + 16 digits + ".tmp"
    constexpr std::size_t kTail = 1 + kRandomDigits + kSuffix.size();
    if (name.size() < 2 + kTail || name.front() != '.' || !name.ends_with(kSuffix))
        return std::nullopt;
    // Counted from the end, so dots within the target's name do no harm. For
    // ".a.txt.0123456789abcdef.tmp", 27 characters less a tail of 21 gives 6, the dot after
    // "a.txt".
    const std::size_t dot = name.size() - kTail;
    if (name[dot] != '.')
        return std::nullopt;
    const std::string_view digits = name.substr(dot + 1, kRandomDigits);
    for (char c : digits)
        if (!IsLowerHex(c))
            return std::nullopt;
    return std::string(name.substr(1, dot - 1));
}

void RemovedFiles::Add(RemovedFiles other)
{
    m_Removed.insert(m_Removed.end(), other.m_Removed.begin(), other.m_Removed.end());
    m_Failures.insert(m_Failures.end(), other.m_Failures.begin(), other.m_Failures.end());
}

RemovedFiles RemoveFilesIn(const std::filesystem::path& folder,
                           const std::function<bool(const std::string& name)>& which)
{
    RemovedFiles result;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) {
        // A folder that does not exist has nothing to remove, which is no failure.
        if (ec != std::errc::no_such_file_or_directory)
            result.m_Failures.push_back("Cannot list the folder " + folder.string() + ": " + ec.message());
        return result;
    }
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::filesystem::path path = entries->path();
        if (!which(path.filename().string()))
            continue;
        // Only a regular file of our making: a link or folder of that name is someone else's.
        struct stat s {};
        if (::lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode))
            continue;
        // ENOENT means that the file went away in the meantime, which is as good as having removed
        // it.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            result.m_Removed.push_back(path);
        else
            result.m_Failures.push_back("Cannot remove " + path.string() + ": " + std::strerror(errno));
    }
    // An error while moving to the next entry ends the loop; what was removed until then stays in
    // the result.
    if (ec)
        result.m_Failures.push_back("Cannot list the folder " + folder.string() + ": " + ec.message());
    return result;
}

RemovedFiles RemoveTemporaryFiles(const std::filesystem::path& folder,
                                  const std::function<bool(const std::string& target)>& which)
{
    return RemoveFilesIn(folder, [&](const std::string& name) {
        const std::optional<std::string> target = TemporaryFileTarget(name);
        // Without a predicate, every regular file whose name fits the pattern is removed.
        return target && (!which || which(*target));
    });
}

}  // namespace platform
