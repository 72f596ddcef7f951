#include "Lorvane/catalogue/Catalogue.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

#include "common/runtime/DyxError.h"
#include "common/values/Hex.h"
#include "common/values/PacketData.h"
#include "platform/dialogs/MessageBox.h"

namespace lorvane {
namespace {

constexpr std::int32_t kFailed = -1;

[[noreturn]] void Refuse(std::string what)
{
    throw CCatalogueFormatError(std::move(what));
}

// The text of a child node: an element's text content, a comment's or a processing
// instruction's own text.
std::string NodeText(pugi::xml_node node)
{
    if (node.type() == pugi::node_comment || node.type() == pugi::node_pi)
        return node.value();
    return GetNodeText(node);
}

// The first `count` child nodes of a section, taken by position; fewer are refused.
class Leaves {
public:
    Leaves(pugi::xml_node parent, std::size_t count, const char* what) : m_What(what)
    {
        for (pugi::xml_node n = parent.first_child(); n && m_Nodes.size() < count; n = n.next_sibling())
            m_Nodes.push_back(n);
        if (m_Nodes.size() < count)
            Refuse(std::string(what) + " has " + std::to_string(m_Nodes.size()) + " child nodes where "
                   + std::to_string(count) + " are needed");
    }

    pugi::xml_node operator[](std::size_t index) const { return m_Nodes[index]; }
    std::string Text(std::size_t index) const { return NodeText(m_Nodes[index]); }
    std::int32_t Number(std::size_t index) const { return TextToInt32(Text(index)); }

