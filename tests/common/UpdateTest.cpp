// Update packages built from image files, their ids and deep copies.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "common/images/Update.h"
#include "common/runtime/DyxError.h"
#include "support/builders/NvmBuilder.h"

using namespace nvmfix;

namespace {

// Scripts the package ids for the length of a test.
class ScriptedIds {
public:
    // Members are set up in declaration order, so m_Ids is filled before the source that reads it
    // is installed. The lambda holds this, so the object must stay where it is until its
    // destructor has put the previous source back.
    explicit ScriptedIds(std::deque<std::uint32_t> ids)
        : m_Ids(std::move(ids)), m_Previous(SetPackageRandomSource([this] {
              // A used-up script gives 0 instead of failing, so a package too many shows as id 0.
              if (m_Ids.empty())
                  return 0u;
              const std::uint32_t id = m_Ids.front();
              m_Ids.pop_front();
              return id;
          }))
    {
    }
    ~ScriptedIds() { SetPackageRandomSource(m_Previous); }

private:
    std::deque<std::uint32_t> m_Ids;
    PackageRandomSource m_Previous;
};

// Writes a fresh set of image files for each test. Their lengths differ (64, 48 and 80 bytes for
// SDRAM, module and softloader), so a path loaded into the wrong image shows up in the length
// checks.
class CUpdateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdram = dir.Write("sdram.bin", Pattern(64, 1));
        // The manifest text ends at FINAL without an SDRAM letter. The B that the first test
        // expects from GetSDRAMType stands only in the file name, so renaming this file breaks
        // that test.
        firmware = dir.Write("fw-B.nvm", Nvm96Builder()
                                             .Manifest(ManifestBuilder::Firmware(1, 2, 468, 0x20060629, "FINAL",
                                                                                 "ZEV2180-MAC-1-2-1200-468-20060629-FINAL"))
                                             .Add(4, Pattern(200, 2))
                                             .Build());
        pib = dir.Write("p.nvm", Nvm96Builder()
                                     .Add(kNvmImageTypeManifest, ManifestBuilder().Word(2, 1).Word(3, 2).Build())
                                     .Add(kNvmImageTypePib, MakePib(1, 2, 128))
                                     .Build());
        module = dir.Write("custom.bin", Pattern(48, 3));
        softloader = dir.Write("sl.nvm", Pattern(80, 4));
    }

    ScratchDir dir;
    std::filesystem::path sdram, firmware, pib, module, softloader;
};

}  // namespace

TEST_F(CUpdateFiles, TheThreeFormsLoadTheirImages)
{
    // Each package draws one id when it is built, in the order below; an extra draw would shift
    // the later ids.
    ScriptedIds ids({7, 8, 9, 10});
    const CUpdate four("four", sdram, firmware, pib);
    EXPECT_EQ(four.GetUpdateId(), 7u);
    EXPECT_EQ(four.GetName(), "four");
    EXPECT_EQ(four.GetSDRAMConfig().GetLength(), 64u);
    EXPECT_EQ(four.GetPackagePib().GetVersion(), CPibVersion(1, 2, 0));
    EXPECT_EQ(four.GetFirmware().GetVersion().GetSDRAMType(), U'B');
    EXPECT_EQ(four.GetModule().GetLength(), 0u);
    EXPECT_EQ(four.GetSoftloader().GetLength(), 0u);

    // An empty SDRAM path is allowed and leaves the version at -1, but this form insists on a
    // module, as the failure test shows.
    const CUpdate five("five", "", firmware, pib, module);
    EXPECT_EQ(five.GetUpdateId(), 8u);
    EXPECT_EQ(five.GetSDRAMConfig().GetVersion(), -1) << "no SDRAM path, no SDRAM configuration";
    EXPECT_EQ(five.GetModule().GetLength(), 48u);
    EXPECT_EQ(five.GetSoftloader().GetLength(), 0u);

    const CUpdate six("six", sdram, firmware, pib, module, softloader);
    EXPECT_EQ(six.GetUpdateId(), 9u);
    EXPECT_EQ(six.GetModule().GetLength(), 48u);
    EXPECT_EQ(six.GetSoftloader().GetLength(), 80u);

    // Unlike the five-path form, the six-path form takes an empty module or softloader path as no
    // image.
    const CUpdate sixEmpty("six", sdram, firmware, pib, "", "");
    EXPECT_EQ(sixEmpty.GetUpdateId(), 10u);
    EXPECT_EQ(sixEmpty.GetModule().GetLength(), 0u);
    EXPECT_EQ(sixEmpty.GetSoftloader().GetLength(), 0u);
}

