/*
 * Wraps a pugixml document so that nodes can be created first and placed later, and so that texts
 * survive being saved and loaded again. Nodes not yet placed live in a reserved "#staging" element
 * under the document node, since a pugixml node must belong to a tree; AppendChild moves them into
 * the content and SetAttributeNode copies attribute holders onto elements. The root lookup and the
 * writers skip that element. Load and Save report failure through their return value and
 * m_LastError, while misuse of the node methods throws. The free functions at the end read and
 * write node texts and numbers.
 */
#include "common/config/XmlDocument.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "common/runtime/DyxError.h"
#include "platform/files/ReplaceFile.h"

namespace {

// Names that no parsed document can hold: '#' cannot start an XML name.
constexpr const char* kStaging = "#staging";
// A fragment is an element of this name directly under the staging element, and appending it moves
// its children instead of itself.
constexpr const char* kFragment = "#document-fragment";
// Holds attributes that are not on an element yet, each as a child element whose name is the
// attribute's name and whose text is its value.
constexpr const char* kAttributes = "#attributes";
// Receives content replaced by PutNodeText, which stays allocated until the document is reset.
constexpr const char* kDiscarded = "#discarded";

[[noreturn]] void Throw(std::uint32_t code, const char* method, std::string message)
{
    throw MakeDyxError("CXmlDocument", method, code, std::move(message));
}

// Compares exactly, case included, unlike NodeNameIs. The type test comes first because
// instructions and declarations have names too.
bool IsNamed(pugi::xml_node node, const char* name)
{
    return node.type() == pugi::node_element && std::string_view(node.name()) == name;
}

// Searches from the end because AppendChild keeps the staging element behind the content, so it is
// normally found at once.
pugi::xml_node FindStaging(pugi::xml_node document)
{
    for (pugi::xml_node n = document.last_child(); n; n = n.previous_sibling())
        if (IsNamed(n, kStaging))
            return n;
    return {};
}

// Creates the staging element, and the named container in it, on first use. A null area means the
// staging element itself.
pugi::xml_node StagingArea(pugi::xml_node document, const char* area)
{
    pugi::xml_node staging = FindStaging(document);
    if (!staging) {
        staging = document.append_child(kStaging);
        if (!staging)
            Throw(kXmlErrOutOfMemory, "Staging()", "Out of memory");
    }
    if (!area)
        return staging;
    pugi::xml_node sub = staging.child(area);
    if (!sub) {
        sub = staging.append_child(area);
        if (!sub)
            Throw(kXmlErrOutOfMemory, "Staging()", "Out of memory");
    }
    return sub;
}

// Both name and position count: only a direct child of the document node qualifies.
bool IsStagingNode(pugi::xml_node node)
{
    return IsNamed(node, kStaging) && node.parent().type() == pugi::node_document;
}

bool IsFragment(pugi::xml_node node)
{
    return IsNamed(node, kFragment) && IsStagingNode(node.parent());
}

// True for the elements directly inside the "#attributes" container. They look like ordinary
// elements, so AppendChild and SetAttributeNode need this test to tell them apart.
bool IsAttributeHolder(pugi::xml_node node)
{
    pugi::xml_node parent = node.parent();
    return node.type() == pugi::node_element && IsNamed(parent, kAttributes) && IsStagingNode(parent.parent());
}

// The staging area itself and its containers: never moved, never a parent.
bool IsStagingContainer(pugi::xml_node node)
{
    if (IsStagingNode(node))
        return true;
    pugi::xml_node parent = node.parent();
    return IsStagingNode(parent) && (IsNamed(node, kAttributes) || IsNamed(node, kDiscarded));
}

class StringWriter final : public pugi::xml_writer {
public:
    // Keeps a reference, so the string must outlive the writer. pugixml may deliver one node in
    // several pieces, hence the append.
    explicit StringWriter(std::string& out) : m_Out(out) {}
    void write(const void* data, size_t size) override { m_Out.append(static_cast<const char*>(data), size); }

private:
    std::string& m_Out;
};

// How the document writes a node: no indentation, no declaration of its own, UTF-8.
void Print(pugi::xml_node node, StringWriter& writer)
{
    node.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
}

// The default case covers the syntax errors, where the parser's offset helps to find the spot; the
// cases above have no useful position.
std::string DescribeLoadFailure(const pugi::xml_parse_result& result)
{
    switch (result.status) {
    case pugi::status_file_not_found:
        return "the file does not exist or cannot be opened";
    case pugi::status_io_error:
        return "the file cannot be read";
    case pugi::status_out_of_memory:
        return "not enough memory to read the file";
    case pugi::status_no_document_element:
        return "not an XML document (no root element)";
    default:
        return std::string("not well-formed XML (") + result.description() + " at byte "
            + std::to_string(result.offset) + ")";
    }
}

}  // namespace

