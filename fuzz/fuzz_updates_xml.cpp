// The update catalogue Updates.xml as a user's file: read by the PIB library, then saved and
// read again. What the station writes it reads back to the same packages, and a second save
// writes the same bytes. A PIB stored in an NVM container is the PIB the station takes from
// that container as a file. A package is judged the same by ValidateUpdate before and after.
// The input is the file.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "Lorvane/PibTranslator.h"
#include "common/config/XmlDocument.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/runtime/DyxError.h"
#include "support/FuzzSupport.h"
#include "support/Packages.h"

namespace {

std::size_t Count(CPibTranslator& t)
{
    std::size_t n = 0;
    while (t.GetUpdate(static_cast<std::uint32_t>(n)))
        ++n;
    return n;
}

// The catalogue text with the PIB sections' IDs left empty: the writer draws a new one for
// every PIB it writes, and nothing reads it.
std::string WithoutPibIds(const fuzz::Bytes& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    for (std::size_t at = text.find("<PIB>"); at != std::string::npos; at = text.find("<PIB>", at + 1)) {
        const std::size_t id = text.find("<ID>", at);
        const std::size_t end = id == std::string::npos ? id : text.find("</ID>", id);
        if (end == std::string::npos)
            break;
        text.erase(id + 4, end - id - 4);
    }
    return text;
}

// Whether the file holds a package whose CustomPackages, or the CustomModules in it, has no
// child node: such a package cannot be read. Looked for as the reader finds its parts.
bool HasIncompleteCustomSection(const std::filesystem::path& path)
{
    CXmlDocument document;
    if (!document.Load(path) || !NodeNameIs(document.GetRoot(), "PackagedUpdates"))
        return false;
    pugi::xml_node packages;
    for (pugi::xml_node n = document.GetRoot().first_child(); n && !packages; n = n.next_sibling())
        if (n.type() == pugi::node_element && std::string_view(n.name()) == "Packages")
            packages = n;
    for (pugi::xml_node package = packages.first_child(); package; package = package.next_sibling()) {
        if (package.type() != pugi::node_element || std::string_view(package.name()) != "Package")
            continue;
        // The sections follow ID, Deprecated and Descriptor.
        pugi::xml_node n = GetChildAt(package, 3);
        for (; n; n = n.next_sibling()) {
            if (!NodeNameIs(n, "CustomPackages"))
                continue;
            const pugi::xml_node modules = n.first_child();
            if (!modules || (NodeNameIs(modules, "CustomModules") && !modules.first_child()))
                return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    const auto path = fuzz::WriteScratchFile("Updates.xml", std::span(data, size));

    CPibTranslator first;
    fuzz::Check(first.LoadUpdates(path.string()) == -1, "LoadUpdates loads nothing");
    const bool incomplete = HasIncompleteCustomSection(path);
    if (first.ParseUpdatesXml(path.string()) != 1) {
        fuzz::Check(Count(first) == 0, "a catalogue that was not read leaves the list as it was");
        return 0;
    }
    fuzz::Check(!incomplete, "a package with an incomplete custom-module section cannot be read");
    const auto saved = fuzz::ScratchFolder() / "Saved.xml";
    fuzz::Check(first.SaveXmlPackageXmlNode(saved.string()) != nullptr, "a catalogue that was read can be saved");

    CPibTranslator second;
    fuzz::Check(second.ParseUpdatesXml(saved.string()) == 1, "a saved catalogue reads back");
    const std::size_t count = Count(first);
    fuzz::Check(Count(second) == count, "as many packages come back as were saved");
    for (std::uint32_t i = 0; i < count; ++i) {
        const CUpdate& a = *first.GetUpdate(i);
        const CUpdate& b = *second.GetUpdate(i);
        const std::string difference = fuzz::PackageDifference(a, b);
        if (!difference.empty())
            fuzz::Fail("package " + std::to_string(i) + " read back with another " + difference);
        const std::int32_t before = first.ValidateUpdate(&a);
        const std::int32_t after = second.ValidateUpdate(&b);
        if (before != after)
            fuzz::Fail("package " + std::to_string(i) + " judged " + std::to_string(before) + " before a save, " +
                       std::to_string(after) + " after: PIB " + fuzz::VersionText(a.GetPackagePib().GetVersion()) +
                       ", expected " + fuzz::VersionText(a.GetFirmware().GetVersion().GetPibVersion()) +
                       "; after: PIB " + fuzz::VersionText(b.GetPackagePib().GetVersion()) + ", expected " +
                       fuzz::VersionText(b.GetFirmware().GetVersion().GetPibVersion()));
        // Choosing by id picks the first package of that id, in both lists alike.
        const CUpdate* byId = first.Find(a.GetUpdateId());
        const CUpdate* byIdAgain = second.Find(b.GetUpdateId());
        fuzz::Check(byId && byIdAgain, "a package is found by its id");
        fuzz::Check(fuzz::PackageDifference(*byId, *byIdAgain).empty(), "an id picks the same package after a save");

        // A stored container holds the PIB the station took from it as a file.
        const CPib& pib = a.GetPackagePib();
        if (pib.IsInContainer()) {
            const auto container = pib.Container();
            const auto file = fuzz::WriteScratchFile("container.nvm", container);
            try {
                const CPib loaded(file);
                const auto expected = loaded.PibImage();
                const auto got = pib.PibImage();
                fuzz::Check(expected.size() == got.size() && std::equal(expected.begin(), expected.end(), got.begin()),
                            "a stored container gives the PIB its file gives");
                fuzz::Check(loaded.GetVersion() == pib.GetVersion(), "a stored container gives its file's version");
            } catch (const CDyxError&) {
                fuzz::Fail("a stored container holds a PIB the station could not load from its file");
            }
        }
    }

    // The second save writes what the first wrote.
    const auto again = fuzz::ScratchFolder() / "SavedAgain.xml";
    fuzz::Check(second.SaveXmlPackageXmlNode(again.string()) != nullptr, "a catalogue read back can be saved");
    const std::string once = WithoutPibIds(fuzz::ReadWholeFile(saved));
    const std::string twice = WithoutPibIds(fuzz::ReadWholeFile(again));
    if (once != twice)
        fuzz::Fail("a second save writes other bytes:\n" + std::string(once.begin(), once.end()) + "\n---\n" +
                   std::string(twice.begin(), twice.end()));
    return 0;
}
