/*
 * Lists processes by walking the numbered folders of a proc file system and reading two small
 * files in each. A process is listed only if its comm file can be read, while an unreadable
 * cmdline merely leaves the first word empty.
 */
#include "platform/ProcessList.h"

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

// Proc also holds entries such as "self" and "meminfo"; process folders are the ones named by
// digits alone.
bool IsPidName(const char* name)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

std::optional<std::string> ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    // A command line can be long; only its first word is wanted.
    in.read(buffer, sizeof buffer);
    // A file shorter than the buffer makes read fail, but gcount still tells how many bytes
    // arrived.
    text.assign(buffer, static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace

std::optional<std::vector<ProcessEntry>> CProcProcessSource::List()
{
    DIR* dir = ::opendir(m_Root.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<ProcessEntry> list;
    while (dirent* entry = ::readdir(dir)) {
        if (!IsPidName(entry->d_name))
            continue;
        std::string base = m_Root + "/" + entry->d_name;
        auto comm = ReadSmallFile(base + "/comm");
        if (!comm)
            continue;
        ProcessEntry process;
        process.m_Pid = std::stoi(entry->d_name);
        process.m_Comm = comm->substr(0, comm->find('\n'));
        // Zero bytes separate the arguments, so the text before the first one is the program as it
        // was started.
        if (auto cmdline = ReadSmallFile(base + "/cmdline"))
            process.m_Argv0 = cmdline->substr(0, cmdline->find('\0'));
        list.push_back(std::move(process));
    }
    ::closedir(dir);
    return list;
}

}  // namespace platform
