// Every image loader on a file as a user picks it: firmware (with the SDRAM letter its name
// may carry), PIB, SDRAM configuration, custom module, softloader, and a whole package loaded
// from them. What a loader keeps lies in the file; the package the station made of the files
// is saved into a catalogue and read back to the same package, judged alike by
// ValidateUpdate.
//
// Input: one byte that picks the file's name, then the file.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "Lorvane/PibTranslator.h"
#include "common/crypto/Md5.h"
#include "common/images/Firmware.h"
#include "common/images/Module.h"
#include "common/images/Nvm.h"
#include "common/images/Pib.h"
#include "common/images/SdramConfig.h"
#include "common/images/Update.h"
#include "common/runtime/DyxError.h"
#include "support/FuzzSupport.h"
#include "support/Packages.h"

namespace {

// Names as firmware files are named: the SDRAM letter behind a dash or an underscore.
const char* const kNames[] = {
    "image.bin", "fw-X.nvm", "fw_A.nvm", "fw-B.nvm", "fw_C.nvm", "fw-D.nvm", "fw-E.nvm", "fw.nvm",
    "a-B.nvm-C.nvm", "pib.pib", "fw-A.NVM", "-D.nvm",
};

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> file)
{
    return part.size() <= file.size() &&
           std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    SetPackageRandomSource([] { return 11u; });
    if (size == 0)
        return 0;
    const std::string name = kNames[data[0] % std::size(kNames)];
    const std::span<const std::uint8_t> content(data + 1, size - 1);
    const auto path = fuzz::WriteScratchFile(name, content);
    const std::string md5 = CMd5::HexDigestOf(content);

    const ImageFile file = ReadImageFile(path);
    fuzz::Check(file.fault == ImageFileFault::None && file.read == content.size() &&
                    std::equal(content.begin(), content.end(), file.Data().begin()),
                "a file is read whole");

    try {
        const CFirmware firmware(path);
        fuzz::Check(std::equal(content.begin(), content.end(), firmware.GetImage().begin(), firmware.GetImage().end()),
                    "the firmware image is the file");
        fuzz::Check(firmware.GetMd5Text() == md5, "the firmware's hash is its file's");
        fuzz::Check(firmware.GetVersion().GetSDRAMType() <= 0xFF,
                    "a firmware's SDRAM type is one 8-bit character");
        (void)firmware.HasTwoImages();
        for (std::uint32_t type : {4u, 9u, 10u, 14u, 15u})
            if (const auto image = firmware.FindImage(type))
                fuzz::Check(Inside(*image, content), "a found image lies in the file");
    } catch (const CDyxError&) {
    }
    try {
        const CPib pib(path);
        fuzz::Check(pib.HasImage() && Inside(pib.PibImage(), content), "the PIB lies in its file");
        if (pib.IsInContainer())
            fuzz::Check(std::equal(content.begin(), content.end(), pib.Container().begin(), pib.Container().end()),
                        "the container is the file");
    } catch (const CDyxError&) {
    }
    try {
        const CSDRAMConfig sdram(path);
        fuzz::Check(sdram.GetMd5Text() == md5 && sdram.GetLength() == content.size(), "the SDRAM image is the file");
    } catch (const CDyxError&) {
    }
    try {
        const CModule module(path);
        fuzz::Check(module.GetLength() == content.size(), "the module is the file");
    } catch (const CDyxError&) {
    }
    try {
        const CSoftloader softloader(path);
        fuzz::Check(softloader.GetLength() == content.size(), "the softloader is the file");
    } catch (const CDyxError&) {
    }

    // The file as every image of a package, saved and read back.
    std::unique_ptr<CUpdate> package;
    try {
        package = std::make_unique<CUpdate>("Fuzzed package", path, path, path, path, path);
    } catch (const CDyxError&) {
        return 0;
    }
    CUpdate expected(*package);  // copies leave the source files out: give them back
    expected.GetSDRAMConfig().SetSourceFile(package->GetSDRAMConfig().GetSourceFile());
    expected.GetPackagePib().SetSourceFile(package->GetPackagePib().GetSourceFile());
    expected.GetFirmware().SetSourceFile(package->GetFirmware().GetSourceFile());

    CPibTranslator station;
    const std::int32_t judged = station.ValidateUpdate(package.get());
    station.AddUpdate(package.release());
    const auto catalogue = fuzz::ScratchFolder() / "Updates.xml";
    fuzz::Check(station.SaveXmlPackageXmlNode(catalogue.string()) != nullptr, "a loaded package can be saved");
    CPibTranslator restarted;
    fuzz::Check(restarted.ParseUpdatesXml(catalogue.string()) == 1, "a saved package reads back");
    const CUpdate* back = restarted.GetUpdate(0);
    fuzz::Check(back != nullptr && restarted.GetUpdate(1) == nullptr, "one package comes back");
    expected.SetUpdateId(station.GetUpdate(0)->GetUpdateId());
    const std::string difference = fuzz::PackageDifference(expected, *back);
    if (!difference.empty())
        fuzz::Fail("the loaded package read back with another " + difference);
    fuzz::Check(restarted.ValidateUpdate(back) == judged, "a package is judged alike before and after a restart");
    return 0;
}
