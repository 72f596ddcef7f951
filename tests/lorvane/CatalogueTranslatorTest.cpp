// The update catalogue through the exported class: what ParseUpdatesXml does to the list, and
// what SaveXmlPackageXmlNode hands back.

#include <gtest/gtest.h>

#include <filesystem>

#include "Lorvane/PibTranslator.h"
#include "lorvane/ConfigTestSupport.h"
#include "platform/dialogs/MessageBox.h"
#include "support/builders/CatalogueBuilder.h"

using namespace catfix;
using configtest::ReadFile;
using configtest::TempFolder;
using configtest::WriteFile;

namespace {

// Gives a test its own folder, catalogue path and message box recorder, so a box shown by the
// translator is counted and not put on screen. Tests build their translators themselves, often one
// that writes and one that reads, so that what the reader holds can only have come from the file.
class CatalogueTranslator : public ::testing::Test {
protected:
    // Two packages with every kind of image between them, added to `translator`.
    static void AddPackages(CPibTranslator& translator)
    {
        // The ids 11 and 22 and the two names differ, so a test can tell after a reload which
        // package it has found.
        auto a = MakePackage(11, "first");
        a->SetFirmware(MakeFirmware(nvmfix::Pattern(64, 1), "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A", "fw.nvm"));
        a->SetPackagePib(MakePibRecord(nvmfix::MakePib(1, 2, 64, 3), "a.pib"));
        a->SetSDRAMConfig(MakeSdram(nvmfix::Pattern(8, 2), "sdram.bin"));
        // release() gives up the test's ownership, so from here no unique_ptr deletes the package.
        // The tests go on using the raw address and rely on the translator keeping this very
        // object.
        translator.AddUpdate(a.release());
        auto b = MakePackage(22, "second");
        b->SetSoftloader(MakeSoftloader(nvmfix::Pattern(5, 4)));
        b->SetModule(MakeModule(nvmfix::Pattern(7, 5), 0x7003, 1));
        translator.AddUpdate(b.release());
    }

    // The order of these members matters. They are initialised from top to bottom, and m_Path is
    // built from m_Folder as m_Scope is from m_Boxes. They are destroyed in reverse, so the scope
    // ends before the folder goes.
    TempFolder m_Folder;
    std::string m_Path = m_Folder / "Updates.xml";
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes m_Scope{m_Boxes};
};

TEST_F(CatalogueTranslator, SavesAndReadsTheListBack)
{
    CPibTranslator writer;
    AddPackages(writer);
    // A null result means the save failed, so it has to be checked before the model is used.
    MUpdatePackages* model = writer.SaveXmlPackageXmlNode(m_Path);
    ASSERT_NE(model, nullptr) << writer.GetErrorRecord().m_Message;
    // With nothing left for GetNext to give, code that wants to walk the list after this has to
    // begin with GetFirst.
    EXPECT_EQ(writer.GetNext(), nullptr) << "the cursor stands on the last package";
    ASSERT_TRUE(model->GetRoot());
    EXPECT_EQ(CountChildren(model->GetPackages()), 2u);
    // The second save hands back the same address, so a caller that still needs the elements of an
    // earlier save has to copy the model first.
    EXPECT_EQ(writer.SaveXmlPackageXmlNode(m_Path), model) << "always the translator's own model";

    CPibTranslator reader;
    ASSERT_EQ(reader.ParseUpdatesXml(m_Path), 1) << reader.GetErrorRecord().m_Message;
    EXPECT_EQ(m_Boxes->Count(), 0u);
    // Find also takes a firmware version, as a later test does. The explicit 64-bit type makes
    // this plainly the lookup by id.
    const CUpdate* first = reader.Find(std::uint64_t(11));
    const CUpdate* second = reader.Find(std::uint64_t(22));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reader.GetUpdate(0), first);
    EXPECT_EQ(first->GetName(), "first");
    EXPECT_TRUE(std::ranges::equal(first->GetFirmware().GetImage(), writer.Find(std::uint64_t(11))->GetFirmware().GetImage()));
    // The reader gives back 1 and 2, the first two arguments of MakePib in AddPackages, with 0 as
    // the third number.
    EXPECT_EQ(first->GetPackagePib().GetVersion(), CPibVersion(1, 2, 0));
    EXPECT_EQ(second->GetModule().GetModuleId(), 0x7003);
    EXPECT_EQ(second->GetSoftloader().GetLength(), 5u);
    // The verdict is 0 because the firmware's text carries 1-2 as its major and minor and the PIB
    // was made as 1.2.
    EXPECT_EQ(reader.ValidateUpdate(first), 0);

