#pragma once
// The XML document helper: one DOM document (pugixml) that is loaded from a file or built
// node by node and then saved.
//
// Nodes are created in the document that will hold them: pugixml cannot move a node from one
// document to another. A node made by a factory waits in the document's staging area, which
// is never part of the document's content, until it is appended somewhere. A document
// fragment is such a staging element; appending it moves its children, in order, and leaves
// it empty. An attribute node is a staging holder of a name and a text, set on an element
// with SetAttributeNode.
//
// Node handles stay valid until the document is loaded again, cleared or destroyed; nothing
// else frees a node, so a handle kept by a writer never dangles while the document lives.
// One document must not be used by two threads at the same time; separate documents are
// independent.
//
// Failures of the document (a missing parent, a node of another document, a tree that the
// document cannot hold, memory) throw CDyxError with class "CXmlDocument" and one of the
// kXmlErr codes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// Readers compare names and keywords with EqualsIgnoreCase.
#include "common/values/Text.h"

// Node types of CreateNode.
inline constexpr std::uint32_t kXmlElementNode = 1;
inline constexpr std::uint32_t kXmlAttributeNode = 2;

// Codes carried by the CDyxError of a failing document operation.
inline constexpr std::uint32_t kXmlErrPointer = 0x80004003;     // a node that is required is missing
inline constexpr std::uint32_t kXmlErrInvalidArg = 0x80070057;  // bad name or type, node of another document
inline constexpr std::uint32_t kXmlErrHierarchy = 0x80004005;   // the tree cannot hold the node there
inline constexpr std::uint32_t kXmlErrOutOfMemory = 0x8007000E;

// How every document is read: comments and processing instructions are kept, text that is
// only white space is dropped, character references are decoded, no DTD is processed.
inline constexpr unsigned kXmlParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration;

// A buffer the parser can take over, so that text read once is parsed where it lies; it holds
// `size` bytes and a NUL after them.
class CXmlBuffer {
public:
    explicit CXmlBuffer(std::size_t size);
    ~CXmlBuffer();
    CXmlBuffer(CXmlBuffer&& other) noexcept : m_Data(other.m_Data), m_Size(other.m_Size)
    {
        other.m_Data = nullptr;
        other.m_Size = 0;
    }
    CXmlBuffer(const CXmlBuffer&) = delete;
    CXmlBuffer& operator=(const CXmlBuffer&) = delete;
    CXmlBuffer& operator=(CXmlBuffer&&) = delete;

    char* data() { return m_Data; }
    std::size_t size() const { return m_Size; }
    std::string_view view() const { return {m_Data, m_Size}; }

private:
    friend class CXmlDocument;
    char* m_Data = nullptr;
    std::size_t m_Size = 0;
};

// Whether `text` is in a 16- or 32-bit encoding, as the parser tells it: a byte-order mark of
// one, or a first '<' written in one.
bool InWideEncoding(std::string_view text);

class CXmlDocument {
public:
    CXmlDocument() = default;
    ~CXmlDocument() = default;
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Replaces the document with the file's contents. False when the file is missing,
    // unreadable, not well-formed or has more than one root element; the document is then
    // empty and GetLastError names the file and the reason.
    bool Load(const std::filesystem::path& path);
    // The same for text already read from `path` (named in GetLastError): parsed in place,
    // the document keeps the buffer.
    bool Load(CXmlBuffer&& text, const std::filesystem::path& path);
    // Empties the document.
    void Clear();

    // The document element, or none.
    pugi::xml_node GetRoot() const;
    // The document itself, as the parent for its top-level nodes.
    pugi::xml_node GetDocumentNode() const;
    // Why the last Load or Save failed.
    const std::string& GetLastError() const { return m_LastError; }

    // Node factories. Each returns a new node of this document, not yet in its content.
    pugi::xml_node CreateDocumentFragment();
    pugi::xml_node Create() { return CreateDocumentFragment(); }
    // An element (kXmlElementNode) or an attribute (kXmlAttributeNode) of the given name.
    pugi::xml_node CreateNode(std::string_view name, std::uint32_t type = kXmlElementNode);
    pugi::xml_node CreateNode(std::uint32_t type, std::string_view name) { return CreateNode(name, type); }
    pugi::xml_node CreateElementWithAttribute(std::string_view elementName, std::string_view attributeName,
                                              std::string_view attributeValue);
    pugi::xml_node CreateElementWithText(std::string_view elementName, std::string_view attributeName,
                                         std::string_view attributeValue)
    {
        return CreateElementWithAttribute(elementName, attributeName, attributeValue);
    }
    pugi::xml_node CreateProcessingInstruction(std::string_view target, std::string_view data);

    // Appends `child` as the last child of `parent` (GetDocumentNode() for a top-level node),
    // moving it from wherever it was; a fragment gives its children instead. A missing parent
    // throws; a missing child is skipped and gives none. Returns the appended node.
    pugi::xml_node AppendChild(pugi::xml_node parent, pugi::xml_node child);
    // Sets the attribute that `attribute` (from CreateNode with kXmlAttributeNode) names to
    // its text, on `element`. Later changes to the attribute node do not reach the element.
    void SetAttributeNode(pugi::xml_node element, pugi::xml_node attribute);

    // The document's content as text: UTF-8, no byte-order mark, no declaration of its own,
    // no white space added between nodes. `expectedLength` reserves the text up front, for a
    // large document whose text should not be copied again on every growth.
    std::string Serialize(std::size_t expectedLength = 0) const;
    // The text Serialize gives one node, in the content or not yet placed; a fragment gives
    // its children's, in order.
    std::string SerializeNode(pugi::xml_node node) const;
    // The text Serialize writes after the end of `node`, a node of the content: its later
    // siblings, then each ancestor's end tag and later siblings.
    std::string SerializeAfter(pugi::xml_node node) const;
    // Writes KeepTextsExact(Serialize()) to `path`, replacing the file only once the whole
    // text is on disk.
    bool Save(const std::filesystem::path& path);

private:
    pugi::xml_node Staging(const char* area = nullptr);
    bool Loaded(const pugi::xml_parse_result& result, const std::filesystem::path& path);

    pugi::xml_document m_Document;
    std::string m_LastError;
};

// Serialised text made to read back, with kXmlParseOptions, to the very texts it was built
// from. In the texts between tags, carriage returns and line feeds become character
// references (the parse would turn CR LF and a lone CR into LF), and so does every character
// of a text that is only white space (the parse would drop it). Tags, comments, processing
// instructions and CDATA sections are left as they are; text that needs none of this comes
// back unchanged, without a copy.
std::string KeepTextsExact(std::string serialized);

// Sets the node's text, replacing its content; nothing when the node is missing or the text
// is empty (an element then stays without a text).
void PutNodeText(pugi::xml_node node, std::string_view text);

// Helpers every reader needs.

// The node is an element of that name, in any letter case.
bool NodeNameIs(pugi::xml_node node, std::string_view name);
// The child node at a position (0 first), counting every child: elements, texts, comments and
// processing instructions. None past the last.
pugi::xml_node GetChildAt(pugi::xml_node parent, std::size_t index);
std::size_t CountChildren(pugi::xml_node parent);
// The texts of the node and of everything nested in it, concatenated in document order.
std::string GetNodeText(pugi::xml_node node);
// The leading decimal integer of a text, as the C library's text-to-integer conversion reads
// it: white space skipped, an optional sign, digits up to the first other character. No
// digits give 0; values beyond 32 bits saturate.
std::int32_t TextToInt32(std::string_view text);
