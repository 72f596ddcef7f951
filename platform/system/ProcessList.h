#pragma once
// The processes running on this machine, as the station's sibling-program checks see them.
//
// A watch that lists the processes every second reads only the listing (one directory read)
// and the names of processes it has not seen before; the ids tell it which those are.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessEntry {
    int m_Pid = 0;
    // The kernel's short name of the process (at most 15 characters).
    std::string m_Comm;
    // The first word of its command line as the program was started (may be a Windows path
    // under Wine); empty for kernel threads and processes that have ended.
    std::string m_Argv0;
};

// One process of a listing. A process id can be given to a new process once the old one has
// ended; `m_Instance` then differs.
struct ProcessId {
    int m_Pid = 0;
    // The inode number of the process's folder, as the listing itself gives it. The kernel
    // numbers the folder afresh when it makes it, and drops it when its process is reaped, so
    // a new process under a reused id comes with a new number. The number can also change for
    // the same process (its folder evicted from the cache and made again): the start time then
    // tells the two cases apart.
    std::uint64_t m_Instance = 0;
};

class IProcessSource {
public:
    virtual ~IProcessSource() = default;
    // The processes running now, without reading anything of theirs; none when the process
    // list itself cannot be read.
    virtual std::optional<std::vector<ProcessId>> ListIds() = 0;
    // The names of one process; none when it has ended.
    virtual std::optional<ProcessEntry> ReadNames(int pid) = 0;
    // When the process started, in clock ticks after boot; none when it has ended.
    virtual std::optional<std::uint64_t> ReadStartTime(int pid) = 0;

    // Every process whose names could be read; none when the process list cannot be read.
    std::optional<std::vector<ProcessEntry>> List();
};

// The start time (the 22nd field, clock ticks after boot) of a /proc/<pid>/stat line; none
// for a line that does not hold one. The process's name in it may hold blanks and parentheses.
std::optional<std::uint64_t> StartTimeFromStat(std::string_view line);

// Reads the process list from a proc file system (normally "/proc"). Processes that end while
// they are read are left out.
class CProcProcessSource final : public IProcessSource {
public:
    explicit CProcProcessSource(std::string root = "/proc") : m_Root(std::move(root)) {}
    std::optional<std::vector<ProcessId>> ListIds() override;
    std::optional<ProcessEntry> ReadNames(int pid) override;
    std::optional<std::uint64_t> ReadStartTime(int pid) override;

private:
    std::string m_Root;
};

}  // namespace platform
