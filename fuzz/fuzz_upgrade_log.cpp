// The result log as found on disk, given one upgrade-log entry. The input is the file.
// Afterwards the file is either byte for byte what it was (it did not read as XML, with one
// line to the operator; or it had no FirmwareUpgradeLog container, silently), or it reads
// back as everything it held with the entry as the container's last child. An empty file
// becomes the new log's skeleton.

#include <cstdint>
#include <string>
#include <vector>

#include "Dyx/programming/ProgrammingModule.h"
#include "common/config/XmlDocument.h"
#include "platform/system/Clock.h"
#include "support/FuzzSupport.h"
#include "support/clock/FakeClock.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

// Result logging on, to the log file of its settings.
class LogExec : public FakeProgrammingPorts {
public:
    LogExec() { settings.ResultLogging = 1; }
    std::vector<std::string> m_Lines;
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) override
    {
        fuzz::Check(type == NotificationType::DutDetails && pause == 0, "an information line without pause");
        m_Lines.push_back(record.GetText());
    }
};

const char* const kDak = "689f074b-8b0275a2-710b2b81-79bb36c4";

// The two trees hold the same nodes: types, names, values, attributes in order. Walked
// without recursion: a file may nest as deep as it likes.
bool SameTree(pugi::xml_node a, pugi::xml_node b, std::string& where)
{
    const pugi::xml_node topA = a;
    while (a) {
        if (!b || a.type() != b.type() || std::string_view(a.name()) != b.name()
            || std::string_view(a.value()) != b.value()) {
            where = std::string("node <") + a.name() + "> value \"" + a.value() + "\"";
            return false;
        }
        pugi::xml_attribute x = a.first_attribute(), y = b.first_attribute();
        for (; x && y; x = x.next_attribute(), y = y.next_attribute())
            if (std::string_view(x.name()) != y.name() || std::string_view(x.value()) != y.value()) {
                where = std::string("attribute ") + x.name() + " of <" + a.name() + ">";
                return false;
            }
        if (x || y) {
            where = std::string("attribute count of <") + a.name() + ">";
            return false;
        }
        if (a.first_child() || b.first_child()) {
            if (!a.first_child() || !b.first_child()) {
                where = std::string("children of <") + a.name() + ">";
                return false;
            }
            a = a.first_child();
            b = b.first_child();
            continue;
        }
        while (a != topA && !a.next_sibling()) {
            if (b.next_sibling()) {
                where = std::string("more siblings after <") + b.name() + ">";
                return false;
            }
            a = a.parent();
            b = b.parent();
        }
        if (a == topA)
            return true;
        a = a.next_sibling();
        b = b.next_sibling();
        if (!b) {
            where = std::string("missing sibling <") + a.name() + ">";
            return false;
        }
    }
    return true;
}

// A comment the parser takes though XML forbids it: "--" inside, or '-' at its end.
bool HasMalformedComment(pugi::xml_node top)
{
    for (pugi::xml_node n = top.first_child(); n;) {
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

// A NUL the parser would cut a text at: a NUL byte or a reference to NUL, in a file that is
// not in a 16- or 32-bit encoding.
bool HoldsNul(const fuzz::Bytes& bytes)
{
    const std::string text(bytes.begin(), bytes.end());
    const std::string head = text.substr(0, 4);
    if (head.find('\0') != std::string::npos || head.rfind("\xFF\xFE", 0) == 0 || head.rfind("\xFE\xFF", 0) == 0)
        return false;
    if (text.find('\0') != std::string::npos)
        return true;
    // "&#" then "x" or not, one or more '0', then ';'.
    for (std::size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 1)) {
        std::size_t i = at + 2;
        if (i < text.size() && text[i] == 'x')
            ++i;
        const std::size_t zeros = i;
        while (i < text.size() && text[i] == '0')
            ++i;
        if (i > zeros && i < text.size() && text[i] == ';')
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    const auto path = fuzz::WriteScratchFile("TestResultLog.xml", std::span(data, size));
    const fuzz::Bytes before(data, data + size);

    // What the file holds, read as the writer reads it.
    CXmlDocument expected;
    const bool loaded = size > 0 && expected.Load(path);
    pugi::xml_node container;
    if (loaded)
        for (pugi::xml_node n = expected.GetRoot().first_child(); n && !container; n = n.next_sibling())
            if (NodeNameIs(n, "FirmwareUpgradeLog"))
                container = n;

    LogExec exec;
    exec.settings.LogFile = path.string();
    testclock::FakeClock clock;
    CProgrammingModule module(exec.Ports(), clock);
    const CDutLogRecord record("PostDevicePersonalizationParameters", "07/03/2024 13:05:09:42", "02:e3:d7:00:12:34",
                               kDak, kDak, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A");
    fuzz::Check(module.LogUpgradeResult(record.GetEntryName(), &record) == 0, "the result is 0");
    const fuzz::Bytes after = fuzz::ReadWholeFile(path);
    for (const std::string& line : exec.m_Lines)
        fuzz::Check(line.find(kDak) == std::string::npos, "no key in a line");

    if (size > 0 && HoldsNul(before)) {
        fuzz::Check(after == before, "a log holding a NUL stays byte-identical");
        fuzz::Check(exec.m_Lines.size() == 1, "a log holding a NUL gets one line");
        return 0;
    }
    if (loaded && !container) {
        fuzz::Check(after == before, "a log without the container stays byte-identical");
        fuzz::Check(exec.m_Lines.empty(), "a log without the container is silent");
        return 0;
    }
    // Not XML, or XML with a comment that could only be written back changed.
    if (size > 0 && (!loaded || HasMalformedComment(expected.GetDocumentNode()))) {
        fuzz::Check(after == before, "a log that does not parse stays byte-identical");
        fuzz::Check(exec.m_Lines.size() == 1, "a log that does not parse gets one line");
        return 0;
    }
    fuzz::Check(exec.m_Lines.empty(), "an appended entry posts no line");

    // The entry, as it should read back, at the end of the container; an empty file becomes
    // the skeleton around it.
    if (size == 0) {
        const std::string skeleton = "<?xml version='1.0'?><TestLog><TestResults/><FirmwareUpgradeLog/></TestLog>";
        fuzz::Check(expected.GetDocumentNode().append_buffer(skeleton.data(), skeleton.size(), kXmlParseOptions),
                    "the skeleton parses");
        container = expected.GetRoot().child("FirmwareUpgradeLog");
    }
    CDutLogRecord entry = record;
    expected.AppendChild(container, entry.WriteElement(expected, record.GetEntryName()));

    CXmlDocument written;
    if (!written.Load(path))
        fuzz::Fail("the written log does not read back: " + written.GetLastError());
    // Compare the documents' content (the factories' staging area is no content).
    pugi::xml_node a = expected.GetDocumentNode().first_child();
    pugi::xml_node b = written.GetDocumentNode().first_child();
    for (; a && b; a = a.next_sibling(), b = b.next_sibling()) {
        if (a.type() == pugi::node_element && a != expected.GetRoot())
            break;  // the staging area, after the content
        std::string where;
        if (!SameTree(a, b, where))
            fuzz::Fail("the written log differs at " + where);
    }
    fuzz::Check(!b, "the written log holds more than it did");
    fuzz::Check(!a || (a.type() == pugi::node_element && a != expected.GetRoot()), "the written log lost a node");
    return 0;
}
