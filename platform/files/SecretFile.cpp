/*
 * Reads the file through one descriptor: kind, permissions and size are checked on the open file,
 * then the bytes are read, and one more read shows whether anything follows. Failures go through
 * one helper that zeroes the caller's buffer, so a partly read secret does not stay there.
 */
#include "platform/files/SecretFile.h"

#include "platform/system/SecureExecution.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

SecretFileResult Fail(SecretFileStatus status, int error, std::span<std::uint8_t> out, std::uint64_t size = 0)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    SecretFileResult r;
    r.m_Status = status;
    r.m_SystemError = error;
    r.m_Size = size;
    return r;
}

}  // namespace

SecretFileResult ReadSecretFile(const std::filesystem::path& file, std::span<std::uint8_t> out)
{
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
        // kind check then refuses.
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Fail(errno == ENOENT ? SecretFileStatus::Missing : SecretFileStatus::Unreadable, errno, out);

    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat s {};
    if (::fstat(fd, &s) != 0)
        return Fail(SecretFileStatus::Unreadable, errno, out);
    if (!S_ISREG(s.st_mode))
        return Fail(SecretFileStatus::NotRegular, 0, out);
    const auto size = static_cast<std::uint64_t>(s.st_size);
    // 0640 leaves 040 and is refused; 0600 and 0400 pass.
    if ((s.st_mode & 077) != 0)
        return Fail(SecretFileStatus::NotPrivate, 0, out, size);
    if (size != out.size())
        return Fail(SecretFileStatus::WrongSize, 0, out, size);

    std::size_t taken = 0;
    while (taken < out.size()) {
        ssize_t n = ::read(fd, out.data() + taken, out.size() - taken);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(SecretFileStatus::Unreadable, errno, out, size);
        }
        // The file shrank after fstat; the size reported is what could be read.
        if (n == 0)
            return Fail(SecretFileStatus::WrongSize, 0, out, taken);
        taken += static_cast<std::size_t>(n);
    }
    // A file that grew while we read is not the key either.
    char extra;
    ssize_t more;
    do {
        more = ::read(fd, &extra, 1);
    } while (more < 0 && errno == EINTR);
    if (more != 0)
        return Fail(SecretFileStatus::WrongSize, more < 0 ? errno : 0, out, size + 1);
    // An empty buffer received no secret, so the process is left as it is.
    if (!out.empty())
        MakeNonDumpable();
    return SecretFileResult{};
}

}  // namespace platform
