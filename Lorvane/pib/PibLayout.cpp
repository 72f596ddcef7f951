/*
 * Binds PIB images in place and keeps the table of their handles. BindPibImage settles the marker,
 * derives the layout from the header, has the image validated and returns a handle pointing into
 * the CPib's own buffer, so that buffer must stay put while the handle is used. CBoundPibTable
 * then finds handles by address. The remaining functions work on a bound image's header fields or
 * measure a raw image that has not been bound.
 */
#include "Lorvane/pib/PibLayout.h"

#include <algorithm>
#include <array>

#include "Lorvane/pib/PibValidator.h"
#include "common/images/Checksum.h"
#include "common/images/Nvm.h"
#include "common/images/Pib.h"
#include "common/values/PacketData.h"

namespace lorvane {

// An image under 4 bytes yields the default layout: no marker, version 0.0.
PibLayout PibLayout::Of(std::span<const std::uint8_t> image)
{
    PibLayout layout;
    const ByteView view(image);
    if (view.Has(0, 4)) {
        layout.major = view.U8(pib::kMajorVersion);
        layout.minor = view.U8(pib::kMinorVersion);
        layout.marker = view.LE16(pib::kLayoutMarker) == pib::kPx3520Marker;
    }
    return layout;
}

bool PibLayout::CouplingOverlapsTr069() const
{
    const std::size_t base = Tr069Base();
    // The range is half open. Unmarked with major version 4, the block covers 11464 to 12253 and
    // holds both coupling bytes (11464, 11465); with major version 5 it starts at 11564, above
    // them.
    auto inside = [&](std::size_t offset) { return offset >= base && offset < base + pib::kTr069BlockSize; };
    return inside(CouplingFirst()) || inside(CouplingSecond());
}

CPibHandle* CBoundPibTable::Add(std::unique_ptr<CPibHandle> handle, const CPib* pib)
{
    BOUND_PIB_ENTRY entry;
    // The image pointer must be copied before the handle is moved into the entry, since the local
    // pointer is null afterwards.
    entry.image = handle->accessor.image;
    entry.handle = std::move(handle);
    entry.state = 1;
    entry.pib = pib;
    m_Entries.push_back(std::move(entry));
    // This pointer survives growth of the table because the handle lives on the heap; entry
    // pointers from Find or FindBound do not.
    return m_Entries.back().handle.get();
}

BOUND_PIB_ENTRY* CBoundPibTable::FindBound(const void* handle)
{
    if (!handle)
        return nullptr;
    for (BOUND_PIB_ENTRY& e : m_Entries)
        if (e.handle.get() == handle && e.state == 1)
            return &e;
    return nullptr;
}

BOUND_PIB_ENTRY* CBoundPibTable::Find(const void* handle)
{
    if (!handle)
        return nullptr;
    for (BOUND_PIB_ENTRY& e : m_Entries)
        if (e.handle.get() == handle)
            return &e;
    return nullptr;
}

const BOUND_PIB_ENTRY* CBoundPibTable::Find(const void* handle) const
{
    return const_cast<CBoundPibTable*>(this)->Find(handle);
}

bool CBoundPibTable::Erase(const void* handle)
{
    if (!handle)
        return false;
    const auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                                 [&](const BOUND_PIB_ENTRY& e) { return e.handle.get() == handle; });
    if (it == m_Entries.end())
        return false;
    // Erasing destroys the handle as well, so the caller's pointer dangles from here on; the CPib
    // is untouched.
    m_Entries.erase(it);
    return true;
}