// Uses pugixml's own allocator because the document takes over this memory in Load and later frees
// it with the matching function. The extra byte holds the terminating NUL and is not counted in
// m_Size.
CXmlBuffer::CXmlBuffer(std::size_t size) : m_Size(size)
{
    m_Data = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
    if (!m_Data)
        throw std::bad_alloc();
    m_Data[size] = '\0';
}

CXmlBuffer::~CXmlBuffer()
{
    // The pointer is null once Load has taken the buffer, so the memory is not freed twice.
    if (m_Data)
        pugi::get_memory_deallocation_function()(m_Data);
}

bool CXmlDocument::Load(const std::filesystem::path& path)
{
    // The reset invalidates node handles taken from the previous content, even when the new load
    // fails.
    m_Document.reset();
    m_LastError.clear();
    return Loaded(m_Document.load_file(path.c_str(), kXmlParseOptions), path);
}

bool CXmlDocument::Load(CXmlBuffer&& text, const std::filesystem::path& path)
{
    m_Document.reset();
    m_LastError.clear();
    // Emptying the source first hands ownership over, leaving its destructor nothing to free.
    char* data = std::exchange(text.m_Data, nullptr);
    const std::size_t size = std::exchange(text.m_Size, 0);
    // The document owns the buffer from here on, whether the parse succeeds or not. Text in
    // an 8-bit encoding is given with its terminating NUL, as a file load gives it: without it
    // the buffer's last byte would stand in for the end, and a document cut short by a NUL
    // inside could then read as well-formed. Wider text is converted, and the conversion ends
    // it; a NUL given with it would join a last odd byte into one more character.
    const bool wide = InWideEncoding({data, size});
    return Loaded(m_Document.load_buffer_inplace_own(data, wide ? size : size + 1, kXmlParseOptions), path);
}

// Judges by the first four bytes at most and reports UTF-16 or UTF-32. Load uses the answer to
// decide whether the terminating NUL is passed to the parser.
bool InWideEncoding(std::string_view text)
{
    if (text.size() < 4)
        return false;  // too short to tell: taken for UTF-8
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL bytes inside the literals, which a plain C string would end at.
    // The mark FF FE also covers little-endian UTF-32, whose mark begins with the same two bytes.
    for (const std::string_view mark : {"\xFE\xFF"sv, "\xFF\xFE"sv, "\0\0\xFE\xFF"sv})
        if (text.starts_with(mark))
            return true;
    // No mark: '<' as the first character in UTF-32 or UTF-16, of either byte order.
    for (const std::string_view start : {"\0\0\0<"sv, "<\0\0\0"sv, "\0<"sv, "<\0"sv})
        if (text.starts_with(start))
            return true;
    return false;
}

