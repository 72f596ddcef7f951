// Firmware and softloader images loaded from files made by the fixture builder.

#include <gtest/gtest.h>

#include "common/crypto/Md5.h"
#include "common/images/Firmware.h"
#include "common/runtime/DyxError.h"
#include "support/builders/NvmBuilder.h"

using namespace nvmfix;

namespace {

// With `terminated` false the text runs straight into whatever follows it, or up to the end of the
// file.
Bytes Text(std::string_view s, bool terminated = true)
{
    Bytes b(s.begin(), s.end());
    if (terminated)
        b.push_back(0);
    return b;
}

// The fields between the hyphens are family, type, major, minor, a composite field, build number,
// build date, release type and SDRAM letter.
const char* kVersionText = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";

// A manifest followed by one image of type 4, loaded at 0x100000 and started at 0x100010. The date
// is passed as 0x20060629, whose hexadecimal digits read as the date itself.
Bytes FirmwareWithManifest()
{
    return Nvm96Builder()
        .Manifest(ManifestBuilder::Firmware(1, 2, 468, 0x20060629, "FINAL", kVersionText))
        .Add(4, Pattern(300), 0x100000, 0x100010)
        .Build();
}

}  // namespace

TEST(CFirmware, VersionFromTheManifestAndSdramLetterFromTheName)
{
    ScratchDir dir;
    const Bytes image = FirmwareWithManifest();
    const CFirmware fw(dir.Write("firmware-A.nvm", image));
    // The manifest supplies no composite field, so "0-0" stands where a version text would give
    // "1200-0". The hyphen at the end is followed by nothing because the SDRAM letter from the
    // file name goes into the version only.
    EXPECT_EQ(fw.GetSignature(), "ZEV2180-MAC-1-2-0-0-468-20060629-FINAL-");
    EXPECT_EQ(fw.GetVersion().GetFwMajorVersion(), 1u);
    EXPECT_EQ(fw.GetVersion().GetFwMinorVersion(), 2u);
    EXPECT_EQ(fw.GetVersion().GetBuildNumber(), 468u);
    EXPECT_EQ(fw.GetVersion().GetBuildDate(), "20060629");
    EXPECT_EQ(fw.GetVersion().GetReleaseType(), "FINAL");
    EXPECT_EQ(fw.GetVersion().GetFamily(), "ZEV2180");
    EXPECT_EQ(fw.GetVersion().GetType(), "MAC");
    EXPECT_EQ(fw.GetVersion().GetPibVersion(), CPibVersion(1, 2, 0));
    EXPECT_EQ(fw.GetVersion().GetSDRAMType(), U'A') << "from the file name; the signature keeps none";
    EXPECT_EQ(fw.GetImageLength(), image.size());
    EXPECT_EQ(fw.GetMd5Text(), CMd5::HexDigestOf(image));
    EXPECT_TRUE(fw.GetSourceFile().empty());
    EXPECT_EQ(Bytes(fw.GetImage().begin(), fw.GetImage().end()), image);
    // The buffer is one byte longer than the reported length, so reading at index size() is valid
    // here.
    EXPECT_EQ(fw.GetImageData()[image.size()], 0) << "one zero byte after the image";
}

