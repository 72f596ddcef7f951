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

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameChar(char c)
{
    return !IsBlank(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '!'
        && c != '?' && c != '&' && c != '\0';
}

// Sixteen bytes at a time, for the one search through the bytes behind the results container.
using Lane = signed char __attribute__((vector_size(16)));
constexpr std::size_t kLane = 16;

Lane LoadLane(const char* at)
{
    Lane lane;
    std::memcpy(&lane, at, kLane);
    return lane;
}

bool AnyLane(Lane lane)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &lane, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// What one piece holds of what the search looks for.
struct PieceMarks {
    // The last '!', '?', "--" or "]]": markup that could hide the containers' tags.
    std::size_t m_LastMark = npos;
    // The last start of the target below the limit.
    std::size_t m_LastTarget = npos;
    // The starts of the name.
    std::vector<std::size_t> m_Names;
};

// Scans `text` once for all of PieceMarks; `target` (empty: none) and `name` are at least
// three bytes long. Sixteen bytes are looked at together, and one by one only those where two
// bytes of a needle or a mark are found.
PieceMarks ScanPiece(std::string_view text, std::string_view target, std::string_view name, std::size_t limit)
{
    PieceMarks marks;
    const std::size_t n = text.size();
    auto look = [&](std::size_t i) {
        const char c = text[i];
        const char d = i + 1 < n ? text[i + 1] : '\0';
        if (c == '!' || c == '?' || (c == '-' && d == '-') || (c == ']' && d == ']'))
            marks.m_LastMark = i;
        if (!target.empty() && c == target[0] && i < limit && text.substr(i, target.size()) == target)
            marks.m_LastTarget = i;
        if (c == name[0] && text.substr(i, name.size()) == name)
            marks.m_Names.push_back(i);
    };
    // Every byte of a lane set to `c`, made once rather than in the loop.
    auto all = [](char c) { return Lane{} + static_cast<signed char>(c); };
    const Lane bang = all('!'), question = all('?'), dash = all('-'), bracket = all(']');
    // The name by its first two bytes; the target ("</" and a name) by its second and third,
    // found a byte late.
    const Lane n0 = all(name[0]), n1 = all(name[1]);
    const Lane t1 = all(target.empty() ? '\0' : target[1]), t2 = all(target.empty() ? '\0' : target[2]);
    const Lane useTarget = all(target.empty() ? '\0' : '\xff');
    // Each byte is looked at once at most, in order.
    std::size_t looked = 0;
    auto lookUpTo = [&](std::size_t last) {
        for (; looked <= last; ++looked)
            look(looked);
    };
    std::size_t i = 0;
    for (; i + kLane + 1 <= n; i += kLane) {
        const Lane a = LoadLane(text.data() + i);
        const Lane b = LoadLane(text.data() + i + 1);
        const Lane hit = (a == bang) | (a == question) | ((a == dash) & (b == dash)) | ((a == bracket) & (b == bracket))
            | ((a == n0) & (b == n1)) | ((a == t1) & (b == t2) & useTarget);
        if (AnyLane(hit)) {
            signed char bytes[kLane];
            std::memcpy(bytes, &hit, kLane);
            for (std::size_t k = 0; k < kLane; ++k) {
                if (bytes[k] == 0)
                    continue;
                looked = std::max(looked, i + k > 0 ? i + k - 1 : 0);
                lookUpTo(i + k);
            }
        }
    }
    looked = std::max(looked, i);
    if (n > 0)
        lookUpTo(n - 1);
    return marks;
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
            // Eight spaces at a time while there are (blanks left by the writer are spaces).
            constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
            for (std::uint64_t word = 0; i >= 8; i -= 8) {
                std::memcpy(&word, m_Bytes.data() + i - 8, 8);
                if (word != kSpaces)
                    break;
            }
            while (i > 0 && IsBlank(m_Bytes[i - 1]))
                --i;
            if (i > 0)
                return m_Start + i;
            before = m_Start;
        }
        return 0;
    }

    // Searches backwards from `to` for the last `target` at or after `floor` (an empty target:
    // the bytes down to `floor`), a piece at a time, and where it is (or `floor`); none when
    // it is not there or the bytes from it to `to` hold a comment, CDATA section, instruction
    // or a stray closing of one ('!', '?', "--", "]]"), or other than `starts` start tags and
    // `ends` end tags named `tagName`.
    std::optional<std::uint64_t> LastBefore(std::string_view target, std::uint64_t floor, std::uint64_t to,
                                            std::string_view tagName, int starts, int ends)
    {
        const std::size_t overlap = std::max(target.size(), tagName.size() + 2) + 1;
        for (std::uint64_t hi = to; hi > floor;) {
            const std::uint64_t lo = hi - floor > kPiece - overlap ? hi - (kPiece - overlap) : floor;
            const std::optional<std::string_view> span = Span(lo, std::min(to, hi + overlap));
            if (!span)
                return std::nullopt;
            // The last start of the target in this piece below `hi` (those above were in the
            // piece before), and from there on nothing that could hide it.
            const PieceMarks marks = ScanPiece(*span, target, tagName, static_cast<std::size_t>(hi - lo));
            const std::size_t found = marks.m_LastTarget;
            const std::size_t from = found == npos ? 0 : found;
            if (marks.m_LastMark != npos && marks.m_LastMark >= from)
                return std::nullopt;
            // The tags of that name that start in this piece.
            for (const std::size_t i : marks.m_Names) {
                const std::size_t next = i + tagName.size();
                if (next >= span->size()
                    || !(IsBlank((*span)[next]) || (*span)[next] == '>' || (*span)[next] == '/'))
                    continue;
                const bool end = i >= 2 && span->substr(i - 2, 2) == "</";
                const bool start = !end && i >= 1 && (*span)[i - 1] == '<';
                const std::size_t tagAt = i - (end ? 2 : 1);
                if ((start || end) && tagAt >= from && lo + tagAt < hi)
                    --(end ? ends : starts);
            }
            if (starts < 0 || ends < 0)
                return std::nullopt;
            if (found != npos)
                return starts == 0 && ends == 0 ? std::optional<std::uint64_t>(lo + found) : std::nullopt;
            hi = lo;
        }
        return target.empty() && starts == 0 && ends == 0 ? std::optional<std::uint64_t>(floor) : std::nullopt;
    }

