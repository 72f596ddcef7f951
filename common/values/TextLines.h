#pragma once
// Small text passes shared by the writers that lay XML out one element per line.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Splits text into lines as a line reader does: a line ends at a line feed, which is not
// part of it, nor is a carriage return just before it. Text after the last line feed is a
// line of its own; a final line feed starts no further line.
template <class F>
void ForEachLine(std::string_view text, F&& f)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        f(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

inline void ReplaceAll(std::string& s, std::string_view from, std::string_view to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

inline bool Contains(std::string_view s, std::string_view part)
{
    return s.find(part) != std::string_view::npos;
}

}  // namespace text