// Shared end of both loads. On failure the document is left empty and m_LastError names the path
// and the reason.
bool CXmlDocument::Loaded(const pugi::xml_parse_result& result, const std::filesystem::path& path)
{
    if (!result) {
        m_Document.reset();
        m_LastError = path.string() + ": " + DescribeLoadFailure(result);
        return false;
    }
    // pugixml itself accepts several top-level elements, so they are counted here. Comments and
    // instructions beside the root do not count.
    int elements = 0;
    for (pugi::xml_node n : m_Document.children())
        elements += n.type() == pugi::node_element;
    if (elements > 1) {
        m_Document.reset();
        m_LastError = path.string() + ": not well-formed XML (more than one root element)";
        return false;
    }
    return true;
}

// Handles to nodes of this document are invalid afterwards, staged ones included. The last error
// text is kept.
void CXmlDocument::Clear()
{
    m_Document.reset();
}

// Passes over the staging element, which may be the only top-level element while a document is
// being built; the result is then a null node.
pugi::xml_node CXmlDocument::GetRoot() const
{
    for (pugi::xml_node n : m_Document.children())
        if (n.type() == pugi::node_element && !IsStagingNode(n))
            return n;
    return {};
}

pugi::xml_node CXmlDocument::GetDocumentNode() const
{
    return m_Document;
}

pugi::xml_node CXmlDocument::Staging(const char* area)
{
    return StagingArea(m_Document, area);
}

pugi::xml_node CXmlDocument::CreateDocumentFragment()
{
    pugi::xml_node fragment = Staging().append_child(kFragment);
    if (!fragment)
        Throw(kXmlErrOutOfMemory, "CreateDocumentFragment()", "Out of memory");
    return fragment;
}

// The new node starts in staging, not in the content, and is not written by Serialize until it has
// been appended or set as an attribute.
pugi::xml_node CXmlDocument::CreateNode(std::string_view name, std::uint32_t type)
{
    const char* method = "CreateNode(name, type)";
    // A leading '#' is refused because it could imitate the reserved names. An embedded NUL is
    // refused because c_str() would silently cut the name there.
    if (name.empty() || name.front() == '#' || name.find('\0') != std::string_view::npos)
        Throw(kXmlErrInvalidArg, method, "Invalid node name");
    pugi::xml_node area;
    if (type == kXmlElementNode)
        area = Staging();
    else if (type == kXmlAttributeNode)
        area = Staging(kAttributes);
    else
        Throw(kXmlErrInvalidArg, method, "Unsupported node type " + std::to_string(type));
    pugi::xml_node node = area.append_child(std::string(name).c_str());
    if (!node)
        Throw(kXmlErrOutOfMemory, method, "Out of memory");
    return node;
}

pugi::xml_node CXmlDocument::CreateElementWithAttribute(std::string_view elementName,
                                                        std::string_view attributeName,
                                                        std::string_view attributeValue)
{
    const char* method = "CreateElementWithAttribute(elementName, attributeName, attributeValue)";
    if (attributeName.empty() || attributeName.find('\0') != std::string_view::npos)
        Throw(kXmlErrInvalidArg, method, "Invalid attribute name");
    // The attribute name is checked before this call, so a bad one leaves no half-built element in
    // staging.
    pugi::xml_node element = CreateNode(elementName, kXmlElementNode);
    pugi::xml_attribute attribute = element.append_attribute(std::string(attributeName).c_str());
    if (!attribute || !attribute.set_value(std::string(attributeValue).c_str()))
        Throw(kXmlErrOutOfMemory, method, "Out of memory");
    return element;
}

pugi::xml_node CXmlDocument::CreateProcessingInstruction(std::string_view target, std::string_view data)
{
    const char* method = "CreateProcessingInstruction(target, data)";
    // Data containing "?>" would end the instruction early when the document is written and read
    // back.
    if (target.empty() || target.find('\0') != std::string_view::npos || data.find("?>") != std::string_view::npos)
        Throw(kXmlErrInvalidArg, method, "Invalid processing instruction");
    pugi::xml_node pi = Staging().append_child(pugi::node_pi);
    if (!pi || !pi.set_name(std::string(target).c_str()) || !pi.set_value(std::string(data).c_str()))
        Throw(kXmlErrOutOfMemory, method, "Out of memory");
    return pi;
}

