#pragma once
// Holders of secrets (keys, pass phrases and key files read back) that wipe them when
// they go, on every way out. The wiping itself is WipeSecret (common/crypto/Hmac.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/crypto/EncryptionKey.h"
#include "common/crypto/Hmac.h"
#include "common/values/PacketData.h"

// Bytes on the heap.
struct WipedBytes {
    explicit WipedBytes(std::size_t n) : bytes(n, 0) {}
    explicit WipedBytes(std::span<const std::uint8_t> from) : bytes(from.begin(), from.end()) {}
    ~WipedBytes() { WipeSecret(bytes.data(), bytes.size()); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;

    PACKET_DATA Block() { return PACKET_DATA(bytes.data(), static_cast<std::uint32_t>(bytes.size())); }

    std::vector<std::uint8_t> bytes;
};

// Bytes on the stack.
template <std::size_t N>
struct WipedArray {
    WipedArray() = default;
    ~WipedArray() { WipeSecret(bytes.data(), bytes.size()); }
    WipedArray(const WipedArray&) = delete;
    WipedArray& operator=(const WipedArray&) = delete;

    std::array<std::uint8_t, N> bytes{};
};

// A key on the stack.
struct WipedKey {
    WipedKey() = default;
    ~WipedKey() { WipeSecret(&key, sizeof key); }
    WipedKey(const WipedKey&) = delete;
    WipedKey& operator=(const WipedKey&) = delete;

    CCEncryptionKey key;
};