    // A Size that can be allocated: never negative.
    std::uint32_t Size(std::size_t index) const
    {
        const std::int32_t size = Number(index);
        if (size < 0)
            Refuse(std::string(m_What) + ": Size " + std::to_string(size) + " is negative");
        return static_cast<std::uint32_t>(size);
    }

private:
    const char* m_What;
    std::vector<pugi::xml_node> m_Nodes;
};

// The number of bytes that `digits` hexadecimal characters decode into.
std::size_t DecodedBytes(std::size_t digits)
{
    return digits / 2 + digits % 2;
}

// An image of at most `size` bytes decoded from `text`: a Size beyond what the text holds is
// cut to the bytes the text holds, so that a wrong Size never makes a buffer larger than the
// data behind it.
std::vector<std::uint8_t> DecodeImage(const std::string& text, std::uint32_t size)
{
    const std::size_t length = std::min<std::size_t>(size, DecodedBytes(text.size()));
    std::vector<std::uint8_t> image(length);
    HexToBytes(text, std::min(text.size(), 2 * length), image);
    return image;
}

// A section stands for an image and is written only while the image has bytes: one that gives
// none would be dropped at the next save and its part read as absent after a restart. It is
// refused, as an empty image file is when it is loaded.
void RefuseWithoutBytes(const char* what, std::uint32_t size)
{
    Refuse(std::string(what) + " gives no image bytes: " + (size == 0 ? "its Size is 0" : "its data is empty"));
}

}  // namespace

std::unique_ptr<CSDRAMConfig> ParseSdram(pugi::xml_node section)
{
    if (!NodeNameIs(section, "SDRAMConfig"))
        return nullptr;
    Leaves leaves(section, 5, "SDRAMConfig");
    auto record = std::make_unique<CSDRAMConfig>();
    record->SetSourceFile(leaves.Text(0));
    record->SetVersion(static_cast<std::int8_t>(static_cast<std::uint8_t>(leaves.Number(1) & 0xFF)));
    const std::uint32_t size = leaves.Size(2);
    record->SetMd5Text(leaves.Text(3));
    const std::string data = leaves.Text(4);
    std::vector<std::uint8_t> image = DecodeImage(data, size);
    if (image.empty())
        RefuseWithoutBytes("SDRAMConfig", size);
    record->SetImage(std::move(image));
    return record;
}

std::unique_ptr<CSoftloader> ParseSoftLoader(pugi::xml_node section)
{
    if (!NodeNameIs(section, "SoftLoader"))
        return nullptr;
    Leaves leaves(section, 2, "SoftLoader");
    const std::uint32_t size = leaves.Size(0);
    const std::string data = leaves.Text(1);
    std::vector<std::uint8_t> image = DecodeImage(data, size);
    if (image.empty())
        RefuseWithoutBytes("SoftLoader", size);
    auto record = std::make_unique<CSoftloader>();
    PACKET_DATA assigned;
    record->Assign(assigned, PACKET_DATA(image.data(), static_cast<std::uint32_t>(image.size())));
    return record;
}

std::unique_ptr<CModule> ParseCustomModule(pugi::xml_node module)
{
    if (!NodeNameIs(module, "Module"))
        return nullptr;
    Leaves leaves(module, 4, "Module");
    const auto id = static_cast<std::uint16_t>(leaves.Number(0) & 0xFFFF);
    const auto subId = static_cast<std::uint16_t>(leaves.Number(1) & 0xFFFF);
    const std::uint32_t size = leaves.Size(2);
    const std::string data = leaves.Text(3);
    if (size == 0)
        RefuseWithoutBytes("Module", size);
    // Exactly twice Size digits are decoded: a shorter text does not hold the module.
    if (data.size() / 2 < size)
        Refuse("Module: BinaryData holds " + std::to_string(data.size()) + " digits, Size " + std::to_string(size)
               + " needs " + std::to_string(2ull * size));
    auto record = std::make_unique<CModule>(size);
    record->SetModuleId(id);
    record->SetSubId(subId);
    HexToBytes(data, 2 * static_cast<std::size_t>(size), record->GetImage());
    return record;
}

CPibVersion ParsePIBVersion(pugi::xml_node version)
{
    const pugi::xml_node major = GetChildAt(version, 0);
    const pugi::xml_node minor = GetChildAt(version, 1);
    return CPibVersion(static_cast<std::uint32_t>(TextToInt32(NodeText(major))),
                       static_cast<std::uint32_t>(TextToInt32(NodeText(minor))), 0);
}

std::unique_ptr<CPib> ParsePIB(pugi::xml_node section)
{
    if (!NodeNameIs(section, "PIB"))
        return nullptr;
    Leaves leaves(section, 6, "PIB");
    const std::string sourceFile = leaves.Text(0);
    // ID is not used, and the record's version is the one its image carries.
    (void)ParsePIBVersion(leaves[2]);
    const std::uint32_t size = leaves.Size(3);
    std::string md5Text = leaves.Text(4);
    const std::string data = leaves.Text(5);
    std::vector<std::uint8_t> image = DecodeImage(data, size);
    if (image.empty())
        RefuseWithoutBytes("PIB", size);
    // Data holds the package's PIB file: a PIB in an NVM container is found as loading that
    // file found it, right behind its header (the header's NVM offset may be a flash address).
    auto record = std::make_unique<CPib>(CPib::FromFileBytes(
        PACKET_DATA(image.data(), static_cast<std::uint32_t>(image.size())), "PIB Data"));
    record->SetSourceFile(sourceFile);
    // The stored Hash stands, whatever the digest of the bytes.
    record->SetMd5Text(std::move(md5Text));
    return record;
}

CFirmwareVersion ParseFwVersion(pugi::xml_node version)
{
    std::vector<std::string> texts;
    for (pugi::xml_node n = version.first_child(); n; n = n.next_sibling())
        texts.push_back(NodeText(n));
    if (texts.size() < 10)
        Refuse("Firmware: Version has " + std::to_string(texts.size()) + " child nodes where 10 are needed");
    auto number = [&](std::size_t i) { return static_cast<std::uint32_t>(TextToInt32(texts[i])); };
    CFirmwareVersion v;
    v.SetFwMajorVersion(number(0));
    v.SetFwMinorVersion(number(1));
    v.SetCompositeVersion(number(2));
    v.SetSustainingVersion(number(3));
    v.SetBuildNumber(number(4));
    v.SetFamily(texts[5]);
    v.SetType(texts[6]);
    v.SetBuildDate(texts[7]);
    v.SetReleaseType(texts[8]);
    const char32_t sdramType = FirstCharacter(texts[9]);
    // One 8-bit character: a wider one would be written back as another letter.
    if (sdramType > 0xFF) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(sdramType));
        Refuse(std::string("Firmware: SDRAMType ") + code + " is not an 8-bit character");
    }
    v.SetSDRAMType(sdramType);
    // As for a version taken from a manifest, and for a firmware file loaded into a package.
    v.UsePackagePibVersion();
    return v;
}

std::unique_ptr<CFirmware> ParseFW(pugi::xml_node section)
{
    if (!NodeNameIs(section, "Firmware"))
        return nullptr;
    Leaves leaves(section, 6, "Firmware");
    auto record = std::make_unique<CFirmware>();
    record->SetSourceFile(leaves.Text(0));
    record->SetVersion(ParseFwVersion(leaves[1]));
    const std::int32_t size = leaves.Number(2);
    record->SetSignature(leaves.Text(3));
    record->SetMd5Text(leaves.Text(4));
    const std::string data = leaves.Text(5);
    // The image length is Size as stored; it must lie within the bytes the data decodes to.
    const std::size_t decoded = DecodedBytes(data.size());
    if (size < 0 || static_cast<std::uint32_t>(size) > decoded)
        Refuse("Firmware: Size " + std::to_string(size) + " is not within the " + std::to_string(decoded)
               + " bytes its Data holds");
    if (size == 0)
        RefuseWithoutBytes("Firmware", 0);
    // One byte for each digit, so that the rest of the buffer stays zero.
    std::vector<std::uint8_t> buffer(data.size());
    HexToBytes(data, data.size(), buffer);
    record->SetImage(std::move(buffer), static_cast<std::uint32_t>(size));
    return record;
}

