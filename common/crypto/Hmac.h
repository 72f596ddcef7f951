#pragma once
// HMAC-SHA-256 (RFC 2104, FIPS 198-1), OpenSSL's arithmetic, and the wiping of secrets held
// in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using HmacSha256Digest = std::array<std::uint8_t, 32>;

// The keyed digest of `message` under `key`.
HmacSha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Overwrites the bytes in a way the compiler does not drop.
void WipeSecret(void* data, std::size_t size);
// Overwrites a secret text's characters the same way, then empties it.
void WipeSecret(std::string& text);
