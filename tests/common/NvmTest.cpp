// NVM header chains and manifests, over images built by the fixture builder.

#include <gtest/gtest.h>

#include <limits>

#include "common/images/Nvm.h"
#include "common/images/Versions.h"
#include "support/builders/NvmBuilder.h"

using namespace nvmfix;

namespace {

// The span borrows the vector's storage, so it is valid only while that Bytes object lives and
// keeps its size.
std::span<const std::uint8_t> S(const Bytes& b) { return b; }

// Overwrites four bytes in place, low byte first, so the image keeps its length and the offsets
// the builder reported still hold. The caller must leave four bytes from at onwards, since nothing
// here checks it.
void Poke32(Bytes& b, std::size_t at, std::uint32_t v) { bytes::StoreLE32(&b[at], v); }

}  // namespace

// The limit is tried from both sides: 35 bytes are refused and 36 accepted, although a whole newer
// header takes 96. A true result therefore does not promise that a full header is present. The
// older format and an empty span are refused too.
TEST(NvmFormat, MarkerNeedsThirtySixBytes)
{
    Bytes image = Nvm96Builder().Add(1, Pattern(8)).Build();
    EXPECT_TRUE(IsNvmContainer(image));
    EXPECT_FALSE(IsNvmContainer(S(image).first(35)));
    EXPECT_TRUE(IsNvmContainer(S(image).first(36)));
    EXPECT_FALSE(IsNvmContainer(Nvm44Builder().Add(1, Pattern(8)).Build()));
    EXPECT_FALSE(IsNvmContainer({}));
}

// The type 4 image sits between two others, so the search has to step over one header and the
// record has to report a following one. Fields without a builder setting are poked with distinct
// values, so a read at a wrong offset shows up.
TEST(NvmFormat, NewerHeaderIsConvertedIntoTheOlderRecord)
{
    Image96 applet;
    applet.type = 4;
    applet.data = Pattern(40, 3);
    applet.loadAddress = 0x00100000;
    applet.startAddress = 0x00100040;
    applet.nvmOffset = 0x2000;
    Nvm96Builder b;
    b.Add(1, Pattern(16)).Add(applet).Add(7, Pattern(4));
    Bytes image = b.Build();
    // The data follows its 96-byte header directly, so the header starts 96 bytes before it. Here
    // the first image takes 96 + 16 bytes, which puts this header at 112.
    const std::size_t h = b.DataOffset(1) - 96;
    bytes::StoreLE16(&image[h + 2], 0x0305);      // header minor version
    Poke32(image, h + 4, 0xAABBCCDD);            // low 16 bits go to the record's offset 26
    Poke32(image, h + 40, 0x11112222);
    bytes::StoreLE16(&image[h + 44], 0x7788);
    // This neighbour of the u16 at 44 is non-zero on purpose: a 32-bit read at 44 would give
    // 0x99AA7788 instead of 0x7788 in word 0.
    bytes::StoreLE16(&image[h + 46], 0x99AA);
    Poke32(image, h + 48, 0x33334444);
    Poke32(image, h + 92, 0x55556666);

    const auto r = FindNvmImageHeader(image, 4);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->GetWord0(), 0x7788u) << "the u16 at 44, zero-extended";
    EXPECT_EQ(r->GetImageNvmOffset(), 0x2000u);
    EXPECT_EQ(r->GetLoadAddress(), 0x00100000u);
    EXPECT_EQ(r->GetImageLength(), 40u);
    EXPECT_EQ(r->GetImageChecksum(), Checksum32(applet.data));
    EXPECT_EQ(r->GetStartAddress(), 0x00100040u);
    // Only the low byte of the stored 0x0305 is kept as the minor version.
    EXPECT_EQ(r->GetMinorVersion(), 0x05);
    EXPECT_EQ(r->GetImageType(), 4);
    EXPECT_EQ(bytes::LoadLE16(&r->m_Bytes[26]), 0xCCDD);
    EXPECT_EQ(r->GetWord28(), 0x11112222u);
    EXPECT_EQ(r->GetWord32(), 0x33334444u);
    // Both this and the data offset count from the start of the whole image, not from the header
    // that holds them.
    EXPECT_EQ(r->GetNextHeader(), std::uint32_t(b.DataOffset(2) - 96));
    EXPECT_EQ(r->GetWord40(), 0x55556666u);
    EXPECT_EQ(r->GetDataOffset(), b.DataOffset(1));

    const auto data = FindNvmImage(image, 4);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(Bytes(data->begin(), data->end()), applet.data);
    // The result is a view into the caller's bytes, not a copy, so the image must outlive it.
    EXPECT_EQ(data->data(), image.data() + b.DataOffset(1));

    EXPECT_FALSE(FindNvmImageHeader(image, 9).has_value());
    EXPECT_FALSE(FindNvmImage(image, 9).has_value());
}