TEST(CFirmware, SdramLetterSuffixesAreTriedInOrder)
{
    ScratchDir dir;
    // One image serves every name, so a difference in the letter can come only from the name. The
    // manifest's own text ends in A, yet "fw.nvm" gives 0: that letter is not used.
    const Bytes image = FirmwareWithManifest();
    const struct {
        const char* name;
        char32_t letter;
    } cases[] = {
        {"fw_B.nvm", U'B'}, {"fw-C.nvm", U'C'}, {"fw_D.nvm", U'D'}, {"fw-X.nvm", U'X'},
        {"fw.nvm", 0},      {"fw-E.nvm", 0},    {"fw-a.nvm", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFirmware(dir.Write(c.name, image)).GetVersion().GetSDRAMType(), c.letter) << c.name;
    // "-X.nvm" is tried before "-A.nvm" wherever they stand in the path.
    std::filesystem::create_directory(dir.Path() / "old-A.nvm");
    // The directory's "-A.nvm" comes first in the path, so a choice by position would give A.
    EXPECT_EQ(CFirmware(dir.Write("old-A.nvm/new-X.nvm", image)).GetVersion().GetSDRAMType(), U'X');
}

TEST(CFirmware, VersionTextFoundInAnImageWithoutManifest)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        Bytes image;
        const char* signature;
        char32_t sdram;
    };
    // The search has to go on after "ZEV2180-MA", which begins like a version text and then breaks
    // off.
    const Bytes prefix = Concat({Pattern(50), Text("ZEV2180-MA", false)});  // a near miss first
    // 64 characters, then the SDRAM field, which is beyond what is taken.
    const std::string longText = "ZEV3500-MAC-1-2-1200-468-20060629-FINALFINALFINALFINALFINALFINAL-B";
    // A version text gives "1200-0" in the signature, its composite field followed by a 0. In the
    // long text the cut after 64 characters loses the "-B", so no SDRAM letter is found, and the
    // release type is shortened further to 12 characters, "FINALFINALFI". The text at the file's
    // end stands behind the last image and has no terminating zero, so the search covers the whole
    // file and stops at its length.
    const Case cases[] = {
        {"text in the image data", Nvm96Builder().Add(4, Concat({prefix, Text(kVersionText), Pattern(20)})).Build(),
         "ZEV2180-MAC-1-2-1200-0-468-20060629-FINAL-A", U'A'},
        {"older format", Nvm44Builder().Add(4, Concat({Text("ZEV3500-MAC-3-4-1200-77-20070101-BETA")})).Build(),
         "ZEV3500-MAC-3-4-1200-0-77-20070101-BETA-", 0},
        {"at most 64 characters", Nvm96Builder().Add(4, Concat({Text(longText), Pattern(8)})).Build(),
         "ZEV3500-MAC-1-2-1200-0-468-20060629-FINALFINALFI-", 0},
        {"text runs to the file's end", Concat({Nvm44Builder().Add(4, Pattern(8)).Build(), Text(kVersionText, false)}),
         "ZEV2180-MAC-1-2-1200-0-468-20060629-FINAL-A", U'A'},
        {"no version text", Nvm96Builder().Add(4, Pattern(100)).Build(), "UNKNOWN IMAGE TYPE", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name "fw.nvm" carries no letter, so an SDRAM type found here comes from the version
        // text.
        const CFirmware fw(dir.Write("fw.nvm", c.image));
        EXPECT_EQ(fw.GetSignature(), c.signature);
        EXPECT_EQ(fw.GetVersion().GetSDRAMType(), c.sdram);
        EXPECT_EQ(fw.GetMd5Text(), CMd5::HexDigestOf(c.image));
    }
}

