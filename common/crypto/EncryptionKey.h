#pragma once
// A 16-byte key value of a PIB (DAK, NMK, NVAK), copied byte for byte to and from images.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

class CCEncryptionKey {
public:
    static constexpr std::size_t kSize = 16;

    // All zero.
    CCEncryptionKey() = default;
    explicit CCEncryptionKey(std::span<const std::uint8_t, kSize> bytes) { Set(bytes); }

    // Copies four 32-bit words (16 bytes, in memory order) from `source`, which callers
    // usually point at a digest: the key is then the digest's first 16 bytes.
    void Set(const std::uint32_t* source) { std::memcpy(m_Bytes.data(), source, kSize); }
    void Set(std::span<const std::uint8_t, kSize> bytes) { std::memcpy(m_Bytes.data(), bytes.data(), kSize); }

    const std::array<std::uint8_t, kSize>& Bytes() const { return m_Bytes; }
    const std::uint8_t* data() const { return m_Bytes.data(); }
    static constexpr std::size_t size() { return kSize; }

    // All 16 bytes are compared.
    friend bool operator==(const CCEncryptionKey&, const CCEncryptionKey&) = default;

private:
    std::array<std::uint8_t, kSize> m_Bytes{};
};
