/*
 * Turns bytes into hex text and back. Encoding looks each half byte up in a digit table; decoding
 * works on pairs of characters. The output size is checked before the first byte is written.
 */
#include "common/values/Hex.h"

#include <stdexcept>

std::string BytesToHex(std::span<const std::uint8_t> data)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(data.size() * 2, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 15];
    }
    return text;
}

std::string BytesToHex(const unsigned char* data, int count)
{
    // Tested before the cast, which would turn a negative count into a huge size.
    if (count < 1 || data == nullptr)
        return {};
    return BytesToHex(std::span<const std::uint8_t>(data, static_cast<std::size_t>(count)));
}

namespace {

unsigned DigitValue(std::string_view text, std::size_t position)
{
    const unsigned c = position < text.size() ? static_cast<unsigned char>(text[position]) : 0u;
    // '7' is 0x37 and gives 7; 'B' is 0x42 and 'b' 0x62, both giving 2 + 9 = 11.
    return c <= '9' ? (c & 15u) : (((c & 15u) + 9u) & 15u);
}

}  // namespace

std::size_t HexToBytes(std::string_view text, std::size_t count, std::span<std::uint8_t> out)
{
    // Rounds up without forming count + 1, which could wrap: 5 digits need 3 bytes.
    const std::size_t needed = count / 2 + count % 2;
    if (out.size() < needed)
        throw std::length_error("HexToBytes: " + std::to_string(count) + " digits need " +
                                std::to_string(needed) + " bytes, the buffer has " + std::to_string(out.size()));
    for (std::size_t p = 0, i = 0; p < count; p += 2, ++i)
        out[i] = static_cast<std::uint8_t>(DigitValue(text, p) * 16 + DigitValue(text, p + 1));
    return needed;
}
