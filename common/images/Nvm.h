#pragma once
// The NVM image format: chains of image headers, the manifest image, and the reading of
// image files.
//
// Newer format: a chain of 96-byte headers, each followed by its image data; the first
// header's previous-header word (offset 32) is 0xFFFFFFFF, which marks the format. The next
// header starts right after the image data. Older format: a chain of 44-byte headers, each
// followed by its image data, without a marker.
//
// Every walk here stays inside the bytes it is given: offsets are 64-bit, a header is looked
// at only when all of it lies inside the image, and each step moves forward by at least one
// header.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/values/ByteCodec.h"

inline constexpr std::uint32_t kNvmHeaderSize = 96;
inline constexpr std::uint32_t kNvmOldHeaderSize = 44;
inline constexpr std::uint32_t kNvmFirstHeaderMarker = 0xFFFFFFFF;
inline constexpr std::uint32_t kNvmImageTypeManifest = 14;
inline constexpr std::uint32_t kNvmImageTypePib = 15;
// The highest image type that the PIB walks accept; a higher type ends them.
inline constexpr std::uint32_t kNvmHighestImageType = 18;

// Field offsets of a 96-byte header.
namespace nvm96 {
inline constexpr std::size_t kMajorVersion = 0;
inline constexpr std::size_t kMinorVersion = 2;
inline constexpr std::size_t kWord4 = 4;
inline constexpr std::size_t kImageNvmOffset = 8;
inline constexpr std::size_t kLoadAddress = 12;
inline constexpr std::size_t kImageLength = 16;
inline constexpr std::size_t kImageChecksum = 20;
inline constexpr std::size_t kStartAddress = 24;
inline constexpr std::size_t kNextHeader = 28;
inline constexpr std::size_t kPreviousHeader = 32;
inline constexpr std::size_t kImageType = 36;
inline constexpr std::size_t kWord40 = 40;
inline constexpr std::size_t kHalf44 = 44;
inline constexpr std::size_t kHalf46 = 46;
inline constexpr std::size_t kWord48 = 48;
inline constexpr std::size_t kWord92 = 92;
}  // namespace nvm96

// Field offsets of a 44-byte header.
namespace nvm44 {
inline constexpr std::size_t kWord0 = 0;
inline constexpr std::size_t kImageNvmOffset = 4;
inline constexpr std::size_t kLoadAddress = 8;
inline constexpr std::size_t kImageLength = 12;
inline constexpr std::size_t kImageChecksum = 16;
inline constexpr std::size_t kStartAddress = 20;
inline constexpr std::size_t kMinorVersion = 24;
inline constexpr std::size_t kImageType = 25;
inline constexpr std::size_t kHalf26 = 26;
inline constexpr std::size_t kWord28 = 28;
inline constexpr std::size_t kWord32 = 32;
inline constexpr std::size_t kNextHeader = 36;
inline constexpr std::size_t kWord40 = 40;
}  // namespace nvm44

// True when the image carries the newer format's marker: at least 36 bytes, and the u32 at
// offset 32 is 0xFFFFFFFF. Shorter images are never containers.
bool IsNvmContainer(std::span<const std::uint8_t> image);

// One 96-byte header met by a walk; all 96 bytes lie inside the image.
struct NvmHeader {
    std::uint64_t offset = 0;  // of the header in the image
    std::uint32_t imageNvmOffset = 0;
    std::uint32_t loadAddress = 0;
    std::uint32_t imageLength = 0;
    std::uint32_t imageChecksum = 0;
    std::uint32_t startAddress = 0;
    std::uint32_t nextHeader = 0;
    std::uint32_t imageType = 0;
    // True when the image data (imageLength bytes after the header) lies inside the image.
    bool dataFits = false;

    std::uint64_t DataOffset() const { return offset + kNvmHeaderSize; }
    bool IsLast() const { return nextHeader == 0 || nextHeader == 0xFFFFFFFF; }
};

