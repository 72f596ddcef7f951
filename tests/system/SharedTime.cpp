/*
 * Keeps one 64-bit count of paused time in a file that several processes map, and builds a clock
 * on it. SleepFor adds to the count instead of sleeping, and Now and SystemNow add the count to
 * real time, so a pause taken in one process moves the clocks of all that share the file. Without
 * a shared count the clock runs and sleeps in real time.
 */
#include "system/SharedTime.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/Event.h"

namespace systemfix {
namespace {

// Creating truncates the file and then extends it, which makes the word zero; opening keeps the
// pauses already added. The mapping outlives the closed descriptor.
std::int64_t* MapWord(const std::string& path, bool create)
{
    const int fd = ::open(path.c_str(), create ? (O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDWR | O_CLOEXEC), 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    if (create && ::ftruncate(fd, sizeof(std::int64_t)) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot size " + path + ": " + std::strerror(errno));
    }
    void* map = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + path + ": " + std::strerror(errno));
    return static_cast<std::int64_t*>(map);
}

}  // namespace

std::unique_ptr<SharedPauses> SharedPauses::Create(const std::string& path)
{
    return std::unique_ptr<SharedPauses>(new SharedPauses(MapWord(path, true)));
}

std::unique_ptr<SharedPauses> SharedPauses::Open(const std::string& path)
{
    return std::unique_ptr<SharedPauses>(new SharedPauses(MapWord(path, false)));
}

SharedPauses::~SharedPauses() { ::munmap(m_Word, sizeof(std::int64_t)); }

platform::Duration SharedPauses::Added() const
{
    // Atomic access, since another process may be adding to the same word. It holds raw Duration
    // ticks, so both sides must use the same unit.
    return platform::Duration(std::atomic_ref<std::int64_t>(*m_Word).load());
}

void SharedPauses::Add(platform::Duration d) { std::atomic_ref<std::int64_t>(*m_Word).fetch_add(d.count()); }

platform::SteadyTime PausedTimeClock::Now() const
{
    return m_Real.Now() + (m_Pauses ? m_Pauses->Added() : platform::Duration::zero());
}

platform::SystemTime PausedTimeClock::SystemNow() const
{
    const platform::Duration added = m_Pauses ? m_Pauses->Added() : platform::Duration::zero();
    return m_Real.SystemNow() + std::chrono::duration_cast<platform::SystemTime::duration>(added);
}

void PausedTimeClock::SleepFor(platform::Duration d)
{
    // The hook is copied under the lock and called after it is released, so it may itself call
    // Pauses, Total or OnSleep without deadlock.
    std::function<void(platform::Duration)> hook;
    {
        std::lock_guard lock(m_Mutex);
        ++m_Count[d];
        hook = m_Hook;
    }
    if (!m_Pauses) {
        m_Real.SleepFor(d);
    } else {
        // A 4-s pause returns at once with Now 4 s further on; a 100-ms one also sleeps 30 ms, so
        // Now moves by about 130 ms.
        m_Pauses->Add(d);
        if (d == std::chrono::milliseconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (hook)
        hook(d);
}

void PausedTimeClock::OnSleep(std::function<void(platform::Duration)> hook)
{
    std::lock_guard lock(m_Mutex);
    m_Hook = std::move(hook);
}

bool PausedTimeClock::WaitFor(platform::Event& event, platform::Duration timeout)
{
    // The timeout passes in real time and is neither counted nor added to the shared offset.
    return m_Real.WaitFor(event, timeout);
}

std::map<platform::Duration, std::uint64_t> PausedTimeClock::Pauses() const
{
    std::lock_guard lock(m_Mutex);
    return m_Count;
}

platform::Duration PausedTimeClock::Total() const
{
    std::lock_guard lock(m_Mutex);
    platform::Duration total{};
    // Three pauses of 100 ms and one of 4 s give 4.3 s.
    for (const auto& [length, count] : m_Count)
        total += length * static_cast<std::int64_t>(count);
    return total;
}

}  // namespace systemfix
