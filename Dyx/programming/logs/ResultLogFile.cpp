#include "Dyx/programming/logs/ResultLogFile.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "Dyx/programming/logs/ResultLogEdges.h"
#include "common/runtime/DyxError.h"
#include "platform/files/ReplaceFile.h"

namespace fs = std::filesystem;

namespace {

ResultLogWrite Outcome(ResultLogOutcome outcome, std::string reason = {})
{
    return ResultLogWrite{outcome, std::move(reason)};
}

// The load's reason without the path it starts with.
std::string WithoutPath(const std::string& reason, const fs::path& path)
{
    const std::string prefix = path.string() + ": ";
    return reason.starts_with(prefix) ? reason.substr(prefix.size()) : reason;
}

// The container a new log is built around: TestLog holding TestResults and
// FirmwareUpgradeLog, behind the processing instruction.
pugi::xml_node BuildSkeleton(CXmlDocument& doc, std::string_view container)
{
    pugi::xml_node top = doc.GetDocumentNode();
    doc.AppendChild(top, doc.CreateProcessingInstruction("xml", "version='1.0'"));
    pugi::xml_node root = doc.AppendChild(top, doc.CreateNode(kResultLogRoot));
    pugi::xml_node results = doc.AppendChild(root, doc.CreateNode(kTestResultsContainer));
    pugi::xml_node upgrades = doc.AppendChild(root, doc.CreateNode(kFirmwareUpgradeContainer));
    if (EqualsIgnoreCase(container, kTestResultsContainer))
        return results;
    if (EqualsIgnoreCase(container, kFirmwareUpgradeContainer))
        return upgrades;
    return {};
}

// What one pass over the serialised text finds out.
struct TextScan {
    // A line break anywhere, or text of blanks alone between two tags or at either end: the
    // text may need KeepTextsExact. The writer escapes '<' wherever it stands in a text or a
    // value, so every text lies between a '>' and a '<'; a match inside a comment or an
    // attribute only costs the slower, exact pass.
    bool m_MayHaveFragileText = false;
    // A comment start (or the same characters inside a CDATA section or an instruction).
    bool m_MayHaveComment = false;
};

// Searches for the rare characters rather than testing every byte: a log of many short
// texts holds a '<' and a '>' every few bytes, but few blanks, line breaks or '!'.
TextScan ScanText(std::string_view text)
{
    TextScan scan;
    if (text.empty())
        return scan;
    constexpr auto npos = std::string_view::npos;
    // Each character of `what` whose preceding character is `before`.
    auto follows = [&](char what, char before) {
        for (std::size_t at = text.find(what); at != npos; at = text.find(what, at + 1))
            if (at > 0 && text[at - 1] == before)
                return true;
        return false;
    };
    scan.m_MayHaveFragileText = text.front() != '<' || text.back() != '>' || text.find('\n') != npos
        || text.find('\r') != npos || follows(' ', '>') || follows('\t', '>');
    for (std::size_t at = text.find('!'); at != npos && !scan.m_MayHaveComment; at = text.find('!', at + 1))
        scan.m_MayHaveComment = at > 0 && text[at - 1] == '<' && text.substr(at + 1, 2) == "--";
    return scan;
}

// A comment that holds "--" or ends in '-' is not well-formed XML, though the parser takes
// it; the writer could only write it back changed. Searched for only when the saved text has
// a comment at all.
bool HasMalformedComment(const CXmlDocument& doc)
{
    const pugi::xml_node top = doc.GetDocumentNode();
    pugi::xml_node n = top.first_child();
    while (n) {
        if (n.type() == pugi::node_comment) {
            const std::string_view text = n.value();
            if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-'))
                return true;
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != top && !n.next_sibling())
            n = n.parent();
        n = n == top ? pugi::xml_node() : n.next_sibling();
    }
    return false;
}

// A NUL the parser would take and cut its text at, so that the rest of that text would be
// lost when the log is written back: a NUL byte, or a character reference to NUL, which XML
// forbids. Files in a 16- or 32-bit encoding are left to the parser.
bool HoldsNul(std::string_view raw)
{
    constexpr auto npos = std::string_view::npos;
    if (InWideEncoding(raw))
        return false;
    if (raw.find('\0') != npos)
        return true;
    for (std::size_t at = raw.find("&#"); at != npos; at = raw.find("&#", at + 2)) {
        std::size_t i = at + 2;
        const bool hex = i < raw.size() && raw[i] == 'x';
        if (hex)
            ++i;
        const std::size_t first = i;
        bool zero = true;
        while (i < raw.size() && (hex ? std::isxdigit(static_cast<unsigned char>(raw[i])) != 0
                                      : std::isdigit(static_cast<unsigned char>(raw[i])) != 0)) {
            zero = zero && raw[i] == '0';
            ++i;
        }
        if (i > first && i < raw.size() && raw[i] == ';' && zero)
            return true;
    }
    return false;
}

pugi::xml_node FindContainer(const CXmlDocument& doc, std::string_view container)
{
    for (pugi::xml_node n = doc.GetRoot().first_child(); n; n = n.next_sibling())
        if (NodeNameIs(n, container))
            return n;
    return {};
}

// What a whole-file write tells about the text it wrote, for the appends after it. A
// container that is not there is none.
struct LearnedLog {
    std::uint64_t m_Size = 0;
    std::optional<ContainerEnd> m_Results;
    std::optional<ContainerEnd> m_Upgrades;
};

// Where `container`, a child of the document element, ends in `text`, the document's saved
// text; none when that cannot be told for certain.
std::optional<ContainerEnd> EndIn(const CXmlDocument& doc, pugi::xml_node container, std::string_view text)
{
    const std::string after = KeepTextsExact(doc.SerializeAfter(container));
    ContainerEnd end{container.name(), 0, !container.first_child()};
    const std::string closing = end.Closing();
    if (after.size() + closing.size() > text.size())
        return std::nullopt;
    end.m_At = text.size() - after.size() - closing.size();
    if (text.substr(end.m_At, closing.size()) != closing || text.substr(text.size() - after.size()) != after)
        return std::nullopt;
    return end;
}

// A declared encoding other than UTF-8 is not what the text is written in; read again, such
// a log is not the text that was written (a Latin-1 one changes at every reading), so no
// append may take it as written.
bool DeclaresOtherEncoding(const CXmlDocument& doc)
{
    for (pugi::xml_node n : doc.GetDocumentNode().children())
        if (n.type() == pugi::node_declaration)
            if (const pugi::xml_attribute encoding = n.attribute("encoding"))
                return !EqualsIgnoreCase(encoding.value(), "UTF-8");
    return false;
}

// Whether `text`, appended nodes as written, reads back as the same nodes, so that the
// whole-file writer would write it again as it is. A text cut at a NUL, for one, leaves an empty
// text node, "<a></a>", which reads back as none, "<a/>".
bool ReadsBackAsWritten(const std::string& text)
{
    if (text.empty())
        return true;
    const std::string wrapped = "<r>" + text + "</r>";
    CXmlBuffer buffer(wrapped.size());
    std::memcpy(buffer.data(), wrapped.data(), wrapped.size());
    CXmlDocument doc;
    return doc.Load(std::move(buffer), {}) && KeepTextsExact(doc.SerializeNode(doc.GetRoot())) == wrapped;
}

// What `text`, just saved from `doc`, tells the next append; none for a text that would not
// read back as written: a new log (its processing instruction reads back as a declaration),
// or appended nodes that do not (`nodesReadBack`).
std::optional<LearnedLog> Learn(const CXmlDocument& doc, bool wasPresent, bool nodesReadBack, std::string_view text)
{
    if (!wasPresent || !nodesReadBack || DeclaresOtherEncoding(doc))
        return std::nullopt;
    LearnedLog learned;
    learned.m_Size = text.size();
    const std::pair<const char*, std::optional<ContainerEnd>*> containers[] = {
        {kTestResultsContainer, &learned.m_Results}, {kFirmwareUpgradeContainer, &learned.m_Upgrades}};
    for (const auto& [name, slot] : containers) {
        if (const pugi::xml_node container = FindContainer(doc, name)) {
            *slot = EndIn(doc, container, text);
            if (!*slot)
                return std::nullopt;
        }
    }
    return learned;
}

// The whole-file append; `learned`, when given, gets what the written text tells.
ResultLogWrite WriteWhole(const fs::path& path, std::string_view container, const ResultLogNodes& build,
                          std::optional<LearnedLog>* learned)
{
    // Present means a file that opens for reading and holds at least one byte; a path that
    // exists but is no readable file is left alone rather than taken for a missing log.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    bool present = false;
    std::uintmax_t size = 0;
    // The file as read, parsed where it lies.
    std::optional<CXmlBuffer> raw;
    if (!ec && fs::exists(status)) {
        if (!fs::is_regular_file(status))
            return Outcome(ResultLogOutcome::Unreadable, "not a file");
        std::ifstream probe(path, std::ios::binary);
        if (!probe)
            return Outcome(ResultLogOutcome::Unreadable, "the file cannot be opened for reading");
        size = fs::file_size(path, ec);
        if (ec)
            return Outcome(ResultLogOutcome::Unreadable, ec.message());
        present = size > 0;
        if (present) {
            try {
                raw.emplace(static_cast<std::size_t>(size));
            } catch (const std::bad_alloc&) {
                return Outcome(ResultLogOutcome::NotWritten, "out of memory");
            }
            if (!probe.read(raw->data(), static_cast<std::streamsize>(raw->size())))
                return Outcome(ResultLogOutcome::Unreadable, "the file cannot be read");
            if (HoldsNul(raw->view()))
                return Outcome(ResultLogOutcome::NotParsed, "not well-formed XML (a NUL character)");
        }
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
        return Outcome(ResultLogOutcome::Unreadable, ec.message());
    }

    try {
        CXmlDocument doc;
        pugi::xml_node target;
        if (present) {
            if (!doc.Load(std::move(*raw), path))
                return Outcome(ResultLogOutcome::NotParsed, WithoutPath(doc.GetLastError(), path));
            target = FindContainer(doc, container);
            if (!target)
                return Outcome(ResultLogOutcome::NoContainer);
        } else {
            target = BuildSkeleton(doc, container);
            if (!target)
                return Outcome(ResultLogOutcome::NotWritten, "no container " + std::string(container));
        }
        bool nodesReadBack = true;
        if (build) {
            const pugi::xml_node nodes = build(doc);
            if (learned)
                nodesReadBack = ReadsBackAsWritten(KeepTextsExact(doc.SerializeNode(nodes)));
            doc.AppendChild(target, nodes);
        }
        // Texts kept exact so that every text reads back as written; room reserved for the
        // whole document, which is mostly what was read.
        std::string text = doc.Serialize(static_cast<std::size_t>(size) + 4096);
        const TextScan scan = ScanText(text);
        if (present && scan.m_MayHaveComment && HasMalformedComment(doc))
            return Outcome(ResultLogOutcome::NotParsed, "not well-formed XML (a comment holds \"--\")");
        if (scan.m_MayHaveFragileText)
            text = KeepTextsExact(std::move(text));
        const platform::ReplaceFileResult written = platform::ReplaceFileContents(path, text, kNewResultLogMode);
        if (!written)
            return Outcome(ResultLogOutcome::NotWritten, written.m_SystemError
                                                             ? std::generic_category().message(written.m_SystemError)
                                                             : written.m_Message);
        if (learned) {
            try {
                *learned = Learn(doc, present, nodesReadBack, text);
            } catch (const std::bad_alloc&) {
                // The log is written; the next append only reads it again.
            }
        }
    } catch (const CDyxError& e) {
        return Outcome(ResultLogOutcome::NotWritten, e.GetMessage());
    } catch (const std::bad_alloc&) {
        return Outcome(ResultLogOutcome::NotWritten, "out of memory");
    }
    return Outcome(ResultLogOutcome::Appended);
}

// Whether the document holds one element called `name` at most, at any depth.
bool HoldsOneAtMost(const CXmlDocument& doc, std::string_view name)
{
    struct Counter final : pugi::xml_tree_walker {
        std::string_view m_Name;
        std::size_t m_Count = 0;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_element && NodeNameIs(node, m_Name))
                ++m_Count;
            return m_Count < 2;
        }
    } counter;
    counter.m_Name = name;
    doc.GetRoot().root().traverse(counter);
    return counter.m_Count < 2;
}