// Why a walk ended.
enum class NvmWalkEnd {
    Stopped,      // the visitor asked to stop at `offset`
    LastHeader,   // the header at `offset` was the last (next header 0 or 0xFFFFFFFF)
    EndOfImage,   // the image ends right after the data of the previous header
    TypeAbove18,  // the header at `offset` has a type above 18 (walks that stop there)
    Truncated,    // the header at `offset`, or its image data, runs past the end
};

struct NvmWalkResult {
    NvmWalkEnd end = NvmWalkEnd::EndOfImage;
    std::uint64_t offset = 0;
};

// Walks the 96-byte headers of `image` from offset 0 and calls visit(const NvmHeader&) for
// each whole header until it returns false. With stopAboveType18, a header whose type is
// above 18 ends the walk before it is visited. The walk also ends after the last header,
// where the image ends, and where a header or its data runs past the end of the image.
template <typename Visit>
NvmWalkResult WalkNvmHeaders(std::span<const std::uint8_t> image, bool stopAboveType18, Visit&& visit)
{
    const ByteView view(image);
    std::uint64_t offset = 0;
    for (;;) {
        if (offset == image.size())
            return {NvmWalkEnd::EndOfImage, offset};
        if (!view.Has(offset, kNvmHeaderSize))
            return {NvmWalkEnd::Truncated, offset};
        const auto at = static_cast<std::size_t>(offset);
        NvmHeader h;
        h.offset = offset;
        h.imageNvmOffset = view.LE32(at + nvm96::kImageNvmOffset);
        h.loadAddress = view.LE32(at + nvm96::kLoadAddress);
        h.imageLength = view.LE32(at + nvm96::kImageLength);
        h.imageChecksum = view.LE32(at + nvm96::kImageChecksum);
        h.startAddress = view.LE32(at + nvm96::kStartAddress);
        h.nextHeader = view.LE32(at + nvm96::kNextHeader);
        h.imageType = view.LE32(at + nvm96::kImageType);
        h.dataFits = view.Has(h.DataOffset(), h.imageLength);
        if (stopAboveType18 && h.imageType > kNvmHighestImageType)
            return {NvmWalkEnd::TypeAbove18, offset};
        if (!visit(static_cast<const NvmHeader&>(h)))
            return {NvmWalkEnd::Stopped, offset};
        if (!h.dataFits)
            return {NvmWalkEnd::Truncated, offset};
        if (h.IsLast())
            return {NvmWalkEnd::LastHeader, offset};
        offset = h.DataOffset() + h.imageLength;  // > offset: the walk always moves on
    }
}

// A text for an error message about a walk that ended with Truncated.
std::string DescribeNvmTruncation(std::span<const std::uint8_t> image, std::uint64_t offset);

// The 44-byte header record of the older layout. FindNvmImageHeader gives the header itself
// for an older-format image and a record converted from the 96-byte header for a newer one.
class NvmHeaderRecord {
public:
    std::array<std::uint8_t, kNvmOldHeaderSize> m_Bytes{};
    // Where the image data of this header lies in the image it was found in.
    std::uint64_t m_DataOffset = 0;

    std::uint32_t GetWord0() const { return bytes::LoadLE32(&m_Bytes[nvm44::kWord0]); }
    std::uint32_t GetImageNvmOffset() const { return bytes::LoadLE32(&m_Bytes[nvm44::kImageNvmOffset]); }
    std::uint32_t GetLoadAddress() const { return bytes::LoadLE32(&m_Bytes[nvm44::kLoadAddress]); }
    std::uint32_t GetImageLength() const { return bytes::LoadLE32(&m_Bytes[nvm44::kImageLength]); }
    std::uint32_t GetImageChecksum() const { return bytes::LoadLE32(&m_Bytes[nvm44::kImageChecksum]); }
    std::uint32_t GetStartAddress() const { return bytes::LoadLE32(&m_Bytes[nvm44::kStartAddress]); }
    std::uint8_t GetMinorVersion() const { return m_Bytes[nvm44::kMinorVersion]; }
    std::uint8_t GetImageType() const { return m_Bytes[nvm44::kImageType]; }
    std::uint32_t GetWord28() const { return bytes::LoadLE32(&m_Bytes[nvm44::kWord28]); }
    std::uint32_t GetWord32() const { return bytes::LoadLE32(&m_Bytes[nvm44::kWord32]); }
    std::uint32_t GetNextHeader() const { return bytes::LoadLE32(&m_Bytes[nvm44::kNextHeader]); }
    std::uint32_t GetWord40() const { return bytes::LoadLE32(&m_Bytes[nvm44::kWord40]); }
    std::uint64_t GetDataOffset() const { return m_DataOffset; }
};

