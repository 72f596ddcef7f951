/*
 * Reads a test definition into a CTestSuite and writes a suite back as text. DeserializeTestSuite
 * leaves the work to Read and turns its memory and CDyxError exceptions into the same
 * null-and-reason result as a refusal. SaveTestDefinition goes the other way:
 * BuildTestDefinitionText fills an XML document, serializes it and sends the text through
 * KeepTextsExact, the line-breaking pass and the indent pass, in that order, before the file is
 * replaced. The passes work on plain text, not on nodes, so each relies on the form the one before
 * it left.
 */
#include "Dyx/testing/TestDefinitionFile.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>

#include "Dyx/testing/xml/TestSuiteXml.h"
#include "common/config/XmlDocument.h"
#include "common/runtime/DyxError.h"
#include "common/values/TextLines.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/ReplaceFile.h"

namespace {

// Names of the suite's children by position (1 to 6).
constexpr const char* kSuiteChildren[] = {"Name", "Description", "DeviceType", "DeviceDescription",
                                          "AttenuationCalibrationFactor", "TestAtoms"};
// Both the least number of child nodes and the loop bound in Read. The switch there and the
// refusal text spell out the same six positions, so a change to the array has to reach them too.
constexpr std::size_t kSuiteChildCount = std::size(kSuiteChildren);

// The file has no element for the pattern length, so each atom read gets this value together with
// kPatternCounting.
constexpr std::uint16_t kReadPatternLength = 1024;

// Why the document did not load, with the line of a parse error: the document helper gives
// the byte offset only.
std::string LoadFailure(const std::string& path, const CXmlDocument& doc)
{
    std::string reason = doc.GetLastError();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return reason;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pugi::xml_document probe;
    const pugi::xml_parse_result result = probe.load_buffer(bytes.data(), bytes.size(), kXmlParseOptions);
    if (result || result.status == pugi::status_no_document_element || result.offset < 0)
        return reason;
    // Clamped to the buffer, so the count below cannot run past its end.
    const auto end = static_cast<std::size_t>(result.offset) < bytes.size() ? static_cast<std::size_t>(result.offset)
                                                                           : bytes.size();
    std::size_t line = 1;
    for (std::size_t i = 0; i < end; ++i)
        line += bytes[i] == '\n';
    return reason + ", line " + std::to_string(line);
}

// Words other than the two, an empty one included, are kept as kOnFailOther rather than refused;
// Read only insists that the attribute exists.
std::uint32_t OnFailValue(std::string_view text)
{
    if (EqualsIgnoreCase(text, "STOP"))
        return kOnFailStop;
    if (EqualsIgnoreCase(text, "CONTINUE"))
        return kOnFailContinue;
    return kOnFailOther;
}

// Values are cut to their field's width, as the file's numbers always were.
std::uint32_t Number32(pugi::xml_node node)
{
    return static_cast<std::uint32_t>(TextToInt32(GetNodeText(node)));
}

std::string MissingAttribute(pugi::xml_node element, const char* name)
{
    std::string text = std::string("has no ") + name + " attribute";
    // The exact lookup has already failed when this runs, so a match here differs in letter case
    // only, as onfail for OnFail, and is named as a hint.
    for (pugi::xml_attribute a : element.attributes())
        if (EqualsIgnoreCase(a.name(), name))
            return text + " (it has \"" + a.name() + "\"; attribute names are case-sensitive)";
    return text;
}

std::unique_ptr<CTestSuite> Refuse(std::string* reason, const std::string& path, std::string why)
{
    if (reason)
        *reason = path + ": " + std::move(why);
    return nullptr;
}

std::unique_ptr<CTestSuite> Read(const std::string& path, std::string* reason)
{
    auto suite = std::make_unique<CTestSuite>(std::string());
    CXmlDocument doc;
    if (!doc.Load(path)) {
        if (reason)
            *reason = LoadFailure(path, doc);
        return nullptr;
    }
    const pugi::xml_node root = doc.GetRoot();
    if (!NodeNameIs(root, "TestSuite"))
        return Refuse(reason, path, std::string("the document element is ") + root.name() + ", not TestSuite");

    const pugi::xml_attribute onFail = root.attribute("OnFail");
    if (!onFail)
        return Refuse(reason, path, "TestSuite " + MissingAttribute(root, "OnFail"));
    suite->SetOnFail(OnFailValue(onFail.value()));

    const std::size_t children = CountChildren(root);
    // Guarantees the walk below a node at each of its six positions. Nodes after the sixth are
    // allowed and not looked at.
    if (children < kSuiteChildCount)
        return Refuse(reason, path,
                      "TestSuite has " + std::to_string(children)
                          + " child nodes; it needs six: Name, Description, DeviceType, DeviceDescription, "
                            "AttenuationCalibrationFactor and TestAtoms");

    // By position, whatever each node is: a node out of place is skipped, not looked for.
    pugi::xml_node atoms;
    pugi::xml_node n = root.first_child();
    for (std::size_t position = 0; position < kSuiteChildCount; ++position, n = n.next_sibling()) {
        // With a comment in front of six correct children, Name sits where Description is
        // expected, and so on down to TestAtoms in seventh place: nothing matches, and the suite
        // comes back without atoms instead of being refused.
        if (!NodeNameIs(n, kSuiteChildren[position]))
            continue;
        switch (position) {
        case 0: suite->SetName(GetNodeText(n)); break;
        case 1: suite->SetDescription(GetNodeText(n)); break;
        case 2: suite->SetDeviceType(GetNodeText(n)); break;
        case 3: suite->SetDeviceDescription(GetNodeText(n)); break;
        // Cut to a signed 8-bit value, so 200 in the file becomes -56.
        case 4: suite->SetAttenuationCalibrationFactor(static_cast<std::int8_t>(Number32(n))); break;
        default: atoms = n; break;
        }
    }
    if (!atoms)
        return suite;

    // Counts accepted TestAtom elements only, so comments and other elements between them leave no
    // gap in the indices. Messages show it plus one.
    std::uint32_t index = 0;
    for (pugi::xml_node element = atoms.first_child(); element; element = element.next_sibling()) {
        if (element.type() != pugi::node_element || std::strcmp(element.name(), "TestAtom") != 0)
            continue;
        const std::string which = "TestAtom " + std::to_string(index + 1) + " of TestAtoms ";
        const pugi::xml_attribute retryOnFail = element.attribute("RetryOnFail");
        if (!retryOnFail)
            return Refuse(reason, path, which + MissingAttribute(element, "RetryOnFail"));
        const pugi::xml_attribute maxRetries = element.attribute("MaxRetries");
        if (!maxRetries)
            return Refuse(reason, path, which + MissingAttribute(element, "MaxRetries"));

        // Fields whose element is absent keep these defaults; only the two attributes are
        // required.
        std::string name;
        std::uint8_t duration = 0, attenuation = 0, direction = 0, hostInterface = 0;
        std::uint16_t minRate = 0, maxRate = 0;
        std::uint32_t lineGround = 0;
        // Any order; a name given twice takes its later value.
        for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            if (NodeNameIs(c, "Name"))
                name = GetNodeText(c);
            else if (NodeNameIs(c, "Duration"))
                duration = static_cast<std::uint8_t>(Number32(c));
            else if (NodeNameIs(c, "Attenuation"))
                attenuation = static_cast<std::uint8_t>(Number32(c));
            else if (NodeNameIs(c, "Direction"))
                direction = static_cast<std::uint8_t>(Number32(c));
            else if (NodeNameIs(c, "MinRate"))
                minRate = static_cast<std::uint16_t>(Number32(c));
            else if (NodeNameIs(c, "MaxRate"))
                maxRate = static_cast<std::uint16_t>(Number32(c));
            else if (NodeNameIs(c, "ChannelLineGround"))
                lineGround = EqualsIgnoreCase(GetNodeText(c), "TRUE") ? 1 : 0;
            else if (NodeNameIs(c, "SerialHostInterface")) {
                const std::string text = GetNodeText(c);
                hostInterface = EqualsIgnoreCase(text, "SPI")    ? kHostInterfaceSpi
                                : EqualsIgnoreCase(text, "UART") ? kHostInterfaceUart
                                                                 : kHostInterfaceNone;
            }
        }
        // Retry texts other than "true", in any letter case, count as 0. A negative MaxRetries
        // wraps: -1 becomes 4294967295.
        suite->AddAtom(CTestAtom(index, EqualsIgnoreCase(retryOnFail.value(), "true") ? 1 : 0,
                                 static_cast<std::uint32_t>(TextToInt32(maxRetries.value())), hostInterface,
                                 std::move(name), duration, lineGround, attenuation, direction, minRate, maxRate,
                                 kReadPatternLength, kPatternCounting));
        ++index;
    }
    return suite;
}