// Whether the log `file` holds, `size` bytes, loads as the whole-file way would load it, with
// its first containers where `edges` found them. The check found the last end tag of each
// container, so a log with a second one of either goes the whole-file way, which writes into
// the first.
bool ParsesAsFound(const platform::EditableFile& file, std::uint64_t size, const LogEdges& edges)
{
    const std::optional<std::string> text = file.ReadAt(0, static_cast<std::size_t>(size));
    if (!text || HoldsNul(*text))
        return false;
    CXmlBuffer buffer(text->size());
    std::memcpy(buffer.data(), text->data(), text->size());
    CXmlDocument doc;
    if (!doc.Load(std::move(buffer), {}) || DeclaresOtherEncoding(doc)
        || (ScanText(*text).m_MayHaveComment && HasMalformedComment(doc)))
        return false;
    // A node's offset is that of its name, one past the '<' of its start tag.
    const pugi::xml_node results = FindContainer(doc, kTestResultsContainer);
    const pugi::xml_node upgrades = FindContainer(doc, kFirmwareUpgradeContainer);
    if (!HoldsOneAtMost(doc, kTestResultsContainer) || !HoldsOneAtMost(doc, kFirmwareUpgradeContainer))
        return false;
    return results && upgrades && static_cast<std::uint64_t>(results.offset_debug()) == edges.m_ResultsStart + 1
        && static_cast<std::uint64_t>(upgrades.offset_debug()) == edges.m_UpgradesStart + 1;
}

