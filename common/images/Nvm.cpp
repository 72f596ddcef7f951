/*
 * Reads image files and finds headers, data and manifest fields in them, for two header layouts
 * told apart by a marker word. Newer images are searched through WalkNvmHeaders and their headers
 * converted to the older record, so callers of FindNvmImageHeader see one form; older images are
 * stepped through directly. Offsets are kept in 64 bits, so adding a 32-bit length from the data
 * cannot wrap. ReadImageFile supplies the bytes and reports failures in its fault field.
 */
#include "common/images/Nvm.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>

bool IsNvmContainer(std::span<const std::uint8_t> image)
{
    // The length test comes first because LE32 needs its four bytes; the callers treat an image
    // too short for the marker as the older format.
    const ByteView view(image);
    return view.Has(nvm96::kPreviousHeader, 4) && view.LE32(nvm96::kPreviousHeader) == kNvmFirstHeaderMarker;
}

std::string DescribeNvmTruncation(std::span<const std::uint8_t> image, std::uint64_t offset)
{
    const ByteView view(image);
    const std::string size = std::to_string(image.size());
    // An incomplete header has no fields to quote, so it gets its own text. With 1000 bytes and
    // offset 950, a 96-byte header would end at 1046 and this case applies.
    if (!view.Has(offset, kNvmHeaderSize))
        return "the image header at offset " + std::to_string(offset) + " runs past the end of the " +
               size + " bytes";
    const auto at = static_cast<std::size_t>(offset);
    return "the image of type " + std::to_string(view.LE32(at + nvm96::kImageType)) + " at offset " +
           std::to_string(offset + kNvmHeaderSize) + " (" +
           std::to_string(view.LE32(at + nvm96::kImageLength)) + " bytes) runs past the end of the " + size +
           " bytes";
}

