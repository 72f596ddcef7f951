/*
 * Checks how an XML update catalogue becomes package objects, and what the user and the caller are
 * told when it cannot. A test builds the XML text, the fixture writes it to a temporary folder,
 * ReadUpdateCatalogue reads it back, and the result, packages, status and recorded message boxes
 * are compared. Two rules explain many of the expected values: the sections of a package are found
 * by name, while the fields inside an entry are taken by their position among the child nodes. The
 * two large tables install a new box recorder for each row, so that a box count covers that row
 * alone. A few tests skip the file and call the entry parsers on nodes built in memory.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include "Lorvane/catalogue/Catalogue.h"
#include "common/values/Hex.h"
#include "lorvane/ConfigTestSupport.h"
#include "platform/dialogs/MessageBox.h"
#include "support/builders/CatalogueBuilder.h"

using namespace catfix;
using configtest::TempFolder;
using configtest::WriteFile;

namespace {

// Copies the viewed bytes into a container, because std::span has no equality operator and
// EXPECT_EQ could not compare two views by content.
Bytes ToBytes(std::span<const std::uint8_t> s)
{
    return Bytes(s.begin(), s.end());
}

// Gives each test its own folder, status and box recorder. The order of the data members matters:
// m_Path is built from m_Folder and m_Scope from m_Boxes, so each must be declared after what it
// uses. Destruction runs the other way, which ends the message box scope before the fixture lets
// go of the recorder and the folder.
class CatalogueReader : public ::testing::Test {
protected:
    // Replaces whatever an earlier call left at m_Path, so one test can read many catalogues in
    // turn. The status goes into the fixture's member, where the tests and ReadOne's failure
    // output look for it.
    lorvane::CatalogueReadResult Read(const std::string& text)
    {
        WriteFile(m_Path, text);
        return lorvane::ReadUpdateCatalogue(m_Path, m_Status);
    }
    // The one package of a catalogue holding `packageXml`; fails the test when it is not read.
    std::unique_ptr<CUpdate> ReadOne(const std::string& packageXml)
    {
        // The checks here are EXPECT and not ASSERT, because a fatal gtest assertion can only
        // stand in a function returning void.
        lorvane::CatalogueReadResult r = Read(Catalogue(packageXml));
        EXPECT_EQ(r.m_Result, 1) << m_Status.m_Message;
        EXPECT_EQ(r.m_Packages.size(), 1u);
        // Counts the boxes since the recorder was installed, so a box from an earlier read in the
        // same test would fail this as well.
        EXPECT_EQ(m_Boxes->Count(), 0u);
        // After a failed read the caller gets an empty update instead of null. Tests dereference
        // the result at once, so they report wrong values rather than crash.
        if (r.m_Packages.size() != 1)
            return std::make_unique<CUpdate>();
        // The element is an lvalue owned by the vector, and a unique_ptr cannot be copied, so
        // ownership has to be moved out explicitly.
        return std::move(r.m_Packages[0]);
    }
    // Requires exactly one error box with this text since the current recorder was installed. A
    // test that provokes several boxes needs a new recorder before each call.
    void ExpectBox(const std::string& text)
    {
        // Fatal, because the next line takes element 0 of the list. It leaves only this helper;
        // the calling test carries on with its own checks.
        ASSERT_EQ(m_Boxes->Count(), 1u);
        const MessageBoxRequest box = m_Boxes->Shown()[0];
        EXPECT_EQ(box.m_Text, text);
        EXPECT_EQ(box.m_Caption, "Dyx - Error");
        EXPECT_EQ(box.m_Icon, MessageIcon::Error);
        EXPECT_EQ(box.m_Buttons, MessageButtons::Ok);
    }

    TempFolder m_Folder;
    // Must stay below m_Folder: members are initialised in declaration order, and this initialiser
    // uses the folder.
    std::string m_Path = m_Folder / "Updates.xml";
    CStatus m_Status;
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes m_Scope{m_Boxes};
};

const std::string kOnePackage = Package("1", "one");

// Separates three outcomes: a file that cannot be opened or parsed, a well-formed file of the
// wrong shape, and a catalogue that reads. Having no packages is not an error: a Packages element
// without any Package gives result 1 and an empty list, with no box.
TEST_F(CatalogueReader, WhatTheCallerIsTold)
{
    struct Case {
        const char* what;
        std::string text;  // null file when empty and `missing`
        bool missing;
        std::int32_t result;
        std::size_t packages;
        std::string box;  // empty: no box
    };
    // Built at run time because the text contains the path, which differs with the temporary
    // folder. The same message covers a missing, an empty and an ill-formed file.
    const std::string openFailed = "Failed to open the file : " + m_Path;
    const std::string full = Catalogue(kOnePackage);
    // The rows pin down where letter case counts. The root element matches in any case, Packages
    // must be spelled exactly or the read fails, and a PACKAGE in capitals is passed over like any
    // other foreign element, which leaves a good result with 0 packages.
    const Case cases[] = {
        {"missing file", "", true, 0, 0, openFailed},
        {"empty file", "", false, 0, 0, openFailed},
        {"truncated file", full.substr(0, full.size() / 2), false, 0, 0, openFailed},
        {"two root elements", full + "<PackagedUpdates/>", false, 0, 0, openFailed},
        {"another root", Catalogue(kOnePackage, "Catalogue"), false, 0, 0,
         "Invalid package file, Please select valid package file"},
        {"root in lower case", Catalogue(kOnePackage, "packagedupdates"), false, 1, 1, ""},
        {"no Packages", "<PackagedUpdates><Other/></PackagedUpdates>", false, 0, 0,
         "No package found in the selected package file"},
        {"Packages in lower case", "<PackagedUpdates><packages>" + kOnePackage + "</packages></PackagedUpdates>", false,
         0, 0, "No package found in the selected package file"},
        {"a processing instruction named Packages", "<PackagedUpdates><?Packages x?></PackagedUpdates>", false, 0, 0,
         "No package found in the selected package file"},
        {"Packages without Package", Catalogue(""), false, 1, 0, ""},
        {"Package in capitals", Catalogue("<PACKAGE><ID>1</ID><D/><N/></PACKAGE>"), false, 1, 0, ""},
        {"Package among others", Catalogue("<Other/><!--c-->" + kOnePackage + "<?pi?>x"), false, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder for each row keeps the counts of 0 and 1 below independent of the rows
        // before it.
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        // Lives for one iteration, so it ends before the next row replaces m_Boxes.
        CScopedMessageBoxes scope(m_Boxes);
        m_Status = CStatus();
        // Without this the file of the previous row would still be there, and a missing-file row
        // would only work as the first one. Removing a file that does not exist is not an error
        // for std::filesystem::remove.
        std::filesystem::remove(m_Path);
        if (!c.missing)
            WriteFile(m_Path, c.text);
        // Called directly and not through Read, which would create the file that the missing-file
        // row needs to be absent.
        lorvane::CatalogueReadResult r = lorvane::ReadUpdateCatalogue(m_Path, m_Status);
        EXPECT_EQ(r.m_Result, c.result);
        EXPECT_EQ(r.m_Packages.size(), c.packages);
        if (c.box.empty()) {
            EXPECT_EQ(m_Boxes->Count(), 0u);
            EXPECT_TRUE(m_Status.Succeeded());
        } else {
            ExpectBox(c.box);
            EXPECT_FALSE(m_Status.Succeeded());
            // The status must name the file for every failing row, even where the box text does
            // not mention it.
            EXPECT_NE(m_Status.m_Message.find(m_Path), std::string::npos) << m_Status.m_Message;
        }
        // Stands outside the branch because the class name is expected after success and failure
        // alike.
        EXPECT_EQ(m_Status.m_ClassName, "CPibTranslator");
    }
}

// A second Packages element is ignored without an error: package c is in the file, yet the result
// is still 1 with two packages, in file order.
TEST_F(CatalogueReader, OnlyTheFirstPackagesElementIsRead)
{
    auto r = Read("<PackagedUpdates><Packages>" + Package("1", "a") + Package("2", "b") + "</Packages><Packages>"
                  + Package("3", "c") + "</Packages></PackagedUpdates>");
    ASSERT_EQ(r.m_Result, 1);
    ASSERT_EQ(r.m_Packages.size(), 2u);
    EXPECT_EQ(r.m_Packages[0]->GetName(), "a");
    EXPECT_EQ(r.m_Packages[1]->GetName(), "b");
}

// The id text is read like a C number: leading blanks and a plus sign are accepted, reading stops
// at the first non-digit, and no digits give 0. Values outside the signed 32-bit range are
// clamped, so 4294967295 becomes 2147483647. The signed value is then widened to 64 bits with its
// sign, which turns -5 into 0xFFFFFFFFFFFFFFFB.
TEST_F(CatalogueReader, PackageIdIsReadAsASigned32BitNumber)
{
    const struct {
        const char* text;
        std::uint64_t id;
    } cases[] = {
        {"17", 17},
        {"-5", 0xFFFFFFFFFFFFFFFBull},
        {"12abc", 12},
        {"", 0},
        {"abc", 0},
        {"  +7", 7},
        {"4294967295", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", 0xFFFFFFFF80000000ull},
        {"-99999999999999999999", 0xFFFFFFFF80000000ull},
        {"0032767", 32767},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadOne(Package(c.text, "n"))->GetUpdateId(), c.id) << '"' << c.text << '"';
}

// A section that is absent leaves its part of the update at zero and raises no box. This differs
// from a section that is present but gives no image bytes, which makes the whole catalogue fail.
TEST_F(CatalogueReader, PackageWithoutSectionsIsAllZero)
{
    auto u = ReadOne(Package("9", "bare"));
    EXPECT_EQ(u->GetUpdateId(), 9u);
    EXPECT_EQ(u->GetName(), "bare");
    EXPECT_EQ(u->GetSDRAMConfig().GetVersion(), 0);
    EXPECT_EQ(u->GetSDRAMConfig().GetLength(), 0u);
    EXPECT_EQ(u->GetPackagePib().GetVersion(), CPibVersion(0, 0, 0));
    EXPECT_FALSE(u->GetPackagePib().HasImage());
    EXPECT_EQ(u->GetFirmware().GetVersion().GetPibVersion(), CPibVersion(0, 0, 0));
    EXPECT_EQ(u->GetFirmware().GetImageLength(), 0u);
    EXPECT_EQ(u->GetFirmware().GetSignature(), "");
    EXPECT_EQ(u->GetModule().GetLength(), 0u);
    EXPECT_EQ(u->GetSoftloader().GetLength(), 0u);
}

TEST_F(CatalogueReader, SectionsAreFoundByNameInAnyCaseAndOrder)
{
    // Each section carries a different byte, so an image that ends up in the wrong section shows
    // in the comparison.
    const std::string sections[] = {
        SdramXml("1", "AA"), SoftLoaderXml("1", "BB"), PibXml("1", "CC"), FirmwareXml("1", "DD"),
        CustomXml(ModuleXml("1", "2", "1", "EE")),
    };
    const std::string inOrder = sections[0] + sections[1] + sections[2] + sections[3] + sections[4];
    const std::string reversed = sections[4] + sections[3] + sections[2] + sections[1] + sections[0];
    std::string shouted = inOrder;
    // Only the tags of the sections and their wrappers are put in capitals; the field elements
    // inside them keep their spelling.
    for (const char* name : {"SDRAMConfig", "SoftLoader", "PIB", "Firmware", "CustomPackages", "CustomModules", "Module"}) {
        std::string upper = name;
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values other than EOF.
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // The brackets are part of the search text, so a name is replaced only as a whole tag and
        // not inside a longer name or a value.
        for (const std::string& tag : {"<" + std::string(name) + ">", "</" + std::string(name) + ">"}) {
            std::string to = tag;
            to.replace(tag.find(name), std::string(name).size(), upper);
            // Steps past each replacement before searching again. PIB is already in capitals, so
            // its replacement equals the tag, and a search from the same position would find it
            // for ever.
            for (std::size_t at = 0; (at = shouted.find(tag, at)) != std::string::npos; at += to.size())
                shouted.replace(at, tag.size(), to);
        }
    }
    for (const std::string& body : {inOrder, reversed, shouted}) {
        auto u = ReadOne(Package("1", "n", body));
        EXPECT_EQ(ToBytes(u->GetSDRAMConfig().GetImage()), Bytes{0xAA});
        EXPECT_EQ(ToBytes(u->GetSoftloader().GetImage()), Bytes{0xBB});
        EXPECT_EQ(ToBytes(u->GetPackagePib().PibImage()), Bytes{0xCC});
        EXPECT_EQ(ToBytes(u->GetFirmware().GetImage()), Bytes{0xDD});
        EXPECT_EQ(ToBytes(u->GetModule().GetImage()), Bytes{0xEE});
    }
}

// Repeated sections are resolved by overwriting: the second PIB replaces image and hash together,
// even with a Firmware section between the two. Modules work the other way round, as only the
// first node inside CustomModules is considered.
TEST_F(CatalogueReader, LaterSectionOfAKindWinsAndOneModulePerPackage)
{
    auto u = ReadOne(Package("1", "n",
                             PibXml("1", "11", "first") + FirmwareXml("1", "22") + PibXml("1", "33", "second")
                                 + CustomXml(ModuleXml("1", "0", "1", "44") + ModuleXml("2", "0", "1", "55"))));
    EXPECT_EQ(ToBytes(u->GetPackagePib().PibImage()), Bytes{0x33});
    EXPECT_EQ(u->GetPackagePib().GetMd5Text(), "second");
    EXPECT_EQ(u->GetModule().GetModuleId(), 1) << "a second Module is not looked at";

    // CustomPackages and CustomModules are looked at through their first child only.
    const struct {
        // ReadOne also expects result 1 and no box, so each row shows that a wrapper whose first
        // child is something else is skipped quietly. A wrapper with no child at all is refused
        // instead.
        const char* what;
        std::string custom;
        bool hasModule;
    } cases[] = {
        {"comment before CustomModules", "<CustomPackages><!--c-->" + El("CustomModules", ModuleXml("1", "0", "1", "44"))
                                             + "</CustomPackages>", false},
        {"other element first", El("CustomPackages", "<Other/>" + El("CustomModules", ModuleXml("1", "0", "1", "44"))),
         false},
        {"Module not first", CustomXml("<Other/>" + ModuleXml("1", "0", "1", "44")), false},
        {"lower case", El("custompackages", El("custommodules", ModuleXml("1", "0", "1", "44"))), true},
    };
    for (const auto& c : cases) {
        auto p = ReadOne(Package("1", "n", c.custom));
        // The image length tells whether a module was read: the data 44 with Size 1 gives one
        // byte, and an update without a module has length 0.
        EXPECT_EQ(p->GetModule().GetLength(), c.hasModule ? 1u : 0u) << c.what;
    }
    // A later CustomPackages without a module leaves the earlier module.
    auto two = ReadOne(Package("1", "n", CustomXml(ModuleXml("1", "0", "1", "44")) + El("CustomPackages", "<Other/>")));
    EXPECT_EQ(ToBytes(two->GetModule().GetImage()), Bytes{0x44});
}

// Shows the effect of taking fields by position, with comments and processing instructions counted
// as nodes. In a Package, node 0 gives the id and node 2 the name, so one extra node in front
// moves both.
TEST_F(CatalogueReader, CommentsAndInstructionsCountForPositions)
{
    // A comment before ID: the comment gives the id, Deprecated the name.
    auto u = ReadOne("<Package><!--42--><ID>9</ID><Deprecated>false</Deprecated><Descriptor>n</Descriptor></Package>");
    EXPECT_EQ(u->GetUpdateId(), 42u);
    EXPECT_EQ(u->GetName(), "false");
    auto pi = ReadOne("<Package><?id 13?><ID>9</ID><Deprecated/><Descriptor>n</Descriptor></Package>");
    EXPECT_EQ(pi->GetUpdateId(), 13u);
    EXPECT_EQ(pi->GetName(), "") << "the empty Deprecated";

    // A comment inside the firmware's Version moves every entry by one.
    std::string fw = FirmwareXml("1", "DD");
    // Replacing zero characters inserts the comment in front of MajorVersion. Version then has
    // eleven nodes, of which ten are read, so the real SDRAMType at the end drops out and
    // ReleaseType takes its place.
    fw.replace(fw.find("<MajorVersion>"), 0, "<!--x-->");
    auto f = ReadOne(Package("1", "n", fw));
    const CFirmwareVersion& v = f->GetFirmware().GetVersion();
    EXPECT_EQ(v.GetFwMajorVersion(), 0u) << "the comment's text, without digits";
    // Each value comes from the element one place earlier: the minor number is the MajorVersion
    // text 1, the composite number the MinorVersion text 2, and the family the build number 468.
    EXPECT_EQ(v.GetFwMinorVersion(), 1u);
    EXPECT_EQ(v.GetCompositeVersion(), 2u);
    EXPECT_EQ(v.GetFamily(), "468");
    EXPECT_EQ(v.GetType(), "ZEV2180");
    EXPECT_EQ(v.GetSDRAMType(), U'F') << "the first character of FINAL";

    // White space between elements does not count: an indented catalogue reads the same.
    std::string indented = Catalogue(Package("3", "x", SoftLoaderXml("2", "0A0B")));
    // Each adjoining pair of tags is spread from two characters to six. A step of 4 lands on the
    // blank before the next tag, so no later pair is missed.
    for (std::size_t at = 0; (at = indented.find("><", at)) != std::string::npos; at += 4)
        indented.replace(at, 2, ">\r\n\t <");
    auto r = Read(indented);
    ASSERT_EQ(r.m_Result, 1);
    ASSERT_EQ(r.m_Packages.size(), 1u);
    EXPECT_EQ(r.m_Packages[0]->GetUpdateId(), 3u);
    EXPECT_EQ(ToBytes(r.m_Packages[0]->GetSoftloader().GetImage()), (Bytes{0x0A, 0x0B}));
}

// One table serves three sections, as they share the rule for turning Size and Data into bytes.
// The text sets the upper limit: Size 2 with 0A gives one byte, and Size 2147483647 with 0A1B
// gives two. A missing last digit counts as 0, so 0A1 gives 0A 10. Characters that are not hex
// digits are converted and not rejected: ZZ gives 0x33.
TEST_F(CatalogueReader, ImageDataOfSdramSoftloaderAndPib)
{
    // The image is at most Size bytes and never more than the Data text holds. A section that
    // gives no bytes at all is refused (MalformedCataloguesAreRefusedWhole).
    const struct {
        const char* size;
        const char* data;
        Bytes image;
    } cases[] = {
        {"2", "0a1B", {0x0A, 0x1B}},
        {"2", "0A1", {0x0A, 0x10}},
        {"2", "0A1B2C", {0x0A, 0x1B}},
        {"2", "0A", {0x0A}},
        {"1", "ZZ", {0x33}},
        {"2", " 1g.", {0x01, 0x0E}},
        {"2147483647", "0A1B", {0x0A, 0x1B}},
        {"99999999999", "0A1B", {0x0A, 0x1B}},
        {"2abc", "0A1B", {0x0A, 0x1B}},
    };
    for (const auto& c : cases) {
        // Names the row in failures raised inside ReadOne, which knows nothing of Size and Data.
        SCOPED_TRACE(std::string("Size ") + c.size + " Data " + c.data);
        auto u = ReadOne(Package("1", "n", SdramXml(c.size, c.data) + SoftLoaderXml(c.size, c.data)
                                                 + PibXml(c.size, c.data)));
        EXPECT_EQ(ToBytes(u->GetSDRAMConfig().GetImage()), c.image);
        EXPECT_EQ(u->GetSDRAMConfig().GetLength(), c.image.size());
        EXPECT_EQ(ToBytes(u->GetSoftloader().GetImage()), c.image);
        EXPECT_EQ(ToBytes(u->GetPackagePib().PibImage()), c.image);
    }
}

// Numbers are narrowed to their field by dropping the high bits, not by clamping. The SDRAM
// version is a signed byte, so 300 becomes 300 - 256 = 44 and 255 becomes -1.
TEST_F(CatalogueReader, SdramAndModuleNumbers)
{
    const struct {
        const char* text;
        std::int8_t version;
    } versions[] = {{"300", 44}, {"", 0}, {"255", -1}, {"-1", -1}, {"7x", 7}};
    for (const auto& c : versions)
        EXPECT_EQ(ReadOne(Package("1", "n", SdramXml("1", "AA", c.text)))->GetSDRAMConfig().GetVersion(), c.version)
            << c.text;

    auto s = ReadOne(Package("1", "n", SdramXml("1", "AA", "0", "/srv/sdram.bin", "stored")));
    EXPECT_EQ(s->GetSDRAMConfig().GetSourceFile(), "/srv/sdram.bin");
    EXPECT_EQ(s->GetSDRAMConfig().GetMd5Text(), "stored");

    auto m = ReadOne(Package("1", "n", CustomXml(ModuleXml("65537", "-1", "2", "0A1B2C3"))));
    // The module numbers wrap at 65536: 65537 gives 1, and -1 gives 65535.
    EXPECT_EQ(m->GetModule().GetModuleId(), 1);
    EXPECT_EQ(m->GetModule().GetSubId(), 65535);
    // Size 2 uses the first four of the seven digits; the surplus 2C3 is ignored. Too few digits
    // are an error for a module, unlike in the SDRAM, softloader and PIB sections.
    EXPECT_EQ(ToBytes(m->GetModule().GetImage()), (Bytes{0x0A, 0x1B})) << "exactly twice Size digits";
    auto odd = ReadOne(Package("1", "n", CustomXml(ModuleXml("1", "2", "2", "0A1B2"))));
    EXPECT_EQ(ToBytes(odd->GetModule().GetImage()), (Bytes{0x0A, 0x1B}));
}

// Follows the fields of one complete Firmware section into the object, then checks the padding of
// an odd digit count.
TEST_F(CatalogueReader, FirmwareSection)
{
    // Ten digits with a Size of 5: a buffer of one byte per digit, of which 5 are the image.
    auto u = ReadOne(Package("1", "n", FirmwareXml("5", "0102030405", {}, "ZEV2180-MAC-1-2", "md5")));
    const CFirmware& fw = u->GetFirmware();
    EXPECT_EQ(fw.GetImageLength(), 5u);
    EXPECT_EQ(ToBytes(fw.GetImage()), (Bytes{1, 2, 3, 4, 5}));
    // Fatal, since the next line builds a ten-byte view from this pointer.
    ASSERT_NE(fw.GetImageData(), nullptr);
    // Looks beyond the image length on purpose: the five bytes behind the image must be zero and
    // not left unset.
    EXPECT_EQ(ToBytes({fw.GetImageData(), 10}), (Bytes{1, 2, 3, 4, 5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fw.GetSignature(), "ZEV2180-MAC-1-2");
    EXPECT_EQ(fw.GetMd5Text(), "md5");
    EXPECT_EQ(fw.GetSourceFile(), "fw.nvm");
    const CFirmwareVersion& v = fw.GetVersion();
    EXPECT_EQ(v.GetFwMajorVersion(), 1u);
    EXPECT_EQ(v.GetFwMinorVersion(), 2u);
    EXPECT_EQ(v.GetCompositeVersion(), 1200u);
    EXPECT_EQ(v.GetBuildNumber(), 468u);
    EXPECT_EQ(v.GetBuildDate(), "20060629");
    EXPECT_EQ(v.GetReleaseType(), "FINAL");
    EXPECT_EQ(v.GetSDRAMType(), U'A');
    EXPECT_EQ(v.GetPibVersion(), CPibVersion(1, 2, 0)) << "from the numbers, not from a version text";
    EXPECT_EQ(v.GetThirdCompositeChar(), 0u);

    // Odd digit count: the last byte's low nibble is 0.
    EXPECT_EQ(ToBytes(ReadOne(Package("1", "n", FirmwareXml("2", "ABC")))->GetFirmware().GetImage()),
              (Bytes{0xAB, 0xC0}));
}

// Covers how the version texts are normalised and cut. Types come out in capitals, and sfldr
// becomes SOFTLOADER. A family of 20 characters is cut to 16, a date of 10 to 9 and a release type
// of 14 to 12. The SDRAM type is the first character of the UTF-8 text, so C3 A9 gives U+00E9, and
// an empty text gives 0.
TEST_F(CatalogueReader, FirmwareVersionTexts)
{
    // Each row names only the texts it changes; the others keep their defaults, which is why most
    // columns repeat the same values.
    const struct {
        FwVersionTexts texts;
        const char* family;
        const char* type;
        const char* date;
        const char* release;
        char32_t sdram;
    } cases[] = {
        {{.type = "sfldr"}, "ZEV2180", "SOFTLOADER", "20060629", "FINAL", U'A'},
        {{.type = "Bootloader", .sdram = ""}, "ZEV2180", "BOOTLOADER", "20060629", "FINAL", 0},
        {{.type = "softloader", .sdram = "BC"}, "ZEV2180", "SOFTLOADER", "20060629", "FINAL", U'B'},
        {{.family = "ABCDEFGHIJKLMNOPQRST", .type = "mac", .date = "123456789", .release = "ABCDEFGHIJK"},
         "ABCDEFGHIJKLMNOP", "MAC", "123456789", "ABCDEFGHIJK", U'A'},
        {{.date = "1234567890", .release = "ABCDEFGHIJKLMN", .sdram = "\xC3\xA9"}, "ZEV2180", "MAC", "123456789",
         "ABCDEFGHIJKL", U'\u00E9'},
        {{.sdram = "\xC3\xBF"}, "ZEV2180", "MAC", "20060629", "FINAL", U'\u00FF'},  // the widest that fits
    };
    for (const auto& c : cases) {
        auto u = ReadOne(Package("1", "n", FirmwareXml("1", "00", c.texts)));
        const CFirmwareVersion& v = u->GetFirmware().GetVersion();
        EXPECT_EQ(v.GetFamily(), c.family);
        EXPECT_EQ(v.GetType(), c.type);
        EXPECT_EQ(v.GetBuildDate(), c.date);
        EXPECT_EQ(v.GetReleaseType(), c.release);
        EXPECT_EQ(v.GetSDRAMType(), c.sdram);
    }
    // A ReleaseType of 11 characters leaves a zero after it; a BuildDate of 9 fills its field.
    auto u = ReadOne(Package("1", "n", FirmwareXml("1", "00", {.date = "123456789", .release = "ABCDEFGHIJK"})));
    // Index 11 is the last of the twelve characters a release type can have, so only a shorter
    // text leaves a zero there.
    EXPECT_EQ(u->GetFirmware().GetVersion().GetReleaseTypeField()[11], '\0');
    EXPECT_EQ(u->GetFirmware().GetVersion().GetBuildDateField()[8], '9');

    // Children after the tenth are not looked at.
    std::string twelve = FirmwareXml("1", "00");
    // Adds an eleventh and a twelfth child at the end. The tenth, SDRAMType, must still be read as
    // A and not be displaced by the 7.
    twelve.replace(twelve.find("</Version>"), 0, "<Extra>7</Extra><More/>");
    EXPECT_EQ(ReadOne(Package("1", "n", twelve))->GetFirmware().GetVersion().GetSDRAMType(), U'A');
}

TEST_F(CatalogueReader, PibSection)
{
    // The version is the image's own, the Hash the stored text.
    const Bytes image = {5, 6, 0xAA, 0xBB};
    // The Version element says 4.2 while the image starts with the bytes 5 and 6, so the check for
    // 5.6 can only pass when the version comes from the image.
    auto u = ReadOne(Package("1", "n", PibXml("4", BytesToHex(image), "stored", "unit.pib", "4", "2")));
    const CPib& pib = u->GetPackagePib();
    EXPECT_EQ(pib.GetVersion(), CPibVersion(5, 6, 0));
    EXPECT_EQ(pib.GetMd5Text(), "stored");
    EXPECT_EQ(pib.GetSourceFile(), "unit.pib");
    EXPECT_EQ(ToBytes(pib.PibImage()), image);

    // A container whose header gives a flash address as the NVM offset: the PIB lies right
    // behind the header, as in the file the package was loaded from.
    const Bytes pibImage = {5, 6, 0, 0, 16, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    // An entry of type 15 is taken as the PIB image here. A container holding only type 14 is
    // refused in the table of malformed catalogues.
    nvmfix::Image96 entry;
    entry.type = 15;
    entry.data = pibImage;
    // The offset lies far beyond a container with a single 16-byte image, so using it as a
    // position in the buffer would lead outside the data.
    entry.nvmOffset = 0x00200000;
    const Bytes container = nvmfix::Nvm96Builder().Add(entry).Build();
    // Size has to be the length of the whole container, header included, because it limits how
    // many bytes are taken from Data.
    auto flash = ReadOne(Package("1", "n", PibXml(std::to_string(container.size()), BytesToHex(container))));
    EXPECT_TRUE(flash->GetPackagePib().IsInContainer());
    EXPECT_EQ(ToBytes(flash->GetPackagePib().PibImage()), pibImage);
    EXPECT_EQ(flash->GetPackagePib().GetVersion(), CPibVersion(5, 6, 0));

    // ID and Version are not used: empty ones do not matter.
    auto bare = ReadOne(Package("1", "n", "<PIB><SourceFile/><ID/><Version/><Size>1</Size><Hash/><Data>07</Data></PIB>"));
    EXPECT_EQ(ToBytes(bare->GetPackagePib().PibImage()), Bytes{7});

    // The PIB version reader on its own.
    CXmlDocument doc;
    // The nodes are only handles into doc, so the document has to outlive them. A Version without
    // children reads as 0.0.0 and is not an error.
    pugi::xml_node v = doc.CreateNode("Version");
    EXPECT_EQ(lorvane::ParsePIBVersion(v), CPibVersion(0, 0, 0));
    pugi::xml_node major = doc.AppendChild(v, doc.CreateNode("MajorVersion"));
    PutNodeText(major, "4");
    pugi::xml_node minor = doc.AppendChild(v, doc.CreateNode("MinorVersion"));
    PutNodeText(minor, "-1");
    // The text -1 is read as a signed number and stored unsigned, which gives 0xFFFFFFFF.
    EXPECT_EQ(lorvane::ParsePIBVersion(v), CPibVersion(4, 0xFFFFFFFF, 0));
}

// The parsers answer in two ways: null for an element of another name or an empty handle, and an
// exception for an element of the right name with the wrong contents. The childless softLOADER at
// the end therefore has to throw, as a null result would mean that its name was not recognised.
TEST_F(CatalogueReader, EntryReadersRefuseElementsOfOtherNames)
{
    CXmlDocument doc;
    pugi::xml_node other = doc.CreateNode("Other");
    EXPECT_EQ(lorvane::ParsePackage(other), nullptr);
    EXPECT_EQ(lorvane::ParseFW(other), nullptr);
    EXPECT_EQ(lorvane::ParsePIB(other), nullptr);
    EXPECT_EQ(lorvane::ParseSdram(other), nullptr);
    EXPECT_EQ(lorvane::ParseSoftLoader(other), nullptr);
    EXPECT_EQ(lorvane::ParseCustomModule(other), nullptr);
    EXPECT_EQ(lorvane::ParsePackage({}), nullptr);
    // The name is compared in any case.
    EXPECT_THROW(lorvane::ParseSoftLoader(doc.CreateNode("softLOADER")), lorvane::CCatalogueFormatError);
}

// Malformed catalogues: none gives a package, each says what is wrong, and nothing reads past
// a buffer (the sanitizer build runs this table too).
TEST_F(CatalogueReader, MalformedCataloguesAreRefusedWhole)
{
    const std::string invalid = "Invalid package file, Please select valid package file";
    // Put in front of a bad package in two rows, to show that a package already read is not handed
    // out when a later one fails.
    const std::string good = Package("1", "good", SoftLoaderXml("1", "AA"));
    std::string truncatedData = Catalogue(Package("1", "n", FirmwareXml("4", "0A0B0C0D")));
    // Keeps the text up to 0A0, so the cut falls inside the Data text and every open element lacks
    // its end tag.
    truncatedData.resize(truncatedData.find("0A0B") + 3);
    std::string commentInModule = CustomXml(ModuleXml("1", "2", "2", "ABCD"));
    // The extra node moves each module field by one: Size is read from SubID, which is 2, and
    // BinaryData from the Size text, also 2. One digit stands where four are needed, hence the
    // expected message.
    commentInModule.replace(commentInModule.find("<ID>"), 0, "<!--c-->");
    std::string shortVersion = FirmwareXml("1", "00");
    // 24 is the length of the complete SDRAMType element with its value A, so removing it leaves
    // nine children where ten are needed.
    shortVersion.replace(shortVersion.find("<SDRAMType>A</SDRAMType>"), 24, "");

    // Sizes are treated differently by section. Firmware and modules must have data for the full
    // Size: 3 with the digits 0A0B is refused, as only 2 bytes are there. The other sections
    // shorten the image and fail only when nothing is left. Sizes are clamped before the check, so
    // 4294967295 appears in the message as 2147483647.
    const struct {
        const char* what;
        std::string text;
        // Only the truncated row fails while the file is opened. The others are well-formed XML,
        // so they share the general text for an invalid package file.
        std::string box;
        const char* detail;  // part of the status message
    } cases[] = {
        {"truncated inside Data", truncatedData, "Failed to open the file : " + m_Path, "not well-formed"},
        {"Package with two children", Catalogue("<Package><ID>1</ID><Deprecated/></Package>"), invalid,
         "Package has 2 child nodes where 3"},
        {"SDRAMConfig with four children",
         Catalogue(Package("1", "n", "<SDRAMConfig><SourceFile/><Version/><Size>1</Size><Hash/></SDRAMConfig>")),
         invalid, "SDRAMConfig has 4"},
        {"SoftLoader with one child", Catalogue(Package("1", "n", "<SoftLoader><Size>1</Size></SoftLoader>")), invalid,
         "SoftLoader has 1"},
        {"PIB with five children",
         Catalogue(Package("1", "n", "<PIB><SourceFile/><ID/><Version/><Size>1</Size><Hash/></PIB>")), invalid,
         "PIB has 5"},
        {"Firmware with five children",
         Catalogue(Package("1", "n", "<Firmware><SourceFile/>" + FwVersionXml({}) + "<Size>1</Size><Signature/><Hash/></Firmware>")),
         invalid, "Firmware has 5"},
        {"firmware Version with nine children", Catalogue(Package("1", "n", shortVersion)), invalid, "Version has 9"},
        {"Module with three children", Catalogue(Package("1", "n", CustomXml("<Module><ID/><SubID/><Size>1</Size></Module>"))),
         invalid, "Module has 3"},
        {"BinaryData shorter than twice Size", Catalogue(Package("1", "n", CustomXml(ModuleXml("1", "2", "3", "0A0B0")))),
         invalid, "BinaryData holds 5 digits"},
        {"huge module Size", Catalogue(Package("1", "n", CustomXml(ModuleXml("1", "2", "2147483647", "0A")))), invalid,
         "Size 2147483647 needs"},
        {"comment shifts BinaryData", Catalogue(Package("1", "n", commentInModule)), invalid, "BinaryData holds 1"},
        {"negative SDRAM Size", Catalogue(Package("1", "n", SdramXml("-1", "0A"))), invalid, "Size -1 is negative"},
        {"negative softloader Size", Catalogue(Package("1", "n", SoftLoaderXml("-5", "0A"))), invalid, "Size -5"},
        {"negative PIB Size", Catalogue(Package("1", "n", PibXml("-2147483648", "0A"))), invalid, "Size -2147483648"},
        {"negative module Size", Catalogue(Package("1", "n", CustomXml(ModuleXml("1", "2", "-1", "0A")))), invalid,
         "Size -1"},
        {"negative firmware Size", Catalogue(Package("1", "n", FirmwareXml("-1", "0A"))), invalid, "Size -1"},
        {"firmware Size beyond its data", Catalogue(Package("1", "n", FirmwareXml("3", "0A0B"))), invalid,
         "Size 3 is not within the 2 bytes"},
        {"huge firmware Size", Catalogue(Package("1", "n", FirmwareXml("4294967295", "0A"))), invalid,
         "Size 2147483647"},
        {"a bad package after a good one", Catalogue(good + Package("2", "bad", SoftLoaderXml("-1", ""))), invalid,
         "package 2"},
        {"PIB Data a container without a PIB image",
         Catalogue(Package("1", "n", PibXml("136", BytesToHex(nvmfix::Nvm96Builder().Add(14, Bytes(40, 0)).Build())))),
         invalid, "holds no PIB image"},
        {"SDRAMType above U+00FF", Catalogue(Package("1", "n", FirmwareXml("1", "00", {.sdram = "\xCE\xA9"}))), invalid,
         "SDRAMType U+03A9 is not an 8-bit character"},
        {"empty CustomPackages", Catalogue(Package("1", "n", "<CustomPackages/>")), invalid,
         "CustomPackages has no child node"},
        {"CustomPackages of white space only", Catalogue(Package("1", "n", "<CustomPackages>\r\n\t</CustomPackages>")),
         invalid, "CustomPackages has no child node"},
        {"empty CustomModules", Catalogue(Package("1", "n", CustomXml(""))), invalid, "CustomModules has no child node"},
        {"empty CustomModules after a module",
         Catalogue(Package("1", "n", CustomXml(ModuleXml("1", "0", "1", "44")) + CustomXml(""))), invalid,
         "CustomModules has no child node"},
        {"a later section that cannot be read", Catalogue(Package("1", "n", SoftLoaderXml("1", "AA") + "<SoftLoader/>")),
         invalid, "SoftLoader has 0"},
        // A section that gives no image bytes would be dropped at the next save.
        {"SDRAM Size 0", Catalogue(Package("1", "n", SdramXml("0", "0A1B"))), invalid,
         "package 1: SDRAMConfig gives no image bytes: its Size is 0"},
        {"SDRAM without data", Catalogue(Package("1", "n", SdramXml("5", ""))), invalid,
         "package 1: SDRAMConfig gives no image bytes: its data is empty"},
        {"softloader Size 0", Catalogue(Package("1", "n", SoftLoaderXml("0", "0A1B"))), invalid,
         "SoftLoader gives no image bytes: its Size is 0"},
        {"softloader without data", Catalogue(Package("1", "n", SoftLoaderXml("5", ""))), invalid,
         "SoftLoader gives no image bytes: its data is empty"},
        {"comment in the place of a softloader's Size",
         Catalogue(Package("1", "n", "<SoftLoader><!--c--><Size>4</Size><Data>AB</Data></SoftLoader>")), invalid,
         "SoftLoader gives no image bytes: its Size is 0"},
        {"PIB Size 0 beside its version", Catalogue(Package("1", "n", PibXml("0", "0506", "h0", "none.pib"))), invalid,
         "PIB gives no image bytes: its Size is 0"},
        {"PIB without data", Catalogue(Package("1", "n", PibXml("5", ""))), invalid,
         "PIB gives no image bytes: its data is empty"},
        {"firmware Size 0 beside its version", Catalogue(Package("1", "n", FirmwareXml("0", "ABC"))), invalid,
         "Firmware gives no image bytes: its Size is 0"},
        {"module Size 0", Catalogue(Package("1", "n", CustomXml(ModuleXml("1", "2", "0", "")))), invalid,
         "Module gives no image bytes: its Size is 0"},
        {"a section without bytes after a good package", Catalogue(good + Package("2", "bad", PibXml("0", ""))),
         invalid, "package 2: PIB gives no image bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes scope(m_Boxes);
        m_Status = CStatus();
        lorvane::CatalogueReadResult r = Read(c.text);
        EXPECT_EQ(r.m_Result, 0);
        // Refusal is all or nothing: the list stays empty even when the first package was good.
        EXPECT_TRUE(r.m_Packages.empty());
        ExpectBox(c.box);
        EXPECT_FALSE(m_Status.Succeeded());
        // The box shows only a general text, so the exact reason has to be found in the status
        // message. Packages are counted from 1 there, which makes the second one package 2.
        EXPECT_NE(m_Status.m_Message.find(c.detail), std::string::npos) << m_Status.m_Message;
    }
}

// Odd shapes that the format allows: read safely, with the values the rules give.
TEST_F(CatalogueReader, OddButReadableCatalogues)
{
    // Nesting far deeper than any catalogue: the text of the name is the text of everything
    // inside it.
    std::string deep;
    // Builds 20000 nested elements around a single x. Code that called itself once per level would
    // need as many stack frames to collect the text.
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";
    deep += "x";
    for (int i = 0; i < 20000; ++i)
        deep += "</a>";
    auto u = ReadOne(Package("1", deep));
    EXPECT_EQ(u->GetName(), "x");

    // A comment before Size in a softloader: the comment's text is the size, the Size text
    // the data.
    auto s = ReadOne(Package("1", "n", "<SoftLoader><!--2--><Size>4</Size><Data>AB</Data></SoftLoader>"));
    // The size text is 2 from the comment and the data text is 4 from the Size element. That
    // single digit is the high half of a byte whose low half counts as 0, giving 0x40, and no
    // second byte follows because the data has run out.
    EXPECT_EQ(ToBytes(s->GetSoftloader().GetImage()), Bytes{0x40});

    // Character references and CDATA are text like any other.
    auto t = ReadOne(Package("1", "a&amp;b", "<SoftLoader><Size>2</Size><Data><![CDATA[0A]]>&#x30;B</Data></SoftLoader>"));
    EXPECT_EQ(t->GetName(), "a&b");
    // The text is joined from two nodes before conversion: 0A from the CDATA part, then 0B, whose
    // zero is written as a character reference. Reading only the first node would give one byte.
    EXPECT_EQ(ToBytes(t->GetSoftloader().GetImage()), (Bytes{0x0A, 0x0B}));
}

}  // namespace