// A log this process wrote last, as it left it, or as the check of its head and tail found it.
struct KnownLog {
    std::string m_Key;
    std::unique_ptr<platform::EditableFile> m_File;
    platform::FileStamp m_Stamp;
    std::optional<ContainerEnd> m_Results;
    std::optional<ContainerEnd> m_Upgrades;
    // Where the results container ends is not looked for yet (only upgrade entries went in).
    bool m_ResultsUnread = false;
};

// An append into a container moves the bytes behind its end tag. Where they are many, blanks
// are left before the end tag, a share of the bytes moved, for later nodes to be written over
// in place: the bytes are moved again only once the blanks are used up, so that an append
// costs the same however long the log grows.
constexpr std::uint64_t kSlackFrom = 16 * 1024;
constexpr std::uint64_t kSlackShare = 16;

// The station has one log; tests and tools may use a few more.
constexpr std::size_t kKnownLogsKept = 8;

// Held for every append, roll-back included: the known logs and the files themselves are
// changed by one append at a time.
std::mutex& AppendLock()
{
    static std::mutex lock;
    return lock;
}

// Guarded by AppendLock; the latest first.
std::vector<KnownLog>& KnownLogs()
{
    static std::vector<KnownLog> logs;
    return logs;
}

std::string KeyOf(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal().string();
}