using text::Contains;
using text::ForEachLine;
using text::ReplaceAll;

}  // namespace

std::unique_ptr<CTestSuite> DeserializeTestSuite(const std::string& path, std::string* reason)
{
    if (reason)
        reason->clear();
    try {
        return Read(path, reason);
    } catch (const std::bad_alloc&) {
        return Refuse(reason, path, "not enough memory to read the test definition");
    } catch (const CDyxError& e) {
        return Refuse(reason, path, e.GetMessage());
    }
}

std::string BreakTestDefinitionLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    ForEachLine(text, [&](std::string_view view) {
        std::string line(view);
        // Only one rule applies to a line: "<a/><b/>" takes the first and becomes "<a/>", CR LF,
        // "<b/>", with no break after the last tag.
        if (Contains(line, "><"))
            ReplaceAll(line, "><", ">\r\n<");
        else if (Contains(line, "/>"))
            ReplaceAll(line, "/>", "/>\r\n");
        else if (Contains(line, "?>"))
            ReplaceAll(line, "?>", "?>\r\n");
        // No line end is put back here, so "<a>" and "<b>" on separate input lines come out joined
        // as "<a><b>". Breaks that belong to a value must be escaped beforehand.
        out += line;
    });
    return out;
}

std::string IndentTestDefinitionLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    int level = 0;
    ForEachLine(text, [&](std::string_view line) {
        // Both the opening and the closing tag set level 1. The opening line matches no later
        // branch and gets no tab; the closing one takes 1 - 1 = 0.
        if (Contains(line, "<TestSuite") || Contains(line, "</TestSuite"))
            level = 1;
        const int current = level;
        int tabs = 0;
        // Tested before TestAtom, because "<TestAtom" is also the start of "<TestAtoms". The new
        // level counts for the lines that follow: a Name after a TestAtom tag gets three tabs, one
        // after the TestSuite tag gets one.
        if (Contains(line, "<TestAtoms") || Contains(line, "</TestAtoms")) {
            tabs = 1;
            level = 2;
        } else if (Contains(line, "<TestAtom") || Contains(line, "</TestAtom")) {
            tabs = 2;
            level = 3;
        } else if (line.starts_with("</")) {
            tabs = current - 1;
        } else if (Contains(line, "</") || Contains(line, "/>")) {
            tabs = current;
        }
        // A closing tag met while level is still 0 gives -1, which as an unsigned count would be
        // enormous.
        out.append(static_cast<std::size_t>(tabs > 0 ? tabs : 0), '\t');
        out += line;
        out += "\r\n";
    });
    return out;
}