// Moves the child rather than copying it, so existing handles to it stay valid. A null child is
// ignored and gives a null node. The returned handle is the moved node, or for a fragment the
// fragment itself, now empty.
pugi::xml_node CXmlDocument::AppendChild(pugi::xml_node parent, pugi::xml_node child)
{
    const char* method = "AppendChild(parent, child)";
    if (!parent)
        Throw(kXmlErrPointer, method, "No parent node");
    if (!child)
        return {};
    const pugi::xml_node document = m_Document;
    // Moving works only within one tree, so both nodes must have this document as their root.
    if (parent.root() != document || child.root() != document)
        Throw(kXmlErrInvalidArg, method, "The node belongs to another document");
    // A fragment passes this test on either side: it may be filled as a parent and emptied as a
    // child.
    if (child == document || child == parent || IsStagingContainer(child) || IsAttributeHolder(child)
        || IsStagingContainer(parent) || IsAttributeHolder(parent))
        Throw(kXmlErrHierarchy, method, "The node cannot be appended there");

    auto appendOne = [&](pugi::xml_node node) {
        pugi::xml_node moved;
        if (parent == document) {
            switch (node.type()) {
            case pugi::node_element:
                // Appending the present root again is allowed and merely moves it behind the other
                // content; a second, different element is refused.
                if (GetRoot() && GetRoot() != node)
                    Throw(kXmlErrHierarchy, method, "The document already has a root element");
                break;
            case pugi::node_pi:
            case pugi::node_comment:
            case pugi::node_declaration:
                break;
            default:
                Throw(kXmlErrHierarchy, method, "The node cannot stand at the top of a document");
            }
            // Content always precedes the staging area.
            pugi::xml_node staging = FindStaging(document);
            moved = staging ? m_Document.insert_move_before(node, staging) : m_Document.append_move(node);
        } else {
            if (parent.type() != pugi::node_element)
                Throw(kXmlErrHierarchy, method, "Only an element can hold children");
            moved = parent.append_move(node);
        }
        if (!moved)
            Throw(kXmlErrHierarchy, method, "A node cannot be appended below itself");
        return moved;
    };

    if (IsFragment(child)) {
        // Each move removes the first child, so the loop ends when the fragment is empty and the
        // order is kept. If one child is refused, those moved before it stay in their new place.
        while (pugi::xml_node first = child.first_child())
            appendOne(first);
        return child;
    }
    return appendOne(child);
}

// Copies the holder's name and text onto the element and leaves the holder in staging, so it can
// be used again. An attribute of the same name is overwritten, not duplicated.
void CXmlDocument::SetAttributeNode(pugi::xml_node element, pugi::xml_node attribute)
{
    const char* method = "SetAttributeNode(element, attribute)";
    if (!element || !attribute)
        Throw(kXmlErrPointer, method, "No element or attribute");
    const pugi::xml_node document = m_Document;
    if (element.root() != document || attribute.root() != document)
        Throw(kXmlErrInvalidArg, method, "The node belongs to another document");
    if (!IsAttributeHolder(attribute) || element.type() != pugi::node_element || IsStagingContainer(element)
        || IsAttributeHolder(element))
        Throw(kXmlErrHierarchy, method, "Not an attribute and an element");
    pugi::xml_attribute target = element.attribute(attribute.name());
    if (!target)
        target = element.append_attribute(attribute.name());
    if (!target || !target.set_value(GetNodeText(attribute).c_str()))
        Throw(kXmlErrOutOfMemory, method, "Out of memory");
}

// The expected length only reserves memory; a wrong guess does not change the text.
std::string CXmlDocument::Serialize(std::size_t expectedLength) const
{
    std::string text;
    text.reserve(expectedLength);
    StringWriter writer(text);
    for (pugi::xml_node n : m_Document.children())
        if (!IsStagingNode(n))
            Print(n, writer);
    return text;
}

