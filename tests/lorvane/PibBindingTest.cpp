// Binding PIB images: handles and their table, the PX3520 marker, the checksum repair, and
// the raw image queries GetPibLength and GetPibVersion.

#include <gtest/gtest.h>

#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "support/builders/PibBuilder.h"

using pibfix::Bytes;
using pibfix::PibBuilder;

namespace {

// How a device checks a PIB: the exclusive-or of all (u16 at offset 4) / 4 little-endian
// words, checksum included, is 0xFFFFFFFF.
bool DeviceAcceptsChecksum(const Bytes& image)
{
    const std::size_t words = (image[4] | (image[5] << 8)) / 4;
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < words; ++i)
        x ^= std::uint32_t(image[4 * i]) | std::uint32_t(image[4 * i + 1]) << 8 | std::uint32_t(image[4 * i + 2]) << 16 |
             std::uint32_t(image[4 * i + 3]) << 24;
    return x == 0xFFFFFFFF;
}

std::uint16_t U16At(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }

}  // namespace

TEST(PibBinding, HandlesAndTheirTable)
{
    CPib pib = pibfix::MakePib(PibBuilder(5, 5).Build());
    CPibTranslator translator;

    void* first = translator.BindPib(pib);
    void* second = translator.BindPib(pib);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "binding the same CPib twice gives two handles";
    EXPECT_EQ(translator.GetBoundPib(first), &pib);
    EXPECT_EQ(translator.GetBoundPib(second), &pib);

    pib.GetPibImage()[6] = 0xEF;
    pib.GetPibImage()[7] = 0xBE;
    EXPECT_EQ(translator.UnbindPib(first), 0);
    EXPECT_EQ(U16At(pibfix::ImageOf(pib), 6), 0) << "unbinding clears the u16 at offset 6";
    EXPECT_EQ(translator.GetBoundPib(first), nullptr);
    CCMACAddress mac;
    EXPECT_EQ(translator.GetMacAddress(first, mac), -1) << "an unbound handle is unknown";
    EXPECT_EQ(translator.GetMacAddress(second, mac), 0) << "the other handle stays usable";

    const Bytes before = pibfix::ImageOf(pib);
    int notAHandle = 0;
    EXPECT_EQ(translator.UnbindPib(&notAHandle), -1);
    EXPECT_EQ(translator.UnbindPib(first), -1) << "unbinding twice";
    EXPECT_EQ(pibfix::ImageOf(pib), before) << "unknown handles change nothing";
    EXPECT_EQ(translator.UnbindPib(nullptr), 0);
    EXPECT_EQ(translator.GetBoundPib(nullptr), nullptr);
    EXPECT_EQ(translator.GetBoundPib(&notAHandle), nullptr);
    EXPECT_EQ(translator.UpdateCheckSumForDownload(nullptr), -1);
    EXPECT_EQ(translator.UpdateCheckSumForDownload(&notAHandle), -1);

    // A handle of one translator is unknown to another.
    CPibTranslator other;
    EXPECT_EQ(other.GetMacAddress(second, mac), -1);
    EXPECT_EQ(other.UnbindPib(second), -1);
    EXPECT_EQ(translator.UnbindPib(second), 0);
}

TEST(PibBinding, APackagesOwnPib)
{
    CPibTranslator translator;
    EXPECT_EQ(translator.BindPib(static_cast<CUpdate*>(nullptr)), nullptr);

    CUpdate update;
    EXPECT_EQ(translator.BindPib(&update), nullptr) << "a package without a PIB image";
    CPib empty;
    EXPECT_EQ(translator.BindPib(empty), nullptr);

    update.SetPackagePib(pibfix::MakePib(PibBuilder(5, 5).Build()));
    void* handle = translator.BindPib(&update);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(translator.GetBoundPib(handle), &update.GetPackagePib());
    // The setters edit the package's own image in place.
    ASSERT_EQ(translator.SetMacAddress(handle, CCMACAddress(CMAC_ADDR("02:E3:D7:AA:BB:CC"))), 0);
    EXPECT_EQ(update.GetPackagePib().GetPibImage()[15], 0xAA);
    EXPECT_EQ(translator.UnbindPib(handle), 0);
}

