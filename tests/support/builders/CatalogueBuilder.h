/*
 * Supplies update records in two forms: as objects, filled through the image classes' own setters
 * and loaders, and as XML text. The text side works from the inside out: El wraps each value, the
 * section functions such as PibXml group those elements, Package puts sections behind its own
 * fields, and Catalogue adds the root. Every level is plain string concatenation, so a test can
 * replace any piece with text of its own. Nothing compares the pieces with each other, so keeping
 * them consistent, or deliberately not, is up to the test.
 */
#pragma once
// Test fixtures for the update catalogue: update packages built in memory with every kind
// of image, and catalogue texts put together element by element (so that a test can place a
// comment, leave a child out or give a wrong Size where it wants).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/crypto/Md5.h"
#include "common/images/Firmware.h"
#include "common/images/Module.h"
#include "common/images/Pib.h"
#include "common/images/SdramConfig.h"
#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "common/values/PacketData.h"
#include "support/builders/NvmBuilder.h"

namespace catfix {

using Bytes = std::vector<std::uint8_t>;

// Final must come after the last Update and before the digest is read. The length is cast to 32
// bits, so the input must stay below 4 GiB.
inline std::string Md5Text(const Bytes& bytes)
{
    CMd5 md5;
    md5.Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    md5.Final();
    return md5.GetHexDigest();
}

// --- Packages in memory ---------------------------------------------------------------

inline CSDRAMConfig MakeSdram(const Bytes& image, std::string sourceFile, std::int8_t version = 0,
                              std::string md5 = "")
{
    CSDRAMConfig c;
    c.SetImage(image);
    c.SetVersion(version);
    c.SetSourceFile(std::move(sourceFile));
    // An empty md5 means "compute it from the image"; other text is stored as given, which lets a
    // test plant a wrong hash. An empty hash therefore cannot be requested here.
    c.SetMd5Text(md5.empty() ? Md5Text(image) : std::move(md5));
    return c;
}

inline CSoftloader MakeSoftloader(const Bytes& image)
{
    CSoftloader s;
    PACKET_DATA result;
    // The parameter is const, so a local copy provides the writable buffer that PACKET_DATA points
    // at during the call.
    Bytes copy = image;
    s.Assign(result, PACKET_DATA(copy.data(), static_cast<std::uint32_t>(copy.size())));
    return s;
}

inline CPib MakePibRecord(const Bytes& image, std::string sourceFile)
{
    Bytes copy = image;
    CPib pib(PACKET_DATA(copy.data(), static_cast<std::uint32_t>(copy.size())));
    pib.SetSourceFile(std::move(sourceFile));
    return pib;
}

// A firmware record loaded as the station loads a firmware file: an NVM image of the older
// format whose data holds the version text and then `data`.
inline CFirmware MakeFirmware(const Bytes& data, const std::string& versionText, std::string sourceFile)
{
    // Layout of the image data: text, one zero byte, then `data`. With a text of 3 characters and
    // 2 data bytes that makes 6 bytes, and `data` starts at offset 4.
    Bytes withText(versionText.begin(), versionText.end());
    withText.push_back(0);
    withText.insert(withText.end(), data.begin(), data.end());
    // The folder is deleted when this function returns, so the record must have read the file by
    // then. Being declared before `fw`, the folder also outlives the loading.
    const nvmfix::ScratchDir scratch;
    CFirmware fw(scratch.Write("firmware.nvm", nvmfix::Nvm44Builder().Add(4, withText).Build()));
    fw.SetSourceFile(std::move(sourceFile));
    return fw;
}

inline CModule MakeModule(const Bytes& data, std::uint16_t id, std::uint16_t subId)
{
    // The size has to go to the constructor, because std::copy below does not grow the image; it
    // writes into elements that must already exist.
    CModule m(static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), m.GetImage().begin());
    m.SetModuleId(id);
    m.SetSubId(subId);
    return m;
}

// The package starts with only an id and a name; the caller adds the images.
inline std::unique_ptr<CUpdate> MakePackage(std::uint64_t id, std::string name)
{
    auto u = std::make_unique<CUpdate>();
    u->SetUpdateId(id);
    u->SetName(std::move(name));
    return u;
}

