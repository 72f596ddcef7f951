#include "Dyx/programming/logs/ResultLogEdges.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "Dyx/programming/logs/ResultLogFile.h"
#include "common/config/XmlDocument.h"
#include "common/values/Text.h"

namespace {

constexpr auto npos = std::string_view::npos;
// The most read at a time while walking the entries backwards.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// Deeper entries than this are not walked.
constexpr std::size_t kMostDepth = 64;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameChar(char c)
{
    return !IsBlank(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '!'
        && c != '?' && c != '&' && c != '\0';
}

// Closings of markup that a tag or a text never holds in a log the station can append to in
// place: the end of a comment, a CDATA section or an instruction that began earlier.
bool HoldsClosing(std::string_view text)
{
    return text.find("-->") != npos || text.find("]]>") != npos || text.find("?>") != npos;
}

struct Tag {
    enum Kind { Start, End, Empty } m_Kind;
    std::string_view m_Name;
    std::size_t m_Length;  // through its '>'
};

// The plain tag `text` starts with ('<'); none for any other markup, or one not complete in
// `text`.
std::optional<Tag> ParseTag(std::string_view text)
{
    const std::size_t n = text.size();
    std::size_t i = 1;
    const bool end = i < n && text[i] == '/';
    if (end)
        ++i;
    const std::size_t nameAt = i;
    while (i < n && IsNameChar(text[i]))
        ++i;
    if (i == nameAt)
        return std::nullopt;
    const std::string_view name = text.substr(nameAt, i - nameAt);
    auto blanks = [&] {
        while (i < n && IsBlank(text[i]))
            ++i;
    };
    if (end) {
        blanks();
        if (i < n && text[i] == '>')
            return Tag{Tag::End, name, i + 1};
        return std::nullopt;
    }
    for (;;) {
        const std::size_t before = i;
        blanks();
        if (i >= n)
            return std::nullopt;
        if (text[i] == '>')
            return Tag{Tag::Start, name, i + 1};
        if (text[i] == '/')
            return i + 1 < n && text[i + 1] == '>' ? std::optional<Tag>(Tag{Tag::Empty, name, i + 2}) : std::nullopt;
        if (i == before)
            return std::nullopt;  // an attribute right after the name or a value
        const std::size_t attributeAt = i;
        while (i < n && IsNameChar(text[i]))
            ++i;
        if (i == attributeAt)
            return std::nullopt;
        blanks();
        if (i >= n || text[i] != '=')
            return std::nullopt;
        ++i;
        blanks();
        if (i >= n || (text[i] != '"' && text[i] != '\''))
            return std::nullopt;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == npos || text.substr(i + 1, close - i - 1).find('<') != npos)
            return std::nullopt;
        i = close + 1;
    }
}

// The file read backwards a piece at a time: one window of at most kPiece bytes held.
class BackwardReader {
public:
    BackwardReader(const platform::EditableFile& file, std::uint64_t& bytesRead) : m_File(file), m_Read(bytesRead) {}

    // The bytes [from, to), read when they are not held; none when they cannot be or span
    // more than a piece.
    std::optional<std::string_view> Span(std::uint64_t from, std::uint64_t to)
    {
        if (to - from > kPiece || ((from < m_Start || to > End()) && !Load(to)))
            return std::nullopt;
        return std::string_view(m_Bytes).substr(static_cast<std::size_t>(from - m_Start),
                                                static_cast<std::size_t>(to - from));
    }

    // The offset of the last '<' before `before`, or none. A text that has none for a whole
    // piece is not looked through further.
    std::optional<std::uint64_t> LastOpen(std::uint64_t before)
    {
        for (bool loaded = false;; loaded = true) {
            if (before <= m_Start || before > End()) {
                if (loaded || !Load(before))
                    return std::nullopt;
                loaded = true;
            }
            const std::size_t at = std::string_view(m_Bytes).substr(0, static_cast<std::size_t>(before - m_Start)).rfind('<');
            if (at != npos)
                return m_Start + at;
            if (loaded || m_Start == 0 || !Load(before))
                return std::nullopt;
        }
    }