private:
    const platform::EditableFile& m_File;
    std::uint64_t& m_Read;
    std::uint64_t End() const { return m_Start + m_Bytes.size(); }

    // Holds the piece that ends at `to`.
    bool Load(std::uint64_t to)
    {
        const std::uint64_t start = to > kPiece ? to - kPiece : 0;
        if (!m_File.ReadInto(start, static_cast<std::size_t>(to - start), m_Bytes)) {
            m_Bytes.clear();
            return false;
        }
        m_Read += m_Bytes.size();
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

std::optional<LogEdges> ReadLogEdges(const platform::EditableFile& file, std::uint64_t size, bool findResults)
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
    const std::optional<std::string> tailText = file.ReadAt(tailStart, static_cast<std::size_t>(size - tailStart));
    if (!tailText)
        return std::nullopt;
    edges.m_BytesRead += tailText->size();
    const std::string& tail = *tailText;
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

    if (!findResults)
        return edges;

    // The results container's end: the last "</name" before the upgrade container's end, the
    // bytes from there on searched a piece at a time for what could hide it or hold a second
    // upgrade container.
    const std::uint64_t upgradesTagAt = tailStart + upgradesEnd->second;
    const std::uint64_t headResultsEnd = head->m_ResultsStart + head->m_ResultsLength;
    const std::optional<std::uint64_t> resultsTagAt = reader.LastBefore(
        head->m_ResultsEmpty ? std::string() : "</" + head->m_Results, headResultsEnd, upgradesTagAt,
        edges.m_Upgrades.m_Name, edges.m_Upgrades.m_Empty ? 0 : 1, 0);
    if (!resultsTagAt)
        return std::nullopt;
    std::uint64_t resultsEndsAt = headResultsEnd;
    if (!head->m_ResultsEmpty) {
        const std::optional<std::string_view> span =
            reader.Span(*resultsTagAt, std::min<std::uint64_t>(size, *resultsTagAt + kLogEdgeWindow));
        const std::optional<Tag> tag = span ? ParseTag(*span) : std::nullopt;
        if (!tag || tag->m_Kind != Tag::End || tag->m_Name != head->m_Results)
            return std::nullopt;
        resultsEndsAt = *resultsTagAt + tag->m_Length;
    }
    // Blanks, then the upgrade container's start tag.
    const std::optional<std::string_view> after =
        reader.Span(resultsEndsAt, std::min<std::uint64_t>(size, resultsEndsAt + kLogEdgeWindow));
    if (!after)
        return std::nullopt;
    std::size_t blanks = 0;
    while (blanks < after->size() && IsBlank((*after)[blanks]))
        ++blanks;
    const std::optional<Tag> upgradesStart =
        blanks < after->size() && (*after)[blanks] == '<' ? ParseTag(after->substr(blanks)) : std::nullopt;
    if (!upgradesStart || upgradesStart->m_Kind == Tag::End || upgradesStart->m_Name != edges.m_Upgrades.m_Name
        || (upgradesStart->m_Kind == Tag::Empty) != edges.m_Upgrades.m_Empty
        || (edges.m_Upgrades.m_Empty && resultsEndsAt + blanks != upgradesTagAt))
        return std::nullopt;
    edges.m_UpgradesStart = resultsEndsAt + blanks;

    // The container the head starts: an empty one is that very tag, found in the head.
    ContainerEnd results;
    results.m_Name = head->m_Results;
    edges.m_ResultsStart = head->m_ResultsStart;
    if (head->m_ResultsEmpty) {
        results.m_Empty = true;
        results.m_At = head->m_ResultsStart + head->m_ResultsLength - 2;
        edges.m_Results = results;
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
    edges.m_Results = results;
    return edges;
}
