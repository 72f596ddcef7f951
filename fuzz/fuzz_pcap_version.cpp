// Parses arbitrary capture-library version texts: never more than the text, and a parsed
// version judges the same as the same numbers written in the plain libpcap form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Dyx/ui/station/StartupChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto version = ParseCaptureLibraryVersion(text);
    const bool recent = IsCaptureLibraryRecentEnough(text);
    if (!version) {
        if (recent)
            std::abort();
        return 0;
    }
    if (text.find("libpcap version ") == std::string_view::npos)
        std::abort();
    const std::string plain =
        "libpcap version " + std::to_string(version->m_Major) + "." + std::to_string(version->m_Minor);
    const auto again = ParseCaptureLibraryVersion(plain);
    if (!again || again->m_Major != version->m_Major || again->m_Minor != version->m_Minor ||
        IsCaptureLibraryRecentEnough(plain) != recent)
        std::abort();
    return 0;
}