// Package ids in sequence from `first`, for the writer's PIB ids.
inline std::function<std::uint32_t()> CountingIds(std::uint32_t first)
{
    // The counter lives behind a shared pointer, so copies of the returned function continue one
    // sequence instead of each starting again. CountingIds(100) gives 100, then 101, whichever
    // copy is called.
    auto next = std::make_shared<std::uint32_t>(first);
    return [next] { return (*next)++; };
}

// --- Catalogue texts ------------------------------------------------------------------

inline std::string El(const std::string& name, const std::string& content)
{
    return content.empty() ? "<" + name + "/>" : "<" + name + ">" + content + "</" + name + ">";
}

// Adds no separator, so the parts appear in the order listed; use it to pass several sections or
// packages as one argument.
inline std::string Join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += p;
    return out;
}

// `root` names both the opening and the closing tag, so the text stays well formed when a test
// asks for a different root element.
inline std::string Catalogue(const std::string& packages, const std::string& root = "PackagedUpdates")
{
    return "<?xml version='1.0'?><" + root + " xmlns:Dyx=\"http://www.varrowkelmin.com/Dyx\">"
        + El("Packages", packages) + "</" + root + ">";
}

// Deprecated is fixed at false; a test of a deprecated package has to assemble the element itself
// with El.
inline std::string Package(const std::string& id, const std::string& name, const std::string& sections = "")
{
    return El("Package", El("ID", id) + El("Deprecated", "false") + El("Descriptor", name) + sections);
}

// `size` is written as given and not derived from `data`, so the two can disagree. The default
// hash is not computed either; a test where the hash must match passes its own.
inline std::string SdramXml(const std::string& size, const std::string& data, const std::string& version = "0",
                            const std::string& source = "sdram.bin", const std::string& hash = "h")
{
    return El("SDRAMConfig", El("SourceFile", source) + El("Version", version) + El("Size", size)
                                 + El("Hash", hash) + El("Data", data));
}

inline std::string SoftLoaderXml(const std::string& size, const std::string& data)
{
    return El("SoftLoader", El("Size", size) + El("Data", data));
}

// The optional arguments run hash then source, the reverse of SdramXml. All are strings, so a swap
// compiles unnoticed. The ID is fixed at 7, so two PIBs made here share it.
inline std::string PibXml(const std::string& size, const std::string& data, const std::string& hash = "h",
                          const std::string& source = "a.pib", const std::string& major = "5",
                          const std::string& minor = "6")
{
    return El("PIB", El("SourceFile", source) + El("ID", "7")
                         + El("Version", El("MajorVersion", major) + El("MinorVersion", minor)) + El("Size", size)
                         + El("Hash", hash) + El("Data", data));
}

// The fields are text, not numbers, so a test can change just one to something empty or malformed
// and keep the other defaults.
struct FwVersionTexts {
    std::string major = "1", minor = "2", composite = "1200", sustaining = "0", build = "468";
    std::string family = "ZEV2180", type = "MAC", date = "20060629", release = "FINAL", sdram = "A";
};

inline std::string FwVersionXml(const FwVersionTexts& v)
{
    return El("Version", El("MajorVersion", v.major) + El("MinorVersion", v.minor)
                             + El("CompositeVersion", v.composite) + El("SustainingVersion", v.sustaining)
                             + El("BuildNumber", v.build) + El("Family", v.family) + El("Type", v.type)
                             + El("BuildDate", v.date) + El("ReleaseType", v.release) + El("SDRAMType", v.sdram));
}

// The signature comes before the hash, both as argument and as element. The source file name is
// fixed.
inline std::string FirmwareXml(const std::string& size, const std::string& data,
                               const FwVersionTexts& version = {}, const std::string& signature = "sig",
                               const std::string& hash = "h")
{
    return El("Firmware", El("SourceFile", "fw.nvm") + FwVersionXml(version) + El("Size", size)
                              + El("Signature", signature) + El("Hash", hash) + El("Data", data));
}

// The image text goes into BinaryData, where the other sections use Data, and there is no hash
// element.
inline std::string ModuleXml(const std::string& id, const std::string& subId, const std::string& size,
                             const std::string& data)
{
    return El("Module", El("ID", id) + El("SubID", subId) + El("Size", size) + El("BinaryData", data));
}

// Takes the text of zero or more ModuleXml results; with none, CustomModules is still present but
// empty.
inline std::string CustomXml(const std::string& modules)
{
    return El("CustomPackages", El("CustomModules", modules));
}

}  // namespace catfix
