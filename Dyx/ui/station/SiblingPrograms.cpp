/*
 * Decides whether a process is one of the tools in a fixed table, by comparing the names
 * ProcessNames gives with each entry. FindRunningSibling searches the whole process list by the
 * start-up rule, while SiblingOfNewProcess tests a single process by the watch rule. Both return a
 * copy of the matching entry with its message.
 */
#include "Dyx/ui/station/SiblingPrograms.h"

#include <array>

#include "common/values/Text.h"

namespace {

constexpr std::string_view kTarrowkit = "Tarrowkit";

// The order decides which message is given when several tools match.
constexpr std::array<SiblingTool, 4> kTools{{
    {"moltry.exe", "Please close the Moltry application and launch Dyx."},
    {"brindle_eng.exe", "Please close the Brindle application and launch Dyx."},
    {"Tarrowkit", "Please close the Tarrowkit application and launch Dyx."},
    {"Sablet32.exe", "Please close the Quarl application and launch Dyx."},
}};

}  // namespace

std::span<const SiblingTool> SiblingTools() { return kTools; }

std::vector<std::string> ProcessNames(const platform::ProcessEntry& process)
{
    std::vector<std::string> names;
    if (!process.m_Comm.empty())
        names.push_back(process.m_Comm);
    // "C:\apps\moltry.exe" gives "moltry.exe"; a word without a separator is used whole.
    std::size_t cut = process.m_Argv0.find_last_of("/\\");
    std::string base = cut == std::string::npos ? process.m_Argv0 : process.m_Argv0.substr(cut + 1);
    if (!base.empty() && base != process.m_Comm)
        names.push_back(std::move(base));
    return names;
}

bool MatchesAtStartup(std::string_view processName, std::string_view toolName)
{
    if (toolName.find(kTarrowkit) != std::string_view::npos)
        return processName.find(kTarrowkit) != std::string_view::npos;
    return EqualsIgnoreCase(processName, toolName);
}

bool MatchesInWatch(std::string_view processName, std::string_view toolName)
{
    // The two rules differ here: "my-Tarrowkit" matches at start-up but not in the watch,
    // "tarrowkit2.exe" in the watch but not at start-up.
    if (toolName == kTarrowkit)
        return processName.size() >= toolName.size() &&
               EqualsIgnoreCase(processName.substr(0, toolName.size()), toolName);
    return EqualsIgnoreCase(processName, toolName);
}

bool IsProcessRunning(platform::IProcessSource& source, std::string_view name)
{
    auto list = source.List();
    if (!list)
        return false;
    for (const auto& process : *list)
        for (const auto& processName : ProcessNames(process))
            if (MatchesAtStartup(processName, name))
                return true;
    return false;
}

std::optional<SiblingTool> FindRunningSibling(platform::IProcessSource& source)
{
    // The process list is read anew for each tool, so an earlier table entry wins whatever the
    // order of the processes.
    for (const auto& tool : kTools)
        if (IsProcessRunning(source, tool.m_ProcessName))
            return tool;
    return std::nullopt;
}

std::optional<SiblingTool> SiblingOfNewProcess(const platform::ProcessEntry& process)
{
    auto names = ProcessNames(process);
    for (const auto& tool : kTools)
        for (const auto& name : names)
            if (MatchesInWatch(name, tool.m_ProcessName))
                return tool;
    return std::nullopt;
}
