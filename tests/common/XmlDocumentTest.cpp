/*
 * Exercises the XML document wrapper and its text helpers from both sides: text is loaded and its
 * tree inspected, and trees are built node by node and checked by what they serialize or save to.
 * Nodes are first created detached and become content once appended under the document node, so
 * the building tests create, fill, append and then compare the output. Failures come in two kinds:
 * Load and Save return false and leave a message, while tree calls that break a rule throw an
 * error whose code is compared. The tests share no state; those that need files make their own
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/config/XmlDocument.h"
#include "common/runtime/DyxError.h"
#include "lorvane/ConfigTestSupport.h"

using namespace configtest;

namespace {

// Runs f and turns its CDyxError into a plain code that can be compared. Zero means nothing was
// thrown, so a call that wrongly succeeds shows up as a mismatch with the expected code.
// Exceptions of another type pass through and fail the test.
std::uint32_t CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CDyxError& e) {
        EXPECT_EQ(e.m_ClassName, "CXmlDocument");
        return e.m_Code;
    }
    return 0;
}

}  // namespace

TEST(CXmlDocument, LoadFailuresNameTheFileAndLeaveNoRoot)
{
    TempFolder folder;
    std::string path = folder / "doc.xml";
    // A null text means no file is written. That case has to stay first: the folder starts empty,
    // and once a later case has written the path the file exists for the rest of the loop.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {nullptr, "does not exist"},
        {"", "no root element"},
        {"<a><b></a>", "not well-formed"},
        {"<a/><b/>", "more than one root element"},
    };
    // One document serves all the cases, so each failed load also has to replace the message of
    // the one before.
    CXmlDocument doc;
    for (const Case& c : cases) {
        if (c.text)
            WriteFile(path, c.text);
        EXPECT_FALSE(doc.Load(path));
        EXPECT_FALSE(doc.GetRoot());
        EXPECT_NE(doc.GetLastError().find(path), std::string::npos) << doc.GetLastError();
        EXPECT_NE(doc.GetLastError().find(c.reason), std::string::npos) << doc.GetLastError();
    }
}

TEST(CXmlDocument, LoadKeepsCommentsAndInstructionsAndDropsBlankText)
{
    TempFolder folder;
    std::string path = folder / "doc.xml";
    WriteFile(path, "<?xml version=\"1.0\"?>\r\n<Root>\r\n  <!-- c -->\r\n  <?pi data?>\r\n  <A>x</A>\r\n  <b>1<i>2</i><![CDATA[3]]></b>\r\n</Root>\r\n");
    CXmlDocument doc;
    ASSERT_TRUE(doc.Load(path)) << doc.GetLastError();
    pugi::xml_node root = doc.GetRoot();
    EXPECT_STREQ(root.name(), "Root");
    // The comment, the instruction, A and b make four; the line breaks and indentation between
    // them would be extra text nodes if blank text were kept.
    EXPECT_EQ(CountChildren(root), 4u);
    EXPECT_EQ(GetChildAt(root, 0).type(), pugi::node_comment);
    EXPECT_EQ(GetChildAt(root, 1).type(), pugi::node_pi);
    EXPECT_TRUE(NodeNameIs(GetChildAt(root, 2), "a"));
    EXPECT_TRUE(NodeNameIs(GetChildAt(root, 3), "B"));
    EXPECT_FALSE(GetChildAt(root, 4));
    EXPECT_FALSE(NodeNameIs(GetChildAt(root, 1), "pi")) << "only elements match by name";
    // The text is gathered in document order through nested elements and CDATA: "1", "2" and "3"
    // give "123". For the root below, the comment and the instruction add nothing.
    EXPECT_EQ(GetNodeText(GetChildAt(root, 3)), "123");
    EXPECT_EQ(GetNodeText(root), "x123");
}

// Text already read parses as the file it was read from: in 8-bit and wider encodings, a
// document ended early by a NUL, and a 16-bit one with an odd last byte (which a NUL given
// after it would have made one more character, "<" here).
TEST(CXmlDocument, ReadTextParsesAsItsFile)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes; built from a plain literal the string would end
    // at the first one. The text is a byte order mark and then "<a/>" in little-endian 16-bit
    // units.
    const std::string utf16 = "\xFF\xFE<\0a\0/\0>\0"s;
    const std::string cases[] = {
        "<a>x</a>",
        "<a>x</a",
        "<a/>\0<b/>"s,
        "<a/\0\0\0>"s,
        "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>",
        utf16,
        utf16 + "<",
        "\xFF\xFE<\0a\0>\0"s + "<",
        "<\0a\0/\0>\0"s + "\x3c",
    };
    TempFolder folder;
    const std::string path = folder / "doc.xml";
    for (const std::string& text : cases) {
        WriteFile(path, text);
        CXmlDocument fromFile;
        const bool fileLoads = fromFile.Load(path);
        // The buffer has exactly the size of the text, with no room for a terminating zero, so the
        // parse has to go by the length alone.
        CXmlBuffer buffer(text.size());
        std::memcpy(buffer.data(), text.data(), text.size());
        CXmlDocument fromText;
        EXPECT_EQ(fromText.Load(std::move(buffer), path), fileLoads) << testing::PrintToString(text);
        // Some of the cases are broken on purpose. For those it is enough that both ways refuse;
        // the trees are compared only when there is one.
        if (fileLoads) {
            EXPECT_EQ(fromText.Serialize(0), fromFile.Serialize(0)) << testing::PrintToString(text);
        }
    }
}

TEST(CXmlDocument, BuildsInItsOwnDocumentThroughFragments)
{
    CXmlDocument doc;
    pugi::xml_node pi = doc.CreateProcessingInstruction("xml", "version='1.0'");
    pugi::xml_node root = doc.CreateElementWithAttribute("PackagedUpdates", "xmlns:Dyx", "urn:x");
    // A fragment is a temporary parent: appending it moves its children, in their order, and not
    // the fragment itself. Here root receives A and then B in one call.
    pugi::xml_node fragment = doc.CreateDocumentFragment();
    pugi::xml_node a = doc.CreateNode("A");
    pugi::xml_node b = doc.CreateNode(kXmlElementNode, "B");
    pugi::xml_node unused = doc.CreateNode("Unused");
    PutNodeText(a, "1 < 2 & 3");
    PutNodeText(b, "");
    doc.AppendChild(fragment, a);
    doc.AppendChild(fragment, b);
    EXPECT_EQ(doc.Serialize(), "") << "nodes not yet appended are not content";

    doc.AppendChild(doc.GetDocumentNode(), pi);
    doc.AppendChild(root, fragment);
    doc.AppendChild(doc.GetDocumentNode(), root);
    EXPECT_FALSE(fragment.first_child()) << "the fragment gives its children";
    PutNodeText(a, "changed");  // handles stay valid after the move
    EXPECT_EQ(doc.GetRoot(), root);
    // Searches the document node directly, as code using the parser's own interface would.
    // Detached nodes must not be found before the real root.
    EXPECT_EQ(doc.GetDocumentNode().find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }), root)
        << "content comes before the staging area";
    // B was given an empty text and so stays an empty element, and A shows only its last text.
    EXPECT_EQ(doc.Serialize(), "<?xml version='1.0'?><PackagedUpdates xmlns:Dyx=\"urn:x\"><A>changed</A><B/></PackagedUpdates>");
    // A node that was never appended keeps a valid handle although it is missing from the output
    // above.
    EXPECT_TRUE(unused);
}

TEST(CXmlDocument, AttributeNodesAreSetOnElements)
{
    CXmlDocument doc;
    pugi::xml_node atom = doc.CreateNode("TestAtom");
    // Both argument orders, name first and type first, must make the same kind of node.
    pugi::xml_node retry = doc.CreateNode("RetryOnFail", kXmlAttributeNode);
    pugi::xml_node max = doc.CreateNode(kXmlAttributeNode, "MaxRetries");
    PutNodeText(retry, "true");
    PutNodeText(max, "3");
    doc.SetAttributeNode(atom, retry);
    doc.SetAttributeNode(atom, max);
    doc.AppendChild(doc.GetDocumentNode(), atom);
    // The attributes appear in the order in which they were set.
    EXPECT_EQ(doc.Serialize(), "<TestAtom RetryOnFail=\"true\" MaxRetries=\"3\"/>");
    EXPECT_EQ(CodeOf([&] { doc.AppendChild(atom, retry); }), kXmlErrHierarchy) << "an attribute is not a child";
}

TEST(CXmlDocument, RefusesTreesItCannotHold)
{
    // The second document exists only to supply a node with a foreign owner, which the first must
    // refuse to adopt.
    CXmlDocument doc, other;
    pugi::xml_node root = doc.CreateNode("Root");
    pugi::xml_node child = doc.CreateNode("Child");
    doc.AppendChild(root, child);
    doc.AppendChild(doc.GetDocumentNode(), root);

    // A missing parent is an error, but a missing child is not: the next call returns an empty
    // node without throwing.
    EXPECT_EQ(CodeOf([&] { doc.AppendChild(pugi::xml_node(), child); }), kXmlErrPointer);
    EXPECT_FALSE(doc.AppendChild(root, pugi::xml_node())) << "a missing child is skipped";
    EXPECT_EQ(CodeOf([&] { doc.AppendChild(doc.GetDocumentNode(), doc.CreateNode("Second")); }), kXmlErrHierarchy);
    EXPECT_EQ(CodeOf([&] { doc.AppendChild(root, other.CreateNode("Foreign")); }), kXmlErrInvalidArg);
    // Root already holds child, so putting root below child would close a loop and cut both off
    // from the document.
    EXPECT_EQ(CodeOf([&] { doc.AppendChild(child, root); }), kXmlErrHierarchy) << "not below itself";
    EXPECT_EQ(CodeOf([&] { doc.AppendChild(root, root); }), kXmlErrHierarchy);
    EXPECT_EQ(CodeOf([&] { doc.CreateNode("", kXmlElementNode); }), kXmlErrInvalidArg);
    EXPECT_EQ(CodeOf([&] { doc.CreateNode("Text", 3); }), kXmlErrInvalidArg);
    // "Second" and "Foreign" were created before their appends were refused, so this also shows
    // that they left no trace in the content.
    EXPECT_EQ(doc.Serialize(), "<Root><Child/></Root>") << "a refused call changes nothing";
}

TEST(PutNodeText, SetsOnlyANonEmptyTextAndKeepsOldHandlesValid)
{
    CXmlDocument doc;
    pugi::xml_node e = doc.CreateNode("E");
    pugi::xml_node inner = doc.CreateNode("Inner");
    doc.AppendChild(e, inner);
    doc.AppendChild(doc.GetDocumentNode(), e);
    PutNodeText(pugi::xml_node(), "x");  // nothing to do
    // An empty text is ignored rather than taken as a request to clear the element, so Inner
    // stays.
    PutNodeText(e, "");
    EXPECT_EQ(doc.Serialize(), "<E><Inner/></E>");
    // A non-empty text takes the place of all children. Inner leaves the visible tree here, yet
    // its handle must still accept and return text below.
    PutNodeText(e, "text");
    EXPECT_EQ(doc.Serialize(), "<E>text</E>");
    PutNodeText(inner, "still usable");
    EXPECT_EQ(GetNodeText(inner), "still usable");
    // A second text replaces the first instead of being added to it, which would give "textagain".
    PutNodeText(e, "again");
    EXPECT_EQ(doc.Serialize(), "<E>again</E>");
}

TEST(CXmlDocument, SaveReplacesTheFileWholeOrNotAtAll)
{
    TempFolder folder;
    std::string path = folder / "out.xml";
    WriteFile(path, "<Old/>");
    // Mode 0640 is chosen to be telling: a new file under the common umask 022 would get 0644, and
    // a private temporary file 0600, so the check below notices if either mode is left in place.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                                           | std::filesystem::perms::group_read);
    CXmlDocument doc;
    doc.AppendChild(doc.GetDocumentNode(), doc.CreateProcessingInstruction("xml", "version='1.0'"));
    pugi::xml_node root = doc.CreateNode("New");
    PutNodeText(root, "caf\xc3\xa9");
    doc.AppendChild(doc.GetDocumentNode(), root);
    ASSERT_TRUE(doc.Save(path)) << doc.GetLastError();
    // The comparison is of exact bytes: no indentation, no final line break and no byte order mark
    // are added.
    EXPECT_EQ(ReadFile(path), "<?xml version='1.0'?><New>caf\xc3\xa9</New>");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read)
        << "the replaced file keeps its mode";

    CXmlDocument back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(GetNodeText(back.GetRoot()), "caf\xc3\xa9");

    std::string nowhere = folder / "missing/out.xml";
    EXPECT_FALSE(doc.Save(nowhere));
    EXPECT_NE(doc.GetLastError().find(nowhere), std::string::npos) << doc.GetLastError();
    // A folder cannot be replaced by a file, so this save fails at a different point than the one
    // into a missing folder.
    std::filesystem::create_directory(folder / "dir.xml");
    EXPECT_FALSE(doc.Save(folder / "dir.xml"));
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder.Path()))
        ++files;
    // The two entries are out.xml and dir.xml; a leftover from the good save or from either failed
    // one would raise the count.
    EXPECT_EQ(files, 2u) << "no temporary file stays behind";
}

TEST(KeepTextsExact, EncodesOnlyWhatTheParseWouldChange)
{
    // A parse loses two things: texts made of blanks alone, which are dropped, and carriage
    // returns, which are folded into line feeds. Character references survive both. In " x\t" the
    // blanks stand beside a letter, so that text is left as it is. The attribute case has '>' and
    // '<' inside quotes, which must not be taken for the end or start of a tag.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<a>x</a><b/>", "<a>x</a><b/>"},
        {"<a> </a>", "<a>&#32;</a>"},
        {"<a>\t \n</a>", "<a>&#9;&#32;&#10;</a>"},
        {"<a>x\r\ny\r</a>", "<a>x&#13;&#10;y&#13;</a>"},
        {"<a> x\t</a>", "<a> x\t</a>"},
        {"<a><b>1</b> <c/></a>", "<a><b>1</b>&#32;<c/></a>"},
        // Markup is not text: its blanks and line breaks stay.
        {"<a><!-- \r\n --><?pi  \n?><![CDATA[ \r ]]></a>", "<a><!-- \r\n --><?pi  \n?><![CDATA[ \r ]]></a>"},
        {"<a b=\"x> <y\" c='>\n'> </a>", "<a b=\"x> <y\" c='>\n'>&#32;</a>"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepTextsExact(c.in), c.out) << c.in;
}

TEST(KeepTextsExact, SavedTextsReadBackAsBuilt)
{
    TempFolder folder;
    const std::string path = folder / "texts.xml";
    // Blank-only texts, lone carriage returns and CR LF pairs are the ones an unprotected save
    // would lose or alter; " a " is the control that needs no help.
    const std::string texts[] = {" ", "\t", "\r\n", "\r", "a\rb", " a ", "\n \n", "x\r\n"};
    CXmlDocument doc;
    pugi::xml_node root = doc.CreateNode("Root");
    for (const std::string& t : texts) {
        pugi::xml_node e = doc.CreateNode("T");
        PutNodeText(e, t);
        doc.AppendChild(root, e);
    }
    doc.AppendChild(doc.GetDocumentNode(), root);
    ASSERT_TRUE(doc.Save(path)) << doc.GetLastError();

    CXmlDocument back;
    ASSERT_TRUE(back.Load(path)) << back.GetLastError();
    // Has to be an ASSERT: if a text or element were lost, the loop below would compare the wrong
    // children.
    ASSERT_EQ(CountChildren(back.GetRoot()), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(GetNodeText(GetChildAt(back.GetRoot(), i)), texts[i]) << i;
}

TEST(XmlReadHelpers, CompareNamesInAnyAsciiCase)
{
    EXPECT_TRUE(EqualsIgnoreCase("OperatingParameters", "operatingPARAMETERS"));
    EXPECT_FALSE(EqualsIgnoreCase("TestSuite", "TestSuites"));
    EXPECT_FALSE(EqualsIgnoreCase("a", ""));
    EXPECT_TRUE(EqualsIgnoreCase("", ""));
    EXPECT_FALSE(EqualsIgnoreCase("\xc3\x89", "\xc3\xa9")) << "only ASCII letters fold";
    // '[' and '{' differ by 32, as an upper and lower case letter do, so folding by that bit alone
    // would call them equal.
    EXPECT_FALSE(EqualsIgnoreCase("[", "{"));
}

TEST(XmlReadHelpers, LeadingIntegerOfAText)
{
    // Leading blanks and one sign are accepted, then digits up to the first other character:
    // "0x10" stops at x and gives 0, and "- 5" has no digit right after its sign. Values out of
    // range stick at the nearest limit, so "4294967295" gives 2147483647 and does not wrap to -1.
    // The minimum is written as -2147483647 - 1 because 2147483648 does not fit an int.
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"45", 45},       {"45 s", 45},          {"  \t\n12", 12},      {"+7", 7},
        {"-7x", -7},      {"", 0},               {"abc", 0},            {"- 5", 0},
        {"0x10", 0},      {"2147483647", 2147483647}, {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1}, {"-99999999999999999999", -2147483647 - 1},
        {"4294967295", 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextToInt32(c.text), c.value) << c.text;
}

TEST(XmlReadHelpers, TextOfDeeplyNestedElements)
{
    TempFolder folder;
    std::string path = folder / "deep.xml";
    // Deep enough that gathering text with one call per level would risk running out of stack.
    const int depth = 50000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    text += "x";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    WriteFile(path, text);
    CXmlDocument doc;
    ASSERT_TRUE(doc.Load(path)) << doc.GetLastError();
    EXPECT_EQ(GetNodeText(doc.GetRoot()), "x");
}
