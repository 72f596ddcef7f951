/*
 * Builds CPib objects from a PIB file, from such a file's bytes in memory, or from bytes read back
 * from a device, and copies, moves and searches them. Each loading path first tests the bytes for
 * the container marker, then sets the buffer, lengths and offset, and ends in
 * TakeDigestAndVersion, which reads those members and so has to come last. The paths differ in
 * where the PIB lies in a container: file contents have it right behind its header, device bytes
 * at the header's image NVM offset.
 */
#include "common/images/Pib.h"

#include <new>
#include <utility>

#include "common/crypto/Md5.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kPibClass = "CPib";
constexpr const char* kFileMethod = "CPib(const tstring&)";
constexpr const char* kMemoryMethod = "CPib(const PACKET_DATA&)";
constexpr const char* kCopyMethod = "CPib(const CPib&)";
constexpr const char* kBufferMessage = "Could not create an instance of Buffer for the XML Data.";

constexpr const char* kFileBytesMethod = "CPib::FromFileBytes(const PACKET_DATA&)";

CDyxError PibFileError(std::string message, int systemError = 0, const char* method = kFileMethod)
{
    return MakeDyxError(kPibClass, method, kErrImageFile, std::move(message),
                        static_cast<std::uint32_t>(systemError));
}

// What a walk of a container finds: the manifest before the PIB, and the PIB's header.
struct ContainerContents {
    std::optional<CNvmManifest> manifest;
    std::optional<NvmHeader> pib;
    NvmWalkResult walk;
};

// Walks the container's headers: a type above 18 ends the walk, the first type 14 is the
// manifest, the first type 15 the PIB, which ends the walk.
ContainerContents WalkContainer(std::span<const std::uint8_t> image)
{
    ContainerContents c;
    c.walk = WalkNvmHeaders(image, true, [&](const NvmHeader& h) {
        // Since the walk ends at the first type 15, a manifest counts only when it comes before
        // the PIB. One whose data runs past the end is passed over, and the walk itself then ends
        // with Truncated.
        if (h.imageType == kNvmImageTypeManifest && !c.manifest && h.dataFits) {
            c.manifest.emplace();
            ParseNvmManifest(*c.manifest, image.subspan(static_cast<std::size_t>(h.DataOffset()), h.imageLength));
        } else if (h.imageType == kNvmImageTypePib) {
            // The header is copied, as `h` lives only for one step of the walk. It is kept even
            // when its data does not fit, so each caller makes its own check of where the PIB
            // lies.
            c.pib = h;
            return false;
        }
        return true;
    });
    return c;
}

// The version is put together from the manifest's record types 2 and 3 (major, minor) and 12 (chip
// word).
CPibVersion ManifestPibVersion(const CNvmManifest& m)
{
    return CPibVersion(m.GetFwMajorVersion(), m.GetFwMinorVersion(), m.m_ChipWord);
}

}  // namespace

CPib::CPib(const std::filesystem::path& path)
{
    if (path.empty())
        throw PibFileError("Empty or Invalid PIB File");
    ImageFile file = ReadImageFile(path);
    switch (file.fault) {
    case ImageFileFault::None: break;
    case ImageFileFault::Open: throw PibFileError("Invalid PIB File (" + path.string() + ")", file.systemError);
    // Sizes that do not fit 32 bits end here, so the casts to std::uint32_t in TakeFileImage lose
    // nothing.
    case ImageFileFault::TooLarge:
    case ImageFileFault::Alloc: throw PibFileError("Could not allocate a buffer of size: " + std::to_string(file.size));
    case ImageFileFault::ShortRead: throw PibFileError("Error Reading Configuration File.", file.systemError);
    }
    if (file.Data().empty())
        throw PibFileError("Empty or Invalid PIB File (" + path.string() + "): the file is empty");
    // The buffer is one zero byte longer than the file, so the true size goes along with it: a
    // 1000-byte file gives a buffer of 1001 bytes and a size of 1000.
    const std::size_t size = file.Data().size();
    TakeFileImage(std::move(file.bytes), size, path.string(), kFileMethod);
}

CPib CPib::FromFileBytes(const PACKET_DATA& bytes, const std::string& source)
{
    CPib pib;
    if (bytes.IsEmpty())
        return pib;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.assign(bytes.GetData(), bytes.GetData() + bytes.GetLength());
    } catch (const std::bad_alloc&) {
        // Turned into a CDyxError so that callers meet the same error type for a failed allocation
        // as for a bad container.
        throw MakeDyxError(kPibClass, kFileBytesMethod, kErrImageAlloc, kBufferMessage);
    }
    pib.TakeFileImage(std::move(buffer), bytes.GetLength(), source, kFileBytesMethod);
    return pib;
}

void CPib::TakeFileImage(std::vector<std::uint8_t>&& buffer, std::size_t size, const std::string& source,
                         const char* method)
{
    const std::span<const std::uint8_t> image(buffer.data(), size);
    std::optional<CNvmManifest> manifest;
    // Right for a plain PIB; the container branch below replaces it with the length from the PIB's
    // header.
    m_PibLength = static_cast<std::uint32_t>(image.size());
    if (IsNvmContainer(image)) {
        ContainerContents c = WalkContainer(image);
        // A type-15 header stops the walk even when its data is cut off, so the walk then ends
        // with Stopped, not Truncated, and dataFits has to be asked too. Example: in 300 bytes, a
        // type-15 header at offset 0 with image length 400 would need 496 bytes, and the error
        // describes the header at offset 0.
        if (!c.pib || !c.pib->dataFits) {
            if (c.walk.end == NvmWalkEnd::Truncated || c.pib)
                throw PibFileError("Invalid PIB File (" + source + "): " +
                                       DescribeNvmTruncation(image, c.pib ? c.pib->offset : c.walk.offset),
                                   0, method);
            // Reached when the chain ended in good order, by a last header, the image's end or a
            // type above 18, without a type 15.
            throw PibFileError("Empty or Invalid PIB File (" + source + "): the NVM container holds no PIB image", 0,
                               method);
        }
        manifest = std::move(c.manifest);
        m_ContainerLength = static_cast<std::uint32_t>(image.size());
        m_PibLength = c.pib->imageLength;
        // Example: a manifest header at 0 with 100 bytes of data puts the PIB's header at 196 and
        // the PIB itself at 292.
        m_PibOffset = c.pib->DataOffset();
        m_InContainer = 1;
    }
    m_Buffer = std::move(buffer);

    TakeDigestAndVersion(manifest);
}

