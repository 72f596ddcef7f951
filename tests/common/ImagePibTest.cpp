// PIB images: plain files, NVM containers, bytes read back from a device, copies.

#include <gtest/gtest.h>

#include "common/crypto/Md5.h"
#include "common/images/Pib.h"
#include "common/images/WipedPib.h"
#include "common/runtime/DyxError.h"
#include "support/builders/NvmBuilder.h"

using namespace nvmfix;

namespace {

// Copies the image into a vector so that a comparison covers length and contents rather than
// addresses.
Bytes PibBytes(const CPib& pib) { return Bytes(pib.PibImage().begin(), pib.PibImage().end()); }

// Builds a manifest whose words 2, 3 and 12 come back as the three parts of CPibVersion:
// ManifestFor(5, 3, 0x3520) is read as CPibVersion(5, 3, 0x3520).
Bytes ManifestFor(std::uint32_t major, std::uint32_t minor, std::uint32_t chip)
{
    return ManifestBuilder().Word(2, major).Word(3, minor).Word(12, chip).Text(16, "ZEV3500-MAC-5-3").Build();
}

// The one definition of "no PIB" in these tests. A default object, one built from no bytes, one
// whose bytes hold no reachable PIB and one that was moved from must all look like this. The
// source file name is not part of it.
void ExpectEmpty(const CPib& pib)
{
    EXPECT_FALSE(pib.HasImage());
    EXPECT_EQ(pib.GetPibImage(), nullptr);
    EXPECT_EQ(pib.GetPibLength(), 0u);
    EXPECT_EQ(pib.GetContainerLength(), 0u);
    EXPECT_EQ(pib.GetVersion(), CPibVersion());
    EXPECT_TRUE(pib.GetMd5Text().empty());
    EXPECT_FALSE(pib.IsInContainer());
}

}  // namespace

