/*
 * Lays out serialised configuration text by plain string search, without parsing the XML. Breaking
 * must come before indenting, because the indentation takes one line at a time and recognises a
 * new depth only by the element names it finds there.
 */
#include "Lorvane/configuration/Configuration.h"

#include <initializer_list>

#include "common/values/TextLines.h"

namespace lorvane {
namespace {

using text::Contains;
using text::ForEachLine;
using text::ReplaceAll;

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
            // Both steps act on an empty element followed by another tag, so such a pair gets two
            // line breaks between them.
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
        // Opening and closing tags match alike. The level outlives a section's end, which suits
        // the writer's order: plain elements first, then sections.
        if (Contains(line, "OperatingParameters")) {
            level = 1;
        } else if (ContainsAny(line, {"ResultLogging", "NetworkPassword", "LabelPrinting"})) {
            tabs = 1;
            level = 2;
        } else if (Contains(line, "PrintLayout")) {
            tabs = 2;
            level = 3;
        } else if (line.starts_with("</")) {
            // The clamp prevents a negative count, which the cast below would turn into a huge
            // size.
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
