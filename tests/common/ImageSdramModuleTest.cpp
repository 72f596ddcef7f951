// SDRAM-configuration and custom-module images.

#include <gtest/gtest.h>

#include <algorithm>

#include "common/crypto/Md5.h"
#include "common/images/Module.h"
#include "common/images/SdramConfig.h"
#include "common/runtime/DyxError.h"
#include "support/builders/NvmBuilder.h"

using namespace nvmfix;

namespace {

// Runs a load that has to throw CDyxError and checks where the error says it arose as well as its
// code. The message is compared only at its start, so further detail may follow. Returning
// normally counts as a failure.
template <typename Load>
void ExpectRefused(Load load, const char* className, const char* method, const std::string& messageStart)
{
    try {
        load();
        ADD_FAILURE() << "loaded";
    } catch (const CDyxError& e) {
        EXPECT_EQ(e.m_ClassName, className);
        EXPECT_EQ(e.m_MethodSignature, method);
        EXPECT_EQ(e.m_Code, kErrImageFile);
        EXPECT_TRUE(e.m_Message.starts_with(messageStart)) << e.m_Message;
    }
}

}  // namespace

TEST(CSDRAMConfig, LoadsCopiesAndStaysEmptyForNoPath)
{
    // No path means "no SDRAM configuration" and is not an error, unlike for CModule below.
    // Version -1 marks that state; a loaded file has version 0.
    const CSDRAMConfig none{std::filesystem::path()};
    EXPECT_EQ(none.GetVersion(), -1);
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_EQ(none.GetImageData(), nullptr);
    EXPECT_TRUE(none.GetMd5Text().empty());
    EXPECT_EQ(CSDRAMConfig().GetVersion(), -1);

    ScratchDir dir;
    const Bytes bytes = Pattern(333, 2);
    CSDRAMConfig sdram(dir.Write("sdram.bin", bytes));
    EXPECT_EQ(sdram.GetVersion(), 0);
    EXPECT_EQ(sdram.GetLength(), 333u);
    EXPECT_EQ(sdram.GetMd5Text(), CMd5::HexDigestOf(bytes));
    EXPECT_EQ(Bytes(sdram.GetImage().begin(), sdram.GetImage().end()), bytes);

    // Set before copying, so that the empty name in the copy shows it was dropped and not merely
    // never set.
    sdram.SetSourceFile("sdram.bin");
    const CSDRAMConfig copy(sdram);
    EXPECT_EQ(copy.GetVersion(), 0);
    EXPECT_EQ(copy.GetMd5Text(), sdram.GetMd5Text());
    EXPECT_NE(copy.GetImageData(), sdram.GetImageData());
    EXPECT_TRUE(std::ranges::equal(copy.GetImage(), sdram.GetImage()));
    EXPECT_TRUE(copy.GetSourceFile().empty());

    // A missing file and an empty one give the same message, both with the path in it.
    for (const auto& path : {dir.Path() / "missing.bin", dir.Write("empty.bin", {})})
        ExpectRefused([&] { CSDRAMConfig bad(path); }, "CSDRAMConfig", "CSDRAMConfig(tstring)",
                      "An Invalid SDRAM Config File (" + path.string() + ") was Selected");
}

TEST(CModule, SizedLoadedAndCopied)
{
    const CModule none;
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_EQ(none.GetData(), nullptr);
    // Length 0 allocates nothing: the data pointer stays null, as in a default module.
    EXPECT_EQ(CModule(0u).GetData(), nullptr);

    CModule sized(16u);
    ASSERT_NE(sized.GetData(), nullptr);
    EXPECT_EQ(sized.GetLength(), 16u);
    // A module made by size alone starts zeroed, so it can be filled piece by piece.
    EXPECT_TRUE(std::ranges::all_of(sized.GetImage(), [](std::uint8_t b) { return b == 0; }));

    ScratchDir dir;
    const Bytes bytes = Pattern(90, 7);
    CModule module(dir.Write("custom.bin", bytes));
    EXPECT_EQ(module.GetModuleId(), 0);
    EXPECT_EQ(module.GetSubId(), 0);
    EXPECT_EQ(module.GetLength(), 90u);
    EXPECT_EQ(Bytes(module.GetImage().begin(), module.GetImage().end()), bytes);
    // Index 90 is one past the image. Reading it is valid only because the buffer is one byte
    // longer than GetLength reports, and a change to the allocation must keep that byte.
    EXPECT_EQ(module.GetData()[90], 0) << "one zero byte after the data";

    // Loading leaves both ids at 0, so they get other values before the copy is checked.
    module.SetModuleId(0x7003);
    module.SetSubId(2);
    const CModule copy(module);
    EXPECT_EQ(copy.GetModuleId(), 0x7003);
    EXPECT_EQ(copy.GetSubId(), 2);
    EXPECT_NE(copy.GetData(), module.GetData());
    EXPECT_TRUE(std::ranges::equal(copy.GetImage(), module.GetImage()));
    // Starts with 4 bytes so that assignment has to replace an existing buffer of another size.
    CModule assigned(4u);
    assigned = module;
    EXPECT_EQ(assigned.GetLength(), 90u);
    EXPECT_TRUE(std::ranges::equal(assigned.GetImage(), module.GetImage()));

    // An empty path is refused here, with the same text as an empty file but without a name in
    // parentheses.
    ExpectRefused([] { CModule bad{std::filesystem::path()}; }, "CModule", "CModule(const tstring&)",
                  "Empty or Invalid Custom Module Binary File");
    const auto missing = dir.Path() / "missing.bin";
    ExpectRefused([&] { CModule bad(missing); }, "CModule", "CModule(const tstring&)",
                  "Invalid Binary File (" + missing.string() + ")");
    const auto empty = dir.Write("empty.bin", {});
    ExpectRefused([&] { CModule bad(empty); }, "CModule", "CModule(const tstring&)",
                  "Empty or Invalid Custom Module Binary File (" + empty.string() + ")");
}