namespace {

// The record of the older layout for a 96-byte header at `at`.
NvmHeaderRecord ConvertHeader(const ByteView& view, std::size_t at)
{
    // `at` must be the start of a whole header inside the image; the walk has established that for
    // the caller.
    NvmHeaderRecord r;
    ByteWriter w(r.m_Bytes);
    w.LE32(nvm44::kWord0, view.LE16(at + nvm96::kHalf44));
    w.LE32(nvm44::kImageNvmOffset, view.LE32(at + nvm96::kImageNvmOffset));
    w.LE32(nvm44::kLoadAddress, view.LE32(at + nvm96::kLoadAddress));
    w.LE32(nvm44::kImageLength, view.LE32(at + nvm96::kImageLength));
    w.LE32(nvm44::kImageChecksum, view.LE32(at + nvm96::kImageChecksum));
    w.LE32(nvm44::kStartAddress, view.LE32(at + nvm96::kStartAddress));
    // Minor-version byte, type byte and the 16-bit field of the older layout, from the
    // fields of the newer header that correspond to them.
    w.U8(nvm44::kMinorVersion, view.U8(at + nvm96::kMinorVersion));
    // The older layout has one byte for the type, so only the low eight bits survive: 0x10A would
    // become 0x0A.
    w.U8(nvm44::kImageType, static_cast<std::uint8_t>(view.LE32(at + nvm96::kImageType)));
    w.LE16(nvm44::kHalf26, static_cast<std::uint16_t>(view.LE32(at + nvm96::kWord4)));
    w.LE32(nvm44::kWord28, view.LE32(at + nvm96::kWord40));
    w.LE32(nvm44::kWord32, view.LE32(at + nvm96::kWord48));
    w.LE32(nvm44::kNextHeader, view.LE32(at + nvm96::kNextHeader));
    w.LE32(nvm44::kWord40, view.LE32(at + nvm96::kWord92));
    // Counts from the 96-byte header that is really in the image, not from the shorter record
    // built here.
    r.m_DataOffset = at + kNvmHeaderSize;
    return r;
}

std::optional<NvmHeaderRecord> FindOldFormatHeader(std::span<const std::uint8_t> image, std::uint32_t type)
{
    const ByteView view(image);
    std::uint64_t offset = 0;
    // Each round moves on by at least a header, so the loop ends even when the images have length
    // 0.
    while (view.Has(offset, kNvmOldHeaderSize)) {
        const auto at = static_cast<std::size_t>(offset);
        const std::uint32_t length = view.LE32(at + nvm44::kImageLength);
        const std::uint32_t next = view.LE32(at + nvm44::kNextHeader);
        const bool last = next == 0;
        // A header with minor-version byte 0 is not matched by its type byte. The last header also
        // answers to type 4, whatever its type byte holds.
        const bool matches = (view.U8(at + nvm44::kMinorVersion) != 0 && view.U8(at + nvm44::kImageType) == type) ||
                             (last && type == 4);
        const std::uint64_t dataOffset = offset + kNvmOldHeaderSize;
        if (matches) {
            // A match whose data runs past the end gives no result; the search does not go on to a
            // later one.
            if (!view.Has(dataOffset, length))
                return std::nullopt;
            NvmHeaderRecord r;
            view.CopyTo(at, r.m_Bytes.data(), kNvmOldHeaderSize);
            r.m_DataOffset = dataOffset;
            return r;
        }
        if (last)
            return std::nullopt;
        // The next header is expected right behind the data: a length of 100 moves on by the
        // header size plus 100. The next-header field serves only as the end mark, when it is 0.
        offset = dataOffset + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<NvmHeaderRecord> FindNvmImageHeader(std::span<const std::uint8_t> image, std::uint32_t type)
{
    if (!IsNvmContainer(image))
        return FindOldFormatHeader(image, type);
    const ByteView view(image);
    std::optional<NvmHeaderRecord> found;
    WalkNvmHeaders(image, false, [&](const NvmHeader& h) {
        if (h.imageType != type)
            return true;
        // The first header of the type ends the walk even if its data does not fit; `found` then
        // stays empty.
        if (h.dataFits)
            found = ConvertHeader(view, static_cast<std::size_t>(h.offset));
        return false;
    });
    return found;
}

std::optional<std::span<const std::uint8_t>> FindNvmImage(std::span<const std::uint8_t> image, std::uint32_t type)
{
    if (!IsNvmContainer(image))
        return std::nullopt;
    std::optional<std::span<const std::uint8_t>> found;
    WalkNvmHeaders(image, false, [&](const NvmHeader& h) {
        if (h.imageType != type)
            return true;
        // The span points into `image`, so the caller has to keep those bytes alive.
        if (h.dataFits)
            found = image.subspan(static_cast<std::size_t>(h.DataOffset()), h.imageLength);
        return false;
    });
    return found;
}

namespace {

// The first four bytes of a value, little-endian; shorter values are zero-filled.
std::uint32_t ManifestNumber(std::span<const std::uint8_t> value)
{
    // The bytes 34 12 alone give 0x1234, as the missing high bytes stay zero; bytes after the
    // fourth are ignored.
    std::uint8_t b[4] = {};
    for (std::size_t i = 0; i < 4 && i < value.size(); ++i)
        b[i] = value[i];
    return bytes::LoadLE32(b);
}

// The value's bytes up to its first zero byte, at most `capacity` of them.
std::string ManifestText(std::span<const std::uint8_t> value, std::size_t capacity)
{
    std::string text;
    for (std::size_t i = 0; i < value.size() && text.size() < capacity && value[i] != 0; ++i)
        text.push_back(static_cast<char>(value[i]));
    return text;
}

}  // namespace

bool ParseNvmManifest(CNvmManifest& record, std::span<const std::uint8_t> data)
{
    // Records follow one another without padding: a four-byte type, a four-byte length, then the
    // value. Fields read before a false return stay in `record`, and a repeated type overwrites
    // the earlier value. Empty data gives true and changes nothing.
    const ByteView view(data);
    std::uint64_t offset = 0;
    while (offset < data.size()) {
        if (!view.Has(offset, 8))
            return false;
        const auto at = static_cast<std::size_t>(offset);
        const std::uint32_t type = view.LE32(at);
        const std::uint32_t length = view.LE32(at + 4);
        // Has to precede subspan, which does not check its bounds.
        if (!view.Has(offset + 8, length))
            return false;
        const auto value = data.subspan(at + 8, length);
        if (type <= 6)
            record.m_Word[type] = ManifestNumber(value);
        else
            switch (type) {
            case 7: record.m_ReleaseType = ManifestText(value, kManifestReleaseTypeChars); break;
            case 8: record.m_Word8 = ManifestNumber(value); break;
            case 9: record.m_BuildNumber = ManifestNumber(value); break;
            case 10: record.m_BuildDate = ManifestNumber(value); break;
            case 11: record.m_Word11 = ManifestNumber(value); break;
            case 12: record.m_ChipWord = ManifestNumber(value); break;
            case 13: record.m_Text13 = ManifestText(value, kManifestText13Chars); break;
            case 14: record.m_Text14 = ManifestText(value, kManifestText14Chars); break;
            case 15: record.m_Text15 = ManifestText(value, kManifestText15Chars); break;
            case 16: record.m_VersionText = ManifestText(value, kManifestVersionTextChars); break;
            case 18: record.m_Word18 = ManifestNumber(value); break;
            default: break;  // 17 and types above 18 are not kept
            }
        // Widened before the sum: in 32 bits, 8 plus a length of 0xFFFFFFFC would wrap to 4. A
        // value of 5 bytes moves on by 13.
        offset += 8 + std::uint64_t(length);
    }
    return offset == data.size();
}

bool ParseNvmManifest(CNvmManifest& record, const std::uint8_t* data, std::uint32_t length)
{
    // Null data counts as empty whatever `length` says.
    return ParseNvmManifest(record, std::span<const std::uint8_t>(data, data ? length : 0));
}

ImageFile ReadImageFile(const std::filesystem::path& path)
{
    ImageFile f;
    std::error_code ec;
    // Keeps out directories, which fopen can open for reading on some platforms. An existing path
    // of another kind reports system error 0.
    if (!std::filesystem::is_regular_file(path, ec)) {
        f.fault = ImageFileFault::Open;
        f.systemError = ec ? ec.value() : 0;
        return f;
    }
    // Cleared so that a failure that does not set errno reports 0 and not a leftover value.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        f.fault = ImageFileFault::Open;
        f.systemError = errno;
        return f;
    }
    // The size of the file opened, not of whatever the path names by now.
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        f.fault = ImageFileFault::ShortRead;
        f.systemError = errno;
        return f;
    }
    const long end = std::ftell(file.get());
    if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        f.fault = ImageFileFault::ShortRead;
        f.systemError = errno;
        return f;
    }
    f.size = static_cast<std::uint64_t>(end);
    // Leaves room for the extra byte: the largest size accepted, 0xFFFFFFFE, needs a buffer of
    // 0xFFFFFFFF bytes, and both numbers fit in 32 bits.
    if (f.size >= 0xFFFFFFFFull) {
        f.fault = ImageFileFault::TooLarge;
        return f;
    }
    try {
        // Reading fills only f.size bytes, so the last one stays zero behind the data.
        f.bytes.assign(static_cast<std::size_t>(f.size) + 1, 0);
    } catch (const std::bad_alloc&) {
        f.fault = ImageFileFault::Alloc;
        return f;
    }
    std::size_t got = 0;
    while (got < f.size) {
        const std::size_t n = std::fread(f.bytes.data() + got, 1, static_cast<std::size_t>(f.size) - got, file.get());
        // End of file or an error; without this, a file that shrank after it was measured would
        // loop forever.
        if (n == 0)
            break;
        got += n;
    }
    f.read = got;
    if (got < f.size) {
        f.fault = ImageFileFault::ShortRead;
        f.systemError = std::ferror(file.get()) ? errno : 0;
        // Drops the partial bytes so they cannot pass for a whole image; f.size keeps the measured
        // size.
        f.bytes.clear();
        f.read = 0;
    }
    return f;
}
