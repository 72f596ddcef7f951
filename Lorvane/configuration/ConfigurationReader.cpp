/*
 * Loads a station configuration into a COperationParameters record in one pass over the root's
 * children. Each child element is first looked up in the kPlainElements table, whose member
 * pointer says both where the value goes and how it is converted; names not found there are tried
 * as one of the three sections, each with its own reading function. Fields whose element is absent
 * stay as the new record was created, and unknown elements are skipped. The checks that refuse a
 * file all come before the record is made, so no half-filled record is returned for a refused
 * file.
 */
#include "Lorvane/configuration/Configuration.h"

#include <type_traits>

#include "Lorvane/configuration/ConfigurationFormat.h"

namespace lorvane {
namespace {

constexpr std::int32_t kFailed = -1;

bool ReadFlag(pugi::xml_node node)
{
    return EqualsIgnoreCase(GetNodeText(node), "TRUE");
}

void ReadPlainElement(COperationParameters& params, const detail::PlainElement& element, pugi::xml_node node)
{
    // The member pointer's type picks the conversion at compile time: flags are the unsigned
    // fields and numbers the signed ones, so changing a field's signedness in the record also
    // changes how its text is read.
    std::visit(
        [&](auto field) {
            using Field = decltype(field);
            if constexpr (std::is_same_v<Field, detail::TextField>)
                params.*field = GetNodeText(node);
            else if constexpr (std::is_same_v<Field, detail::FlagField>)
                params.*field = ReadFlag(node) ? 1 : 0;
            else
                params.*field = TextToInt32(GetNodeText(node));
        },
        element.m_Field);
}

void ReadResultLogging(COperationParameters& params, pugi::xml_node section)
{
    for (pugi::xml_node n = section.first_child(); n; n = n.next_sibling()) {
        if (NodeNameIs(n, "LogFile"))
            params.LogFile = GetNodeText(n);
        else if (NodeNameIs(n, "Continous"))
            params.Continous = ReadFlag(n) ? 1 : 0;
    }
}

std::unique_ptr<CNetworkPassword> ReadNetworkPassword(pugi::xml_node section)
{
    // Starting from the default record, an element the section lacks keeps its default.
    auto record = std::make_unique<CNetworkPassword>(CNetworkPassword::Default());
    for (pugi::xml_node n = section.first_child(); n; n = n.next_sibling()) {
        if (NodeNameIs(n, "EnableEdit"))
            record->EnableEdit = ReadFlag(n) ? 1 : 0;
        else if (NodeNameIs(n, "AutoGeneration"))
            record->AutoGeneration = ReadFlag(n) ? 1 : 0;
        else if (NodeNameIs(n, "DefaultPassword"))
            record->DefaultPassword = GetNodeText(n);
    }
    return record;
}

std::unique_ptr<CLabelPrinting> ReadLabelPrinting(pugi::xml_node section)
{
    auto record = std::make_unique<CLabelPrinting>();
    for (pugi::xml_node n = section.first_child(); n; n = n.next_sibling()) {
        if (NodeNameIs(n, "PrinterName")) {
            record->PrinterName = GetNodeText(n);
        } else if (NodeNameIs(n, "PrintLayout")) {
            for (pugi::xml_node m = n.first_child(); m; m = m.next_sibling()) {
                if (NodeNameIs(m, "TemplateFile"))
                    record->PrintLayout.TemplateFile = GetNodeText(m);
                else if (NodeNameIs(m, "CustomTag1"))
                    record->PrintLayout.CustomTag1 = GetNodeText(m);
                else if (NodeNameIs(m, "CustomTag2"))
                    record->PrintLayout.CustomTag2 = GetNodeText(m);
            }
        }
    }
    return record;
}

}  // namespace

std::unique_ptr<COperationParameters> ParseConfigurationXml(CXmlDocument* document, CStatus& irStatus,
                                                            std::string path)
{
    CStatus status("CPibTranslator", "ParseConfigurationXml(CString iPath)");
    // Fills the local status and copies it out last; the null pointer it returns converts to the
    // empty unique_ptr of the result.
    auto fail = [&](std::string message) {
        status.Fail(kFailed, std::move(message));
        irStatus = status;
        return nullptr;
    };
    if (!document)
        return fail("No XML document to read the station configuration " + path);
    if (!document->Load(path))
        return fail("Cannot read the station configuration " + document->GetLastError());
    pugi::xml_node root = document->GetRoot();
    if (!NodeNameIs(root, detail::kRootName))
        return fail(path + ": not a station configuration (root element " + root.name() + ", not "
                    + detail::kRootName + ")");

    auto params = std::make_unique<COperationParameters>();
    // A repeated plain element overwrites the earlier value, while a repeated NetworkPassword or
    // LabelPrinting replaces the whole earlier record.
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element)
            continue;
        bool matched = false;
        for (const detail::PlainElement& element : detail::kPlainElements) {
            if (NodeNameIs(n, element.m_Name)) {
                ReadPlainElement(*params, element, n);
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        if (NodeNameIs(n, "ResultLogging"))
            ReadResultLogging(*params, n);
        else if (NodeNameIs(n, "NetworkPassword"))
            params->NetworkPassword = ReadNetworkPassword(n);
        else if (NodeNameIs(n, "LabelPrinting"))
            params->LabelPrinting = ReadLabelPrinting(n);
    }
    // Success also replaces the caller's status, so an older failure does not linger in it.
    irStatus = status;
    return params;
}

}  // namespace lorvane