TEST(CFirmware, ExpectedPibVersionIsMajorAndMinor)
{
    // However the version was found, a firmware file expects the PIB (major, minor, 0); a
    // device's own version text keeps the composite field's rule.
    ScratchDir dir;
    const char* text = "ZEV2180-MAC-1-2-1204-468-20060629-FINAL-A";
    // In the second case major and minor are both 0 in the text, so the composite field 3704
    // supplies them as 3 and 7. The manifest case reaches the same form of result without a
    // version text search, and a file without a version expects (0, 0, 0).
    const struct {
        const char* name;
        Bytes image;
        CPibVersion expected;
    } cases[] = {
        {"version text", Nvm96Builder().Add(4, Concat({Text(text), Pattern(20)})).Build(), CPibVersion(1, 2, 0)},
        {"version text, major and minor from the composite field",
         Nvm44Builder().Add(4, Text("ZEV2180-MAC-0-0-3704-468-20060629-FINAL-A")).Build(), CPibVersion(3, 7, 0)},
        {"manifest", FirmwareWithManifest(), CPibVersion(1, 2, 0)},
        {"no version", Nvm96Builder().Add(4, Pattern(100)).Build(), CPibVersion(0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFirmware(dir.Write("fw.nvm", c.image)).GetVersion().GetPibVersion(), c.expected) << c.name;
    // The same text as in the first case, read on its own as a device would report it: the
    // composite field 1204 leads to (1, 4, 0) where the file gave (1, 2, 0).
    EXPECT_EQ(CFirmwareVersion(text).GetPibVersion(), CPibVersion(1, 4, 0));
}

TEST(CFirmware, CopyIsDeepAndLeavesTheSourceFileEmpty)
{
    ScratchDir dir;
    CFirmware fw(dir.Write("fw.nvm", FirmwareWithManifest()));
    fw.SetSourceFile("C:/images/fw.nvm");
    const CFirmware copy(fw);
    EXPECT_EQ(copy.GetMd5Text(), fw.GetMd5Text());
    EXPECT_EQ(copy.GetSignature(), fw.GetSignature());
    EXPECT_EQ(copy.GetVersion(), fw.GetVersion());
    // Separate buffers let the copy outlive the original and keep its bytes when the original
    // loads others.
    EXPECT_NE(copy.GetImageData(), fw.GetImageData());
    EXPECT_TRUE(std::ranges::equal(copy.GetImage(), fw.GetImage()));
    EXPECT_TRUE(copy.GetSourceFile().empty());

    CFirmware assigned;
    // Assignment follows the same rule as the copy constructor: image and version come across, the
    // source file does not.
    assigned = fw;
    EXPECT_EQ(assigned.GetMd5Text(), fw.GetMd5Text());
    EXPECT_TRUE(assigned.GetSourceFile().empty());

    CFirmware moved(std::move(fw));
    EXPECT_EQ(moved.GetSourceFile(), "C:/images/fw.nvm") << "a move keeps the source file";
    // Reading fw after the move is intended: a firmware that was moved from must be empty, with a
    // length that matches its missing buffer.
    EXPECT_EQ(fw.GetImageLength(), 0u);
    EXPECT_TRUE(fw.GetImage().empty());
}

TEST(CFirmware, EmptyFirmwareAndCatalogueImage)
{
    const CFirmware empty;
    EXPECT_EQ(empty.GetImageLength(), 0u);
    EXPECT_EQ(empty.GetImageData(), nullptr);
    EXPECT_TRUE(empty.GetSignature().empty());
    EXPECT_TRUE(empty.GetMd5Text().empty());
    EXPECT_EQ(empty.GetVersion(), CFirmwareVersion());
    // Searching a firmware without an image gives no result instead of reading through the null
    // data pointer.
    EXPECT_FALSE(empty.FindImageHeader(4).has_value());
    EXPECT_FALSE(empty.FindImage(4).has_value());

    CFirmware fw;
    // The length may be smaller than the buffer, and then only the first 5 of the 10 bytes count.
    // A length beyond the buffer, 5 for 4 bytes, is refused with an exception.
    fw.SetImage(Bytes(10, 0xAB), 5);
    EXPECT_EQ(fw.GetImageLength(), 5u);
    EXPECT_EQ(fw.GetImage().size(), 5u);
    EXPECT_THROW(fw.SetImage(Bytes(4), 5), std::invalid_argument);
}

TEST(CFirmware, FindsImagesAndTheTwoImageFlag)
{
    ScratchDir dir;
    Nvm96Builder b;
    // The sizes, addresses and pattern arguments all differ, so a result taken from a neighbouring
    // image cannot pass for the one of type 4.
    b.Manifest(ManifestBuilder::Firmware(1, 2, 3, 0x20200101, "R", kVersionText))
        .Add(9, Pattern(20, 1), 0x1000, 0x1004)
        .Add(4, Pattern(30, 2), 0x2000, 0x2008)
        .Add(10, Pattern(40, 3));
    const CFirmware fw(dir.Write("fw.nvm", b.Build()));
    // Type 4 stands third in the file, so the search has to step over the manifest and the image
    // of type 9 by their lengths.
    const auto header = fw.FindImageHeader(4);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->GetLoadAddress(), 0x2000u);
    EXPECT_EQ(header->GetStartAddress(), 0x2008u);
    EXPECT_EQ(header->GetImageLength(), 30u);
    const auto data = fw.FindImage(4);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(Bytes(data->begin(), data->end()), Pattern(30, 2));
    // Type 10 counts although the image of type 4 lies between it and type 9; only their order
    // matters.
    EXPECT_TRUE(fw.HasTwoImages());

    const CFirmware reversed(dir.Write("r.nvm", Nvm96Builder().Add(10, Pattern(4)).Add(9, Pattern(4)).Build()));
    EXPECT_FALSE(reversed.HasTwoImages()) << "type 10 must follow type 9";

    const CFirmware old(dir.Write("old.nvm", Nvm44Builder().Add(4, Pattern(50), 0x3000).Build()));
    // In the older format the header can be found, but the image bytes are not handed out, so a
    // caller must not take a found header as a promise of data.
    EXPECT_TRUE(old.FindImageHeader(4).has_value());
    EXPECT_FALSE(old.FindImage(4).has_value()) << "FindImage gives none for the older format";
    EXPECT_FALSE(old.HasTwoImages());
}

// Every failing load raises a CDyxError naming the file or the fault, never reading outside
// the file.
TEST(CFirmware, MalformedOrMissingFilesAreRefused)
{
    ScratchDir dir;
    const Bytes good = FirmwareWithManifest();
    // Gives a copy of the good file with one little-endian 32-bit value replaced. The cases use it
    // at offset 16, the length field of the first header.
    auto changed = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        bytes::StoreLE32(&b[at], v);
        return b;
    };
    struct Case {
        const char* name;
        std::optional<Bytes> file;  // none: the path names no file
        std::uint32_t code;
        const char* messageStart;
    };
    // A missing file has code 0, while one that exists but cannot be used has kErrImageFile. The
    // two changed lengths aim at 32-bit sums with the 96-byte header: 0xFFFFFFF8 + 0x60 wraps to
    // 0x58, back inside the header, and 0xFFFFFFA0 + 0x60 wraps to 0, so a walk through the
    // headers would stay at the same place for ever. The truncated file lacks 10 bytes that its
    // last header still counts.
    const Case cases[] = {
        {"missing file", std::nullopt, 0, "Invalid File ("},
        {"empty file", Bytes{}, kErrImageFile, "Invalid NVM Image File ("},
        {"shorter than 36 bytes", Pattern(20), kErrImageFile, "Invalid NVM Image File ("},
        {"marker but no whole header", Bytes(good.begin(), good.begin() + 60), kErrImageFile, "Invalid NVM Image File ("},
        {"truncated image", Bytes(good.begin(), good.end() - 10), kErrImageFile, "Invalid NVM Image File ("},
        {"length wraps", changed(16, 0xFFFFFFF8), kErrImageFile, "Invalid NVM Image File ("},
        {"length that would not progress", changed(16, 0xFFFFFFA0), kErrImageFile, "Invalid NVM Image File ("},
        {"SDRAM type above U+00FF",
         Nvm44Builder().Add(4, Text("ZEV2180-MAC-1-2-1200-468-20060629-FINAL-\xCE\xA9")).Build(), kErrImageFile,
         "Invalid NVM Image File ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.file ? dir.Write("bad.nvm", *c.file) : dir.Path() / "none.nvm";
        try {
            CFirmware fw(path);
            // Reached only when the constructor did not throw; without it a file wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "loaded";
        } catch (const CDyxError& e) {
            EXPECT_EQ(e.m_ClassName, "CFirmware");
            EXPECT_EQ(e.m_MethodSignature, "CFirmware(const tstring&)");
            EXPECT_EQ(e.m_Code, c.code);
            EXPECT_TRUE(e.m_Message.starts_with(c.messageStart)) << e.m_Message;
            EXPECT_NE(e.m_Message.find(path.string()), std::string::npos) << e.m_Message;
            if (std::string_view(c.name).starts_with("SDRAM")) {
                EXPECT_NE(e.m_Message.find("SDRAM type U+03A9 is not an 8-bit character"), std::string::npos)
                    << e.m_Message;
            }
        }
    }
    // U+00FF is the widest type that one 8-bit character holds.
    const CFirmware widest(dir.Write("widest.nvm", Nvm44Builder().Add(4, Text("ZEV2180-MAC-1-2-1200-468-20060629-FINAL-\xC3\xBF")).Build()));
    // The letter is stored in the file as the two bytes C3 BF, so it is decoded as UTF-8 before
    // its range is judged.
    EXPECT_EQ(widest.GetVersion().GetSDRAMType(), U'\u00FF');
    try {
        // The braces are needed: with parentheses this line would declare a function. An empty
        // path is treated as a missing command-line parameter and not as a file that cannot be
        // found, so the message names no path.
        CFirmware fw{std::filesystem::path()};
        ADD_FAILURE() << "loaded";
    } catch (const CDyxError& e) {
        EXPECT_EQ(e.m_Message, "Missing Command Line Parameter: /p=Configuration File.");
        EXPECT_EQ(e.m_Code, 0u);
    }
}

TEST(CFirmware, ManifestThatOverrunsIsUsedAsFarAsItWasRead)
{
    ScratchDir dir;
    // The last record announces 64 bytes but brings only 4. Reading stops there, and the fields
    // before it, major 7, minor 8 and the family from the text, stay in use; the load itself does
    // not fail.
    const Bytes manifest = Concat({ManifestBuilder().Word(2, 7).Word(3, 8).Text(16, "ZEV2180-MAC-x").Build(),
                                   ManifestBuilder().Record(9, 64, {1, 2, 3, 4}).Build()});
    const CFirmware fw(dir.Write("fw.nvm", Nvm96Builder().Add(kNvmImageTypeManifest, manifest).Add(4, Pattern(8)).Build()));
    EXPECT_EQ(fw.GetVersion().GetFwMajorVersion(), 7u);
    EXPECT_EQ(fw.GetVersion().GetFwMinorVersion(), 8u);
    EXPECT_EQ(fw.GetVersion().GetBuildNumber(), 0u) << "the record past the manifest's end is not taken";
    EXPECT_EQ(fw.GetVersion().GetFamily(), "ZEV2180");
}

TEST(CSoftloader, LoadsAndCopies)
{
    ScratchDir dir;
    // An empty path is accepted here and gives an empty softloader, unlike CFirmware, which throws
    // for it.
    const CSoftloader none{std::filesystem::path()};
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_EQ(none.GetData(), nullptr);

    const Bytes bytes = Pattern(777, 5);
    CSoftloader sl(dir.Write("sl.nvm", bytes));
    EXPECT_EQ(sl.GetLength(), 777u);
    EXPECT_EQ(Bytes(sl.GetImage().begin(), sl.GetImage().end()), bytes);

    const CSoftloader copy(sl);
    EXPECT_NE(copy.GetData(), sl.GetData());
    EXPECT_TRUE(std::ranges::equal(copy.GetImage(), sl.GetImage()));

    Bytes source = Pattern(40, 9);
    PACKET_DATA result;
    CSoftloader assigned;
    // Assign copies the source into the softloader and points the result at that copy. The result
    // therefore does not depend on the source buffer, but it is good only while the softloader
    // keeps these bytes.
    assigned.Assign(result, PACKET_DATA(source.data(), 40));
    EXPECT_EQ(result.GetLength(), 40u);
    EXPECT_EQ(result.GetData(), assigned.GetData()) << "the result names the softloader's own bytes";
    EXPECT_NE(result.GetData(), source.data());
    EXPECT_EQ(Bytes(assigned.GetImage().begin(), assigned.GetImage().end()), source);
    // An empty packet clears the softloader, and the result is emptied with it instead of still
    // pointing at the earlier bytes.
    assigned.Assign(result, PACKET_DATA());
    EXPECT_EQ(assigned.GetLength(), 0u);
    EXPECT_TRUE(result.IsEmpty());

    // A path that names no file and a file without content are refused with the same message, so
    // an empty softloader comes from an empty path and not from an empty file.
    for (const auto& path : {dir.Path() / "missing.nvm", dir.Write("empty.nvm", {})}) {
        try {
            CSoftloader bad(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const CDyxError& e) {
            EXPECT_EQ(e.m_ClassName, "CSoftloader");
            EXPECT_EQ(e.m_MethodSignature, "CSoftloader(const CString&)");
            EXPECT_TRUE(e.m_Message.starts_with("Invalid File (" + path.string() + ")")) << e.m_Message;
        }
    }
}
