/*
 * Keeps the shared offset in a one-word file mapping: Create zeroes the file, Open joins it
 * afterwards, and each object unmaps its own view.
 */
#include "system/run/SharedTime.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace systemfix {
namespace {

std::int64_t* MapWord(const std::string& path, bool create)
{
    const int fd = ::open(path.c_str(), create ? (O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDWR | O_CLOEXEC), 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    // Truncated to nothing, then grown to 8 zero bytes, so the offset starts at 0; touching a
    // mapped empty file would raise SIGBUS.
    if (create && ::ftruncate(fd, sizeof(std::int64_t)) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot size " + path + ": " + std::strerror(errno));
    }
    // MAP_SHARED lets the other process see each add; the mapping outlives the descriptor.
    void* map = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + path + ": " + std::strerror(errno));
    return static_cast<std::int64_t*>(map);
}

}  // namespace

std::unique_ptr<SharedPauses> SharedPauses::Create(const std::string& path)
{
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<SharedPauses>(new SharedPauses(MapWord(path, true)));
}

std::unique_ptr<SharedPauses> SharedPauses::Open(const std::string& path)
{
    return std::unique_ptr<SharedPauses>(new SharedPauses(MapWord(path, false)));
}

// The file stays for the other process.
SharedPauses::~SharedPauses() { ::munmap(m_Word, sizeof(std::int64_t)); }

}  // namespace systemfix