std::unique_ptr<CPibHandle> BindPibImage(CPib& pib)
{
    auto handle = std::make_unique<CPibHandle>();
    CPibAccessor& accessor = handle->accessor;

    std::uint8_t* image = pib.GetPibImage();
    const std::uint32_t length = image ? pib.GetPibLength() : 0;
    if (!image || length == 0)
        return nullptr;  // no image (5)
    // Binding writes the header's marker and length fields; an image without a whole header
    // cannot be a PIB.
    if (length < pib::kHeaderSize)
        return nullptr;

    // A chip word of 0 falls back to a version read from the image itself. This happens before the
    // first write, so an exception from the temporary CPib leaves the image unchanged.
    std::uint32_t chipWord = pib.GetVersion().GetChipWord();
    if (chipWord == 0) {
        const CPib temporary(PACKET_DATA(image, length));
        chipWord = temporary.GetVersion().GetChipWord();
    }
    const bool px3520 = chipWord == pib::kPx3520Marker;
    // The marked layout keeps the image length in a 16-bit field: a longer image cannot be
    // described and is refused before anything is written.
    if (px3520 && length > 0xFFFF)
        return nullptr;

    ByteWriter writer(image, length);
    // These four bytes cover the marker and the length field behind it, offsets 2 to 5.
    std::array<std::uint8_t, 4> savedHeader{};
    std::copy_n(image + pib::kLayoutMarker, savedHeader.size(), savedHeader.begin());
    // The marker has to be in place before PibLayout::Of reads it below; otherwise the handle
    // would be fixed to the unmarked offsets.
    if (px3520)
        writer.LE16(pib::kLayoutMarker, pib::kPx3520Marker);

    accessor.image = image;
    accessor.length = length;
    accessor.layout = PibLayout::Of({image, length});
    const std::int32_t result = ValidatePib(accessor);

    if (result != static_cast<std::int32_t>(PibResult::Done)) {
        // A refused image is left as it was given.
        std::copy(savedHeader.begin(), savedHeader.end(), image + pib::kLayoutMarker);
        return nullptr;
    }
    if (px3520) {
        writer.LE16(pib::kLayoutMarker, pib::kPx3520Marker);
        // The cast loses nothing, as longer images were refused above. RepairChecksum later takes
        // its range from this field.
        writer.LE16(pib::kImageLength, static_cast<std::uint16_t>(length));
    }
    return handle;
}

void ClearUnbindWord(const CPibAccessor& accessor)
{
    if (accessor.Has(pib::kUnbindWord, 2))
        accessor.Writer().LE16(pib::kUnbindWord, 0);
}

PibResult RepairChecksum(CPibAccessor& accessor)
{
    if (!accessor.image)
        return PibResult::NoImage;
    if (!accessor.valid || !accessor.Has(0, pib::kHeaderSize))
        return PibResult::NotValid;
    // Rounds down to whole 4-byte words: a length of 16442 covers 16440 bytes.
    const std::uint32_t covered = accessor.View().LE16(pib::kImageLength) / 4u * 4u;
    if (covered > accessor.length)
        return PibResult::NotValid;
    ByteWriter writer = accessor.Writer();
    // Both fields lie in the summed range and must be 0 before the sum is taken. The marker stays
    // 0 afterwards, while the handle keeps its layout.
    writer.LE32(pib::kChecksum, 0);
    writer.LE16(pib::kLayoutMarker, 0);
    writer.LE32(pib::kChecksum, Checksum32(std::span<const std::uint8_t>(accessor.image, covered)));
    return PibResult::Done;
}

std::uint32_t RawPibLength(const std::uint8_t* image, std::uint64_t available)
{
    // The container marker lies at offset 32; a shorter buffer tells nothing.
    constexpr std::uint64_t kLeastHeader = 36;
    if (!image || available < kLeastHeader)
        return 0;
    // The minimum is taken in 64 bits before the cast, so a huge `available` cannot be cut to a
    // small size.
    const std::span<const std::uint8_t> bytes(image, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                         available, pib::kMaxPibLength + 2ull * kNvmHeaderSize)));
    if (!IsNvmContainer(bytes))
        return ByteView(bytes).LE16(pib::kImageLength);

    // 64 bits keep large header lengths from wrapping below the limit checked at the end.
    std::uint64_t sum = 0;
    bool pibFound = false;
    // Only the headers are read; the images behind them need not be at hand.
    WalkNvmHeaders(bytes, false, [&](const NvmHeader& h) {
        if (h.imageType == kNvmImageTypeManifest) {
            sum += std::uint64_t(h.imageLength) + kNvmHeaderSize;
        } else if (h.imageType == kNvmImageTypePib) {
            // A manifest of 1000 bytes and a PIB of 16440 give (1000 + 96) + (16440 + 96) = 17632.
            // Other image types add nothing.
            sum += std::uint64_t(h.imageLength) + kNvmHeaderSize;
            pibFound = true;
            return false;
        }
        return true;
    });
    if (!pibFound || sum > pib::kMaxPibLength)
        return 0;
    return static_cast<std::uint32_t>(sum);
}

}  // namespace lorvane
