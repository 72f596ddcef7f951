#include "Lorvane/configuration/Configuration.h"

#include <initializer_list>
#include <new>
#include <utility>
#include <type_traits>
#include <vector>

#include "Lorvane/configuration/ConfigurationFormat.h"
#include "common/runtime/DyxError.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/ReplaceFile.h"

namespace lorvane {
namespace {

constexpr std::int32_t kFailed = -1;

std::string FlagText(std::uint32_t value)
{
    return value != 0 ? "TRUE" : "FALSE";
}

// Signed decimal, as the reader takes it back: a negative number keeps its sign instead of
// being written as a large unsigned one that the reader saturates to 2147483647.
std::string NumberText(std::int32_t value)
{
    return std::to_string(value);
}

// One child element of a section: its node and the text it gets.
struct MElement {
    pugi::xml_node m_Node;
    std::string m_Value;
};

// The working models, one per section. Each is made from values, creates its nodes, fills
// their texts and assembles its section element; all nodes are created in the document that
// is written.

// A section of text elements: they are gathered in a fragment, then moved into the section.
class MTextSection {
public:
    MTextSection(const char* name, std::initializer_list<std::pair<const char*, std::string>> elements)
        : m_Name(name)
    {
        for (const auto& [elementName, value] : elements)
            m_Elements.push_back({elementName, {{}, value}});
    }

    pugi::xml_node Build(CXmlDocument& doc)
    {
        m_Element = doc.CreateNode(m_Name);
        m_Children = doc.CreateDocumentFragment();
        for (auto& [elementName, e] : m_Elements) {
            e.m_Node = doc.CreateNode(elementName);
            PutNodeText(e.m_Node, e.m_Value);
            doc.AppendChild(m_Children, e.m_Node);
        }
        doc.AppendChild(m_Element, m_Children);
        return m_Element;
    }

private:
    const char* m_Name;
    pugi::xml_node m_Element;
    std::vector<std::pair<const char*, MElement>> m_Elements;
    pugi::xml_node m_Children;
};

class MPrintLayout : public MTextSection {
public:
    explicit MPrintLayout(const CPrintLayout& layout)
        : MTextSection("PrintLayout", {{"TemplateFile", layout.TemplateFile},
                                       {"CustomTag1", layout.CustomTag1},
                                       {"CustomTag2", layout.CustomTag2}})
    {
    }
};

class MLabelPrinting {
public:
    explicit MLabelPrinting(const CLabelPrinting& record)
        : m_Section("LabelPrinting", {{"PrinterName", record.PrinterName}}), m_PrintLayout(record.PrintLayout)
    {
    }

    pugi::xml_node Build(CXmlDocument& doc)
    {
        pugi::xml_node element = m_Section.Build(doc);
        doc.AppendChild(element, m_PrintLayout.Build(doc));
        return element;
    }

private:
    MTextSection m_Section;
    MPrintLayout m_PrintLayout;
};

class MNetworkPassword : public MTextSection {
public:
    explicit MNetworkPassword(const CNetworkPassword& record)
        : MTextSection("NetworkPassword", {{"EnableEdit", FlagText(record.EnableEdit)},
                                           {"AutoGeneration", FlagText(record.AutoGeneration)},
                                           {"DefaultPassword", record.DefaultPassword}})
    {
    }
};

class MResultLogging {
public:
    explicit MResultLogging(const COperationParameters& params)
        // Continous is "TRUE" only for exactly 1.
        : m_LogFile{{}, params.LogFile}, m_Continous{{}, params.Continous == 1 ? "TRUE" : "FALSE"}
    {
    }

