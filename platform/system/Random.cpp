/*
 * Fills buffers with random bytes from the kernel. FillFromEntropy asks getrandom first and reads
 * /dev/urandom only when that call is unusable. Other failures throw std::system_error, so a
 * normal return means the whole buffer is filled.
 */
#include "platform/system/Random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

namespace {

// False when getrandom itself is unusable here, so the caller falls back to the device file.
bool FillFromGetrandom(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        // May deliver fewer bytes than asked, so each round continues at `done`.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == ENOSYS || errno == EPERM))
            return false;
        // A return of 0 sets no errno; EIO stands in for it, and throwing keeps the loop from
        // spinning without progress.
        throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "getrandom");
    }
    return true;
}

void FillFromDevice(std::span<std::uint8_t> out)
{
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "getrandom unavailable and /dev/urandom not readable");
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Saved before close, which may overwrite errno.
        const int error = n < 0 ? errno : EIO;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "reading /dev/urandom");
    }
    ::close(fd);
}

}  // namespace

void FillFromEntropy(std::span<std::uint8_t> out)
{
    // The fallback fills from the start again, overwriting what getrandom may have delivered.
    if (!FillFromGetrandom(out))
        FillFromDevice(out);
}

std::uint32_t EntropyWord()
{
    std::uint8_t bytes[4];
    FillFromEntropy(bytes);
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace platform