std::string BuildTestDefinitionText(const CTestSuite& suite, std::uint32_t stopOnFail)
{
    CXmlDocument doc;
    MTestSuite binding(doc, stopOnFail);
    binding.CreateNodes();
    binding.Write();
    const std::size_t count = suite.GetCount();
    for (std::size_t i = 0; i < count; ++i)
        if (const CTestAtom* atom = suite.GetAt(i))
            doc.AppendChild(binding.GetTestAtomsElement(), MTestAtom::FromTestAtom(doc, *atom).GetAtomElement());
    // Appended ahead of the suite because the declaration has to come first in an XML file.
    doc.AppendChild(doc.GetDocumentNode(), doc.CreateProcessingInstruction("xml", "version='1.0'"));
    doc.AppendChild(doc.GetDocumentNode(), binding.GetResult());
    // Line breaks and blank texts as character references first: the line passes then
    // cannot change a value.
    return IndentTestDefinitionLines(BreakTestDefinitionLines(KeepTextsExact(doc.Serialize())));
}

TestDefinitionSave SaveTestDefinition(const std::string& path, const CTestSuite* suite, std::uint32_t stopOnFail)
{
    if (!suite)
        return TestDefinitionSave::NoSuite;
    if (path.empty())
        return TestDefinitionSave::NoTarget;

    // Doubles as the success flag. Each message built below starts with the path, which is not
    // empty here, so a caught exception always leaves it non-empty and the write is skipped.
    std::string failure;
    std::string text;
    try {
        text = BuildTestDefinitionText(*suite, stopOnFail);
    } catch (const CDyxError& e) {
        failure = path + ": " + e.GetMessage();
    } catch (const std::bad_alloc&) {
        failure = path + ": not enough memory to build the test definition";
    }
    if (failure.empty()) {
        const platform::ReplaceFileResult written = platform::ReplaceFileContents(path, text);
        if (written)
            return TestDefinitionSave::Written;
        failure = written.m_Message;
    }
    ShowMessageBox("Failed to update the test definition file\n" + failure, "Dyx - Error", MessageButtons::Ok,
                   MessageIcon::Error);
    return TestDefinitionSave::Failed;
}