TEST(NvmFormat, WalkStopsAtTheLastHeaderWhateverFollows)
{
    // Either value in the last header's next field ends the chain, so both are tried.
    for (std::uint32_t lastNext : {0u, 0xFFFFFFFFu}) {
        Bytes image = Nvm96Builder().Add(1, Pattern(8)).Add(2, Pattern(8)).LastNext(lastNext).Build();
        // An image of type 3 after the chain's end is not part of it.
        const Bytes stray = Nvm96Builder().Add(3, Pattern(8)).Build();
        // The stray bytes form a complete container with a valid header placed exactly where a
        // walk going on by length would look next. Only the end mark keeps type 3 from being
        // found.
        image.insert(image.end(), stray.begin(), stray.end());
        EXPECT_TRUE(FindNvmImageHeader(image, 2).has_value());
        EXPECT_FALSE(FindNvmImageHeader(image, 3).has_value()) << lastNext;
        EXPECT_FALSE(FindNvmImage(image, 3).has_value()) << lastNext;
    }
}

TEST(NvmFormat, OlderFormatMatchesByMinorAndTypeAndTypeFourTakesTheLast)
{
    Nvm44Builder b;
    // The headers lie at 0, 44 + 12 = 56 and 56 + 44 + 20 = 120. The middle one has minor version
    // 0, so its type cannot be found although the walk still has to pass over it.
    b.Add(2, Pattern(12, 1), 0x1000).Add(7, Pattern(20, 2), 0x2000, 0).Add(9, Pattern(8, 3), 0x3000);
    const Bytes image = b.Build();

    const auto two = FindNvmImageHeader(image, 2);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->GetLoadAddress(), 0x1000u);
    EXPECT_EQ(two->GetImageLength(), 12u);
    EXPECT_EQ(two->GetDataOffset(), 44u);
    EXPECT_TRUE(std::equal(two->m_Bytes.begin(), two->m_Bytes.end(), image.begin())) << "the header itself";

    EXPECT_FALSE(FindNvmImageHeader(image, 7).has_value()) << "minor version 0 never matches";

    // The stored types are 2, 7 and 9, so no header says 4; the third is returned, with its data
    // at 120 + 44 = 164.
    const auto four = FindNvmImageHeader(image, 4);
    ASSERT_TRUE(four.has_value()) << "type 4 matches the last header whatever its type";
    EXPECT_EQ(four->GetLoadAddress(), 0x3000u);
    EXPECT_EQ(four->GetDataOffset(), b.DataOffset(2));

    // The fallback to the last header belongs to type 4 alone; another absent type gives nothing.
    EXPECT_FALSE(FindNvmImageHeader(image, 5).has_value());
    EXPECT_FALSE(FindNvmImage(image, 2).has_value()) << "no image data pointers in the older format";
}

