/*
 * Builds, copies and frees the pattern buffer, a header and its payload in one allocation. The
 * constructor settles the length first, then fills header and payload, and writes the checksum
 * last because it covers both. Members are changed after the new buffer is complete, and each
 * operation leaves either a buffer with its length or null with length 0.
 */
#include "Dyx/testing/atoms/TestPattern.h"

#include <cstring>
#include <new>
#include <span>
#include <string>

#include "common/images/Checksum.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kClass = "CTestPattern";
constexpr const char* kConstructor = "CTestPattern(USHORT iLength, ULONG iPattern)";

void PutLe16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

CTestPattern::CTestPattern(std::uint16_t length, std::uint32_t kind)
{
    if (length == 0)
        return;
    if (length % 4 != 0)
        throw MakeDyxError(kClass, kConstructor, kErrPatternArgument,
                           "Invalid test pattern length " + std::to_string(length) + " (not a multiple of 4)");
    // The length is a multiple of 4 here, so this catches 4 to 44, while 48, 52 and 56 stay as
    // they are. Both replacement lengths are multiples of 4 too, which the checksum's word count
    // relies on.
    if (length < 47)
        length = kPatternMinLength;
    else if (length > kPatternMaxLength)
        length = kPatternMaxLength;

    // The trailing parentheses zero the buffer: the first four bytes, the checksum field and the
    // zero fill are not written before the checksum is taken. The nothrow form returns null, so
    // the failure can be raised as a CDyxError.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[length + kPatternHeaderSize]());
    if (!buffer)
        throw MakeDyxError(kClass, kConstructor, kErrPatternMemory, "Out of memory for the test pattern");
    PutLe16(buffer.get() + 8, length);
    PutLe16(buffer.get() + 10, static_cast<std::uint16_t>(kind & 0xFF));

    std::uint8_t* payload = buffer.get() + kPatternHeaderSize;
    switch (kind) {
    case kPatternCounting:
        // The cast wraps the counter, so payload[255] is 255 and payload[256] is 0.
        for (std::size_t i = 0; i < length; ++i)
            payload[i] = static_cast<std::uint8_t>(i);
        break;
    case kPatternZeros:
        break;
    case kPatternOnes:
        std::memset(payload, 0xFF, length);
        break;
    case kPatternAlternate:
        std::memset(payload, 0xAA, length);
        break;
    case kPatternDeadBeef: {
        static constexpr std::uint8_t kFill[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        for (std::size_t i = 0; i < length; ++i)
            payload[i] = kFill[i % 4];
        break;
    }
    // The kind is compared in full, so 256 is refused although its low byte is 0. The local buffer
    // is freed by the throw.
    default:
        throw MakeDyxError(kClass, kConstructor, kErrPatternArgument,
                           "Invalid test pattern kind " + std::to_string(kind));
    }

    // Over length/4 words from the start of the buffer: the header (checksum field still 0)
    // and all of the payload but its last 12 bytes.
    PutLe32(buffer.get() + 4, Checksum32(std::span<const std::uint8_t>(buffer.get(), length)));
    m_Buffer = std::move(buffer);
    m_Length = length;
}

CTestPattern::CTestPattern(const CTestPattern& other)
{
    *this = other;
}

CTestPattern& CTestPattern::operator=(const CTestPattern& other)
{
    if (this == &other)
        return *this;
    // The copy is finished before m_Buffer is replaced, so a failed allocation leaves this pattern
    // intact.
    std::unique_ptr<std::uint8_t[]> buffer;
    if (other.m_Buffer && other.m_Length != 0) {
        const std::size_t size = other.m_Length + kPatternHeaderSize;
        buffer.reset(new (std::nothrow) std::uint8_t[size]);
        if (!buffer)
            throw MakeDyxError(kClass, "CTestPattern(const CTestPattern&)", kErrPatternMemory,
                               "Out of memory for the test pattern");
        std::memcpy(buffer.get(), other.m_Buffer.get(), size);
    }
    m_Buffer = std::move(buffer);
    m_Length = m_Buffer ? other.m_Length : 0;
    return *this;
}

CTestPattern::CTestPattern(CTestPattern&& other) noexcept
    : m_Buffer(std::move(other.m_Buffer)), m_Length(other.m_Length)
{
    // Moving empties the pointer but not the number, so the length is cleared by hand to keep the
    // source a proper empty pattern.
    other.m_Length = 0;
}

CTestPattern& CTestPattern::operator=(CTestPattern&& other) noexcept
{
    // Without this test a self-move would set the length to 0 while the buffer stays.
    if (this != &other) {
        m_Buffer = std::move(other.m_Buffer);
        m_Length = other.m_Length;
        other.m_Length = 0;
    }
    return *this;
}

void CTestPattern::Release()
{
    m_Buffer.reset();
    m_Length = 0;
}