    // Where the blanks that end just before `before` begin.
    std::optional<std::uint64_t> BlanksFrom(std::uint64_t before)
    {
        while (before > 0) {
            if ((before <= m_Start || before > End()) && !Load(before))
                return std::nullopt;
            std::size_t i = static_cast<std::size_t>(before - m_Start);
            while (i > 0 && IsBlank(m_Bytes[i - 1]))
                --i;
            if (i > 0)
                return m_Start + i;
            before = m_Start;
        }
        return 0;
    }

private:
    const platform::EditableFile& m_File;
    std::uint64_t& m_Read;
    std::uint64_t End() const { return m_Start + m_Bytes.size(); }

    // Holds the piece that ends at `to`.
    bool Load(std::uint64_t to)
    {
        const std::uint64_t start = to > kPiece ? to - kPiece : 0;
        std::optional<std::string> bytes = m_File.ReadAt(start, static_cast<std::size_t>(to - start));
        if (!bytes)
            return false;
        m_Read += bytes->size();
        m_Bytes = std::move(*bytes);
        m_Start = start;
        return true;
    }

    std::uint64_t m_Start = 0;
    std::string m_Bytes;
};

// The head, as far as the first container's start tag.
struct Head {
    std::string m_Root;
    std::string m_Results;
    std::uint64_t m_ResultsStart = 0;
    bool m_ResultsEmpty = false;
    std::uint64_t m_ResultsLength = 0;  // of its tag
};

// The value of the pseudo-attribute `name` in a declaration's text, or none.
std::optional<std::string_view> Pseudo(std::string_view declaration, std::string_view name)
{
    for (std::size_t at = declaration.find(name); at != npos; at = declaration.find(name, at + 1)) {
        if (at == 0 || !IsBlank(declaration[at - 1]))
            continue;
        std::size_t i = at + name.size();
        while (i < declaration.size() && IsBlank(declaration[i]))
            ++i;
        if (i >= declaration.size() || declaration[i] != '=')
            continue;
        ++i;
        while (i < declaration.size() && IsBlank(declaration[i]))
            ++i;
        if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
            return std::nullopt;
        const std::size_t close = declaration.find(declaration[i], i + 1);
        if (close == npos)
            return std::nullopt;
        return declaration.substr(i + 1, close - i - 1);
    }
    return std::nullopt;
}

// Skips the comments at `i` of `text` (none holding "--", which is no comment XML allows) and
// the blanks around them; false for a comment not closed in `text` or not well-formed.
bool SkipCommentsForward(std::string_view text, std::size_t& i)
{
    for (;;) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (!text.substr(i).starts_with("<!--"))
            return true;
        const std::size_t close = text.find("--", i + 4);
        if (close == npos || text.substr(close, 3) != "-->")
            return false;
        i = close + 3;
    }
}