KnownLog* FindKnown(const std::string& key)
{
    for (KnownLog& log : KnownLogs())
        if (log.m_Key == key)
            return &log;
    return nullptr;
}

void Forget(const std::string& key)
{
    std::erase_if(KnownLogs(), [&](const KnownLog& log) { return log.m_Key == key; });
}

// Holds the file a whole-file write just saved, once it is seen to be that text.
void Remember(const std::string& key, const fs::path& path, const LearnedLog& learned)
{
    Forget(key);
    std::string reason;
    std::unique_ptr<platform::EditableFile> file = platform::EditableFile::Open(path, reason);
    if (!file)
        return;
    const std::optional<platform::FileStamp> stamp = file->Stamp();
    if (!stamp || stamp->m_Size != learned.m_Size)
        return;
    for (const std::optional<ContainerEnd>& end : {learned.m_Results, learned.m_Upgrades})
        if (end && file->ReadAt(end->m_At, end->Closing().size()) != end->Closing())
            return;
    const std::optional<platform::FileStamp> marked = file->MarkLastWrite();
    if (!marked)
        return;
    std::vector<KnownLog>& logs = KnownLogs();
    if (logs.size() == kKnownLogsKept)
        logs.pop_back();
    logs.insert(logs.begin(), KnownLog{key, std::move(file), *marked, learned.m_Results, learned.m_Upgrades});
}

// The text of what `build` makes, as the whole-file write would put it into the log.
std::string NodesText(const ResultLogNodes& build)
{
    CXmlDocument doc;
    return KeepTextsExact(doc.SerializeNode(build ? build(doc) : pugi::xml_node()));
}

