/*
 * Builds firmware and softloader objects from files on disk, turning the fault codes of
 * ReadImageFile into CDyxError exceptions. Loading a firmware checks the header layout, digests
 * the bytes, takes the version from the manifest or from a text search, and stores the buffer
 * last. The lookups walk those bytes again through GetImage, so the image length must not exceed
 * the buffer. Firmware assignment goes through a temporary and swap, which leaves the target as it
 * was when a copy throws.
 */
#include "common/images/Firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/crypto/Md5.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kFirmwareClass = "CFirmware";
constexpr const char* kFirmwareMethod = "CFirmware(const tstring&)";
constexpr const char* kFirmwareCopyMethod = "CFirmware(const CFirmware&)";
constexpr const char* kSoftloaderClass = "CSoftloader";
constexpr const char* kSoftloaderMethod = "CSoftloader(const CString&)";
constexpr const char* kBufferMessage = "Could not create an instance of Buffer for the XML Data.";
constexpr const char* kReadMessage = "Error Reading Configuration File.";

// Maps a failed read of an image file to the error its loader raises. Opening and reading
// failures carry no code; allocation failures carry 0x80053030.
CDyxError FileReadError(const char* className, const char* method, const std::filesystem::path& path,
                        const ImageFile& file)
{
    // A short read falls to the default branch. Callers test for None first, since it would come
    // out as a read error too.
    switch (file.fault) {
    case ImageFileFault::Open:
        return MakeDyxError(className, method, 0, "Invalid File (" + path.string() + ")",
                            static_cast<std::uint32_t>(file.systemError));
    case ImageFileFault::TooLarge:
    case ImageFileFault::Alloc:
        return MakeDyxError(className, method, kErrImageAlloc, kBufferMessage);
    default:
        return MakeDyxError(className, method, 0, kReadMessage, static_cast<std::uint32_t>(file.systemError));
    }
}

// For a file that was read but whose content is refused; failures to read it go through
// FileReadError.
CDyxError InvalidImage(const std::filesystem::path& path, const std::string& what)
{
    return MakeDyxError(kFirmwareClass, kFirmwareMethod, kErrImageFile,
                        "Invalid NVM Image File (" + path.string() + "): " + what);
}

// The first version text in an image without a manifest: the zero-terminated 8-bit text of at
// most 64 characters at the first position where "ZEV2180-MAC" or "ZEV3500-MAC" begins.
std::string FindVersionText(std::span<const std::uint8_t> image)
{
    static constexpr std::string_view kFirst = "ZEV2180-MAC";
    static constexpr std::string_view kSecond = "ZEV3500-MAC";
    static constexpr std::size_t kMaxChars = 64;
    const std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
    // Both begin with "ZEV", so the first of either is the first "ZEV" that goes on with one.
    for (std::size_t at = text.find("ZEV"); at != std::string_view::npos; at = text.find("ZEV", at + 1)) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with(kFirst) || rest.starts_with(kSecond)) {
            // substr clamps at the end of the image, and a find that meets no zero byte returns
            // npos, which keeps everything: 70 characters without a zero give the first 64.
            const std::string_view bounded = rest.substr(0, kMaxChars);
            return std::string(bounded.substr(0, bounded.find('\0')));
        }
    }
    return {};
}

// The SDRAM type that the file name names, 0 when none: the first of "-X.nvm"/"_X.nvm" for
// X, A, B, C, D (in this order) found anywhere in the path.
char32_t SdramTypeFromName(const std::string& path)
{
    // The letter order decides, not the position in the path: "old-B.nvm/fw_A.nvm" gives A, which
    // is tried before B. The match is case-sensitive.
    for (const char letter : {'X', 'A', 'B', 'C', 'D'}) {
        const std::string dash = std::string("-") + letter + ".nvm";
        const std::string underscore = std::string("_") + letter + ".nvm";
        if (path.find(dash) != std::string::npos || path.find(underscore) != std::string::npos)
            return static_cast<char32_t>(letter);
    }
    return 0;
}

}  // namespace

