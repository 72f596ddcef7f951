/*
 * Loads an SDRAM configuration file whole and keeps its bytes, length and MD5 text, without
 * interpreting the contents. GetImage builds its span from m_Length over m_Image, so the two have
 * to change together, as they do in the file constructor, in swap and in SetImage. Copy assignment
 * and both moves are built on swap.
 */
#include "common/images/SdramConfig.h"

#include <new>
#include <utility>

#include "common/crypto/Md5.h"
#include "common/images/Nvm.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kClass = "CSDRAMConfig";
constexpr const char* kFileMethod = "CSDRAMConfig(tstring)";
constexpr const char* kCopyMethod = "CSDRAMConfig(const CSDRAMConfig&)";

CDyxError SdramFileError(std::string message, int systemError = 0)
{
    return MakeDyxError(kClass, kFileMethod, kErrImageFile, std::move(message),
                        static_cast<std::uint32_t>(systemError));
}

}  // namespace

CSDRAMConfig::CSDRAMConfig(const std::filesystem::path& path)
{
    if (path.empty())
        return;
    ImageFile file = ReadImageFile(path);
    switch (file.fault) {
    case ImageFileFault::None: break;
    case ImageFileFault::Open:
        throw SdramFileError("An Invalid SDRAM Config File (" + path.string() + ") was Selected", file.systemError);
    // A size beyond 32 bits is turned away here, so the cast to m_Length below keeps the whole
    // value.
    case ImageFileFault::TooLarge:
    case ImageFileFault::Alloc:
        throw SdramFileError("Could not allocate a buffer of size: " + std::to_string(file.size));
    case ImageFileFault::ShortRead: throw SdramFileError("Error Reading Configuration File.", file.systemError);
    }
    if (file.size == 0)
        throw SdramFileError("An Invalid SDRAM Config File (" + path.string() + ") was Selected: the file is empty");
    m_Length = static_cast<std::uint32_t>(file.size);
    m_Image = std::move(file.bytes);
    // Drops the zero byte that ReadImageFile adds, which the digest would otherwise cover: a
    // 100-byte file arrives as 101 bytes.
    m_Image.resize(m_Length);
    m_Md5Text = CMd5::HexDigestOf(m_Image);
    // Tells a loaded file from the default object, whose version is -1.
    m_Version = 0;
}

CSDRAMConfig::CSDRAMConfig(const CSDRAMConfig& other)
    : m_Version(other.m_Version), m_Length(other.m_Length), m_Md5Text(other.m_Md5Text)
{
    // The image is copied here and not in the initializer list so that a failed allocation leaves
    // as a CDyxError.
    try {
        m_Image = other.m_Image;
    } catch (const std::bad_alloc&) {
        throw MakeDyxError(kClass, kCopyMethod, kErrImageAlloc, "Could not create an instance of Buffer for the XML Data.");
    }
}

CSDRAMConfig& CSDRAMConfig::operator=(const CSDRAMConfig& other)
{
    // Self-assignment has to be skipped, since the copy has no source file and the swap would
    // clear this object's own.
    if (this != &other) {
        CSDRAMConfig copy(other);
        swap(copy);
    }
    return *this;
}

CSDRAMConfig::CSDRAMConfig(CSDRAMConfig&& other) noexcept { swap(other); }

CSDRAMConfig& CSDRAMConfig::operator=(CSDRAMConfig&& other) noexcept
{
    if (this != &other) {
        // The old contents go away with `taken`, and `other` is left as a default object.
        CSDRAMConfig taken(std::move(other));
        swap(taken);
    }
    return *this;
}

// A new field has to be added here too, or assignment and moves will lose it.
void CSDRAMConfig::swap(CSDRAMConfig& other) noexcept
{
    std::swap(m_Version, other.m_Version);
    std::swap(m_Length, other.m_Length);
    m_Md5Text.swap(other.m_Md5Text);
    m_SourceFile.swap(other.m_SourceFile);
    m_Image.swap(other.m_Image);
}

void CSDRAMConfig::SetImage(std::vector<std::uint8_t> image)
{
    // The length is read before the move, which empties `image`. The MD5 text and version stay as
    // they were; a caller sets them separately.
    m_Length = static_cast<std::uint32_t>(image.size());
    m_Image = std::move(image);
}
