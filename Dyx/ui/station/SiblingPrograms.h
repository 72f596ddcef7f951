#pragma once
// The maker's other station tools, which compete for the same devices: the station refuses to
// start beside them and ends when one of them starts.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/ProcessList.h"

struct SiblingTool {
    // The process name matched; for Tarrowkit a part of the name (see the match rules).
    const char* m_ProcessName;
    const char* m_Message;
};

inline constexpr const char* kSiblingCaption = "Dyx - Warning";

// In the order the checks try them.
std::span<const SiblingTool> SiblingTools();

// The names a process goes by: its kernel name, and the last part of its first command-line
// word split at '/' and '\' (a Wine program keeps its ".exe" there). Empty names left out.
std::vector<std::string> ProcessNames(const platform::ProcessEntry& process);

// Start-up rule: the name equals the tool's (case ignored); a tool name that contains
// "Tarrowkit" matches any name containing "Tarrowkit" (case kept).
bool MatchesAtStartup(std::string_view processName, std::string_view toolName);
// Watch rule: the name equals the tool's, or for Tarrowkit begins with it; case ignored.
bool MatchesInWatch(std::string_view processName, std::string_view toolName);

// A running process matches `name` by the start-up rule; false when the list cannot be read.
bool IsProcessRunning(platform::IProcessSource& source, std::string_view name);

// The first tool, in table order, that runs now (start-up rule).
std::optional<SiblingTool> FindRunningSibling(platform::IProcessSource& source);

// The first tool, in table order, that the process is (watch rule).
std::optional<SiblingTool> SiblingOfNewProcess(const platform::ProcessEntry& process);
