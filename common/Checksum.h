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
