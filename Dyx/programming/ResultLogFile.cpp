#include "Dyx/programming/ResultLogFile.h"

#include <cctype>
#include <exception>
#include <fstream>
#include <new>
#include <optional>
#include <system_error>

#include "common/DyxError.h"
#include "platform/ReplaceFile.h"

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
// forbids. Files in a 16- or 32-bit encoding (a byte-order mark, or a NUL among the first
// four bytes) are left to the parser.
bool HoldsNul(std::string_view raw)
{
    constexpr auto npos = std::string_view::npos;
    const std::string_view head = raw.substr(0, 4);
    const bool wide = head.find('\0') != npos || head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF");
    if (wide)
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

}  // namespace

ResultLogWrite AppendToResultLog(const fs::path& path, std::string_view container, const ResultLogNodes& build)
{
    if (path.empty())
        return Outcome(ResultLogOutcome::NotWritten, "no file name");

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
        if (build)
            doc.AppendChild(target, build(doc));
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
    } catch (const CDyxError& e) {
        return Outcome(ResultLogOutcome::NotWritten, e.GetMessage());
    } catch (const std::bad_alloc&) {
        return Outcome(ResultLogOutcome::NotWritten, "out of memory");
    }
    return Outcome(ResultLogOutcome::Appended);
}
