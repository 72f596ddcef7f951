#pragma once
// Hexadecimal text for the image bytes that the update catalogue stores.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Two upper-case digits per byte, high nibble first, no separators. Empty for no bytes.
std::string BytesToHex(std::span<const std::uint8_t> data);
// The same for `count` bytes at `data`; a count below 1 gives the empty text.
std::string BytesToHex(const unsigned char* data, int count);

// Decodes the first `count` characters of `text` in pairs, one byte per pair, into `out`, and
// returns the number of bytes written: count / 2, one more for an odd count. No character is
// refused: a character up to '9' counts as its low four bits (so a space counts as 0), any
// other as ((c & 15) + 9) & 15 (so the letters A to F and a to f count as 10 to 15).
// With an odd count the last pair's second character is the one just past the count.
// Positions at or beyond the end of `text` read as a terminating zero, value 0, so an odd
// count that takes the whole text ends with a byte whose low nibble is 0. Throws std::length_error, writing nothing,
// when `out` has fewer bytes than the count needs.
std::size_t HexToBytes(std::string_view text, std::size_t count, std::span<std::uint8_t> out);
