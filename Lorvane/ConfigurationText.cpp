#include "Lorvane/Configuration.h"

#include <initializer_list>

namespace lorvane {
namespace {

// Splits text into lines as a line reader does: a line ends at a line feed, which is not
// part of it, nor is a carriage return just before it. Text after the last line feed is a
// line of its own; a final line feed starts no further line.
template <class F>
void ForEachLine(std::string_view text, F&& f)
{
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        f(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool Contains(std::string_view s, std::string_view part)
{
    return s.find(part) != std::string_view::npos;
}

bool ContainsAny(std::string_view s, std::initializer_list<std::string_view> parts)
{
    for (std::string_view p : parts)
        if (Contains(s, p))
            return true;
    return false;
}

}  // namespace

std::string EncodeLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            out += "&#13;";
        else if (c == '\n')
            out += "&#10;";
        else
            out += c;
    }
    return out;
}

std::string BreakConfigurationLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    ForEachLine(text, [&](std::string_view view) {
        std::string line(view);
        if (Contains(line, "><") || Contains(line, "/>")) {
            ReplaceAll(line, "><", ">\r\n<");
            ReplaceAll(line, "/>", "/>\r\n");
        } else if (Contains(line, "?>")) {
            ReplaceAll(line, "?>", "?>\r\n");
        }
        out += line;
    });
    return out;
}

std::string IndentConfigurationLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    int level = 0;
    ForEachLine(text, [&](std::string_view line) {
        int tabs = 0;
        if (Contains(line, "OperatingParameters")) {
            level = 1;
        } else if (ContainsAny(line, {"ResultLogging", "NetworkPassword", "LabelPrinting"})) {
            tabs = 1;
            level = 2;
        } else if (Contains(line, "PrintLayout")) {
            tabs = 2;
            level = 3;
        } else if (line.starts_with("</")) {
            tabs = level - 1 > 0 ? level - 1 : 0;
        } else if (Contains(line, "</") || Contains(line, "/>")) {
            tabs = level;
        }
        out.append(static_cast<std::size_t>(tabs), '\t');
        out += line;
        out += "\r\n";
    });
    return out;
}

}  // namespace lorvane
