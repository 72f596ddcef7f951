// The switch board's answer and the board's address setting, both outside text. The first
// four bytes pick the mode, the rest is the answer received and, read as text, the address.

#include <cstdint>
#include <string>
#include <string_view>

#include "Dyx/testing/switchboard/Mx28HostInterface.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    fuzz::Input input(data, size);
    const auto mode = static_cast<std::int32_t>(input.U32());
    const fuzz::Bytes rest = input.Take(input.Remaining());
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

    // Only the exact confirmation of the mode passes, whatever follows or precedes it.
    const std::string_view expected = mode == 1 ? "SPI\n" : mode == 2 ? "UART\n" : "DISABLED\n";
    fuzz::Check(IsMx28Confirmation(mode, rest) == (text == expected), "exactly the mode's confirmation passes");
    fuzz::Check(IsMx28Confirmation(mode, text) == IsMx28Confirmation(mode, rest), "bytes and text agree");

    // An address accepted is written back the same way; a refusal names the text.
    std::string why;
    const auto endpoint = ParseMx28Address(text, why);
    if (endpoint) {
        const std::string full = platform::FormatEndpoint(*endpoint);
        const std::string shortForm = full.substr(0, full.rfind(':'));
        fuzz::Check(text == full || (endpoint->port == kMx28DefaultPort && text == shortForm),
                    "an accepted address is in its one written form");
        fuzz::Check(why.empty(), "no reason for an accepted address");
    } else {
        fuzz::Check(why.find(std::string(text)) != std::string::npos, "a refusal names the text");
    }
    return 0;
}