std::string CXmlDocument::SerializeNode(pugi::xml_node node) const
{
    std::string text;
    StringWriter writer(text);
    // A fragment's own name must not appear in the output, so only its children are written. A
    // null node gives an empty string.
    if (IsFragment(node)) {
        for (pugi::xml_node n : node.children())
            Print(n, writer);
    } else if (node) {
        Print(node, writer);
    }
    return text;
}

// Writes what follows the node in document order, closing each ancestor on the way up. In
// <a><b/><c/></a><!--x-->, starting at b gives <c/></a><!--x-->.
std::string CXmlDocument::SerializeAfter(pugi::xml_node node) const
{
    std::string text;
    StringWriter writer(text);
    for (pugi::xml_node n = node; n && n.type() != pugi::node_document; n = n.parent()) {
        // The node itself gets no closing tag, as the text starts after its end; only its
        // ancestors are still open there.
        if (n != node) {
            text += "</";
            text += n.name();
            text += '>';
        }
        for (pugi::xml_node after = n.next_sibling(); after; after = after.next_sibling())
            if (!IsStagingNode(after))
                Print(after, writer);
    }
    return text;
}

bool CXmlDocument::Save(const std::filesystem::path& path)
{
    m_LastError.clear();
    // The texts are encoded on the finished string, just before writing, so Serialize still
    // returns them with plain line breaks.
    platform::ReplaceFileResult result = platform::ReplaceFileContents(path, KeepTextsExact(Serialize()));
    if (!result)
        m_LastError = result.m_Message;
    return result.m_Ok;
}

namespace {

// The white space that the parse drops when a text holds nothing else.
bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the markup that starts at `at` (a '<') ends, one past its last character; the end of
// the text when it is not closed.
std::size_t MarkupEnd(std::string_view text, std::size_t at)
{
    // The search starts behind the opening marker, so "<!-->" is not taken as closed by its own
    // dashes.
    auto through = [&](std::string_view closing, std::size_t from) {
        const std::size_t end = text.find(closing, from);
        return end == std::string_view::npos ? text.size() : end + closing.size();
    };
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--"))
        return through("-->", at + 4);
    if (rest.starts_with("<![CDATA["))
        return through("]]>", at + 9);
    if (rest.starts_with("<?"))
        return through("?>", at + 2);
    // A tag or a document type: a '>' inside quotes or an internal subset does not end it.
    char quote = 0;
    // Counts open square brackets outside quotes. In <a b="x>y"> the quoted '>' is passed over and
    // the result is 11, one past the final one.
    int depth = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            // Never drops below zero, so a stray ']' cannot keep the closing '>' from being
            // recognised.
            depth -= depth > 0;
        } else if (c == '>' && depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

}  // namespace

// Replaces white space that a later parse would drop or alter with character references. A text of
// white space alone is encoded whole, so <a> </a> becomes <a>&#32;</a>; in other texts only CR and
// LF are, so "x y" stays as it is. Markup is copied unchanged.
std::string KeepTextsExact(std::string serialized)
{
    const std::string_view text = serialized;
    std::string out;
    bool changed = false;
    std::size_t copied = 0;  // text before this offset is in `out` already
    // Appends the text up to the character, then its reference, and moves `copied` past it. In
    // "<a>x\ny</a>" this writes "<a>x&#10;" and leaves `copied` at 5; the rest follows at the end.
    auto encode = [&](std::size_t at) {
        if (!changed) {
            out.reserve(text.size() + 64);
            changed = true;
        }
        out.append(text, copied, at - copied);
        out += "&#";
        out += std::to_string(static_cast<unsigned char>(text[at]));
        out += ';';
        copied = at + 1;
    };

    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            i = MarkupEnd(text, i);
            continue;
        }
        const std::size_t end = std::min(text.find('<', i), text.size());
        bool blank = true;
        for (std::size_t k = i; k < end && blank; ++k)
            blank = IsXmlSpace(text[k]);
        for (std::size_t k = i; k < end; ++k)
            if (blank || text[k] == '\r' || text[k] == '\n')
                encode(k);
        i = end;
    }
    // With nothing to encode, `out` was never filled and the input is returned as it came.
    if (!changed)
        return serialized;
    out.append(text, copied, text.size() - copied);
    return out;
}