// Malformed chains: every search ends inside the bytes (the sanitizer build checks) and finds
// nothing past the fault.
TEST(NvmFormat, MalformedChainsAreWalkedInsideTheirBytes)
{
    // Type 4 comes last so that a fault anywhere before it, or in its own data, must hide it. The
    // final check of the loop depends on this order.
    Nvm96Builder good;
    good.Add(1, Pattern(32)).Add(kNvmImageTypeManifest, ManifestBuilder().Word(2, 5).Build()).Add(4, Pattern(64));
    const Bytes base = good.Build();
    // The first image takes 96 + 32 bytes, so the second header is at 128. Cutting at 128 + 50
    // leaves that header incomplete.
    const std::size_t second = good.DataOffset(1) - 96;

    struct Case {
        const char* name;
        Bytes image;
        NvmWalkEnd end;
    };
    // Each change is made to a fresh copy of the good image, so every case has just one fault.
    auto with = [&](auto change) {
        Bytes b = base;
        change(b);
        return b;
    };
    // In a header, offset 16 holds the length and offset 28 the next field. With a length of
    // 0xFFFFFFF0, adding 96 in 32 bits would give 80, an offset back inside the image, so the sum
    // has to be made wider. The last case replaces the end mark with 0x1234 in the final header,
    // which starts 64 + 96 bytes before the end.
    const Case cases[] = {
        {"well formed", base, NvmWalkEnd::LastHeader},
        {"truncated in a header", Bytes(base.begin(), base.begin() + second + 50), NvmWalkEnd::Truncated},
        {"truncated in the data", Bytes(base.begin(), base.end() - 1), NvmWalkEnd::Truncated},
        {"shorter than one header", Bytes(base.begin(), base.begin() + 40), NvmWalkEnd::Truncated},
        {"length wraps 32 bits", with([&](Bytes& b) { Poke32(b, 16, 0xFFFFFFF0); }), NvmWalkEnd::Truncated},
        // 96 + length is 2^32: a 32-bit walk would land on the same header again.
        {"length that would not progress", with([&](Bytes& b) { Poke32(b, 16, 0xFFFFFFA0); }), NvmWalkEnd::Truncated},
        {"no last header", with([&](Bytes& b) { Poke32(b, b.size() - 64 - 96 + 28, 0x1234); }), NvmWalkEnd::EndOfImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int visits = 0;
        // Returning false ends the walk. The limit of 100 turns a walk that makes no progress into
        // a failed count below instead of a hang.
        const NvmWalkResult r = WalkNvmHeaders(c.image, false, [&](const NvmHeader& h) {
            EXPECT_TRUE(bytes::Fits(c.image.size(), h.offset, 96));
            ++visits;
            return visits < 100;
        });
        EXPECT_EQ(r.end, c.end);
        EXPECT_LE(visits, 3);
        if (c.end == NvmWalkEnd::Truncated) {
            EXPECT_FALSE(DescribeNvmTruncation(c.image, r.offset).empty());
        }
        // Type 99 is in no image, so its search runs through the whole chain, up to the fault if
        // there is one.
        for (std::uint32_t type : {1u, 4u, 14u, 99u}) {
            if (const auto h = FindNvmImageHeader(c.image, type)) {
                EXPECT_TRUE(bytes::Fits(c.image.size(), h->GetDataOffset(), h->GetImageLength()));
            }
            if (const auto d = FindNvmImage(c.image, type)) {
                EXPECT_TRUE(d->data() >= c.image.data() && d->data() + d->size() <= c.image.data() + c.image.size());
            }
        }
        // A missing end mark does not hide the last image, because its header and data are
        // complete; each truncated case does hide it.
        EXPECT_EQ(FindNvmImage(c.image, 4).has_value(), c.end != NvmWalkEnd::Truncated);
        (void)CPibVersion::FromImage(c.image.data(), static_cast<std::uint32_t>(c.image.size()));
    }
}

TEST(NvmFormat, OlderFormatWalkStaysInside)
{
    Nvm44Builder b;
    b.Add(2, Pattern(12)).Add(3, Pattern(12));
    const Bytes base = b.Build();
    Bytes wrap = base;
    Poke32(wrap, 12, 0xFFFFFFD4);  // 44 + length is 2^32
    // Dropping one byte leaves the second image 11 of its 12 data bytes, while its header stays
    // whole.
    Bytes dataPastEnd(base.begin(), base.end() - 1);
    // 43 bytes are one short of an older header, and the empty image has none to read.
    for (const Bytes& image : {wrap, dataPastEnd, Bytes(base.begin(), base.begin() + 43), Bytes{}}) {
        for (std::uint32_t type : {2u, 3u, 4u}) {
            if (const auto h = FindNvmImageHeader(image, type)) {
                EXPECT_TRUE(bytes::Fits(image.size(), h->GetDataOffset(), h->GetImageLength()));
            }
        }
    }
    // The second header is intact but can only be reached through the first one's length, which
    // here leads out of the image.
    EXPECT_FALSE(FindNvmImageHeader(wrap, 3).has_value());
    EXPECT_FALSE(FindNvmImageHeader(dataPastEnd, 3).has_value()) << "the image does not fit";
    // A fault in a later image does not take away the ones before it.
    EXPECT_TRUE(FindNvmImageHeader(dataPastEnd, 2).has_value());
}

TEST(NvmManifest, RecordsAreTakenByType)
{
    // The record type alone selects the field, so the order and the gaps in the numbering do not
    // matter. Types 17 and 40 stand before 18 to show that the parse succeeds and carries on past
    // them.
    const Bytes data = ManifestBuilder()
                           .Word(0, 7)
                           .Word(2, 1)
                           .Word(3, 2)
                           .Text(7, "FINAL-RELEASE-TOO-LONG")
                           .Word(9, 468)
                           .Word(10, 0x20060629)
                           .Word(12, 0x3520)
                           .Raw(6, {0x34, 0x12})  // shorter than four bytes: zero-filled
                           .Raw(16, {'Z', 'E', 'V', 0, 'x'})
                           .Word(17, 99)
                           .Word(40, 99)
                           .Word(18, 0xABCD)
                           .Build();
    CNvmManifest m;
    EXPECT_TRUE(ParseNvmManifest(m, data));
    EXPECT_EQ(m.m_Word[0], 7u);
    EXPECT_EQ(m.GetFwMajorVersion(), 1u);
    EXPECT_EQ(m.GetFwMinorVersion(), 2u);
    // The two bytes 34 12 are read low byte first, and the missing upper half counts as zero.
    EXPECT_EQ(m.m_Word[6], 0x1234u);
    EXPECT_EQ(m.m_ReleaseType, "FINAL-RELEA") << "cut to 11 characters";
    EXPECT_EQ(m.m_BuildNumber, 468u);
    EXPECT_EQ(m.m_BuildDate, 0x20060629u);
    EXPECT_EQ(m.m_ChipWord, 0x3520u);
    EXPECT_EQ(m.m_VersionText, "ZEV") << "up to the first zero byte";
    EXPECT_EQ(m.m_Word18, 0xABCDu);

    // A null pointer with length zero is a valid, empty manifest: parsing succeeds and the fields
    // read as zero or empty.
    CNvmManifest empty;
    EXPECT_TRUE(ParseNvmManifest(empty, nullptr, 0));
    EXPECT_EQ(empty.GetFwMajorVersion(), 0u);
    EXPECT_TRUE(empty.m_VersionText.empty());
}

TEST(NvmManifest, ARecordPastTheEndIsNotTaken)
{
    const Bytes good = ManifestBuilder().Word(2, 5).Word(3, 6).Build();
    struct Case {
        const char* name;
        Bytes data;
    };
    // A record is a four-byte type, a four-byte length and the value. The first case announces 8
    // bytes but holds 4; in the second, adding the length in 32 bits would wrap to a small offset;
    // the third ends after one byte of the length.
    const Case cases[] = {
        {"value past the end", Concat({good, ManifestBuilder().Record(9, 8, {1, 2, 3, 4}).Build()})},
        {"length wraps", Concat({good, ManifestBuilder().Record(9, 0xFFFFFFFC, {1, 2, 3, 4}).Build()})},
        {"type and length cut", Concat({good, Bytes{9, 0, 0, 0, 4}})},
        {"text past the end", Concat({good, ManifestBuilder().Record(16, 200, {'Z', 'E', 'V'}).Build()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNvmManifest m;
        EXPECT_FALSE(ParseNvmManifest(m, c.data));
        // A false result does not mean an untouched manifest: what was read before the fault stays
        // in it, so callers must look at the return value.
        EXPECT_EQ(m.GetFwMajorVersion(), 5u) << "records before the bad one are kept";
        EXPECT_EQ(m.GetFwMinorVersion(), 6u);
        EXPECT_EQ(m.m_BuildNumber, 0u);
        EXPECT_TRUE(m.m_VersionText.empty());
    }
}

TEST(NvmImageFile, ReadsWholeFilesAndNamesTheFault)
{
    ScratchDir dir;
    const auto path = dir.Write("a.bin", Pattern(1000));
    ImageFile f = ReadImageFile(path);
    EXPECT_EQ(f.fault, ImageFileFault::None);
    EXPECT_EQ(f.size, 1000u);
    // The buffer is one longer than size, so the file's content has to be taken through Data() and
    // not from the whole buffer.
    ASSERT_EQ(f.bytes.size(), 1001u);
    EXPECT_EQ(f.bytes.back(), 0) << "one zero byte after the file's bytes";
    EXPECT_EQ(Bytes(f.Data().begin(), f.Data().end()), Pattern(1000));

    EXPECT_EQ(ReadImageFile(dir.Path() / "missing.bin").fault, ImageFileFault::Open);
    EXPECT_EQ(ReadImageFile(dir.Path()).fault, ImageFileFault::Open) << "a folder is not an image file";
    // An empty file is no fault; a caller that needs content has to check the size itself.
    const ImageFile empty = ReadImageFile(dir.Write("empty.bin", {}));
    EXPECT_EQ(empty.fault, ImageFileFault::None);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_TRUE(empty.Data().empty());
}