CFirmware::CFirmware(const std::filesystem::path& path)
{
    if (path.empty())
        throw MakeDyxError(kFirmwareClass, kFirmwareMethod, 0,
                           "Missing Command Line Parameter: /p=Configuration File.");
    ImageFile file = ReadImageFile(path);
    if (file.fault != ImageFileFault::None)
        throw FileReadError(kFirmwareClass, kFirmwareMethod, path, file);
    const std::span<const std::uint8_t> image = file.Data();
    if (image.empty())
        throw InvalidImage(path, "the file is empty");

    std::optional<CNvmManifest> manifest;
    if (IsNvmContainer(image)) {
        // Returning true each time lets the walk go on behind the manifest, so that a truncation
        // further down the chain is found too. Only the first manifest whose data fits is parsed.
        const NvmWalkResult walk = WalkNvmHeaders(image, false, [&](const NvmHeader& h) {
            if (h.imageType == kNvmImageTypeManifest && !manifest && h.dataFits) {
                manifest.emplace();
                // A manifest that does not end exactly at its length is used as far as it was read.
                ParseNvmManifest(*manifest, image.subspan(static_cast<std::size_t>(h.DataOffset()), h.imageLength));
            }
            return true;
        });
        if (walk.end == NvmWalkEnd::Truncated)
            throw InvalidImage(path, DescribeNvmTruncation(image, walk.offset));
    } else if (image.size() < kNvmOldHeaderSize) {
        // A file without the newer marker only has to be long enough for one older header; its
        // chain is not followed here.
        throw InvalidImage(path, std::to_string(image.size()) + " bytes are too few for an NVM image header");
    }

    m_Md5Text = CMd5::HexDigestOf(image);
    if (manifest) {
        m_Version = CFirmwareVersion(*manifest);
    } else {
        const std::string text = FindVersionText(image);
        // Without a text the version keeps its default value and the load still goes through.
        if (!text.empty())
            m_Version = CFirmwareVersion(text);
    }
    // The update catalogue and the device hold the SDRAM type as one 8-bit character; a wider
    // one would be stored as another letter.
    if (m_Version.GetSDRAMType() > 0xFF) {
        // Room for "U+", up to eight hex digits and the closing zero, eleven characters at most.
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(m_Version.GetSDRAMType()));
        throw InvalidImage(path, std::string("its SDRAM type ") + code + " is not an 8-bit character");
    }
    // Taken before the two changes below, so neither the package's PIB version nor an SDRAM letter
    // from the path can show in the signature.
    m_Signature = m_Version.ToString();
    // A firmware file is loaded into an update package: its expected PIB version follows the
    // rule the catalogue keeps, not the version text's own.
    m_Version.UsePackagePibVersion();
    // A type given by the version wins; the path is searched only when there is none.
    if (m_Version.GetSDRAMType() == 0)
        m_Version.SetSDRAMType(SdramTypeFromName(path.string()));
    m_ImageLength = static_cast<std::uint32_t>(image.size());
    // The buffer moves over without a copy, together with the zero byte that ReadImageFile puts
    // after the data, so m_Image is one byte longer than m_ImageLength.
    m_Image = std::move(file.bytes);
}

CFirmware::CFirmware(const CFirmware& other)
    : m_Version(other.m_Version),
      m_Signature(other.m_Signature),
      m_ImageLength(other.m_ImageLength),
      m_Md5Text(other.m_Md5Text)
{
    // Only the buffer copy stands inside the try: a failed allocation there becomes a CDyxError,
    // while one in the text copies above leaves as std::bad_alloc.
    try {
        m_Image = other.m_Image;
    } catch (const std::bad_alloc&) {
        throw MakeDyxError(kFirmwareClass, kFirmwareCopyMethod, kErrImageAlloc, kBufferMessage);
    }
}

// The copy is finished before swap touches this object, so a throwing copy changes nothing. As the
// copy constructor skips the source file, assignment also empties the target's own source file.
CFirmware& CFirmware::operator=(const CFirmware& other)
{
    if (this != &other) {
        CFirmware copy(other);
        swap(copy);
    }
    return *this;
}

// The members start out empty, so the swap hands `other` the empty firmware.
CFirmware::CFirmware(CFirmware&& other) noexcept { swap(other); }

CFirmware& CFirmware::operator=(CFirmware&& other) noexcept
{
    if (this != &other) {
        // The old contents end up in `taken` and are freed with it, instead of passing to `other`.
        CFirmware taken(std::move(other));
        swap(taken);
    }
    return *this;
}