    // The list read back writes the same catalogue, but for the PIB's generated ID.
    const std::string again = m_Folder / "Again.xml";
    ASSERT_NE(reader.SaveXmlPackageXmlNode(again), nullptr);
    // Cuts out the PIB's id so that the rest can be compared byte for byte:
    // "a.pib</SourceFile><ID>9</ID>" becomes "a.pib</ID>". Only a PIB section has an ID right
    // after its SourceFile; the other sections go on with Version. If the marker is missing, erase
    // gets npos as its start and throws, so the test fails and does not pass by accident.
    auto withoutPibId = [](std::string text) {
        const std::size_t at = text.find("</SourceFile><ID>");
        const std::size_t end = text.find("</ID>", at);
        return text.erase(at, end - at);
    };
    EXPECT_EQ(withoutPibId(ReadFile(again)), withoutPibId(ReadFile(m_Path)));
}

TEST_F(CatalogueTranslator, ACatalogueThatCannotBeReadLeavesTheList)
{
    CPibTranslator translator;
    AddPackages(translator);
    // The addresses are kept, not the contents, because a refused catalogue must leave the same
    // objects in the list and not equal copies of them.
    const CUpdate* before0 = translator.GetUpdate(0);
    const CUpdate* before1 = translator.GetUpdate(1);

    // In the last two cases package 1 can be read and package 2 cannot. They show that a read is
    // all or nothing: "ok" must not reach the list when "bad" is refused.
    const struct {
        const char* what;
        std::string text;
        const char* box;
    } cases[] = {
        {"not XML", "<PackagedUpdates><Packages>", "Failed to open the file : "},
        {"another root", Catalogue(Package("1", "x"), "Other"), "Invalid package file, Please select valid package file"},
        {"no Packages", "<PackagedUpdates/>", "No package found in the selected package file"},
        {"a package that cannot be read", Catalogue(Package("1", "ok") + Package("2", "bad", SoftLoaderXml("-1", "00"))),
         "Invalid package file, Please select valid package file"},
        {"a section without image bytes",
         Catalogue(Package("1", "ok") + Package("2", "bad", PibXml("0", "0506") + FirmwareXml("1", "00"))),
         "Invalid package file, Please select valid package file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder for this round makes the count start at 0, so the single box expected
        // below belongs to this case. The local scope puts it in place and ends with the round.
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes scope(m_Boxes);
        WriteFile(m_Path, c.text);
        EXPECT_EQ(translator.ParseUpdatesXml(m_Path), 0);
        ASSERT_EQ(m_Boxes->Count(), 1u);
        // rfind with position 0 matches only at the start, so this is a prefix test. Whatever
        // follows the prefix, such as a path after "Failed to open the file : ", may vary.
        EXPECT_EQ(m_Boxes->Shown()[0].m_Text.rfind(c.box, 0), 0u) << m_Boxes->Shown()[0].m_Text;
        EXPECT_EQ(m_Boxes->Shown()[0].m_Caption, "Dyx - Error");
        EXPECT_FALSE(translator.GetErrorRecord().Succeeded());
        EXPECT_EQ(translator.GetUpdate(0), before0);
        EXPECT_EQ(translator.GetUpdate(1), before1);
        // Index 2 would be filled if a readable package had been appended behind the two old ones.
        EXPECT_EQ(translator.GetUpdate(2), nullptr);
    }

    // A catalogue without packages empties the list; the packages are given back, not deleted.
    CUpdate* given0 = translator.GetFirst();
    // Both pointers are fetched before the read, since the emptied list can no longer hand them
    // out afterwards.
    CUpdate* given1 = translator.GetNext();
    // Unlike the "no Packages" case above, this catalogue has its Packages element with nothing in
    // it. That is a valid catalogue, so the read returns 1 and replaces the list.
    WriteFile(m_Path, Catalogue(""));
    EXPECT_EQ(translator.ParseUpdatesXml(m_Path), 1);
    EXPECT_EQ(translator.GetFirst(), nullptr);
    // The read let go of these two without deleting them, so the test has to do it, once for each.
    delete given0;
    delete given1;
}

TEST_F(CatalogueTranslator, AFirmwareFileJudgesThePackagePibAlikeBeforeAndAfterAReload)
{
    // The version text's composite field says PIB minor 4, its minor field 2: the package keeps
    // one expectation, (major, minor), whether its firmware was loaded from the file or read
    // back from the catalogue.
    const struct {
        // In a case, expected is the PIB version the firmware asks for, pib is the one the package
        // really gets, and verdict is what ValidateUpdate must return for the pair. In the second
        // case the PIB is 1.4 and the firmware asks for 1.2, so the verdict is -1.
        const char* what;
        const char* versionText;  // empty: a firmware file without a version text
        CPibVersion expected;
        CPibVersion pib;
        std::int32_t verdict;
    } cases[] = {
        {"matching major and minor", "ZEV2180-MAC-1-2-1204-468-20060629-FINAL-A", CPibVersion(1, 2, 0),
         CPibVersion(1, 2, 0), 0},
        {"the composite field's PIB minor", "ZEV2180-MAC-1-2-1204-468-20060629-FINAL-A", CPibVersion(1, 2, 0),
         CPibVersion(1, 4, 0), -1},
        {"no version text, a 0.0 PIB", "", CPibVersion(0, 0, 0), CPibVersion(0, 0, 0), 0},
        {"no version text, a 1.2 PIB", "", CPibVersion(0, 0, 0), CPibVersion(1, 2, 0), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPibTranslator writer;
        auto u = MakePackage(1, "p");
        u->SetFirmware(MakeFirmware(nvmfix::Pattern(64, 1), c.versionText, "fw.nvm"));
        // MakePib takes the version numbers as bytes. The cast loses nothing here, as the largest
        // number in the table is 4.
        u->SetPackagePib(MakePibRecord(nvmfix::MakePib(static_cast<std::uint8_t>(c.pib.GetMajorVersion()),
                                                       static_cast<std::uint8_t>(c.pib.GetMinorVersion()), 64, 3),
                                       "a.pib"));
        EXPECT_EQ(u->GetFirmware().GetVersion().GetPibVersion(), c.expected);
        // The raw pointer is kept because the package is needed again after the reload, to compare
        // its firmware version with the one read back.
        CUpdate* loaded = u.release();
        writer.AddUpdate(loaded);
        EXPECT_EQ(writer.ValidateUpdate(loaded), c.verdict) << "as loaded";

        // The firmware's Version element has no field for the expected PIB version, so the reader
        // has to work it out again from major and minor. This is where the loaded and the reloaded
        // package could come to differ.
        ASSERT_NE(writer.SaveXmlPackageXmlNode(m_Path), nullptr);
        CPibTranslator reader;
        ASSERT_EQ(reader.ParseUpdatesXml(m_Path), 1);
        CUpdate* back = reader.GetFirst();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetFirmware().GetVersion().GetPibVersion(), c.expected);
        EXPECT_EQ(reader.ValidateUpdate(back), c.verdict) << "after a reload";
        EXPECT_TRUE(back->GetFirmware().GetVersion() == loaded->GetFirmware().GetVersion());
    }
}

TEST_F(CatalogueTranslator, FirmwareNumbersOfAll32BitsComeBackAfterAReload)
{
    // A package whose firmware numbers are at the top of the signed range beside one whose
    // numbers use all 32 bits (as a manifest word may): after a reload each is found by its
    // own firmware version, and judged as before.
    const struct {
        // The texts are the run of elements the file must hold. A number is written as the signed
        // value of its 32 bits, so 4000000000 appears as 4000000000 - 4294967296 = -294967296, and
        // 0xFFFFFFFE as -2.
        const char* name;
        std::uint32_t major, minor, composite, sustaining, build;
        const char* texts;
    } cases[] = {
        {"signed top", 2147483647u, 2147483647u, 2147483647u, 2147483647u, 2147483647u,
         "<MajorVersion>2147483647</MajorVersion><MinorVersion>2147483647</MinorVersion>"
         "<CompositeVersion>2147483647</CompositeVersion><SustainingVersion>2147483647</SustainingVersion>"
         "<BuildNumber>2147483647</BuildNumber>"},
        {"all 32 bits", 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x80000001u, 4000000000u,
         "<MajorVersion>-2147483648</MajorVersion><MinorVersion>-2</MinorVersion>"
         "<CompositeVersion>-1</CompositeVersion><SustainingVersion>-2147483647</SustainingVersion>"
         "<BuildNumber>-294967296</BuildNumber>"},
        {"small", 1, 2, 1200, 3, 468,
         "<MajorVersion>1</MajorVersion><MinorVersion>2</MinorVersion><CompositeVersion>1200</CompositeVersion>"
         "<SustainingVersion>3</SustainingVersion><BuildNumber>468</BuildNumber>"},
    };
    CPibTranslator writer;
    for (const auto& c : cases) {
        CFirmwareVersion v;
        v.SetFwMajorVersion(c.major);
        v.SetFwMinorVersion(c.minor);
        v.SetCompositeVersion(c.composite);
        v.SetSustainingVersion(c.sustaining);
        v.SetBuildNumber(c.build);
        v.SetFamily("ZEV2180");
        v.SetType("MAC");
        // This comes after major and minor are set; the check after the reload expects the PIB
        // version to be made of just these two numbers.
        v.UsePackagePibVersion();
        CFirmware fw;
        fw.SetVersion(v);
        // The image must not be empty, since a firmware of length 0 gets no section in the file
        // and its numbers would be lost.
        fw.SetImage({1, 2, 3}, 3);
        // The packages are all made with id 1, so only the name and the firmware version tell them
        // apart.
        auto u = MakePackage(1, c.name);
        u->SetFirmware(std::move(fw));
        u->SetPackagePib(MakePibRecord(nvmfix::MakePib(1, 2, 64, 3), "a.pib"));
        writer.AddUpdate(u.release());
    }
    ASSERT_NE(writer.SaveXmlPackageXmlNode(m_Path), nullptr) << writer.GetErrorRecord().m_Message;
    const std::string text = ReadFile(m_Path);

    CPibTranslator reader;
    ASSERT_EQ(reader.ParseUpdatesXml(m_Path), 1) << reader.GetErrorRecord().m_Message;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_NE(text.find(cases[i].texts), std::string::npos) << text;
        const CUpdate* saved = writer.GetUpdate(i);
        const CUpdate* back = reader.GetUpdate(i);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(back->GetFirmware().GetVersion() == saved->GetFirmware().GetVersion())
            << back->GetFirmware().GetVersion().ToString();
        EXPECT_EQ(back->GetFirmware().GetVersion().GetPibVersion(), CPibVersion(cases[i].major, cases[i].minor, 0));
        // The search key is the writer's version, not the reader's own. It succeeds only if the
        // numbers came back with the same 32 bits.
        const CUpdate* found = reader.Find(saved->GetFirmware().GetVersion());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetName(), cases[i].name);
        // Only the agreement of the two verdicts is checked here, not their value.
        EXPECT_EQ(reader.ValidateUpdate(back), writer.ValidateUpdate(saved));
    }

    // A hand-edited negative number keeps its 32 bits through the station's own save.
    FwVersionTexts edited;
    // Only two fields are changed; the others keep what FwVersionTexts sets by default.
    edited.minor = "-2";
    edited.build = "-468";
    WriteFile(m_Path, Catalogue(Package("1", "edited", FirmwareXml("1", "00", edited))));
    CPibTranslator handWritten;
    // One translator reads the edited file and saves over it, then a second one reads the result,
    // as after a restart of the station.
    ASSERT_EQ(handWritten.ParseUpdatesXml(m_Path), 1);
    ASSERT_NE(handWritten.SaveXmlPackageXmlNode(m_Path), nullptr);
    EXPECT_NE(ReadFile(m_Path).find("<MinorVersion>-2</MinorVersion>"), std::string::npos);
    CPibTranslator restarted;
    ASSERT_EQ(restarted.ParseUpdatesXml(m_Path), 1);
    ASSERT_NE(restarted.GetUpdate(0), nullptr);
    const CFirmwareVersion& v = restarted.GetUpdate(0)->GetFirmware().GetVersion();
    // Taken as unsigned, -2 is 4294967294 or 0xFFFFFFFE, and -468 is 4294966828. The bits are the
    // same; only the way of writing them differs.
    EXPECT_EQ(v.GetFwMinorVersion(), 0xFFFFFFFEu);
    EXPECT_EQ(v.GetBuildNumber(), static_cast<std::uint32_t>(-468));
    EXPECT_NE(restarted.Find(handWritten.GetUpdate(0)->GetFirmware().GetVersion()), nullptr);
}

TEST_F(CatalogueTranslator, AFailedSaveLeavesTheOldCatalogue)
{
    CPibTranslator translator;
    AddPackages(translator);
    // A good catalogue has to be in place first, so that there is something a failed save could
    // damage.
    ASSERT_NE(translator.SaveXmlPackageXmlNode(m_Path), nullptr);
    const std::string before = ReadFile(m_Path);

    // A folder of the target's name cannot be replaced by a file.
    const std::string folderTarget = m_Folder / "Folder.xml";
    std::filesystem::create_directory(folderTarget);
    EXPECT_EQ(translator.SaveXmlPackageXmlNode(folderTarget), nullptr);
    EXPECT_EQ(translator.SaveXmlPackageXmlNode(m_Folder / "missing/Updates.xml"), nullptr);
    // One box for each of the two failed saves; the successful one before them showed none.
    EXPECT_EQ(m_Boxes->Count(), 2u);
    EXPECT_FALSE(translator.GetErrorRecord().Succeeded());
    EXPECT_EQ(ReadFile(m_Path), before);
    EXPECT_NE(translator.GetUpdate(1), nullptr) << "the list is not changed by a failed save";
}

}  // namespace
