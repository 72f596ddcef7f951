// The text conversions the station applies to outside texts: hexadecimal byte blocks of the
// catalogue, MAC texts, the leading-integer reading of numbers, firmware version texts and
// the first-character rule. The first byte picks the conversion, the rest is the text.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/config/XmlDocument.h"
#include "common/images/Versions.h"
#include "common/values/Hex.h"
#include "common/values/MacAddr.h"
#include "support/FuzzSupport.h"

namespace {

// The text need not be hexadecimal. Only length_error is caught, and only around the short buffer,
// so any exception from the full-size decode, such as one for a bad digit, escapes and ends the
// run.
void Hex(fuzz::Input& in)
{
    // Read before RestText takes what is left of the input. The count does not depend on the
    // text's length, so the text may run out before the count or go on past it.
    const std::size_t count = in.U16() % 1024;
    const std::string text = in.RestText();
    // Half the count rounded up: a count of 5 needs 2 + 1 = 3 bytes. A count of 0 needs none, and
    // needed - 1 would then wrap round, hence the test below.
    const std::size_t needed = count / 2 + count % 2;
    // Too small a buffer is refused with nothing written.
    if (needed > 0) {
        std::vector<std::uint8_t> small(needed - 1, 0xA5);
        bool refused = false;
        try {
            HexToBytes(text, count, small);
        } catch (const std::length_error&) {
            refused = true;
        }
        fuzz::Check(refused, "a buffer too small for the count is refused");
        for (std::uint8_t b : small)
            fuzz::Check(b == 0xA5, "a refused decode writes nothing");
    }
    // Three spare bytes hold a fill value, so a write past the end shows up in the loop below: for
    // a count of 5 the buffer has 6 bytes and the last 3 must still be 0x5A.
    std::vector<std::uint8_t> out(needed + 3, 0x5A);
    const std::size_t n = HexToBytes(text, count, out);
    fuzz::Check(n == needed, "count / 2 bytes, one more for an odd count");
    for (std::size_t i = n; i < out.size(); ++i)
        fuzz::Check(out[i] == 0x5A, "nothing written past the decoded bytes");

    // What the writer makes of bytes, the reader makes the same bytes of.
    const std::span<const std::uint8_t> decoded(out.data(), n);
    const std::string hex = BytesToHex(decoded);
    fuzz::Check(hex.size() == 2 * n, "two digits per byte");
    for (char c : hex)
        fuzz::Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), "upper-case hexadecimal digits");
    // The cast cannot overflow: the count is at most 1023, so n is at most 512.
    fuzz::Check(BytesToHex(decoded.data(), static_cast<int>(n)) == hex, "both forms give one text");
    std::vector<std::uint8_t> back(n + 1);
    fuzz::Check(HexToBytes(hex, hex.size(), back) == n, "the written text decodes to as many bytes");
    fuzz::Check(std::equal(decoded.begin(), decoded.end(), back.begin()), "bytes come back from their text");
}

// The check and the parser are compared one way only: a text the check accepts must parse, while
// one it refuses may parse or throw invalid_argument.
void Mac(fuzz::Input& in)
{
    const std::string text = in.RestText();
    const std::int32_t check = CheckMacAddressText(text);
    fuzz::Check(check >= -2 && check <= 1, "the text check gives 1, 0, -1 or -2");
    (void)IsReservedMacAddress(text);
    bool parsed = true;
    CMAC_ADDR mac;
    try {
        mac = CMAC_ADDR(std::string_view(text));
    } catch (const std::invalid_argument&) {
        parsed = false;
    }
    if (check == 1)
        fuzz::Check(parsed, "a text the check accepts parses");
    if (!parsed)
        return;
    for (const char separator : {':', '-'}) {
        const std::string written = mac.ToString(separator);
        if (separator == ':')
            fuzz::Check(CheckMacAddressText(written) == 1, "the station's own MAC text passes its check");
        const CMAC_ADDR again{std::string_view(mac.ToString(':'))};
        fuzz::Check(again == mac, "a MAC comes back from its text");
    }
    (void)mac.IsBroadcast();
    (void)mac.IsNull();
}

void Number(fuzz::Input& in)
{
    // The cast covers the whole signed range: 0xFFFFFFFF becomes -1.
    const std::int32_t value = static_cast<std::int32_t>(in.U32());
    const std::string text = in.RestText();
    (void)TextToInt32(text);
    fuzz::Check(TextToInt32(std::to_string(value)) == value, "a signed decimal reads back as itself");
    // A text starting with a digit would lengthen the number, so the comparison is waived for it:
    // 12 followed by "3x" reads as 123, but 12 followed by "x" must read as 12.
    fuzz::Check(TextToInt32(" \t" + std::to_string(value) + text) == value ||
                    (!text.empty() && text[0] >= '0' && text[0] <= '9'),
                "leading white space is skipped and reading stops at the first other character");
}

// Nothing is caught here, so the version constructor has to take any text, including the canonical
// form it gave itself.
void Version(fuzz::Input& in)
{
    const std::string text = in.RestText();
    CFirmwareVersion version(text);
    const std::string canonical = version.ToString();
    (void)version.GetImageClass();
    fuzz::Check(version.GetFamily().size() <= 16 && version.GetType().size() <= 16, "names within their fields");
    fuzz::Check(version.GetBuildDate().size() <= CFirmwareVersion::kBuildDateWidth &&
                    version.GetReleaseType().size() <= CFirmwareVersion::kReleaseTypeWidth,
                "texts within their fields");
    CFirmwareVersion again(canonical);
    (void)again.ToString();
    const CFirmwareVersion copy = version;
    fuzz::Check(copy == version, "a copy equals its version");

    // The same bytes serve as a PIB image, an empty text being passed as a null pointer with size
    // 0.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    (void)CPibVersion::FromImage(bytes.empty() ? nullptr : bytes.data(), static_cast<std::uint32_t>(bytes.size()));

    const char32_t first = FirstCharacter(text);
    // A text that begins with a NUL byte is not empty, yet its first character may be 0, so the
    // second test lets it through.
    fuzz::Check(text.empty() == (first == 0) || text[0] == '\0', "only an empty text has no first character");
    // Only values with a UTF-8 form of two or more bytes go on: ASCII, surrogates and anything
    // above 0x10FFFF are left out.
    if (first >= 0x80 && first <= 0x10FFFF && !(first >= 0xD800 && first <= 0xDFFF)) {
        const std::string encoded = Utf8Character(first);
        // Up to 0xFF the text may begin differently: a lone byte E9 read as U+00E9 is not its
        // UTF-8 form, C3 A9. The round trip below must hold even then.
        fuzz::Check(text.compare(0, encoded.size(), encoded) == 0 || first <= 0xFF,
                    "a decoded character is how the text begins");
        fuzz::Check(FirstCharacter(encoded) == first, "a character comes back from its UTF-8 form");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    fuzz::Input in(data, size);
    // The remainder chooses, so bytes 2, 6 and 10 all run Number and no value is turned away. A
    // fifth conversion needs a larger modulus, which also changes what existing inputs run.
    switch (in.U8() % 4) {
    case 0: Hex(in); break;
    case 1: Mac(in); break;
    case 2: Number(in); break;
    default: Version(in); break;
    }
    return 0;
}