// The header of the first image of `type`. Newer format: the first header of that type in
// the chain, converted into the older layout. Older format: the first header whose minor
// version byte is not 0 and whose type byte is `type`; the last header (next header 0) also
// matches type 4. None when no such header exists, or its image data does not lie inside
// `image`.
std::optional<NvmHeaderRecord> FindNvmImageHeader(std::span<const std::uint8_t> image, std::uint32_t type);

// The image data of the first image of `type` in a newer-format image (the bytes behind its
// 96-byte header). None when absent, when the data does not lie inside `image`, or for the
// older format.
std::optional<std::span<const std::uint8_t>> FindNvmImage(std::span<const std::uint8_t> image, std::uint32_t type);

// A parsed manifest: the data of the newer-format image of type 14, records
// {u32 type; u32 length; value} back to back.
struct CNvmManifest {
    CNvmManifest() = default;

    // Numeric values by record type; types 7, 13 to 17 are texts and 17 is not kept.
    std::array<std::uint32_t, 7> m_Word{};  // types 0 to 6: 2 major, 3 minor version
    std::uint32_t m_Word8 = 0;
    std::uint32_t m_BuildNumber = 0;  // type 9
    std::uint32_t m_BuildDate = 0;    // type 10, YYYYMMDD in hex digits
    std::uint32_t m_Word11 = 0;
    std::uint32_t m_ChipWord = 0;  // type 12, chip word of the PIB version
    std::uint32_t m_Word18 = 0;
    std::string m_ReleaseType;  // type 7, up to 11 characters
    std::string m_Text13;       // up to 15 characters
    std::string m_Text14;       // up to 15 characters
    std::string m_Text15;       // up to 163 characters
    std::string m_VersionText;  // type 16, up to 155 characters

    std::uint32_t GetFwMajorVersion() const { return m_Word[2]; }
    std::uint32_t GetFwMinorVersion() const { return m_Word[3]; }
};

// Capacities of the manifest's texts, in characters.
inline constexpr std::size_t kManifestReleaseTypeChars = 11;
inline constexpr std::size_t kManifestText13Chars = 15;
inline constexpr std::size_t kManifestText14Chars = 15;
inline constexpr std::size_t kManifestText15Chars = 163;
inline constexpr std::size_t kManifestVersionTextChars = 155;

// Parses the manifest records in `data` into `record`. True when the records end exactly at
// the end of `data` (also for no data). A record whose type and length words, or whose value,
// would run past the end is not taken and ends the parse with false; what was parsed before
// it stays in `record`.
bool ParseNvmManifest(CNvmManifest& record, std::span<const std::uint8_t> data);
bool ParseNvmManifest(CNvmManifest& record, const std::uint8_t* data, std::uint32_t length);

// Reading an image file whole.
enum class ImageFileFault {
    None,
    Open,       // missing, not a regular file, or cannot be opened
    TooLarge,   // more bytes than a 32-bit length holds
    Alloc,      // the buffer could not be allocated
    ShortRead,  // fewer bytes read than the file's size
};

struct ImageFile {
    ImageFileFault fault = ImageFileFault::None;
    int systemError = 0;       // errno of a failed open or read, else 0
    std::uint64_t size = 0;    // the file's size
    std::uint64_t read = 0;    // bytes read
    // size + 1 bytes, the last one zero; empty after a fault.
    std::vector<std::uint8_t> bytes;

    std::span<const std::uint8_t> Data() const { return {bytes.data(), static_cast<std::size_t>(read)}; }
};

// Reads the regular file at `path` into a buffer one byte longer than the file, zero at its end.
ImageFile ReadImageFile(const std::filesystem::path& path);
