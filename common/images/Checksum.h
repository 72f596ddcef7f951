#pragma once
// The 32-bit word checksum of NVM images, PIB images and management-message data blocks:
// the complement of the exclusive-or of the words.

#include <cstdint>
#include <span>

// `count` is in 32-bit words. No words give 0xFFFFFFFF.
std::uint32_t Checksum32(const std::uint32_t* words, std::uint32_t count);

// The same over a byte buffer read as little-endian words; a trailing part of fewer than
// four bytes is left out.
std::uint32_t Checksum32(std::span<const std::uint8_t> data);

// The byte-length form: 0 when `length` is not a multiple of 4 (or the bytes are missing),
// otherwise the checksum of the little-endian words goes to `checksum` and the result is 1.
std::uint32_t Checksum32(const std::uint8_t* data, std::uint32_t length, std::uint32_t& checksum);