std::unique_ptr<CUpdate> ParsePackage(pugi::xml_node package)
{
    if (!NodeNameIs(package, "Package"))
        return nullptr;
    Leaves head(package, 3, "Package");
    const std::int32_t id = head.Number(0);
    std::string name = head.Text(2);

    std::unique_ptr<CSDRAMConfig> sdram;
    std::unique_ptr<CPib> pib;
    std::unique_ptr<CFirmware> firmware;
    std::unique_ptr<CModule> module;
    std::unique_ptr<CSoftloader> softloader;
    for (pugi::xml_node n = head[2].next_sibling(); n; n = n.next_sibling()) {
        if (NodeNameIs(n, "SDRAMConfig")) {
            sdram = ParseSdram(n);
        } else if (NodeNameIs(n, "PIB")) {
            pib = ParsePIB(n);
        } else if (NodeNameIs(n, "Firmware")) {
            firmware = ParseFW(n);
        } else if (NodeNameIs(n, "SoftLoader")) {
            softloader = ParseSoftLoader(n);
        } else if (NodeNameIs(n, "CustomPackages")) {
            // Only the first child, and only its first child: one module per package. A
            // section without the child it is read through cannot be read.
            pugi::xml_node modules = n.first_child();
            if (!modules)
                Refuse("CustomPackages has no child node");
            if (NodeNameIs(modules, "CustomModules")) {
                pugi::xml_node first = modules.first_child();
                if (!first)
                    Refuse("CustomModules has no child node");
                if (NodeNameIs(first, "Module"))
                    module = ParseCustomModule(first);
            }
        }
    }

    // Every part without a section is all zero: versions 0 rather than the empty forms' -1.
    auto update = std::make_unique<CUpdate>();
    update->SetUpdateId(static_cast<std::uint64_t>(static_cast<std::int64_t>(id)));
    update->SetName(std::move(name));
    if (!sdram) {
        sdram = std::make_unique<CSDRAMConfig>();
        sdram->SetVersion(0);
    }
    if (!pib) {
        pib = std::make_unique<CPib>();
        pib->SetVersion(CPibVersion(0, 0, 0));
    }
    if (!firmware) {
        firmware = std::make_unique<CFirmware>();
        CFirmwareVersion zero;
        zero.SetPibVersion(CPibVersion(0, 0, 0));
        firmware->SetVersion(zero);
    }
    update->SetSDRAMConfig(std::move(*sdram));
    update->SetPackagePib(std::move(*pib));
    update->SetFirmware(std::move(*firmware));
    if (module)
        update->SetModule(std::move(*module));
    if (softloader)
        update->SetSoftloader(std::move(*softloader));
    return update;
}

CatalogueReadResult ReadUpdateCatalogue(const std::string& path, CStatus& irStatus)
{
    CStatus status("CPibTranslator", "ParseUpdatesXml(CString iPath)");
    CatalogueReadResult result;
    auto fail = [&](const std::string& box, const std::string& detail) {
        status.Fail(kFailed, detail);
        irStatus = status;
        ShowMessageBox(box, kCatalogueCaption, MessageButtons::Ok, MessageIcon::Error);
        result.m_Packages.clear();
        result.m_Result = 0;
        return std::move(result);
    };

    CXmlDocument document;
    if (!document.Load(path))
        return fail(kCatalogueOpenFailed + path, "Cannot read the update catalogue " + document.GetLastError());
    pugi::xml_node root = document.GetRoot();
    if (!NodeNameIs(root, "PackagedUpdates"))
        return fail(kCatalogueInvalid, path + ": not an update catalogue (root element " + root.name() + ", not "
                                           + "PackagedUpdates)");

    // Packages and Package are looked for by their exact names, among the elements only.
    pugi::xml_node packages;
    for (pugi::xml_node n = root.first_child(); n && !packages; n = n.next_sibling())
        if (n.type() == pugi::node_element && std::string_view(n.name()) == "Packages")
            packages = n;
    if (!packages)
        return fail(kCatalogueNoPackages, path + ": the update catalogue has no Packages element");

    std::size_t index = 0;
    for (pugi::xml_node n = packages.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element || std::string_view(n.name()) != "Package")
            continue;
        ++index;
        // A package that cannot be read fails the whole catalogue: dropping it would lose it at
        // the next save.
        auto where = [&] { return path + ": package " + std::to_string(index) + ": "; };
        try {
            if (std::unique_ptr<CUpdate> update = ParsePackage(n))
                result.m_Packages.push_back(std::move(update));
        } catch (const CCatalogueFormatError& e) {
            return fail(kCatalogueInvalid, where() + e.what());
        } catch (const CDyxError& e) {
            return fail(kCatalogueInvalid, where() + e.GetMessage());
        } catch (const std::bad_alloc&) {
            return fail(kCatalogueInvalid, where() + "out of memory");
        } catch (const std::exception& e) {
            return fail(kCatalogueInvalid, where() + e.what());
        }
    }
    result.m_Result = 1;
    irStatus = status;
    return result;
}

}  // namespace lorvane