    pugi::xml_node Build(CXmlDocument& doc)
    {
        m_Element = doc.CreateNode("ResultLogging");
        m_LogFile.m_Node = doc.CreateNode("LogFile");
        m_Continous.m_Node = doc.CreateNode("Continous");
        for (MElement* e : {&m_LogFile, &m_Continous}) {
            PutNodeText(e->m_Node, e->m_Value);
            doc.AppendChild(m_Element, e->m_Node);
        }
        return m_Element;
    }

private:
    pugi::xml_node m_Element;
    MElement m_LogFile, m_Continous;
};

class MOperatingParameters {
public:
    explicit MOperatingParameters(const COperationParameters& params) : m_ResultLogging(params)
    {
        for (const detail::PlainElement& element : detail::kPlainElements) {
            std::string value = std::visit(
                [&](auto field) -> std::string {
                    using Field = decltype(field);
                    if constexpr (std::is_same_v<Field, detail::TextField>)
                        return params.*field;
                    else if constexpr (std::is_same_v<Field, detail::FlagField>)
                        return FlagText(params.*field);
                    else
                        return NumberText(params.*field);
                },
                element.m_Field);
            m_Elements.push_back({{}, std::move(value)});
        }
        // Every written file carries this system's configuration version.
        m_Elements.front().m_Value = kConfigurationVersion;
        if (params.NetworkPassword)
            m_NetworkPassword = std::make_unique<MNetworkPassword>(*params.NetworkPassword);
        if (params.LabelPrinting)
            m_LabelPrinting = std::make_unique<MLabelPrinting>(*params.LabelPrinting);
    }

    pugi::xml_node Build(CXmlDocument& doc)
    {
        m_Element = doc.CreateNode(detail::kRootName);
        m_Children = doc.CreateDocumentFragment();
        for (std::size_t i = 0; i < m_Elements.size(); ++i) {
            m_Elements[i].m_Node = doc.CreateNode(detail::kPlainElements[i].m_Name);
            PutNodeText(m_Elements[i].m_Node, m_Elements[i].m_Value);
            doc.AppendChild(m_Children, m_Elements[i].m_Node);
        }
        doc.AppendChild(m_Element, m_Children);
        doc.AppendChild(m_Element, m_ResultLogging.Build(doc));
        // A record without its password or label section is written without that section.
        if (m_NetworkPassword)
            doc.AppendChild(m_Element, m_NetworkPassword->Build(doc));
        if (m_LabelPrinting)
            doc.AppendChild(m_Element, m_LabelPrinting->Build(doc));
        return m_Element;
    }

private:
    pugi::xml_node m_Element;
    std::vector<MElement> m_Elements;
    pugi::xml_node m_Children;
    MResultLogging m_ResultLogging;
    std::unique_ptr<MNetworkPassword> m_NetworkPassword;
    std::unique_ptr<MLabelPrinting> m_LabelPrinting;
};

}  // namespace

std::int32_t CreateConfigurationXml(CXmlDocument* document, CStatus& irStatus, const COperationParameters* params,
                                    std::string path)
{
    CStatus status("CPibTranslator", "CreateConfigurationXml(COperationParameters* iParams, CString iPath)");
    auto fail = [&](std::string message) {
        status.Fail(kFailed, std::move(message));
        irStatus = status;
        return 0;
    };
    if (!params) {
        const char* text = "No Parameters available, Could not create configuration.xml";
        ShowMessageBox(text, "Dyx");
        return fail(text);
    }
    if (!document)
        return fail("No XML document to write the station configuration " + path);
    if (path.empty())
        return fail("No file name for the station configuration");

    // The whole file is built in memory first; the file on disk changes only once it is
    // complete, so a failure anywhere leaves the previous configuration in place.
    std::string text;
    try {
        // Always a fresh document: whatever the target holds is replaced, not extended.
        document->Clear();
        CXmlDocument& doc = *document;
        doc.AppendChild(doc.GetDocumentNode(), doc.CreateProcessingInstruction("xml", "version='1.0'"));
        MOperatingParameters model(*params);
        doc.AppendChild(doc.GetDocumentNode(), model.Build(doc));
        // Line breaks and blank texts as character references: the line passes cannot change
        // a value, and a value of white space only is not dropped when the file is read.
        text = IndentConfigurationLines(BreakConfigurationLines(KeepTextsExact(doc.Serialize())));
    } catch (const CDyxError& e) {
        return fail("Cannot build the station configuration " + path + ": " + e.GetMessage());
    } catch (const std::bad_alloc&) {
        return fail("Cannot build the station configuration " + path + ": out of memory");
    } catch (const std::exception& e) {
        return fail("Cannot build the station configuration " + path + ": " + e.what());
    }

    platform::ReplaceFileResult written = platform::ReplaceFileContents(path, text);
    if (!written)
        return fail("Cannot write the station configuration: " + written.m_Message);
    irStatus = status;
    return 1;
}

}  // namespace lorvane