// Both assignments and the move constructor rely on this list, so a field added to the class has
// to be swapped here as well, or a move would lose it.
void CFirmware::swap(CFirmware& other) noexcept
{
    std::swap(m_Version, other.m_Version);
    m_Signature.swap(other.m_Signature);
    std::swap(m_ImageLength, other.m_ImageLength);
    m_Md5Text.swap(other.m_Md5Text);
    m_SourceFile.swap(other.m_SourceFile);
    m_Image.swap(other.m_Image);
}

void CFirmware::SetImage(std::vector<std::uint8_t> buffer, std::uint32_t length)
{
    // Checked before anything changes, so a throw keeps the old image. GetImage builds its span
    // from m_ImageLength without a test of its own, so the bound has to be enforced here.
    if (length > buffer.size())
        throw std::invalid_argument("CFirmware::SetImage: an image length of " + std::to_string(length) +
                                    " exceeds its buffer of " + std::to_string(buffer.size()) + " bytes");
    m_Image = std::move(buffer);
    m_ImageLength = length;
}

std::optional<NvmHeaderRecord> CFirmware::FindImageHeader(std::uint32_t type) const
{
    if (m_ImageLength == 0)
        return std::nullopt;
    return FindNvmImageHeader(GetImage(), type);
}

std::optional<std::span<const std::uint8_t>> CFirmware::FindImage(std::uint32_t type) const
{
    if (m_ImageLength == 0)
        return std::nullopt;
    return FindNvmImage(GetImage(), type);
}

bool CFirmware::HasTwoImages() const
{
    const std::span<const std::uint8_t> image = GetImage();
    if (!IsNvmContainer(image))
        return false;
    // Order matters: types 10, 9, 10 give true at the third header, where the walk stops, while
    // 10, 9 gives false. Whether the images' data fits is not looked at.
    bool sawType9 = false;
    bool found = false;
    WalkNvmHeaders(image, false, [&](const NvmHeader& h) {
        if (h.imageType == 9)
            sawType9 = true;
        else if (h.imageType == 10 && sawType9)
            found = true;
        return !found;
    });
    return found;
}

CSoftloader::CSoftloader(const std::filesystem::path& path)
{
    if (path.empty())
        return;
    ImageFile file = ReadImageFile(path);
    if (file.fault != ImageFileFault::None)
        throw FileReadError(kSoftloaderClass, kSoftloaderMethod, path, file);
    if (file.size == 0)
        throw MakeDyxError(kSoftloaderClass, kSoftloaderMethod, kErrImageFile,
                           "Invalid File (" + path.string() + "): the file is empty");
    // The cast loses nothing, because ReadImageFile reports sizes from 0xFFFFFFFF up as TooLarge.
    m_Length = static_cast<std::uint32_t>(file.size);
    m_Data = std::move(file.bytes);
}

// A default move would leave the old length in `other`, and its GetImage would then span bytes it
// no longer holds; exchange sets it to 0.
CSoftloader::CSoftloader(CSoftloader&& other) noexcept
    : m_Length(std::exchange(other.m_Length, 0)), m_Data(std::move(other.m_Data))
{
    other.m_Data.clear();
}

CSoftloader& CSoftloader::operator=(CSoftloader&& other) noexcept
{
    if (this != &other) {
        m_Length = std::exchange(other.m_Length, 0);
        m_Data = std::move(other.m_Data);
        // Move assignment alone only promises a valid vector, so clear makes sure that it is empty
        // and matches the length of 0.
        other.m_Data.clear();
    }
    return *this;
}

void CSoftloader::Assign(PACKET_DATA& result, const PACKET_DATA& source)
{
    // Copied to a local vector first: a `source` that refers to this softloader's own buffer is
    // read before that buffer is replaced, and a failed allocation leaves the object unchanged.
    std::vector<std::uint8_t> data;
    if (!source.IsEmpty()) {
        try {
            data.assign(source.GetData(), source.GetData() + source.GetLength());
        } catch (const std::bad_alloc&) {
            throw MakeDyxError(kSoftloaderClass, "Assign(PACKET_DATA&, const PACKET_DATA&)", kErrImageAlloc,
                               kBufferMessage);
        }
    }
    m_Data = std::move(data);
    m_Length = static_cast<std::uint32_t>(m_Data.size());
    // Written last, so `result` may be the same object as `source`.
    result = PACKET_DATA(m_Data.empty() ? nullptr : m_Data.data(), m_Length);
}
