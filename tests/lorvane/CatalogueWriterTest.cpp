/*
 * Checks that package lists come out as exactly the expected catalogue text and survive being read
 * back. GoldenPackages builds packages in memory, kGolden holds the text they must give, and
 * ExpectSameImages compares packages from the reader with those that were saved. The fixture's
 * Save joins these: it fills a shared model and status and draws PIB ids from a counter that
 * starts afresh, which makes two saves of one list comparable byte by byte. A typical round trip
 * builds, saves, reads, compares and saves again. The CatalogueNodes tests at the end need no file
 * and look at the built elements directly.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "Lorvane/catalogue/Catalogue.h"
#include "Lorvane/catalogue/UpdateList.h"
#include "common/values/Hex.h"
#include "lorvane/ConfigTestSupport.h"
#include "platform/dialogs/MessageBox.h"
#include "support/builders/CatalogueBuilder.h"

using namespace catfix;
using configtest::ReadFile;
using configtest::TempFolder;
using configtest::WriteFile;

namespace {

// Several tests share this version, so a change here also means changing kGolden and the table of
// texts in the last test. Three of its texts take up the whole width of their fields, so a writer
// that ran on past a field's end would show it in the output.
CFirmwareVersion FullWidthVersion()
{
    CFirmwareVersion v;
    v.SetFwMajorVersion(1);
    v.SetFwMinorVersion(2);
    v.SetCompositeVersion(1200);
    v.SetSustainingVersion(3);
    v.SetBuildNumber(468);
    v.SetFamily("ZEV2180-LONGNAME");  // 16: fills its field
    v.SetType("MAC");
    v.SetBuildDate("20060629X");      // 9: fills its field
    v.SetReleaseType("FINAL-RELEAS");  // 12: fills its field
    v.SetSDRAMType(U'A');
    // Equal to major and minor on purpose. The catalogue does not store this version, and after a
    // reload it is made from those two numbers.
    v.SetPibVersion(CPibVersion(1, 2, 0));
    return v;
}

// The opposite of the full version: numbers left unset must come out as 0 and texts left unset as
// empty elements.
CFirmwareVersion SparseVersion()
{
    CFirmwareVersion v;
    v.SetFamily("ZEV3500");
    // The catalogue does not hold this text: kGolden expects the type "sfldr" to be written as
    // SOFTLOADER.
    v.SetType("sfldr");
    v.SetFwMajorVersion(2147483647u);  // the top of the signed range
    // Again the same as major and minor, here 2147483647 and the unset 0, so that the version read
    // back compares equal.
    v.SetPibVersion(CPibVersion(2147483647u, 0, 0));
    return v;
}

// Three packages: one with every image, one with none, one with softloader, PIB and firmware.
std::vector<std::unique_ptr<CUpdate>> GoldenPackages()
{
    std::vector<std::unique_ptr<CUpdate>> list;

    // The name holds the characters that XML must escape; kGolden has them as &amp;, &lt; and
    // &gt;.
    auto a = MakePackage(17, "Bench & <A>");
    a->SetSDRAMConfig(MakeSdram({0x0A, 0xFF, 0x10}, "sdram.bin", 0, "00112233445566778899aabbccddeeff"));
    a->SetSoftloader(MakeSoftloader({0x01, 0x02}));
    // The first two bytes, 5 and 6, are what kGolden shows as the PIB's major and minor version.
    CPib pib = MakePibRecord({5, 6, 0, 0, 8, 0, 0xAB, 0xCD}, "a.pib");
    // kGolden expects exactly this text as the hash, which shows that the writer puts out the
    // stored text and does not compute a new one from the image.
    pib.SetMd5Text("ffeeddccbbaa99887766554433221100");
    a->SetPackagePib(std::move(pib));
    CFirmware fw;
    fw.SetVersion(FullWidthVersion());
    // The signature is a text of its own. It says 20060629 where the version's build date is
    // 20060629X, so the golden text would show it if one were taken from the other.
    fw.SetSignature("ZEV2180-MAC-1-2-1200-3-468-20060629-FINAL-A");
    fw.SetMd5Text("0f0e0d0c0b0a09080706050403020100");
    fw.SetSourceFile("fw.nvm");
    fw.SetImage({0xDE, 0xAD, 0xBE, 0xEF}, 4);
    a->SetFirmware(std::move(fw));
    a->SetModule(MakeModule({0x11, 0x22, 0x33}, 1, 2));
    list.push_back(std::move(a));

    // Only the low 32 bits of the id are written.
    list.push_back(MakePackage(0x100000005ull, ""));

    auto c = MakePackage(32767, "C");
    CFirmware sparse;
    sparse.SetVersion(SparseVersion());
    // The length decides what is written, not the buffer: Size is 3 and Data is 007F80, without
    // the last byte.
    sparse.SetImage({0x00, 0x7F, 0x80, 0x00}, 3);  // image length 3 of a 4-byte buffer
    // The images are set in another order than the catalogue has them. The writer's order is
    // fixed, with the softloader before the PIB and the PIB before the firmware.
    c->SetFirmware(std::move(sparse));
    // No hash text is set on this PIB, so the golden text takes the MD5 of its three bytes, while
    // the firmware, which has none either, gets an empty Hash element.
    c->SetPackagePib(MakePibRecord({4, 1, 0x0A}, ""));
    c->SetSoftloader(MakeSoftloader({0xC3}));
    list.push_back(std::move(c));
    return list;
}

// The catalogue of GoldenPackages() with PIB ids 101 and 102, written out by hand.
const std::string kGolden =
    "<?xml version='1.0'?>"
    "<PackagedUpdates xmlns:Dyx=\"http://www.varrowkelmin.com/Dyx\">"
    "<Packages>"
    "<Package>"
    "<ID>17</ID><Deprecated>false</Deprecated><Descriptor>Bench &amp; &lt;A&gt;</Descriptor>"
    "<SDRAMConfig>"
    "<SourceFile>sdram.bin</SourceFile><Version>0</Version><Size>3</Size>"
    "<Hash>00112233445566778899aabbccddeeff</Hash><Data>0AFF10</Data>"
    "</SDRAMConfig>"
    "<SoftLoader><Size>2</Size><Data>0102</Data></SoftLoader>"
    "<PIB>"
    "<SourceFile>a.pib</SourceFile><ID>101</ID>"
    "<Version><MajorVersion>5</MajorVersion><MinorVersion>6</MinorVersion></Version>"
    "<Size>8</Size><Hash>ffeeddccbbaa99887766554433221100</Hash><Data>050600000800ABCD</Data>"
    "</PIB>"
    "<Firmware>"
    "<SourceFile>fw.nvm</SourceFile>"
    "<Version>"
    "<MajorVersion>1</MajorVersion><MinorVersion>2</MinorVersion><CompositeVersion>1200</CompositeVersion>"
    "<SustainingVersion>3</SustainingVersion><BuildNumber>468</BuildNumber>"
    "<Family>ZEV2180-LONGNAME</Family><Type>MAC</Type><BuildDate>20060629X</BuildDate>"
    "<ReleaseType>FINAL-RELEAS</ReleaseType><SDRAMType>A</SDRAMType>"
    "</Version>"
    "<Size>4</Size><Signature>ZEV2180-MAC-1-2-1200-3-468-20060629-FINAL-A</Signature>"
    "<Hash>0f0e0d0c0b0a09080706050403020100</Hash><Data>DEADBEEF</Data>"
    "</Firmware>"
    "<CustomPackages><CustomModules><Module>"
    "<ID>1</ID><SubID>2</SubID><Size>3</Size><BinaryData>112233</BinaryData>"
    "</Module></CustomModules></CustomPackages>"
    "</Package>"
    "<Package><ID>5</ID><Deprecated>false</Deprecated><Descriptor/></Package>"
    "<Package>"
    "<ID>32767</ID><Deprecated>false</Deprecated><Descriptor>C</Descriptor>"
    "<SoftLoader><Size>1</Size><Data>C3</Data></SoftLoader>"
    "<PIB>"
    "<SourceFile/><ID>102</ID>"
    "<Version><MajorVersion>4</MajorVersion><MinorVersion>1</MinorVersion></Version>"
    "<Size>3</Size><Hash>" + Md5Text({4, 1, 0x0A}) + "</Hash><Data>04010A</Data>"
    "</PIB>"
    "<Firmware>"
    "<SourceFile/>"
    "<Version>"
    "<MajorVersion>2147483647</MajorVersion><MinorVersion>0</MinorVersion><CompositeVersion>0</CompositeVersion>"
    "<SustainingVersion>0</SustainingVersion><BuildNumber>0</BuildNumber>"
    "<Family>ZEV3500</Family><Type>SOFTLOADER</Type><BuildDate/><ReleaseType/><SDRAMType/>"
    "</Version>"
    "<Size>3</Size><Signature/><Hash/><Data>007F80</Data>"
    "</Firmware>"
    "</Package>"
    "</Packages>"
    "</PackagedUpdates>";

// The result only points into the given list and owns nothing, so the list has to outlive it.
std::vector<const CUpdate*> Pointers(const std::vector<std::unique_ptr<CUpdate>>& list)
{
    std::vector<const CUpdate*> out;
    for (const auto& u : list)
        out.push_back(u.get());
    return out;
}

// Compares the names and images of two packages. The details of an SDRAM configuration, PIB or
// firmware are compared only if the wanted one has image bytes, because a section of length 0 is
// not written and its details cannot come back. Ids are left to the callers, since an id beyond 32
// bits changes on the way. The checks are not fatal, so one run reports all differences.
void ExpectSameImages(const CUpdate& got, const CUpdate& want)
{
    EXPECT_EQ(got.GetName(), want.GetName());

    const CSDRAMConfig& gs = got.GetSDRAMConfig();
    const CSDRAMConfig& ws = want.GetSDRAMConfig();
    // Copied into vectors so that EXPECT_EQ compares the contents and can print the bytes that
    // differ.
    EXPECT_EQ(std::vector<std::uint8_t>(gs.GetImage().begin(), gs.GetImage().end()),
              std::vector<std::uint8_t>(ws.GetImage().begin(), ws.GetImage().end()));
    if (ws.GetLength() > 0) {
        EXPECT_EQ(gs.GetVersion(), ws.GetVersion());
        EXPECT_EQ(gs.GetMd5Text(), ws.GetMd5Text());
        EXPECT_EQ(gs.GetSourceFile(), ws.GetSourceFile());
    }

    const CPib& gp = got.GetPackagePib();
    const CPib& wp = want.GetPackagePib();
    EXPECT_EQ(std::vector<std::uint8_t>(gp.PibImage().begin(), gp.PibImage().end()),
              std::vector<std::uint8_t>(wp.PibImage().begin(), wp.PibImage().end()));
    // For a PIB inside a container the image alone is not enough: the length of the whole
    // container and the fact that there is one must come back too.
    EXPECT_EQ(gp.GetContainerLength(), wp.GetContainerLength());
    EXPECT_EQ(gp.IsInContainer(), wp.IsInContainer());
    if (wp.HasImage()) {
        EXPECT_EQ(gp.GetVersion(), wp.GetVersion());
        EXPECT_EQ(gp.GetMd5Text(), wp.GetMd5Text());
        EXPECT_EQ(gp.GetSourceFile(), wp.GetSourceFile());
    }

    const CFirmware& gf = got.GetFirmware();
    const CFirmware& wf = want.GetFirmware();
    EXPECT_EQ(gf.GetImageLength(), wf.GetImageLength());
    EXPECT_EQ(std::vector<std::uint8_t>(gf.GetImage().begin(), gf.GetImage().end()),
              std::vector<std::uint8_t>(wf.GetImage().begin(), wf.GetImage().end()));
    if (wf.GetImageLength() > 0) {
        EXPECT_TRUE(gf.GetVersion() == wf.GetVersion()) << gf.GetVersion().ToString();
        EXPECT_EQ(gf.GetSignature(), wf.GetSignature());
        EXPECT_EQ(gf.GetMd5Text(), wf.GetMd5Text());
        EXPECT_EQ(gf.GetSourceFile(), wf.GetSourceFile());
    }

    const CModule& gm = got.GetModule();
    const CModule& wm = want.GetModule();
    // Compared without asking for an image first, so a package without a module must come back
    // with the same default ids it had before.
    EXPECT_EQ(gm.GetModuleId(), wm.GetModuleId());
    EXPECT_EQ(gm.GetSubId(), wm.GetSubId());
    EXPECT_EQ(std::vector<std::uint8_t>(gm.GetImage().begin(), gm.GetImage().end()),
              std::vector<std::uint8_t>(wm.GetImage().begin(), wm.GetImage().end()));

    const CSoftloader& gl = got.GetSoftloader();
    const CSoftloader& wl = want.GetSoftloader();
    EXPECT_EQ(std::vector<std::uint8_t>(gl.GetImage().begin(), gl.GetImage().end()),
              std::vector<std::uint8_t>(wl.GetImage().begin(), wl.GetImage().end()));
}

// Keeps one model and one status across the saves of a test, so a later save can be seen to
// replace what an earlier one left in them.
class CatalogueWriter : public ::testing::Test {
protected:
    // A call makes a new counter, so the first PIB written gets firstId and the next one firstId +
    // 1. With the default these are the 101 and 102 of kGolden. Why a save failed is found in
    // m_Status.
    bool Save(const std::vector<const CUpdate*>& packages, const std::string& path, std::uint32_t firstId = 101)
    {
        return lorvane::SaveUpdateCatalogue(m_Model, packages, path, m_Status, CountingIds(firstId));
    }
    // Counts the direct entries of the folder. A result of 1 after saving means that the catalogue
    // is there and no temporary file was left beside it.
    std::size_t FilesInFolder() const
    {
        std::size_t n = 0;
        // Only the number of rounds matters; the attribute keeps the compiler from warning about
        // the unused entry.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_Folder.Path()))
            ++n;
        return n;
    }

    // Declared in the order of use: m_Target is built from m_Folder, and m_Scope needs m_Boxes to
    // exist already.
    TempFolder m_Folder;
    std::string m_Target = m_Folder / "Updates.xml";
    MUpdatePackages m_Model;
    CStatus m_Status;
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes m_Scope{m_Boxes};
};

TEST_F(CatalogueWriter, WritesTheGoldenCatalogueAndReadsItBack)
{
    const auto packages = GoldenPackages();
    ASSERT_TRUE(Save(Pointers(packages), m_Target)) << m_Status.m_Message;
    EXPECT_TRUE(m_Status.Succeeded());
    EXPECT_EQ(ReadFile(m_Target), kGolden);
    EXPECT_EQ(m_Boxes->Count(), 0u);

    CStatus readStatus;
    lorvane::CatalogueReadResult back = lorvane::ReadUpdateCatalogue(m_Target, readStatus);
    ASSERT_EQ(back.m_Result, 1) << readStatus.m_Message;
    ASSERT_EQ(back.m_Packages.size(), 3u);
    EXPECT_EQ(back.m_Packages[0]->GetUpdateId(), 17u);
    // This package was saved with id 0x100000005. Its low 32 bits are 5, and that is all the file
    // can give back.
    EXPECT_EQ(back.m_Packages[1]->GetUpdateId(), 5u);
    EXPECT_EQ(back.m_Packages[2]->GetUpdateId(), 32767u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("package " + std::to_string(i));
        ExpectSameImages(*back.m_Packages[i], *packages[i]);
    }

    // What was read writes the same catalogue again.
    const std::string again = m_Folder / "Again.xml";
    // The PIB ids start at 101 again, so the second file can be compared with kGolden as a whole,
    // ids included.
    ASSERT_TRUE(Save(Pointers(back.m_Packages), again)) << m_Status.m_Message;
    EXPECT_EQ(ReadFile(again), kGolden);
}

TEST_F(CatalogueWriter, RoundTripOfImagesLoadedFromFiles)
{
    // A firmware file with a manifest, a PIB inside an NVM container, larger images.
    nvmfix::ScratchDir scratch;
    // The firmware file carries a manifest, so its version and signature come from loading and are
    // not set by the test.
    const auto manifest = nvmfix::ManifestBuilder::Firmware(1, 2, 468, 0x20060629, "FINAL",
                                                            "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A", 0x3520);
    const auto fwFile = scratch.Write("firmware-A.nvm", nvmfix::Nvm96Builder()
                                                            .Manifest(manifest)
                                                            .Add(3, nvmfix::Pattern(5000, 9))
                                                            .Build());
    // The PIB is wrapped in a container with a manifest of its own, whose word 12 holds 0x3520.
    // That number is needed further down.
    const auto pibContainer = nvmfix::Nvm96Builder()
                                  .Manifest(nvmfix::ManifestBuilder().Word(2, 5).Word(3, 3).Word(12, 0x3520))
                                  .Add(15, nvmfix::MakePib(5, 3, 16440, 4))
                                  .Build();
    const auto pibFile = scratch.Write("unit.nvm", pibContainer);
    const auto sdramFile = scratch.Write("sdram.bin", nvmfix::Pattern(300, 2));
    const auto moduleFile = scratch.Write("module.bin", nvmfix::Pattern(777, 5));
    const auto softFile = scratch.Write("soft.nvm", nvmfix::Pattern(4096, 8));

    // The arguments after the name are the SDRAM, firmware, PIB, module and softloader files, in
    // that order.
    CUpdate loaded("From files", sdramFile, fwFile, pibFile, moduleFile, softFile);
    // The test sets the module's two ids itself. 65535 is the largest unsigned 16-bit number, so a
    // signed 16-bit step on the way would turn it negative.
    loaded.GetModule().SetModuleId(0x7003);
    loaded.GetModule().SetSubId(65535);
    loaded.GetPackagePib().SetSourceFile(pibFile.string());
    // The counterpart to the first package: its PIB file is the bare image without a container,
    // and it has no SDRAM, module or softloader.
    CUpdate plain("Plain PIB", "", fwFile, scratch.Write("plain.pib", nvmfix::MakePib(6, 1, 16440, 3)));
    plain.GetFirmware().SetSourceFile(fwFile.string());

    ASSERT_TRUE(Save({&loaded, &plain}, m_Target)) << m_Status.m_Message;
    CStatus readStatus;
    auto back = lorvane::ReadUpdateCatalogue(m_Target, readStatus);
    ASSERT_EQ(back.m_Result, 1) << readStatus.m_Message;
    ASSERT_EQ(back.m_Packages.size(), 2u);
    // No id was set above, so this compares with whatever the constructor gave the package.
    EXPECT_EQ(back.m_Packages[0]->GetUpdateId(), loaded.GetUpdateId());

    const CUpdate& got = *back.m_Packages[0];
    EXPECT_EQ(got.GetPackagePib().GetContainerLength(), pibContainer.size()) << "the whole container is stored";
    EXPECT_TRUE(got.GetPackagePib().IsInContainer());
    // The PIB's Version element holds only major and minor. The 0x3520 can therefore come back
    // only from the stored container, which is one reason to write it whole.
    EXPECT_EQ(got.GetPackagePib().GetVersion(), CPibVersion(5, 3, 0x3520));
    EXPECT_EQ(got.GetPackagePib().GetMd5Text(), loaded.GetPackagePib().GetMd5Text());
    EXPECT_EQ(got.GetPackagePib().GetSourceFile(), pibFile.string());
    EXPECT_EQ(got.GetFirmware().GetSignature(), loaded.GetFirmware().GetSignature());
    EXPECT_EQ(got.GetFirmware().GetVersion().GetSDRAMType(), U'A');
    EXPECT_EQ(got.GetFirmware().GetVersion().GetPibVersion(), CPibVersion(1, 2, 0));
    EXPECT_EQ(got.GetModule().GetModuleId(), 0x7003);
    EXPECT_EQ(got.GetModule().GetSubId(), 65535);
    EXPECT_EQ(got.GetSDRAMConfig().GetMd5Text(), loaded.GetSDRAMConfig().GetMd5Text());
    for (const auto* want : {&loaded, &plain}) {
        // The loop runs over addresses, so comparing with &loaded tells which of the two packages
        // read back belongs to this round. For the plain package some of these comparisons are
        // between two empty images.
        const CUpdate& g = *back.m_Packages[want == &loaded ? 0 : 1];
        EXPECT_TRUE(std::ranges::equal(g.GetFirmware().GetImage(), want->GetFirmware().GetImage()));
        EXPECT_TRUE(std::ranges::equal(g.GetPackagePib().PibImage(), want->GetPackagePib().PibImage()));
        EXPECT_TRUE(std::ranges::equal(g.GetSDRAMConfig().GetImage(), want->GetSDRAMConfig().GetImage()));
        EXPECT_TRUE(std::ranges::equal(g.GetModule().GetImage(), want->GetModule().GetImage()));
        EXPECT_TRUE(std::ranges::equal(g.GetSoftloader().GetImage(), want->GetSoftloader().GetImage()));
    }

    // A second write of what was read is byte-identical.
    const std::string again = m_Folder / "Again.xml";
    ASSERT_TRUE(Save(Pointers(back.m_Packages), again));
    EXPECT_EQ(ReadFile(again), ReadFile(m_Target));
}

TEST_F(CatalogueWriter, PibInAContainerStaysWhereItsFileHadIt)
{
    // The header's image NVM offset is a flash address or points elsewhere in the container:
    // after a reload the package still holds the PIB that was loaded from the file.
    nvmfix::ScratchDir scratch;
    const nvmfix::Bytes pibImage = nvmfix::MakePib(5, 6, 16440, 7);
    // 0x00200000 is 2097152, far past the end of a container built around a 16440-byte PIB, while
    // 0 and 96 fall inside it. A reader that simply followed the offset would run out of the data
    // or pick up other bytes.
    for (const std::int64_t nvmOffset : {std::int64_t{0x00200000}, std::int64_t{0}, std::int64_t{96}}) {
        SCOPED_TRACE(nvmOffset);
        nvmfix::Image96 entry;
        entry.type = 15;
        entry.data = pibImage;
        entry.nvmOffset = nvmOffset;
        const auto file = scratch.Write("unit.nvm", nvmfix::Nvm96Builder()
                                                       .Manifest(nvmfix::ManifestBuilder().Word(2, 5).Word(3, 6))
                                                       .Add(entry)
                                                       .Build());
        CUpdate loaded;
        loaded.SetPackagePib(CPib(file));
        // The load from the file has to be right first, or the comparison after the reload would
        // prove nothing.
        ASSERT_TRUE(std::ranges::equal(loaded.GetPackagePib().PibImage(), pibImage));

        ASSERT_TRUE(Save({&loaded}, m_Target)) << m_Status.m_Message;
        CStatus readStatus;
        auto back = lorvane::ReadUpdateCatalogue(m_Target, readStatus);
        ASSERT_EQ(back.m_Result, 1) << readStatus.m_Message;
        ASSERT_EQ(back.m_Packages.size(), 1u);
        const CPib& got = back.m_Packages[0]->GetPackagePib();
        EXPECT_TRUE(got.IsInContainer());
        // The offset is compared with that of the loaded PIB and not with nvmOffset, since the
        // place where the image was found is what has to be kept.
        EXPECT_EQ(got.GetPibOffset(), loaded.GetPackagePib().GetPibOffset());
        EXPECT_TRUE(std::ranges::equal(got.PibImage(), pibImage));
        // The manifest here has no word 12, and the third number is 0 where the test before had
        // 0x3520.
        EXPECT_EQ(got.GetVersion(), CPibVersion(5, 6, 0));

        const std::string again = m_Folder / "Again.xml";
        ASSERT_TRUE(Save(Pointers(back.m_Packages), again));
        EXPECT_EQ(ReadFile(again), ReadFile(m_Target));
    }
}

TEST_F(CatalogueWriter, EmptyListAndPackageWithoutImages)
{
    // An empty list is no error: the save succeeds and writes a Packages element with nothing in
    // it.
    ASSERT_TRUE(Save({}, m_Target));
    EXPECT_EQ(ReadFile(m_Target), "<?xml version='1.0'?><PackagedUpdates xmlns:Dyx=\"http://www.varrowkelmin.com/Dyx\">"
                                  "<Packages/></PackagedUpdates>");

    // Images whose lengths are 0 leave no section, whatever else they hold.
    auto u = MakePackage(3, "none");
    u->SetSDRAMConfig(MakeSdram({}, "sdram.bin", 0, "abc"));
    CFirmware fw;
    // The buffer holds three bytes but the length given is 0. The length wins, so no Firmware
    // section is written in spite of the signature and the version.
    fw.SetImage({1, 2, 3}, 0);
    fw.SetSignature("x");
    fw.SetVersion(FullWidthVersion());
    u->SetFirmware(std::move(fw));
    CPib pib;
    pib.SetVersion(CPibVersion(1, 2, 0));
    pib.SetSourceFile("a.pib");
    u->SetPackagePib(std::move(pib));
    // The null entry is passed over: the text below holds one package, and the save still
    // succeeds.
    ASSERT_TRUE(Save({u.get(), nullptr}, m_Target));
    EXPECT_EQ(ReadFile(m_Target), "<?xml version='1.0'?><PackagedUpdates xmlns:Dyx=\"http://www.varrowkelmin.com/Dyx\">"
                                  "<Packages><Package><ID>3</ID><Deprecated>false</Deprecated>"
                                  "<Descriptor>none</Descriptor></Package></Packages></PackagedUpdates>");

    // So what the station writes never holds a section without image bytes, which the reader
    // refuses.
    CStatus readStatus;
    lorvane::CatalogueReadResult back = lorvane::ReadUpdateCatalogue(m_Target, readStatus);
    ASSERT_EQ(back.m_Result, 1) << readStatus.m_Message;
    ASSERT_EQ(back.m_Packages.size(), 1u);
}

TEST_F(CatalogueWriter, ModelKeepsTheWrittenElementsUntilTheNextSave)
{
    const auto packages = GoldenPackages();
    ASSERT_TRUE(Save(Pointers(packages), m_Target));
    // The elements belong to a document that is still alive.
    pugi::xml_node root = m_Model.GetRoot();
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.name(), "PackagedUpdates");
    EXPECT_STREQ(root.attribute("xmlns:Dyx").value(), kDyxNamespace);
    EXPECT_EQ(m_Model.GetPackages().parent(), root);
    EXPECT_EQ(CountChildren(m_Model.GetPackages()), 3u);

    // A copy shares them; a later save replaces the copy's original, not the copy.
    MUpdatePackages copy = m_Model;
    // The save gives m_Model a new document with no packages. The copy still holds the old one,
    // which keeps its three Package elements alive.
    ASSERT_TRUE(Save({}, m_Target));
    EXPECT_EQ(CountChildren(m_Model.GetPackages()), 0u);
    EXPECT_EQ(CountChildren(copy.GetPackages()), 3u);

    // An empty node is refused with false, so the caller learns that nothing was appended.
    EXPECT_FALSE(m_Model.AppendPackage({}));
    MUpdatePackages unbuilt;
    CXmlDocument doc;
    EXPECT_FALSE(unbuilt.AppendPackage(doc.CreateNode("Package"))) << "no Packages element before Build";
}

TEST_F(CatalogueWriter, ReplacesAnExistingCatalogue)
{
    const auto packages = GoldenPackages();
    ASSERT_TRUE(Save(Pointers(packages), m_Target));
    // packages[1] is the one without images, so the new file is much shorter than the old.
    // Comparing the whole text shows that no rest of the old catalogue remains behind it.
    ASSERT_TRUE(Save({packages[1].get()}, m_Target));
    EXPECT_EQ(ReadFile(m_Target), "<?xml version='1.0'?><PackagedUpdates xmlns:Dyx=\"http://www.varrowkelmin.com/Dyx\">"
                                  "<Packages><Package><ID>5</ID><Deprecated>false</Deprecated>"
                                  "<Descriptor/></Package></Packages></PackagedUpdates>");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(CatalogueWriter, IdsAreWrittenAsTheSignedNumbersTheReaderTakesBack)
{
    // The low 32 bits of an id, as a signed 32-bit number: ids in the signed range come back
    // unchanged, so no two of them collide after a reload.
    const struct {
        // In a row, id goes into the package, written is its text in the file and readBack the id
        // after the reload. The reader widens the signed number to 64 bits: 0xFFFFFFFF is written
        // as -1 and comes back with all 64 bits set, while -5 comes back as it was.
        std::uint64_t id;
        const char* written;
        std::uint64_t readBack;
    } cases[] = {
        {0, "0", 0},
        {32767, "32767", 32767},
        {2147483647, "2147483647", 2147483647},
        {static_cast<std::uint64_t>(-5), "-5", static_cast<std::uint64_t>(-5)},
        {static_cast<std::uint64_t>(-6), "-6", static_cast<std::uint64_t>(-6)},
        {static_cast<std::uint64_t>(std::int64_t{-2147483647} - 1), "-2147483648",
         static_cast<std::uint64_t>(std::int64_t{-2147483647} - 1)},
        // Beyond 32 bits only the low half is kept, with its sign.
        {0xFFFFFFFFull, "-1", static_cast<std::uint64_t>(-1)},
        {0x100000005ull, "5", 5},
    };
    std::vector<std::unique_ptr<CUpdate>> list;
    // The written text also serves as the package's name, which ties a package read back to its
    // row in the table.
    for (const auto& c : cases)
        list.push_back(MakePackage(c.id, c.written));
    ASSERT_TRUE(Save(Pointers(list), m_Target)) << m_Status.m_Message;
    const std::string text = ReadFile(m_Target);

    CStatus readStatus;
    lorvane::CatalogueReadResult back = lorvane::ReadUpdateCatalogue(m_Target, readStatus);
    ASSERT_EQ(back.m_Result, 1) << readStatus.m_Message;
    ASSERT_EQ(back.m_Packages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The search includes the Package tag in front and the closing tag behind, so it matches
        // only a whole package id and not a part of a longer number.
        EXPECT_NE(text.find("<Package><ID>" + std::string(c.written) + "</ID>"), std::string::npos) << c.written;
        EXPECT_EQ(back.m_Packages[i]->GetUpdateId(), c.readBack) << c.written;
        EXPECT_EQ(back.m_Packages[i]->GetName(), c.written);
    }

    // What was read writes the same catalogue again.
    const std::string again = m_Folder / "Again.xml";
    ASSERT_TRUE(Save(Pointers(back.m_Packages), again)) << m_Status.m_Message;
    EXPECT_EQ(ReadFile(again), text);
}

TEST_F(CatalogueWriter, TextsWithLineBreaksOrOnlyBlanksReadBackExactly)
{
    CFirmwareVersion v;
    v.SetFwMajorVersion(1);
    v.SetFwMinorVersion(2);
    v.SetBuildNumber(468);
    // An XML parser turns a raw CR LF, or a lone CR, into a single LF when it reads. Such texts
    // survive only if the writer puts the characters out as references.
    v.SetFamily("ZEV\r\n2180");
    v.SetType("MAC\r");
    v.SetBuildDate("2006\r0629");
    v.SetReleaseType("FINAL\r\n");
    v.SetSDRAMType(U'\r');
    v.SetPibVersion(CPibVersion(1, 2, 0));
    CFirmware fw;
    fw.SetVersion(v);
    fw.SetSignature("sig\r\n");
    fw.SetMd5Text("\r");
    fw.SetSourceFile("C:\\fw\r.nvm");
    fw.SetImage({1, 2, 3, 4}, 4);

    auto a = MakePackage(1, "two\r\nlines\r");
    a->SetFirmware(std::move(fw));
    // These texts consist of white space only. By default pugixml drops such text when it is
    // written raw between two tags, and the field would come back empty.
    a->SetSDRAMConfig(MakeSdram({7, 8}, " ", 0, "\t"));
    CPib pib = MakePibRecord({5, 6, 0, 0, 8, 0, 0xAB, 0xCD}, "\n");
    pib.SetMd5Text(" \r ");
    a->SetPackagePib(std::move(pib));
    auto b = MakePackage(2, " ");
    CFirmware blank;
    CFirmwareVersion bv;
    bv.SetType(" ");
    bv.SetFamily("\t");
    bv.SetSDRAMType(U' ');
    // Major and minor are unset in this version, so 0.0 is what the reload makes of them.
    bv.SetPibVersion(CPibVersion(0, 0, 0));
    blank.SetVersion(bv);
    blank.SetImage({9}, 1);
    b->SetFirmware(std::move(blank));
    std::vector<std::unique_ptr<CUpdate>> list;
    list.push_back(std::move(a));
    list.push_back(std::move(b));

    ASSERT_TRUE(Save(Pointers(list), m_Target)) << m_Status.m_Message;
    const std::string text = ReadFile(m_Target);
    // Line breaks in values must be written as references. The writer itself puts none between
    // elements, so a raw one found here would come from a value.
    EXPECT_EQ(text.find('\r'), std::string::npos) << "no raw carriage return in the file";
    EXPECT_EQ(text.find('\n'), std::string::npos) << "no raw line feed in the file";
    // 13 is the decimal code of the carriage return and 32 that of the blank.
    EXPECT_NE(text.find("<Type>MAC&#13;</Type>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Descriptor>&#32;</Descriptor>"), std::string::npos) << text;

    CStatus readStatus;
    lorvane::CatalogueReadResult back = lorvane::ReadUpdateCatalogue(m_Target, readStatus);
    ASSERT_EQ(back.m_Result, 1) << readStatus.m_Message;
    ASSERT_EQ(back.m_Packages.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("package " + std::to_string(i));
        ExpectSameImages(*back.m_Packages[i], *list[i]);
    }

    // Each package is still found by its firmware version.
    lorvane::CUpdateList found;
    // release() passes the package to the list and leaves a null pointer in back.m_Packages, so
    // this comes after the last use of that vector.
    for (auto& u : back.m_Packages)
        found.AddFromCatalogue(u.release());
    // The key is the version as it was before saving. A single changed character in its texts
    // would be enough for the search to miss the package.
    EXPECT_EQ(found.Find(list[0]->GetFirmware().GetVersion()), found.Get(0));
    EXPECT_EQ(found.Find(list[1]->GetFirmware().GetVersion()), found.Get(1));
}

TEST_F(CatalogueWriter, FailedSaveLeavesTheOldCatalogueAndSaysSo)
{
    const auto packages = GoldenPackages();
    ASSERT_TRUE(Save(Pointers(packages), m_Target));
    const std::string before = ReadFile(m_Target);
    ASSERT_EQ(before, kGolden);

    // Runs one save that has to fail and checks what is left: false as the result, the path in the
    // status, one error box and an empty model. It captures by reference, so it works on the
    // fixture's own status and model.
    auto expectFailure = [&](const std::string& path, const char* why) {
        SCOPED_TRACE(why);
        const std::size_t boxesBefore = m_Boxes->Count();
        // Reset first, so that the failure seen below comes from this save and not from the one
        // before.
        m_Status = CStatus();
        EXPECT_FALSE(Save({packages[1].get()}, path)) << "a failed save is not reported as success";
        EXPECT_FALSE(m_Status.Succeeded());
        EXPECT_NE(m_Status.m_Message.find(path), std::string::npos) << m_Status.m_Message;
        // A failed ASSERT in a lambda leaves only the lambda. The test itself goes on, so the
        // limit and the folder's permissions changed below are still put back.
        ASSERT_EQ(m_Boxes->Count(), boxesBefore + 1);
        const MessageBoxRequest box = m_Boxes->Shown().back();
        EXPECT_EQ(box.m_Text.rfind("Failed to save the file : " + path, 0), 0u) << box.m_Text;
        EXPECT_EQ(box.m_Caption, "Dyx - Error");
        EXPECT_EQ(box.m_Icon, MessageIcon::Error);
        EXPECT_FALSE(m_Model.GetRoot()) << "no element of a failed save is handed out";
    };

    // The disk fills up midway: the temporary file is created but cannot be written whole.
    rlimit saved{};
    // The old limit is read first because it has to be restored: it holds for the whole process
    // and would hit later tests too.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write beyond the size limit raises SIGXFSZ, which ends the process by default. Ignoring it
    // makes the write fail with an error instead, and this has to be done before the limit is
    // lowered.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // 64 bytes are fewer than even the smallest catalogue needs. Only the soft limit is lowered,
    // because an ordinary user may raise that one again but not the hard limit.
    tiny.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    expectFailure(m_Target, "disk full");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The handler goes back last, once the limit is up again and a write can no longer raise the
    // signal.
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(ReadFile(m_Target), before);
    EXPECT_EQ(FilesInFolder(), 1u) << "no temporary file stays behind";

    // The writer does not create missing folders; the save fails and reports it.
    expectFailure(m_Folder / "missing/Updates.xml", "folder missing");
    expectFailure("", "no path");

    // A folder that cannot be written (root may write anywhere, so only as another user).
    if (::geteuid() != 0) {
        // With read and execute rights only, the folder can be listed and entered but no file can
        // be created in it, so even a temporary file is impossible.
        std::filesystem::permissions(m_Folder.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        expectFailure(m_Target, "folder not writable");
        // Full rights are needed again before the folder's files can be removed.
        std::filesystem::permissions(m_Folder.Path(), std::filesystem::perms::owner_all);
    }
    // Checked once more after all the failures, since the check above covers only the first of
    // them.
    EXPECT_EQ(ReadFile(m_Target), before);
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST(CatalogueNodes, PibNodeSet)
{
    CXmlDocument doc;
    // A PIB inside an NVM container is written with the whole container.
    nvmfix::Bytes pibImage = nvmfix::MakePib(5, 6, 16440, 2);
    // The filler is sized so that the container comes to exactly 200000 bytes: two headers of 96,
    // 183368 bytes of filler and the PIB's 16440.
    nvmfix::Bytes container = nvmfix::Nvm96Builder()
                                  .Add(3, nvmfix::Pattern(200000 - 2 * 96 - 16440, 1))
                                  .Add(15, pibImage)
                                  .Build();
    ASSERT_EQ(container.size(), 200000u);
    CPib inContainer = MakePibRecord(container, "unit.nvm");
    ASSERT_TRUE(inContainer.IsInContainer());
    // Both builds draw from this one counter, so the first PIB gets 7 and the second 8.
    auto ids = CountingIds(7);
    MPib m = MPib::Build(doc, inContainer, ids);
    EXPECT_EQ(m.GetSize(), 200000u);
    pugi::xml_node children = m.GetChildren();
    // The order is fixed: SourceFile, ID, Version, Size, Hash, Data. The indexes below rely on it,
    // with 3 for Size and 5 for Data.
    ASSERT_EQ(CountChildren(children), 6u);
    EXPECT_EQ(GetNodeText(GetChildAt(children, 3)), "200000");
    const std::string data = GetNodeText(GetChildAt(children, 5));
    // A byte takes two hex digits, so 200000 bytes give 400000 characters.
    EXPECT_EQ(data.size(), 400000u);
    EXPECT_EQ(data, BytesToHex(container));

    // Two builds of the same PIB differ only in ID.
    MPib again = MPib::Build(doc, inContainer, ids);
    EXPECT_EQ(m.GetId(), 7u);
    EXPECT_EQ(again.GetId(), 8u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Index 1 is the ID, the one child that has to differ between the two builds.
        if (i == 1)
            continue;
        EXPECT_EQ(GetNodeText(GetChildAt(again.GetChildren(), i)), GetNodeText(GetChildAt(children, i))) << i;
    }

    // Only the low 8 bits of the version numbers.
    MPibVersion v = MPibVersion::Build(doc, CPibVersion(261, 6, 0x3520));
    // 261 is 256 + 5, so only 5 is left of the major version, while 6 fits and stays as it is.
    EXPECT_EQ(GetNodeText(GetChildAt(v.GetChildren(), 0)), "5");
    EXPECT_EQ(GetNodeText(GetChildAt(v.GetChildren(), 1)), "6");
    EXPECT_STREQ(GetChildAt(v.GetChildren(), 0).name(), "MajorVersion");
}

TEST(CatalogueNodes, FirmwareVersionFieldsNeverReadPastTheirWidth)
{
    CXmlDocument doc;
    CFirmwareVersion v = FullWidthVersion();
    // Replaces the 'A' of the shared version with 0, which stands for no SDRAM type.
    v.SetSDRAMType(0);
    MFirmwareVersion m = MFirmwareVersion::Build(doc, v);
    // The position in the array is the position of the element, so this checks the order as well
    // as the names.
    const char* names[] = {"MajorVersion", "MinorVersion", "CompositeVersion", "SustainingVersion", "BuildNumber",
                           "Family", "Type", "BuildDate", "ReleaseType", "SDRAMType"};
    const char* texts[] = {"1", "2", "1200", "3", "468", "ZEV2180-LONGNAME", "MAC", "20060629X", "FINAL-RELEAS", ""};
    ASSERT_EQ(CountChildren(m.GetChildren()), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        pugi::xml_node n = GetChildAt(m.GetChildren(), i);
        EXPECT_STREQ(n.name(), names[i]);
        EXPECT_EQ(GetNodeText(n), texts[i]) << names[i];
    }
    // An element with an empty text inside would also read as "" in the loop above. This makes
    // sure there is no child at all.
    EXPECT_FALSE(GetChildAt(m.GetChildren(), 9).first_child()) << "no SDRAM type leaves the element empty";
}

}  // namespace