TEST(CPib, FilesOfEachKind)
{
    ScratchDir dir;
    const Bytes plain = MakePib(5, 3, 300, 1);
    // This PIB says 4.1 while the manifest around it says 5.3, so the version a case reports shows
    // which of the two was read.
    const Bytes pib = MakePib(4, 1, 200, 2);
    const Bytes withManifest = Nvm96Builder()
                                   .Add(kNvmImageTypeManifest, ManifestFor(5, 3, 0x3520))
                                   .Add(kNvmImageTypePib, pib)
                                   .Build();
    // The PIB stands between two other images here, so it can be taken neither as the first image
    // nor as the tail of the file.
    Nvm96Builder noManifestBuilder;
    noManifestBuilder.Add(1, Pattern(64)).Add(kNvmImageTypePib, pib).Add(3, Pattern(8));
    const Bytes noManifest = noManifestBuilder.Build();

    // A containerLength of 0 marks a plain file; the loop derives the IsInContainer expectation
    // from it.
    struct Case {
        const char* name;
        Bytes file;
        CPibVersion version;
        std::uint32_t containerLength;
        std::string md5;
        Bytes image;
    };
    // The manifest decides both version and digest. With one, the version has the chip and the MD5
    // covers the whole container; without one, the version is that of the PIB itself with chip 0,
    // and the MD5 covers the PIB image alone. A plain file follows the second rule, and 20 bytes
    // are enough for it.
    const Case cases[] = {
        {"plain", plain, CPibVersion(5, 3, 0), 0, CMd5::HexDigestOf(plain), plain},
        {"container with manifest", withManifest, CPibVersion(5, 3, 0x3520), std::uint32_t(withManifest.size()),
         CMd5::HexDigestOf(withManifest), pib},
        {"container without manifest", noManifest, CPibVersion(4, 1, 0), std::uint32_t(noManifest.size()), CMd5::HexDigestOf(pib),
         pib},
        {"plain, shorter than 36 bytes", MakePib(2, 7, 20), CPibVersion(2, 7, 0), 0, CMd5::HexDigestOf(MakePib(2, 7, 20)),
         MakePib(2, 7, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CPib p(dir.Write("p.pib", c.file));
        EXPECT_EQ(p.GetVersion(), c.version);
        EXPECT_EQ(p.GetContainerLength(), c.containerLength);
        EXPECT_EQ(p.IsInContainer(), c.containerLength != 0);
        EXPECT_EQ(p.GetPibLength(), c.image.size());
        EXPECT_EQ(p.GetMd5Text(), c.md5);
        EXPECT_EQ(PibBytes(p), c.image);
        // Loading from a path does not record that path; the source file stays empty until
        // SetSourceFile is called.
        EXPECT_TRUE(p.GetSourceFile().empty());
        if (c.containerLength != 0) {
            EXPECT_EQ(Bytes(p.Container().begin(), p.Container().end()), c.file);
        }
    }
}

TEST(CPib, ThePibImageLiesInsideItsContainer)
{
    ScratchDir dir;
    Nvm96Builder b;
    b.Add(kNvmImageTypeManifest, ManifestFor(5, 3, 0x3520)).Add(kNvmImageTypePib, MakePib(5, 3, 128));
    CPib pib(dir.Write("p.nvm", b.Build()));
    ASSERT_TRUE(pib.IsInContainer());
    // DataOffset counts images from 0 in the order they were added, so 1 is the PIB behind the
    // manifest.
    EXPECT_EQ(pib.GetPibOffset(), b.DataOffset(1));
    // Written through the PIB's view and read back through the container's: the two share one
    // buffer, so an edited PIB needs no copying back before the container is used.
    pib.PibImage()[10] = 0xEE;
    EXPECT_EQ(pib.Container()[b.DataOffset(1) + 10], 0xEE) << "a change to the PIB changes the container";

    const auto header = pib.FindImageHeader(kNvmImageTypePib);
    ASSERT_TRUE(header.has_value()) << "the search runs over the container";
    EXPECT_EQ(header->GetImageLength(), 128u);
    // An object without an image gives no header, and the search does not throw.
    EXPECT_FALSE(CPib().FindImageHeader(kNvmImageTypePib).has_value());
}

TEST(CPib, BytesFromADeviceFindThePibAtItsNvmOffset)
{
    // A device's NVM: the PIB is not the last image, and its data lies where the header's
    // image NVM offset says.
    const Bytes pibImage = MakePib(6, 2, 160, 4);
    // The entry's NVM offset is left at its default, and the expectations below rely on that being
    // the place where the builder puts the data.
    Image96 pibEntry;
    pibEntry.type = kNvmImageTypePib;
    pibEntry.data = pibImage;
    Nvm96Builder b;
    // The 400 bytes after the PIB catch a lookup that takes the last 160 bytes of the buffer as
    // the image.
    b.Add(kNvmImageTypeManifest, ManifestFor(6, 2, 0x3520)).Add(pibEntry).Add(4, Pattern(400, 8));
    Bytes nvm = b.Build();

    const CPib pib(PACKET_DATA(nvm.data(), std::uint32_t(nvm.size())));
    ASSERT_TRUE(pib.IsInContainer());
    EXPECT_EQ(pib.GetPibOffset(), b.DataOffset(1));
    EXPECT_EQ(PibBytes(pib), pibImage);
    EXPECT_EQ(pib.GetContainerLength(), nvm.size());
    EXPECT_EQ(pib.GetVersion(), CPibVersion(6, 2, 0x3520));
    // The manifest makes the digest cover the whole buffer, just as it does for a container loaded
    // from a file.
    EXPECT_EQ(pib.GetMd5Text(), CMd5::HexDigestOf(nvm));
    EXPECT_NE(pib.GetPibImage(), nvm.data() + b.DataOffset(1)) << "the bytes are copied";

    // The copy keeps the PIB where it lies, not at the end of the container.
    const CPib copy(pib);
    EXPECT_EQ(PibBytes(copy), pibImage);
    // The copy has a buffer of its own, so its PIB pointer has to be worked out again from the
    // offset; a pointer taken over from the original would fail here.
    EXPECT_NE(copy.GetPibImage(), pib.GetPibImage());
    EXPECT_EQ(copy.GetMd5Text(), pib.GetMd5Text());
    EXPECT_EQ(copy.GetVersion(), pib.GetVersion());
    EXPECT_EQ(copy.GetPibOffset(), pib.GetPibOffset());
    // Assignment to an object that already exists must place the PIB by its offset as well, not
    // only the copy constructor.
    CPib assigned;
    assigned = pib;
    EXPECT_EQ(PibBytes(assigned), pibImage);
}

TEST(CPib, BytesWithoutManifestTakeTheVersionOfThePibImage)
{
    const Bytes pibImage = MakePib(7, 1, 100);
    Bytes nvm = Nvm96Builder().Add(1, Pattern(20)).Add(kNvmImageTypePib, pibImage).Build();
    const CPib pib(PACKET_DATA(nvm.data(), std::uint32_t(nvm.size())));
    EXPECT_EQ(pib.GetVersion(), CPibVersion(7, 1, 0));
    EXPECT_EQ(pib.GetMd5Text(), CMd5::HexDigestOf(pibImage));

    Bytes plain = MakePib(5, 6, 90);
    // The length is written out as 90 and must stay equal to the size given to MakePib above.
    const CPib fromPlain(PACKET_DATA(plain.data(), 90));
    EXPECT_FALSE(fromPlain.IsInContainer());
    EXPECT_EQ(fromPlain.GetVersion(), CPibVersion(5, 6, 0));
    EXPECT_EQ(fromPlain.GetPibLength(), 90u);
    EXPECT_EQ(fromPlain.GetMd5Text(), CMd5::HexDigestOf(plain));

    // No bytes at all give an empty object without an exception, whereas loading an empty file is
    // an error.
    ExpectEmpty(CPib(PACKET_DATA()));
    ExpectEmpty(CPib());
}

// The constructor from memory doesn't throw when it can't reach the PIB; it leaves the object
// empty. Callers therefore have to ask HasImage, while the constructor from a path and
// FromFileBytes report the same kind of damage as CDyxError.
TEST(CPib, BytesWhosePibLiesOutsideThemGiveNoPib)
{
    const Bytes pibImage = MakePib(6, 2, 64);
    // Passing -1 for either argument leaves that header field to the builder, which fills in the
    // true value; other values are written as they stand and make the header lie about its data.
    auto nvmWith = [&](std::int64_t nvmOffset, std::int64_t lengthWord) {
        Image96 e;
        e.type = kNvmImageTypePib;
        e.data = pibImage;
        e.nvmOffset = nvmOffset;
        e.lengthWord = lengthWord;
        return Nvm96Builder().Add(kNvmImageTypeManifest, ManifestFor(6, 2, 0)).Add(e).Build();
    };
    const Bytes base = nvmWith(-1, -1);
    // Each bound needs its own check. With the offset 10 bytes before the end, the start is inside
    // but the 64 bytes of the image run past it. With offset 200 and length 0xFFFFFFF0, the sum in
    // 32 bits wraps to 184, which looks inside a buffer of larger size, so offset and length can't
    // simply be added and compared.
    const struct {
        const char* name;
        Bytes nvm;
    } cases[] = {
        {"offset past the end", nvmWith(0x7FFFFFF0, -1)},
        {"offset plus length past the end", nvmWith(std::int64_t(base.size() - 10), -1)},
        {"length wraps", nvmWith(200, 0xFFFFFFF0)},
        {"no PIB image", Nvm96Builder().Add(kNvmImageTypeManifest, ManifestFor(6, 2, 0)).Build()},
        {"header cut short", Bytes(base.begin(), base.begin() + 96 + 40 + 50)},
        {"marker only", Bytes(base.begin(), base.begin() + 36)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so a local copy supplies the writable pointer.
        Bytes nvm = c.nvm;
        ExpectEmpty(CPib(PACKET_DATA(nvm.data(), std::uint32_t(nvm.size()))));
    }
}

TEST(CPib, FileBytesFindThePibBehindItsHeaderWhateverItsNvmOffset)
{
    // The header's NVM offset is where the image goes in a device's flash, not where it lies
    // in the file: bytes of a file follow the rule of loading the file, bytes read back from a
    // device the memory rule.
    ScratchDir dir;
    const Bytes pibImage = MakePib(5, 6, 128, 9);
    // Only the NVM offset in the PIB's header varies; the position of the data in the file stays
    // the same for each value.
    auto fileWith = [&](std::int64_t nvmOffset) {
        Image96 e;
        e.type = kNvmImageTypePib;
        e.data = pibImage;
        e.nvmOffset = nvmOffset;
        return Nvm96Builder().Add(kNvmImageTypeManifest, ManifestFor(5, 6, 0x3520)).Add(e).Build();
    };
    // memoryRuleFindsIt tells whether the constructor from memory reaches the right bytes. It
    // follows the header's offset, so it succeeds only in the last case, while the file rule
    // succeeds in all three.
    const struct {
        const char* name;
        std::int64_t nvmOffset;
        bool memoryRuleFindsIt;
    } cases[] = {
        {"flash address", 0x00200000, false},
        {"start of the container", 0, false},
        {"where the data lies", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = fileWith(c.nvmOffset);
        const CPib loaded(dir.Write("unit.nvm", file));
        const CPib fromBytes = CPib::FromFileBytes(PACKET_DATA(file.data(), std::uint32_t(file.size())), "unit");
        // Both ways in must agree on every property, so one set of checks runs over the object
        // loaded from disk and the one made from the same bytes.
        for (const CPib* p : {&loaded, &fromBytes}) {
            EXPECT_TRUE(p->IsInContainer());
            EXPECT_EQ(PibBytes(*p), pibImage);
            // Two 96-byte headers and the manifest's data come before the PIB's data, since each
            // header is followed directly by its own image.
            EXPECT_EQ(p->GetPibOffset(), 96u + 96u + ManifestFor(5, 6, 0x3520).size());
            EXPECT_EQ(p->GetContainerLength(), file.size());
            EXPECT_EQ(p->GetVersion(), CPibVersion(5, 6, 0x3520));
            EXPECT_EQ(p->GetMd5Text(), CMd5::HexDigestOf(file));
        }
        const CPib readBack(PACKET_DATA(file.data(), std::uint32_t(file.size())));
        // The bytes are compared as well as HasImage because an offset of 0 is inside the buffer:
        // an image may be found there, but it would begin with the container's header instead of
        // the PIB.
        EXPECT_EQ(readBack.HasImage() && PibBytes(readBack) == pibImage, c.memoryRuleFindsIt);
    }

    Bytes plain = MakePib(4, 1, 90);
    const CPib fromPlain = CPib::FromFileBytes(PACKET_DATA(plain.data(), 90), "plain");
    EXPECT_FALSE(fromPlain.IsInContainer());
    EXPECT_EQ(PibBytes(fromPlain), plain);
    EXPECT_EQ(fromPlain.GetVersion(), CPibVersion(4, 1, 0));
    // Empty input is no error even under the file rule; the result is an empty object and the
    // source name goes unused.
    ExpectEmpty(CPib::FromFileBytes(PACKET_DATA(), "none"));

    // What the file loader refuses is refused here too, naming the source.
    Bytes good = fileWith(-1);
    // The name passed as second argument appears in parentheses where the file loader puts the
    // path. A container that is whole but has no PIB gets the "Empty or Invalid" text; one that is
    // cut short gets "Invalid".
    const struct {
        const char* name;
        Bytes bytes;
        const char* messageStart;
    } refused[] = {
        {"no PIB image", Nvm96Builder().Add(kNvmImageTypeManifest, ManifestFor(5, 6, 0)).Build(),
         "Empty or Invalid PIB File (stored): the NVM container holds no PIB image"},
        {"PIB cut short", Bytes(good.begin(), good.end() - 1), "Invalid PIB File (stored): "},
        {"marker only", Bytes(good.begin(), good.begin() + 36), "Invalid PIB File (stored): "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Bytes b = c.bytes;
        try {
            (void)CPib::FromFileBytes(PACKET_DATA(b.data(), std::uint32_t(b.size())), "stored");
            ADD_FAILURE() << "taken";
        } catch (const CDyxError& e) {
            EXPECT_EQ(e.m_ClassName, "CPib");
            EXPECT_EQ(e.m_Code, kErrImageFile);
            EXPECT_TRUE(e.m_Message.starts_with(c.messageStart)) << e.m_Message;
        }
    }
}

// The source file name travels with a move but not with a copy: a copy starts with an empty name,
// even though the original has one at that moment.
TEST(CPib, MovesKeepTheSourceFile)
{
    Bytes plain = MakePib(5, 3, 64);
    CPib pib(PACKET_DATA(plain.data(), 64));
    pib.SetSourceFile("p.pib");
    pib.SetMd5Text("stored");
    EXPECT_TRUE(CPib(pib).GetSourceFile().empty());
    CPib moved(std::move(pib));
    EXPECT_EQ(moved.GetSourceFile(), "p.pib");
    // "stored" can't be a digest, so finding it here proves that the text was carried over and not
    // computed again from the bytes.
    EXPECT_EQ(moved.GetMd5Text(), "stored");
    // The moved-from object is read on purpose. It has to be properly empty, with no pointer or
    // length left that refers to the buffer it gave away.
    ExpectEmpty(pib);
}

TEST(CPib, MalformedOrMissingFilesAreRefused)
{
    ScratchDir dir;
    const Bytes good = Nvm96Builder()
                           .Add(kNvmImageTypeManifest, ManifestFor(5, 3, 0x3520))
                           .Add(kNvmImageTypePib, MakePib(5, 3, 200))
                           .Build();
    Bytes wraps = good;
    // Overwrites the manifest's length in the first header. 0xFFFFFFA0 plus the 96 bytes of the
    // header is exactly 2^32, so a 32-bit sum would be 0 and a walk over the images would come
    // back to the same header.
    bytes::StoreLE32(&wraps[16], 0xFFFFFFA0);
    // An absent file value means that nothing is written and the path names a file that doesn't
    // exist, which is a different case from a file of zero bytes.
    struct Case {
        const char* name;
        std::optional<Bytes> file;
        const char* messageStart;
    };
    // A header type above 18 ends the walk, so the PIB behind type 19 is never reached and the
    // file counts as holding none. Damage to the structure itself gives the "Invalid" text
    // instead.
    const Case cases[] = {
        {"missing file", std::nullopt, "Invalid PIB File ("},
        {"empty file", Bytes{}, "Empty or Invalid PIB File ("},
        {"manifest but no PIB", Nvm96Builder().Add(kNvmImageTypeManifest, ManifestFor(5, 3, 0)).Build(),
         "Empty or Invalid PIB File ("},
        {"container without PIB or manifest", Nvm96Builder().Add(4, Pattern(30)).Build(), "Empty or Invalid PIB File ("},
        {"type above 18 before the PIB",
         Nvm96Builder().Add(19, Pattern(8)).Add(kNvmImageTypePib, MakePib(5, 3, 50)).Build(), "Empty or Invalid PIB File ("},
        {"truncated PIB image", Bytes(good.begin(), good.end() - 1), "Invalid PIB File ("},
        {"manifest length wraps", wraps, "Invalid PIB File ("},
        {"marker, shorter than a header", Bytes(good.begin(), good.begin() + 50), "Invalid PIB File ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.file ? dir.Write("bad.pib", *c.file) : dir.Path() / "none.pib";
        try {
            CPib pib(path);
            ADD_FAILURE() << "loaded";
        } catch (const CDyxError& e) {
            EXPECT_EQ(e.m_ClassName, "CPib");
            EXPECT_EQ(e.m_MethodSignature, "CPib(const tstring&)");
            EXPECT_EQ(e.m_Code, kErrImageFile);
            // messageStart ends with the opening parenthesis; the path and the closing one are
            // added here because the scratch directory is known only at run time.
            EXPECT_TRUE(e.m_Message.starts_with(std::string(c.messageStart) + path.string() + ")")) << e.m_Message;
        }
    }
    try {
        // Braces are needed: with parentheses this line would declare a function and construct
        // nothing. An empty path gives the message without any parenthesised name.
        CPib pib{std::filesystem::path()};
        ADD_FAILURE() << "loaded";
    } catch (const CDyxError& e) {
        EXPECT_EQ(e.m_Message, "Empty or Invalid PIB File");
        EXPECT_EQ(e.m_Code, kErrImageFile);
    }
}

TEST(CPibVersionFromImage, ReadsOnlyTheBytesGiven)
{
    const Bytes container = Nvm96Builder()
                                .Add(1, Pattern(10))
                                .Add(kNvmImageTypeManifest, ManifestFor(5, 3, 0x3520))
                                .Add(kNvmImageTypePib, MakePib(9, 9, 40))
                                .Build();
    Bytes aboveEighteen = Nvm96Builder().Add(20, Pattern(10)).Add(kNvmImageTypeManifest, ManifestFor(5, 3, 1)).Build();
    // Bytes 0 and 1 get values of their own because they are what the version falls back to when
    // the walk finds no manifest: 0x21 and 0x22 come out as major and minor.
    aboveEighteen[0] = 0x21;
    aboveEighteen[1] = 0x22;
    // The cut at 96 + 10 + 96 + 8 leaves the manifest's header but only 8 bytes of its data, so
    // words 2 and 3, which hold the version, are gone. The result then comes from the start of the
    // container, not from the 9.9 of the PIB. A single byte can't give both major and minor and
    // yields the default version.
    const struct {
        const char* name;
        Bytes image;
        std::size_t length;
        CPibVersion version;
    } cases[] = {
        {"container with manifest", container, container.size(), CPibVersion(5, 3, 0x3520)},
        {"manifest cut off", container, 96 + 10 + 96 + 8, CPibVersion(1, 0, 0)},
        {"type above 18 ends the walk", aboveEighteen, aboveEighteen.size(), CPibVersion(0x21, 0x22, 0)},
        {"plain PIB", MakePib(4, 2, 64), 64, CPibVersion(4, 2, 0)},
        {"one byte", MakePib(4, 2, 64), 1, CPibVersion()},
        {"no bytes", Bytes{}, 0, CPibVersion()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copy exactly `length` bytes so that the sanitizer sees any read beyond them.
        const Bytes image(c.image.begin(), c.image.begin() + static_cast<std::ptrdiff_t>(c.length));
        EXPECT_EQ(CPibVersion::FromImage(image.data(), static_cast<std::uint32_t>(image.size())), c.version);
    }
}

// A PIB holds keys: wiping one clears every byte it holds, the container's too.
TEST(CPib, WipingClearsEveryByteOfAPlainImageAndOfAContainer)
{
    ScratchDir dir;
    Nvm96Builder b;
    b.Add(kNvmImageTypeManifest, ManifestFor(5, 3, 0x3520)).Add(kNvmImageTypePib, MakePib(5, 3, 128));
    struct Case {
        const char* m_What;
        CPib m_Pib;
    };
    Case cases[] = {
        {"plain", CPib(dir.Write("p.pib", MakePib(5, 3, 300)))},
        {"in a container", CPib(dir.Write("p.nvm", b.Build()))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        // Taken before the wipe, as a view and not a copy, so that the same memory can be looked
        // at afterwards. For a container it spans headers and manifest too, not just the PIB.
        std::span<const std::uint8_t> held = c.m_Pib.IsInContainer() ? c.m_Pib.Container() : c.m_Pib.PibImage();
        // An empty view would make the final comparison pass without checking a byte.
        ASSERT_FALSE(held.empty());
        {
            // The inner block ends the wiper's life before the check, while c.m_Pib still lives;
            // all bytes must be zero by then, and held must still point to valid memory.
            const CWipedPib wiped(c.m_Pib);
        }
        EXPECT_EQ(Bytes(held.begin(), held.end()), Bytes(held.size(), 0));
    }
}