TEST(PibBinding, MarkerLayoutAndChecksumRepair)
{
    const Bytes plain = PibBuilder(5, 5).Build();
    Bytes container = PibBuilder(5, 5).BuildMarkerContainer();
    CPib pib = pibfix::MakePib(container);
    ASSERT_EQ(pib.GetVersion().GetChipWord(), pibfix::kPx3520);
    bytes::StoreLE16(pib.GetPibImage() + 4, 0);  // a length of 0 becomes the standard size

    CPibTranslator translator;
    void* handle = translator.BindPib(pib);
    ASSERT_NE(handle, nullptr);
    Bytes image = pibfix::ImageOf(pib);
    EXPECT_EQ(U16At(image, 2), 0x3520);
    EXPECT_EQ(U16At(image, 4), 16440);

    ASSERT_EQ(translator.UpdateCheckSumForDownload(handle), 0);
    image = pibfix::ImageOf(pib);
    EXPECT_EQ(U16At(image, 2), 0) << "the repair clears the marker";
    EXPECT_TRUE(DeviceAcceptsChecksum(image));
    // The checksum is that of the image with the marker and checksum fields zero.
    Bytes zeroed = image;
    std::fill(zeroed.begin() + 8, zeroed.begin() + 12, 0);
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < 16440 / 4; ++i)
        x ^= bytes::LoadLE32(&zeroed[4 * i]);
    EXPECT_EQ(bytes::LoadLE32(&image[8]), ~x);

    // The layout stays the one fixed at binding: the NVAK still goes to the marker offsets.
    CCEncryptionKey nvak(std::array<std::uint8_t, 16>{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    ASSERT_EQ(translator.SetNVAK(handle, 3, nvak), 0);
    image = pibfix::ImageOf(pib);
    EXPECT_EQ(image[266], 3);
    EXPECT_EQ(image[268], 9);
    EXPECT_EQ(image[10409], 0);
    EXPECT_EQ(translator.HostInterface_Uart_SetInterfaceEnabled(handle, true), 0);

    // A plain image has no marker and gets none.
    CPib plainPib = pibfix::MakePib(plain);
    void* plainHandle = translator.BindPib(plainPib);
    ASSERT_NE(plainHandle, nullptr);
    EXPECT_EQ(U16At(pibfix::ImageOf(plainPib), 2), 0);
    EXPECT_EQ(translator.HostInterface_Uart_SetInterfaceEnabled(plainHandle, true), -1);
    EXPECT_EQ(translator.UpdateCheckSumForDownload(plainHandle), 0);
    EXPECT_TRUE(DeviceAcceptsChecksum(pibfix::ImageOf(plainPib)));
}

TEST(PibBinding, ARefusedImageIsLeftByteIdentical)
{
    // A marker image gets its marker and length written before it is validated; a refusal must
    // take both back.
    Bytes pibBytes = PibBuilder(5, 5).U8(12, 0x01).Build();  // a group MAC
    bytes::StoreLE16(&pibBytes[2], 0x1234);
    bytes::StoreLE16(&pibBytes[4], 0);
    CPib marker = pibfix::MakePib(PibBuilder::Container(pibBytes, 5, 5, pibfix::kPx3520));
    const Bytes before = pibfix::ImageOf(marker);
    CPibTranslator translator;
    EXPECT_EQ(translator.BindPib(marker), nullptr);
    EXPECT_EQ(pibfix::ImageOf(marker), before);
    EXPECT_EQ(translator.UnbindPib(nullptr), 0);
    EXPECT_EQ(pibfix::ImageOf(marker), before);
}

TEST(PibBinding, AMarkedImageTooLongForItsLengthFieldIsRefused)
{
    CPib pib = pibfix::MakePib(PibBuilder(5, 5, 70000).BuildMarkerContainer());
    ASSERT_EQ(pib.GetVersion().GetChipWord(), pibfix::kPx3520);
    ASSERT_EQ(pib.GetPibLength(), 70000u);
    const Bytes before = pibfix::ImageOf(pib);
    CPibTranslator translator;
    EXPECT_EQ(translator.BindPib(pib), nullptr);
    EXPECT_EQ(pibfix::ImageOf(pib), before);
}

TEST(PibBinding, ChecksumOnlyOverALengthThatFits)
{
    // A 4.1 image binds without content rules, whatever its length field says.
    Bytes small = PibBuilder(4, 1, 300).Build();
    bytes::StoreLE16(&small[4], 0xFFFF);
    CPib pib = pibfix::MakePib(small);
    CPibTranslator translator;
    void* handle = translator.BindPib(pib);
    ASSERT_NE(handle, nullptr);
    const Bytes before = pibfix::ImageOf(pib);
    EXPECT_EQ(translator.UpdateCheckSumForDownload(handle), -1);
    EXPECT_EQ(pibfix::ImageOf(pib), before);

    bytes::StoreLE16(pib.GetPibImage() + 4, 300);
    EXPECT_EQ(translator.UpdateCheckSumForDownload(handle), 0);
    EXPECT_TRUE(DeviceAcceptsChecksum(pibfix::ImageOf(pib)));
    // A length that is not a multiple of 4 covers its whole words.
    bytes::StoreLE16(pib.GetPibImage() + 4, 299);
    EXPECT_EQ(translator.UpdateCheckSumForDownload(handle), 0);
    EXPECT_TRUE(DeviceAcceptsChecksum(pibfix::ImageOf(pib)));
}

TEST(PibBinding, GetPibLengthOfPlainImagesAndContainers)
{
    CPibTranslator translator;
    const Bytes pib = PibBuilder(5, 5).Build();
    const Bytes manifest1000(1000, 0x11);

    struct Case {
        const char* what;
        Bytes image;
        std::uint32_t whole;     // GetPibLength(image)
        std::uint32_t from1024;  // with the first 1024 bytes at hand
    };
    nvmfix::Image96 huge;
    huge.type = 15;
    huge.lengthWord = 0x7FFFFFF0;
    nvmfix::Image96 over;
    over.type = 15;
    over.lengthWord = 0x100000 - 96 - 96 - 100 + 1;
    nvmfix::Image96 atCap = over;
    atCap.lengthWord = over.lengthWord - 1;
    const Case cases[] = {
        {"plain", pib, 16440, 16440},
        {"manifest of 1000 and PIB", nvmfix::Nvm96Builder().Add(14, manifest1000).Add(15, pib).Build(), 17632, 0},
        {"manifest of 200 and PIB", nvmfix::Nvm96Builder().Add(14, Bytes(200)).Add(15, pib).Build(),
         96 + 200 + 96 + 16440, 96 + 200 + 96 + 16440},
        {"another image first", nvmfix::Nvm96Builder().Add(3, Bytes(40)).Add(15, pib).Build(), 96 + 16440,
         96 + 16440},
        {"no PIB image", nvmfix::Nvm96Builder().Add(14, Bytes(200)).Add(3, Bytes(40)).Build(), 0, 0},
        {"a PIB length above 1 MiB", nvmfix::Nvm96Builder().Add(huge).Build(), 0, 0},
        {"1 MiB and one byte", nvmfix::Nvm96Builder().Add(14, Bytes(100)).Add(over).Build(), 0, 0},
        {"1 MiB", nvmfix::Nvm96Builder().Add(14, Bytes(100)).Add(atCap).Build(), 0x100000, 0x100000},
    };
    for (const Case& c : cases) {
        Bytes image = c.image;
        EXPECT_EQ(translator.GetPibLength(image.data()), c.whole) << c.what;
        // What a device's PIB module returns for a header read: its first 1024 bytes.
        const Bytes head(image.begin(), image.begin() + std::min<std::size_t>(1024, image.size()));
        EXPECT_EQ(translator.GetPibLength(head.data(), static_cast<std::uint32_t>(head.size())), c.from1024) << c.what;
    }
    EXPECT_EQ(translator.GetPibLength(nullptr), 0u);
    EXPECT_EQ(translator.GetPibLength(nullptr, 1024), 0u);
    EXPECT_EQ(translator.GetPibLength(pib.data(), 20), 0u) << "shorter than the header";
}

TEST(PibBinding, GetPibVersionOfRawImages)
{
    Bytes plain = PibBuilder(5, 4).Build();
    EXPECT_EQ(CPibTranslator::GetPibVersion(plain.data()), CPibVersion(5, 4, 0));
    Bytes container = PibBuilder(4, 5).BuildMarkerContainer();
    EXPECT_EQ(CPibTranslator::GetPibVersion(container.data()), CPibVersion(4, 5, 0x3520));
    EXPECT_EQ(CPibTranslator::GetPibVersion(nullptr), CPibVersion());
}

TEST(PibBinding, BoundedGetPibVersionReadsOnlyTheBytesAtHand)
{
    // Each image in a buffer of exactly its size, so that a read past it is seen by the
    // sanitizer build.
    const Bytes plain = PibBuilder(5, 4).Build();
    const Bytes container = PibBuilder(4, 5).BuildMarkerContainer();
    // 200 bytes whose manifest header claims 5000 bytes of data.
    nvmfix::Image96 claims;
    claims.type = 14;
    claims.data = Bytes(104, 0x11);
    claims.lengthWord = 5000;
    const Bytes overclaiming = nvmfix::Nvm96Builder().Add(claims).Build();
    ASSERT_EQ(overclaiming.size(), 200u);
    const struct {
        const char* what;
        Bytes image;
        std::size_t available;
        CPibVersion version;
    } cases[] = {
        {"plain", plain, plain.size(), CPibVersion(5, 4, 0)},
        {"plain, two bytes", plain, 2, CPibVersion(5, 4, 0)},
        {"plain, one byte", plain, 1, CPibVersion()},
        {"container", container, container.size(), CPibVersion(4, 5, 0x3520)},
        {"container, manifest not at hand", container, 100, CPibVersion(container[0], container[1], 0)},
        {"manifest claiming more than the buffer", overclaiming, overclaiming.size(), CPibVersion(1, 0, 0)},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<unsigned char[]> exact(new unsigned char[c.available]);
        std::copy_n(c.image.begin(), c.available, exact.get());
        EXPECT_EQ(CPibTranslator::GetPibVersion(exact.get(), static_cast<std::uint32_t>(c.available)), c.version)
            << c.what;
    }
    EXPECT_EQ(CPibTranslator::GetPibVersion(nullptr, 16440), CPibVersion());
}

TEST(PibBinding, TheGuardUnbindsOnEveryWayOut)
{
    CPib pib = pibfix::MakePib(PibBuilder(5, 5).Build());
    CPibTranslator translator;

    void* kept = nullptr;
    {
        CPibBinding bound(translator);
        ASSERT_TRUE(bound.Bind(pib));
        kept = bound.Get();
        EXPECT_EQ(translator.GetBoundPib(kept), &pib);
        EXPECT_EQ(&bound.Translator(), &translator);

        // Binding again lets the first handle go (its place may hold the new one).
        CPib second = pibfix::MakePib(PibBuilder(5, 5).Build());
        ASSERT_TRUE(bound.Bind(second));
        EXPECT_NE(translator.GetBoundPib(kept), &pib);
        EXPECT_EQ(translator.GetBoundPib(bound.Get()), &second);
        kept = bound.Get();

        // A handle bound elsewhere is taken over; the guard's own goes.
        void* elsewhere = translator.BindPib(pib);
        bound.Adopt(elsewhere);
        EXPECT_EQ(translator.GetBoundPib(kept), nullptr);
        EXPECT_EQ(bound.Get(), elsewhere);
        kept = elsewhere;
    }
    EXPECT_EQ(translator.GetBoundPib(kept), nullptr) << "the scope's end unbinds";

    // A release says whether the translator took the handle back.
    CPibBinding bound(translator);
    EXPECT_TRUE(bound.Release()) << "nothing bound";
    int notAHandle = 0;
    bound.Adopt(&notAHandle);
    EXPECT_FALSE(bound.Release());
    EXPECT_EQ(bound.Get(), nullptr);

    // Without a translator nothing is bound, and nothing is released.
    const CPibBinding none(static_cast<CPibTranslator*>(nullptr), pib);
    EXPECT_EQ(none.Get(), nullptr);
    CPib refused;
    const CPibBinding empty(&translator, refused);
    EXPECT_EQ(empty.Get(), nullptr);
}