// For an element the text replaces all content, child elements included; for the other accepted
// types it replaces the value. A null node or an empty text changes nothing, so this cannot be
// used to clear a node.
void PutNodeText(pugi::xml_node node, std::string_view text)
{
    if (!node || text.empty())
        return;
    // pugixml wants a terminated string, which a view does not promise.
    std::string value(text);
    switch (node.type()) {
    case pugi::node_element: {
        // The old content moves aside rather than being freed: handles to it stay valid.
        if (node.first_child()) {
            pugi::xml_node discarded = StagingArea(node.root(), kDiscarded);
            while (pugi::xml_node c = node.first_child())
                if (!discarded.append_move(c))
                    Throw(kXmlErrOutOfMemory, "PutNodeText(node, text)", "Out of memory");
        }
        pugi::xml_node pcdata = node.append_child(pugi::node_pcdata);
        if (!pcdata || !pcdata.set_value(value.c_str()))
            Throw(kXmlErrOutOfMemory, "PutNodeText(node, text)", "Out of memory");
        break;
    }
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
        if (!node.set_value(value.c_str()))
            Throw(kXmlErrOutOfMemory, "PutNodeText(node, text)", "Out of memory");
        break;
    default:
        Throw(kXmlErrHierarchy, "PutNodeText(node, text)", "The node cannot hold a text");
    }
}

bool NodeNameIs(pugi::xml_node node, std::string_view name)
{
    return node.type() == pugi::node_element && EqualsIgnoreCase(node.name(), name);
}

// The index starts at 0 and counts nodes of every type, as CountChildren does, so comments and
// texts shift the positions. An index past the end gives a null node.
pugi::xml_node GetChildAt(pugi::xml_node parent, std::size_t index)
{
    pugi::xml_node n = parent.first_child();
    for (; n && index > 0; --index)
        n = n.next_sibling();
    return n;
}

std::size_t CountChildren(pugi::xml_node parent)
{
    std::size_t count = 0;
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        ++count;
    return count;
}

// Joins the texts and CDATA sections below a node in document order: <a>x<b>y</b>z</a> gives
// "xyz". Comments and instructions add nothing.
std::string GetNodeText(pugi::xml_node node)
{
    if (!node)
        return {};
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return node.value();
    // Walked without recursion: nesting depth is whatever the file holds.
    std::string text;
    pugi::xml_node n = node.first_child();
    while (n) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            text += n.value();
        if (n.type() == pugi::node_element && n.first_child()) {
            n = n.first_child();
            continue;
        }
        // Climbs until an ancestor has a next sibling. Stopping at the starting node keeps the
        // walk from running on into that node's own siblings.
        while (n != node && !n.next_sibling())
            n = n.parent();
        n = n == node ? pugi::xml_node() : n.next_sibling();
    }
    return text;
}

// Reads leading white space, one optional sign and then digits, and ignores whatever follows: "
// 12ab" gives 12. Text without digits gives 0, and values out of range are clamped to the nearest
// limit.
std::int32_t TextToInt32(std::string_view text)
{
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < text.size() && space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above the maximum so that "-2147483648" still reaches the minimum
        // exactly. It also keeps the next multiplication by ten well within 64 bits.
        if (value > kMax + 1)
            value = kMax + 1;  // stays saturated however many digits follow
    }
    value = negative ? -value : value;
    return static_cast<std::int32_t>(value > kMax ? kMax : value < kMin ? kMin : value);
}