bool IsBlankText(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

ResultLogWrite SpliceFailed(const platform::SpliceResult& spliced)
{
    return Outcome(ResultLogOutcome::NotWritten, spliced.m_SystemError
                                                     ? std::generic_category().message(spliced.m_SystemError)
                                                     : spliced.m_Message);
}

// The append into a log as this process left it or found it; none when the file is no longer
// so, or the append is not one this way can make as the whole-file way would.
std::optional<ResultLogWrite> AppendKnown(KnownLog& log, const fs::path& path, std::string_view container,
                                          const ResultLogNodes& build)
{
    std::optional<ContainerEnd>* slot = EqualsIgnoreCase(container, kTestResultsContainer) ? &log.m_Results
        : EqualsIgnoreCase(container, kFirmwareUpgradeContainer)                           ? &log.m_Upgrades
                                                                                           : nullptr;
    if (!slot || log.m_File->Stamp() != log.m_Stamp || !log.m_File->IsAt(path))
        return std::nullopt;
    if (slot == &log.m_Results && log.m_ResultsUnread) {
        const std::optional<LogEdges> edges = ReadLogEdges(*log.m_File, log.m_Stamp.m_Size, true);
        if (!edges)
            return std::nullopt;
        log.m_Results = edges->m_Results;
        log.m_ResultsUnread = false;
    }
    if (!*slot)
        return Outcome(ResultLogOutcome::NoContainer);

    std::string nodes;
    try {
        nodes = NodesText(build);
    } catch (const CDyxError& e) {
        return Outcome(ResultLogOutcome::NotWritten, e.GetMessage());
    } catch (const std::bad_alloc&) {
        return Outcome(ResultLogOutcome::NotWritten, "out of memory");
    }
    if (nodes.empty())
        return Outcome(ResultLogOutcome::Appended);  // the file already reads as it would be written
    // Text at either edge would run into the text beside it.
    if (nodes.front() != '<' || nodes.back() != '>' || !ReadsBackAsWritten(nodes))
        return std::nullopt;

    ContainerEnd& end = **slot;
    std::optional<ContainerEnd>& other = slot == &log.m_Results ? log.m_Upgrades : log.m_Results;
    const std::uint64_t slackAt = end.m_At - end.m_Slack;
    if (end.m_Slack >= nodes.size()) {
        // Into the blanks: the same length written over, nothing moved.
        const std::optional<std::string> blanks = log.m_File->ReadAt(slackAt, nodes.size());
        if (!blanks || !IsBlankText(*blanks))
            return std::nullopt;
        const platform::SpliceResult spliced = log.m_File->Splice(slackAt, *blanks, nodes);
        if (spliced.m_Status == platform::SpliceStatus::Mismatch)
            return std::nullopt;
        if (spliced.m_Status == platform::SpliceStatus::Failed)
            return SpliceFailed(spliced);
        end.m_Slack -= nodes.size();
    } else {
        const std::optional<std::string> blanks = log.m_File->ReadAt(slackAt, static_cast<std::size_t>(end.m_Slack));
        if (!blanks || !IsBlankText(*blanks))
            return std::nullopt;
        const std::string closing = *blanks + end.Closing();
        const std::uint64_t behind = log.m_Stamp.m_Size - std::min(log.m_Stamp.m_Size, slackAt + closing.size());
        const std::uint64_t slack = behind >= kSlackFrom ? behind / kSlackShare : 0;
        std::string replacement;
        replacement.reserve(nodes.size() + static_cast<std::size_t>(slack) + end.m_Name.size() + 4);
        replacement += end.m_Empty ? ">" : "";
        replacement += nodes;
        replacement.append(static_cast<std::size_t>(slack), ' ');
        replacement += end.EndTag();
        const platform::SpliceResult spliced = log.m_File->Splice(slackAt, closing, replacement);
        if (spliced.m_Status == platform::SpliceStatus::Mismatch)
            return std::nullopt;
        if (spliced.m_Status == platform::SpliceStatus::Failed)
            return SpliceFailed(spliced);
        // The other container, where it lies behind this one, moved with the bytes.
        if (other && other->m_At > end.m_At)
            other->m_At += replacement.size() - closing.size();
        end.m_At = slackAt + replacement.size() - end.EndTag().size();
        end.m_Slack = slack;
        end.m_Empty = false;
    }
    // Unmarked, the file is not taken as left: the next append reads it again.
    log.m_Stamp = log.m_File->MarkLastWrite().value_or(platform::FileStamp{});
    return Outcome(ResultLogOutcome::Appended);
}

// A log this process has not written (or not since it changed), taken as it is when its head
// and tail pass the check of ReadLogEdges for an append into `container`. One short enough to
// be read whole is parsed too, and must hold its containers where the check found them.
KnownLog* Check(const std::string& key, const fs::path& path, std::string_view container)
{
    std::string reason;
    std::unique_ptr<platform::EditableFile> file = platform::EditableFile::Open(path, reason);
    if (!file)
        return nullptr;
    const std::optional<platform::FileStamp> stamp = file->Stamp();
    if (!stamp || stamp->m_Size == 0)
        return nullptr;
    // A short log is read whole anyway; in a long one the results container's end is looked
    // for only when a test record goes there.
    const bool small = stamp->m_Size <= kLogEdgeWindow;
    const bool findResults = small || EqualsIgnoreCase(container, kTestResultsContainer);
    const std::optional<LogEdges> edges = ReadLogEdges(*file, stamp->m_Size, findResults);
    if (!edges || (small && !ParsesAsFound(*file, stamp->m_Size, *edges)))
        return nullptr;
    std::vector<KnownLog>& logs = KnownLogs();
    if (logs.size() == kKnownLogsKept)
        logs.pop_back();
    logs.insert(logs.begin(),
                KnownLog{key, std::move(file), *stamp, edges->m_Results, edges->m_Upgrades, !findResults});
    return &logs.front();
}

// The roll-back every append starts with; a journal that cannot be applied stops the append.
std::optional<ResultLogWrite> RollBack(const fs::path& path, const std::string& key)
{
    const platform::RollBackResult undone = platform::RollBackSplice(path);
    switch (undone.m_Status) {
    case platform::RollBackStatus::Nothing: return std::nullopt;
    case platform::RollBackStatus::RolledBack:
    case platform::RollBackStatus::Discarded: Forget(key); return std::nullopt;
    case platform::RollBackStatus::Failed: break;
    }
    Forget(key);
    return Outcome(ResultLogOutcome::NotWritten,
                   "the journal of an interrupted write cannot be applied: "
                       + (undone.m_SystemError ? std::generic_category().message(undone.m_SystemError)
                                               : undone.m_Message));
}

// Every append: the roll-back of an interrupted one first; then in place into a log as this
// process left it (`inPlace`), or the whole-file way.
ResultLogWrite Append(const fs::path& path, std::string_view container, const ResultLogNodes& build, bool inPlace)
{
    if (path.empty())
        return Outcome(ResultLogOutcome::NotWritten, "no file name");
    const std::lock_guard lock(AppendLock());
    const std::string key = KeyOf(path);
    if (std::optional<ResultLogWrite> stopped = RollBack(path, key))
        return *stopped;
    if (!inPlace)
        return WriteWhole(path, container, build, nullptr);
    // In place into the log as this process left it, else as the check of its head and tail
    // finds it.
    KnownLog* known = FindKnown(key);
    bool justChecked = !known;
    if (!known)
        known = Check(key, path, container);
    while (known) {
        // When the file is as it was known, the append itself cannot be made in place.
        const bool unchanged = known->m_File->Stamp() == known->m_Stamp && known->m_File->IsAt(path);
        if (std::optional<ResultLogWrite> done = AppendKnown(*known, path, container, build)) {
            if (done->m_Outcome == ResultLogOutcome::NotWritten)
                Forget(key);
            return *done;
        }
        Forget(key);
        if (justChecked || unchanged)
            break;
        known = Check(key, path, container);
        justChecked = true;
    }
    std::optional<LearnedLog> learned;
    ResultLogWrite written = WriteWhole(path, container, build, &learned);
    if (learned)
        Remember(key, path, *learned);
    return written;
}

}  // namespace

ResultLogWrite AppendToResultLog(const fs::path& path, std::string_view container, const ResultLogNodes& build)
{
    return Append(path, container, build, true);
}

ResultLogWrite AppendToResultLogWhole(const fs::path& path, std::string_view container, const ResultLogNodes& build)
{
    return Append(path, container, build, false);
}

platform::RollBackResult RecoverResultLog(const fs::path& path)
{
    const std::lock_guard lock(AppendLock());
    const platform::RollBackResult undone = platform::RollBackSplice(path);
    if (undone.m_Status != platform::RollBackStatus::Nothing)
        Forget(KeyOf(path));
    return undone;
}
