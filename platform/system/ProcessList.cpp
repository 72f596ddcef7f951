/*
 * Reads process ids, names and start times from the proc file system under m_Root. ListIds needs
 * only the directory, while ReadNames and ReadStartTime open one process's files through ReadHead.
 * List joins the first two steps, so a process that ends between them is left out. A failed open
 * or read comes back as an empty optional.
 */
#include "platform/system/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>

namespace platform {
namespace {

std::optional<int> PidOf(const char* name)
{
    if (!*name)
        return std::nullopt;
    // from_chars alone would accept a minus sign, so "-5" has to be refused here.
    for (const char* p = name; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return std::nullopt;
    int pid = 0;
    // Digits that overflow an int, such as "99999999999", give an error and count as no pid.
    const auto [end, error] = std::from_chars(name, name + std::char_traits<char>::length(name), pid);
    if (error != std::errc() || *end != '\0')
        return std::nullopt;
    return pid;
}

// The first bytes of a proc file: a command line can be long, and only its first word is
// wanted; a stat line fits.
std::optional<std::string> ReadHead(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    char buffer[4096];
    ssize_t n;
    do {
        // An empty file gives n = 0 and so an empty string, which callers can tell from a failed
        // read.
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::vector<ProcessEntry>> IProcessSource::List()
{
    auto ids = ListIds();
    if (!ids)
        return std::nullopt;
    std::vector<ProcessEntry> list;
    list.reserve(ids->size());
    for (const ProcessId& id : *ids)
        if (auto names = ReadNames(id.m_Pid))
            list.push_back(std::move(*names));
    return list;
}

std::optional<std::vector<ProcessId>> CProcProcessSource::ListIds()
{
    DIR* dir = ::opendir(m_Root.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<ProcessId> ids;
    while (const dirent* entry = ::readdir(dir))
        if (const std::optional<int> pid = PidOf(entry->d_name))
            ids.push_back(ProcessId{*pid, static_cast<std::uint64_t>(entry->d_ino)});
    ::closedir(dir);
    return ids;
}

std::optional<ProcessEntry> CProcProcessSource::ReadNames(int pid)
{
    const std::string base = m_Root + "/" + std::to_string(pid);
    auto comm = ReadHead(base + "/comm");
    if (!comm)
        return std::nullopt;
    ProcessEntry process;
    process.m_Pid = pid;
    process.m_Comm = comm->substr(0, comm->find('\n'));
    // NUL bytes separate the words of cmdline. When it can't be read, the entry is still returned
    // with an empty m_Argv0; only comm is required.
    if (auto cmdline = ReadHead(base + "/cmdline"))
        process.m_Argv0 = cmdline->substr(0, cmdline->find('\0'));
    return process;
}

std::optional<std::uint64_t> CProcProcessSource::ReadStartTime(int pid)
{
    const auto stat = ReadHead(m_Root + "/" + std::to_string(pid) + "/stat");
    return stat ? StartTimeFromStat(*stat) : std::nullopt;
}

std::optional<std::uint64_t> StartTimeFromStat(std::string_view line)
{
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so the fields
    // are counted from the last ')'. The start time is the 22nd field, the 20th after it.
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::size_t at = close + 1;
    // In "7 (a b) S 1 ...", field 0 is "S", the 3rd of the line, and field 1 is "1", the 4th;
    // field 19 is thus the 22nd.
    for (int field = 0; field < 20; ++field) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        if (field == 19) {
            std::uint64_t ticks = 0;
            // Parsing stops at the blank after the number, so the rest of the line does not
            // matter.
            const auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), ticks);
            if (error != std::errc())
                return std::nullopt;
            return ticks;
        }
        at = line.find(' ', at);
        if (at == std::string_view::npos)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace platform