// No member is set before the checks have passed, so each early return leaves the empty PIB.
CPib::CPib(const PACKET_DATA& image)
{
    if (image.IsEmpty())
        return;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.assign(image.GetData(), image.GetData() + image.GetLength());
    } catch (const std::bad_alloc&) {
        throw MakeDyxError(kPibClass, kMemoryMethod, kErrImageAlloc, kBufferMessage);
    }
    const std::span<const std::uint8_t> bytesGiven(buffer);

    std::optional<CNvmManifest> manifest;
    std::uint32_t pibLength = image.GetLength();
    std::uint64_t pibOffset = 0;
    if (IsNvmContainer(bytesGiven)) {
        // A device's NVM: the PIB image lies at the image NVM offset of its header. One that
        // does not lie inside the bytes, or none at all, leaves no PIB.
        ContainerContents c = WalkContainer(bytesGiven);
        // dataFits is not asked here: it tests the bytes behind the header, while this PIB is
        // taken from the image NVM offset, counted from the container's start. Offset 0x1000 with
        // length 0x400 needs at least 0x1400 bytes. How the walk ended is not asked either, so a
        // cut-off chain gives the empty PIB and no error.
        if (!c.pib || !bytes::Fits(bytesGiven.size(), c.pib->imageNvmOffset, c.pib->imageLength))
            return;
        manifest = std::move(c.manifest);
        m_ContainerLength = static_cast<std::uint32_t>(bytesGiven.size());
        pibLength = c.pib->imageLength;
        pibOffset = c.pib->imageNvmOffset;
        m_InContainer = 1;
    }
    m_Buffer = std::move(buffer);
    m_PibLength = pibLength;
    m_PibOffset = pibOffset;

    TakeDigestAndVersion(manifest);
}

// The choice hangs on the manifest, not on the container: a container without a manifest gets the
// digest and version of its PIB alone, though the whole container stays in m_Buffer.
void CPib::TakeDigestAndVersion(const std::optional<CNvmManifest>& manifest)
{
    if (manifest) {
        m_Md5Text = CMd5::HexDigestOf(Container());
        m_Version = ManifestPibVersion(*manifest);
    } else {
        m_Md5Text = CMd5::HexDigestOf(PibImage());
        m_Version = CPibVersion::FromImage(GetPibImage(), m_PibLength);
    }
}

CPib::CPib(const CPib& other)
    : m_Version(other.m_Version),
      m_PibLength(other.m_PibLength),
      m_ContainerLength(other.m_ContainerLength),
      m_Md5Text(other.m_Md5Text),
      m_PibOffset(other.m_PibOffset),
      m_InContainer(other.m_InContainer)
{
    // The copy keeps the PIB image where it lies in the container, which need not be at
    // the container's end.
    try {
        // Copied in the body, not in the initializer list, so that a failed allocation of the
        // image can be turned into a CDyxError. m_PibOffset is an offset and no pointer, so it
        // holds for the new buffer as well.
        m_Buffer = other.m_Buffer;
    } catch (const std::bad_alloc&) {
        throw MakeDyxError(kPibClass, kCopyMethod, kErrImageAlloc, kBufferMessage);
    }
}

CPib& CPib::operator=(const CPib& other)
{
    // Without this test a self-assignment would lose the source file, which the copy constructor
    // leaves empty. The copy is complete before the swap, so a copy that throws leaves this object
    // as it was.
    if (this != &other) {
        CPib copy(other);
        swap(copy);
    }
    return *this;
}

// The members start from their default initializers, so the swap hands `other` the empty state.
CPib::CPib(CPib&& other) noexcept { swap(other); }

CPib& CPib::operator=(CPib&& other) noexcept
{
    if (this != &other) {
        // The detour through `taken` leaves `other` empty; a direct swap would hand it this
        // object's old contents.
        CPib taken(std::move(other));
        swap(taken);
    }
    return *this;
}

// Assignment and both moves rest on this list, so a field added to the class has to be added here
// or they will drop it.
void CPib::swap(CPib& other) noexcept
{
    std::swap(m_Version, other.m_Version);
    std::swap(m_PibLength, other.m_PibLength);
    std::swap(m_ContainerLength, other.m_ContainerLength);
    m_Md5Text.swap(other.m_Md5Text);
    m_SourceFile.swap(other.m_SourceFile);
    m_Buffer.swap(other.m_Buffer);
    std::swap(m_PibOffset, other.m_PibOffset);
    std::swap(m_InContainer, other.m_InContainer);
}

std::optional<NvmHeaderRecord> CPib::FindImageHeader(std::uint32_t type) const
{
    if (!HasImage())
        return std::nullopt;
    // The data offset in the record counts from the start of the bytes searched here: the
    // container's start when there is one, else the PIB's.
    return FindNvmImageHeader(m_ContainerLength != 0 ? Container() : PibImage(), type);
}