std::optional<Head> ReadHead(std::string_view text)
{
    if (InWideEncoding(text) || text.find('\0') != npos)
        return std::nullopt;
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (text.substr(i).starts_with("<?xml") && i + 5 < text.size() && (IsBlank(text[i + 5]) || text[i + 5] == '?')) {
        const std::size_t close = text.find("?>", i);
        if (close == npos)
            return std::nullopt;
        // The in-place way writes UTF-8.
        const std::optional<std::string_view> encoding = Pseudo(text.substr(i, close - i), "encoding");
        if (encoding && !EqualsIgnoreCase(*encoding, "UTF-8"))
            return std::nullopt;
        i = close + 2;
    }
    for (;;) {
        if (!SkipCommentsForward(text, i))
            return std::nullopt;
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<?")) {
            const std::size_t close = text.find("?>", i);
            if (close == npos || EqualsIgnoreCase(text.substr(i + 2, 3), "xml"))
                return std::nullopt;
            i = close + 2;
        } else if (rest.starts_with("<!DOCTYPE")) {
            // A document type without an internal subset declares nothing the entries use.
            const std::size_t close = text.find('>', i);
            if (close == npos || text.substr(i, close - i).find_first_of("[\"'") != npos)
                return std::nullopt;
            i = close + 1;
        } else {
            break;
        }
    }
    const std::optional<Tag> root = i < text.size() && text[i] == '<' ? ParseTag(text.substr(i)) : std::nullopt;
    if (!root || root->m_Kind != Tag::Start)
        return std::nullopt;
    Head head;
    head.m_Root = root->m_Name;
    i += root->m_Length;
    if (!SkipCommentsForward(text, i))
        return std::nullopt;
    const std::optional<Tag> results = i < text.size() && text[i] == '<' ? ParseTag(text.substr(i)) : std::nullopt;
    if (!results || results->m_Kind == Tag::End || !EqualsIgnoreCase(results->m_Name, kTestResultsContainer))
        return std::nullopt;
    head.m_Results = results->m_Name;
    head.m_ResultsStart = i;
    head.m_ResultsEmpty = results->m_Kind == Tag::Empty;
    head.m_ResultsLength = results->m_Length;
    return head;
}

// Skips backwards over the blanks and comments that end at `i` of `text`.
bool SkipCommentsBackward(std::string_view text, std::size_t& i)
{
    for (;;) {
        while (i > 0 && IsBlank(text[i - 1]))
            --i;
        if (i < 3 || text.substr(i - 3, 3) != "-->")
            return true;
        const std::size_t open = text.rfind("<!--", i - 3);
        if (open == npos || open + 4 > i - 3 || text.substr(open + 4, i - 3 - (open + 4)).find("--") != npos)
            return false;
        i = open;
    }
}

// The tag that ends at `i` of `text` (its '>' at i - 1), and where it starts.
std::optional<std::pair<Tag, std::size_t>> TagEndingAt(std::string_view text, std::size_t i)
{
    if (i == 0 || text[i - 1] != '>')
        return std::nullopt;
    const std::size_t open = text.rfind('<', i - 1);
    if (open == npos)
        return std::nullopt;
    const std::optional<Tag> tag = ParseTag(text.substr(open, i - open));
    if (!tag || tag->m_Length != i - open || HoldsClosing(text.substr(open, i - open)))
        return std::nullopt;
    return std::pair{*tag, open};
}

}  // namespace

