// The translator as a whole: what it owns, and the configuration members that work on its
// XML document helper.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <type_traits>

#include "Lorvane/PibTranslator.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"

static_assert(!std::is_copy_constructible_v<CPibTranslator>, "a copy would release the same packages twice");
static_assert(!std::is_copy_assignable_v<CPibTranslator>);

TEST(PibTranslator, OwnsItsPackagesAndHandles)
{
    // Packages in the list are deleted with the translator, each once, and handles still
    // bound are released without touching their images (the sanitizer build checks both).
    CPib pib = pibfix::MakePib(pibfix::PibBuilder(5, 5).Build());
    {
        // The inner scope destroys the translator while pib is still alive, so its bound handles
        // are released against an existing image and the check after the scope can read that
        // image.
        CPibTranslator translator;
        CUpdate* update = new CUpdate();
        update->SetPackagePib(pibfix::MakePib(pibfix::PibBuilder(4, 5).Build()));
        translator.AddUpdate(update);
        // The second call passes the same pointer on purpose: the list must still lead to a single
        // deletion of this package.
        translator.AddUpdate(update);
        translator.AddUpdate(new CUpdate());
        ASSERT_NE(translator.BindPib(pib), nullptr);
        // This handle refers to the PIB inside a package that the list owns, so teardown has to
        // cope with both the binding and the package.
        ASSERT_NE(translator.BindPib(update), nullptr);
    }
    EXPECT_EQ(pib.GetPibImage()[6], 0) << "the image is left as it was bound";
}

TEST(PibTranslator, ConfigurationMembers)
{
    nvmfix::ScratchDir dir;
    ::setenv("DYX_DOCUMENTS", dir.Path().c_str(), 1);
    const auto testDef = dir.Path() / "TestDefinition.xml";
    const auto other = dir.Path() / "Other.xml";
    std::ofstream(testDef) << "<testsuite><TestAtoms/></testsuite>";
    std::ofstream(other) << "<OperatingParameters/>";

    CPibTranslator translator;
    // The result is 1 for a testsuite root and 0 otherwise; a missing file also gives 0, not an
    // exception.
    EXPECT_EQ(translator.ValidateTestDefFile(testDef.string()), 1);
    EXPECT_EQ(translator.ValidateTestDefFile(other.string()), 0);
    EXPECT_EQ(translator.ValidateTestDefFile((dir.Path() / "missing.xml").string()), 0);

    COperationParameters params;
    params.DutDeviceType = "ZEV2180";
    params.AVLNJoinTimeout = 45;
    const auto configuration = dir.Path() / "Configuration.xml";
    // Must succeed before going on, because the parse below reads the file written here.
    ASSERT_EQ(translator.CreateConfigurationXml(&params, configuration.string()), 1)
        << translator.GetErrorRecord().m_Message;
    const std::unique_ptr<COperationParameters> read = translator.ParseConfigurationXml(configuration.string());
    ASSERT_NE(read, nullptr) << translator.GetErrorRecord().m_Message;
    EXPECT_EQ(read->DutDeviceType, "ZEV2180");
    EXPECT_EQ(read->AVLNJoinTimeout, 45);
    // Well-formed XML with the wrong root yields a null pointer, although ValidateTestDefFile
    // accepted this same file.
    EXPECT_EQ(translator.ParseConfigurationXml(testDef.string()), nullptr);
    ::unsetenv("DYX_DOCUMENTS");
}