TEST_F(CUpdateFiles, TheFirstImageThatFailsIsReported)
{
    ScriptedIds ids({});  // a failed package draws no id
    const auto missing = dir.Path() / "missing";
    struct Case {
        const char* name;
        std::function<void()> build;
        const char* className;
    };
    // Several paths are bad at once in the first two cases, so the class name reveals the loading
    // order. In the second, both firmware and PIB fail and CPib is reported: the PIB is loaded
    // first although its argument comes last.
    const Case cases[] = {
        {"SDRAM before PIB", [&] { CUpdate u("u", missing, missing, missing); }, "CSDRAMConfig"},
        {"PIB before firmware", [&] { CUpdate u("u", sdram, missing, ""); }, "CPib"},
        {"firmware", [&] { CUpdate u("u", sdram, "", pib); }, "CFirmware"},
        {"module required in the five-path form", [&] { CUpdate u("u", sdram, firmware, pib, ""); }, "CModule"},
        {"softloader", [&] { CUpdate u("u", sdram, firmware, pib, "", missing); }, "CSoftloader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.build();
            // This failure does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "built";
        } catch (const CDyxError& e) {
            EXPECT_EQ(e.m_ClassName, c.className);
        }
    }
}

TEST_F(CUpdateFiles, CopiesAreDeep)
{
    // The source is held by pointer so that it can be destroyed before the copy is read again.
    auto source = std::make_unique<CUpdate>("pkg", sdram, firmware, pib, module, softloader);
    source->GetPackagePib().SetSourceFile("p.nvm");
    const CUpdate copy(*source);
    EXPECT_EQ(copy.GetUpdateId(), source->GetUpdateId());
    EXPECT_EQ(copy.GetName(), "pkg");
    // Equal content would not prove a deep copy; different buffer addresses do.
    EXPECT_NE(copy.GetPackagePib().GetPibImage(), source->GetPackagePib().GetPibImage());
    EXPECT_NE(copy.GetFirmware().GetImageData(), source->GetFirmware().GetImageData());
    EXPECT_NE(copy.GetSoftloader().GetData(), source->GetSoftloader().GetData());
    EXPECT_NE(copy.GetModule().GetData(), source->GetModule().GetData());
    EXPECT_NE(copy.GetSDRAMConfig().GetImageData(), source->GetSDRAMConfig().GetImageData());
    // The source file name is the exception: it was set above, yet the copy starts without one.
    EXPECT_TRUE(copy.GetPackagePib().GetSourceFile().empty());

    // Changing the copy's PIB leaves the source's untouched, and the copy outlives it.
    const std::uint8_t before = source->GetPackagePib().PibImage()[20];
    CUpdate changed(*source);
    // The cast lets 255 wrap to 0, so the new byte differs from the old one whatever its value.
    changed.GetPackagePib().PibImage()[20] = std::uint8_t(before + 1);
    EXPECT_EQ(source->GetPackagePib().PibImage()[20], before);
    // The digest is taken now because the source is gone when the copy's is compared.
    const std::string md5 = source->GetFirmware().GetMd5Text();
    source.reset();
    EXPECT_EQ(copy.GetFirmware().GetMd5Text(), md5);
    EXPECT_EQ(copy.GetSoftloader().GetLength(), 80u);
    EXPECT_EQ(copy.GetPackagePib().GetVersion(), CPibVersion(1, 2, 0));
}

TEST(CUpdate, EmptyPackagesDrawTheirIds)
{
    {
        // The block ends the script's life, so the next one and the generator loop do not draw
        // from it.
        ScriptedIds ids({41, 18467, 41});
        const CUpdate a, b, c;
        EXPECT_EQ(a.GetUpdateId(), 41u);
        EXPECT_EQ(b.GetUpdateId(), 18467u);
        EXPECT_EQ(c.GetUpdateId(), 41u) << "ids may repeat";
        EXPECT_TRUE(a.GetName().empty());
        EXPECT_EQ(a.GetSDRAMConfig().GetVersion(), -1);
        EXPECT_FALSE(a.GetPackagePib().HasImage());
        EXPECT_EQ(a.GetFirmware().GetImageLength(), 0u);
        EXPECT_EQ(a.GetModule().GetLength(), 0u);
        EXPECT_EQ(a.GetSoftloader().GetLength(), 0u);
    }
    {
        // 0x12345 is 0x10000 + 0x2345, and the bit above the lower 15 is dropped.
        ScriptedIds ids({0x12345});
        EXPECT_EQ(CUpdate().GetUpdateId(), 0x2345u) << "a source's values are cut to 15 bits";
    }
    // The built-in generator.
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t id = CUpdate().GetUpdateId();
        EXPECT_LE(id, 32767u);
        seen.insert(id);
    }
    // With 32768 possible ids, 2000 even draws should repeat only about 60 times. The limit of
    // 1500 leaves wide room for chance but catches a generator stuck on few values.
    EXPECT_GT(seen.size(), 1500u);
}