std::optional<LogEdges> ReadLogEdges(const platform::EditableFile& file, std::uint64_t size)
{
    LogEdges edges;
    const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLogEdgeWindow));
    const std::optional<std::string> headText = file.ReadAt(0, headSize);
    if (!headText)
        return std::nullopt;
    edges.m_BytesRead += headText->size();
    const std::optional<Head> head = ReadHead(*headText);
    if (!head)
        return std::nullopt;

    // The tail: after the document element's end tag only blanks and comments; before it, the
    // upgrade container's end.
    BackwardReader reader(file, edges.m_BytesRead);
    const std::uint64_t tailStart = size - std::min<std::uint64_t>(size, kLogEdgeWindow);
    const std::optional<std::string_view> tailView = reader.Span(tailStart, size);
    if (!tailView)
        return std::nullopt;
    const std::string tail(*tailView);
    if (tail.find('\0') != npos)
        return std::nullopt;
    std::size_t i = tail.size();
    if (!SkipCommentsBackward(tail, i))
        return std::nullopt;
    const auto rootEnd = TagEndingAt(tail, i);
    if (!rootEnd || rootEnd->first.m_Kind != Tag::End || rootEnd->first.m_Name != head->m_Root)
        return std::nullopt;
    i = rootEnd->second;
    while (i > 0 && IsBlank(tail[i - 1]))
        --i;
    const auto upgradesEnd = TagEndingAt(tail, i);
    if (!upgradesEnd || upgradesEnd->first.m_Kind == Tag::Start
        || !EqualsIgnoreCase(upgradesEnd->first.m_Name, kFirmwareUpgradeContainer))
        return std::nullopt;
    const Tag& upgradesTag = upgradesEnd->first;
    edges.m_Upgrades.m_Name = upgradesTag.m_Name;
    edges.m_Upgrades.m_Empty = upgradesTag.m_Kind == Tag::Empty;
    edges.m_Upgrades.m_At = tailStart + (edges.m_Upgrades.m_Empty ? i - 2 : upgradesEnd->second);

    // The entries, tag by tag, back to the upgrade container's start tag.
    std::uint64_t at = tailStart + upgradesEnd->second;
    if (!edges.m_Upgrades.m_Empty) {
        std::vector<std::string> open{std::string(upgradesTag.m_Name)};
        while (!open.empty()) {
            const std::optional<std::uint64_t> tagAt = reader.LastOpen(at);
            if (!tagAt)
                return std::nullopt;
            const std::optional<std::string_view> span = reader.Span(*tagAt, at);
            if (!span)
                return std::nullopt;
            const std::optional<Tag> tag = ParseTag(*span);
            if (!tag || HoldsClosing(*span))
                return std::nullopt;
            if (tag->m_Kind == Tag::End) {
                if (open.size() == kMostDepth)
                    return std::nullopt;
                open.emplace_back(tag->m_Name);
            } else if (tag->m_Kind == Tag::Start) {
                if (open.back() != tag->m_Name)
                    return std::nullopt;
                open.pop_back();
            }
            at = *tagAt;
        }
    }
    edges.m_UpgradesStart = at;

    // Blanks, then the results container's end.
    const std::optional<std::uint64_t> blanksFrom = reader.BlanksFrom(at);
    if (!blanksFrom || *blanksFrom == 0)
        return std::nullopt;
    const std::uint64_t resultsEndsAt = *blanksFrom;
    const std::optional<std::uint64_t> resultsTagAt = reader.LastOpen(resultsEndsAt);
    if (!resultsTagAt)
        return std::nullopt;
    const std::optional<std::string_view> resultsSpan = reader.Span(*resultsTagAt, resultsEndsAt);
    if (!resultsSpan)
        return std::nullopt;
    const auto resultsEnd = TagEndingAt(*resultsSpan, resultsSpan->size());
    if (!resultsEnd || resultsEnd->second != 0 || resultsEnd->first.m_Kind == Tag::Start
        || resultsEnd->first.m_Name != head->m_Results)
        return std::nullopt;
    ContainerEnd& results = edges.m_Results;
    results.m_Name = head->m_Results;
    results.m_Empty = resultsEnd->first.m_Kind == Tag::Empty;
    // The container the head starts: an empty one is that very tag; a non-empty one's end tag
    // is the last before the upgrade container.
    if (results.m_Empty != head->m_ResultsEmpty || (results.m_Empty && *resultsTagAt != head->m_ResultsStart))
        return std::nullopt;
    edges.m_ResultsStart = head->m_ResultsStart;
    if (results.m_Empty) {
        results.m_At = resultsEndsAt - 2;
        return edges;
    }
    results.m_At = *resultsTagAt;

    // Blanks right after a tag are no text of the container: the next nodes may go over them.
    const std::optional<std::uint64_t> slackFrom = reader.BlanksFrom(results.m_At);
    if (slackFrom && *slackFrom < results.m_At && *slackFrom >= head->m_ResultsStart + head->m_ResultsLength) {
        const std::optional<std::uint64_t> before = reader.LastOpen(*slackFrom);
        const std::optional<std::string_view> span = before ? reader.Span(*before, *slackFrom) : std::nullopt;
        const auto tag = span ? TagEndingAt(*span, span->size()) : std::nullopt;
        if (tag && tag->second == 0)
            results.m_Slack = results.m_At - *slackFrom;
    }
    return edges;
}
