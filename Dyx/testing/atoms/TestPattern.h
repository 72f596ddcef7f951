#pragma once
// The test pattern every test atom carries: a 12-byte header followed by a payload of one of
// five fills.
//
//   offset 0   4 bytes  0
//          4   4 bytes  checksum (Checksum32 over the first length/4 words of the buffer)
//          8   2 bytes  payload length
//         10   2 bytes  pattern kind (low 8 bits; the upper byte 0)
//         12   length   payload
//
// Multi-byte values are little-endian. An empty pattern has no buffer and length 0.

#include <cstddef>
#include <cstdint>
#include <memory>

// Pattern kinds: the payload fill.
inline constexpr std::uint32_t kPatternCounting = 0;  // byte i holds i modulo 256
inline constexpr std::uint32_t kPatternZeros = 1;     // 0x00
inline constexpr std::uint32_t kPatternOnes = 2;      // 0xFF
inline constexpr std::uint32_t kPatternAlternate = 3; // 0xAA
inline constexpr std::uint32_t kPatternDeadBeef = 4;  // DE AD BE EF repeated
inline constexpr std::uint32_t kPatternLastKind = kPatternDeadBeef;

inline constexpr std::size_t kPatternHeaderSize = 12;
// Payload lengths after adjustment: anything from 4 to 44 becomes the minimum frame payload,
// anything longer than the maximum is capped.
inline constexpr std::uint16_t kPatternMinLength = 60;
inline constexpr std::uint16_t kPatternMaxLength = 1488;

// Codes of the CDyxError (class "CTestPattern") a refused pattern raises.
inline constexpr std::uint32_t kErrPatternArgument = 0x80070057;
inline constexpr std::uint32_t kErrPatternMemory = 0x8007000E;

class CTestPattern {
public:
    CTestPattern() = default;
    // Builds the pattern. Length 0 gives an empty pattern. A length that is not a multiple of
    // 4, a kind above 4 or a failed allocation throws CDyxError.
    CTestPattern(std::uint16_t length, std::uint32_t kind);
    CTestPattern(const CTestPattern& other);
    CTestPattern& operator=(const CTestPattern& other);
    CTestPattern(CTestPattern&& other) noexcept;
    CTestPattern& operator=(CTestPattern&& other) noexcept;
    ~CTestPattern() = default;

    // Frees the buffer: the pattern is empty afterwards.
    void Release();

    // Payload length in bytes, after adjustment; 0 for an empty pattern.
    std::uint16_t GetPatternLength() const { return m_Length; }
    // The whole buffer (header and payload), null for an empty pattern.
    const std::uint8_t* GetPatternBuffer() const { return m_Buffer.get(); }
    // Header plus payload; 0 for an empty pattern.
    std::size_t GetPatternBufferSize() const { return m_Buffer ? m_Length + kPatternHeaderSize : 0; }

private:
    std::unique_ptr<std::uint8_t[]> m_Buffer;
    std::uint16_t m_Length = 0;
};
