// The NVM image format as it comes from a file or a device: the header walks of both formats,
// the header and image look-ups, the manifest and the versions taken from it, and the PIB
// found in a container by the memory rule. The input is the image.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Lorvane/pib/PibLayout.h"
#include "common/images/Nvm.h"
#include "common/images/Pib.h"
#include "common/images/Versions.h"
#include "common/runtime/DyxError.h"
#include "common/values/PacketData.h"
#include "support/FuzzSupport.h"

namespace {

// Runs one input, copied into a buffer of its own, through the readers of NVM and PIB images and
// checks that what they report lies inside that buffer. The entry function first treats the bytes
// as a container (Walks, then LookUps), then hands the same bytes whole to the manifest, version,
// raw-length and PIB readers, whatever they turn out to be. g_Sink takes results that have no
// check of their own; it is volatile, so the writes, and the reads that feed them, stay in the
// program.
volatile std::uint64_t g_Sink;

void Walks(std::span<const std::uint8_t> image)
{
    for (const bool stop : {false, true}) {
        std::uint64_t last = 0;
        // Offset 0 is not above the starting value of last, so the first header is exempt; after
        // it each offset must be larger, as with 0 and then 96.
        bool first = true;
        std::size_t visited = 0;
        const NvmWalkResult result = WalkNvmHeaders(image, stop, [&](const NvmHeader& h) {
            fuzz::Check(h.offset + kNvmHeaderSize <= image.size(), "a visited header lies inside the image");
            fuzz::Check(first || h.offset > last, "the walk moves forward");
            // A header whose data does not fit is still visited, so the data range is checked only
            // where dataFits claims it.
            fuzz::Check(!h.dataFits || h.DataOffset() + h.imageLength <= image.size(), "data that fits lies inside");
            fuzz::Check(!stop || h.imageType <= kNvmHighestImageType, "no type above 18 is visited");
            first = false;
            last = h.offset;
            ++visited;
            return true;
        });
        fuzz::Check(result.offset <= image.size(), "a walk ends inside the image");
        if (result.end == NvmWalkEnd::Truncated)
            g_Sink = DescribeNvmTruncation(image, result.offset).size();
        g_Sink = visited;
    }
}

void LookUps(std::span<const std::uint8_t> image)
{
    // Goes two past the highest type, 18, so that types no walk with the stop would visit are
    // looked up as well.
    for (std::uint32_t type = 0; type <= 20; ++type) {
        if (const std::optional<NvmHeaderRecord> h = FindNvmImageHeader(image, type)) {
            // Subtracting on the size side keeps a huge length from wrapping: with 100 bytes and
            // offset 96, a length of 4294967295 is compared with 4, while a 32-bit sum would wrap
            // to 95 and pass. The first half of the condition keeps the subtraction from going
            // below zero.
            fuzz::Check(h->GetDataOffset() <= image.size() &&
                            h->GetImageLength() <= image.size() - h->GetDataOffset(),
                        "a found image lies inside the image");
            g_Sink = h->GetWord0() + h->GetImageNvmOffset() + h->GetLoadAddress() + h->GetImageChecksum() +
                     h->GetStartAddress() + h->GetMinorVersion() + h->GetImageType() + h->GetWord28() +
                     h->GetWord32() + h->GetNextHeader() + h->GetWord40();
        }
        if (const auto data = FindNvmImage(image, type)) {
            fuzz::Check(data->empty() || (data->data() >= image.data() &&
                                          data->data() + data->size() <= image.data() + image.size()),
                        "found image data lies inside the image");
            if (type == kNvmImageTypeManifest) {
                CNvmManifest manifest;
                (void)ParseNvmManifest(manifest, *data);
                // The parse result is dropped, so the version is also built from a manifest that
                // was refused or only partly filled.
                const CFirmwareVersion version(manifest);
                g_Sink = version.ToString().size();
                fuzz::Check(manifest.m_ReleaseType.size() <= kManifestReleaseTypeChars * 4 &&
                                manifest.m_VersionText.size() <= kManifestVersionTextChars * 4,
                            "manifest texts within their capacities");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    // A block of exactly the input's size.
    std::vector<std::uint8_t> image(data, data + size);
    const std::span<const std::uint8_t> view(image);
    (void)IsNvmContainer(view);
    Walks(view);
    LookUps(view);

    // The whole input as a manifest's records.
    CNvmManifest manifest;
    const bool exact = ParseNvmManifest(manifest, view);
    CNvmManifest again;
    // The pointer form gets null and length 0 for an empty input. The return values of the two
    // forms are what is compared.
    fuzz::Check(ParseNvmManifest(again, image.empty() ? nullptr : image.data(), static_cast<std::uint32_t>(size)) ==
                    exact,
                "both manifest forms agree");

    const CPibVersion version = CPibVersion::FromImage(image.empty() ? nullptr : image.data(),
                                                       static_cast<std::uint32_t>(size));
    g_Sink = version.GetMajorVersion() + version.GetMinorVersion() + version.GetChipWord();

    // The length of a raw image at every prefix a device read could give.
    for (std::uint64_t available : {std::uint64_t{0}, std::uint64_t{36}, std::uint64_t{96}, std::uint64_t{192},
                                    std::uint64_t{size / 2}, std::uint64_t{size}}) {
        // A prefix longer than the input is skipped, as the reader would be told of bytes the
        // buffer lacks. An input of 100 bytes is tried at 0, 36, 96, 50 and 100, but not at 192.
        if (available <= size)
            g_Sink = lorvane::RawPibLength(image.empty() ? nullptr : image.data(), available);
    }

    // The PIB of a device's read-back NVM (the memory rule).
    try {
        // A CDyxError from here to the end of the block counts as a refusal of the input and ends
        // the run normally.
        const CPib pib(PACKET_DATA(image.empty() ? nullptr : image.data(), static_cast<std::uint32_t>(size)));
        const auto pibImage = pib.PibImage();
        if (pib.IsInContainer())
            fuzz::Check(pib.GetContainerLength() == size && pib.GetPibOffset() + pibImage.size() <= size,
                        "a PIB in a container lies inside it");
        else if (pib.HasImage())
            fuzz::Check(pibImage.size() == size, "a plain PIB is the whole image");
        g_Sink = pib.GetMd5Text().size();
    } catch (const CDyxError&) {
    }
    return 0;
}
