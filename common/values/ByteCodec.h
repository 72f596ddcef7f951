/*
 * Reads and writes integers and byte runs at given offsets of a buffer, handling values byte by
 * byte so that neither the host's byte order nor alignment matters. The load and store functions
 * in bytes take bare pointers and check no range. ByteView and ByteWriter pass their typed
 * accesses through a private At, which checks the range and returns the pointer for those
 * functions. Neither class owns its bytes, so the buffer must outlive them.
 */
#pragma once
// Checked little- and big-endian access to byte buffers. Every read of received bytes and
// every write into a message or image goes through these, never through casts of packed
// structures; an access outside the buffer throws ByteRangeError.

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

class ByteRangeError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

namespace bytes {

// True when [offset, offset + count) lies inside a buffer of `size` bytes, without overflow.
constexpr bool Fits(std::uint64_t size, std::uint64_t offset, std::uint64_t count)
{
    // Comparing with size - offset avoids the sum offset + count, which could wrap; the first test
    // keeps the subtraction from going below zero. With size 10 and offset 8, count 2 fits and
    // count 3 does not.
    return offset <= size && count <= size - offset;
}

inline std::uint16_t LoadLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t LoadLE32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; as a promoted int, a top byte of 0x80 or
    // more would reach the sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t LoadLE64(const std::uint8_t* p)
{
    return std::uint64_t(LoadLE32(p)) | (std::uint64_t(LoadLE32(p + 4)) << 32);
}
inline std::uint16_t LoadBE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t LoadBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline void StoreLE16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void StoreLE32(std::uint8_t* p, std::uint32_t v)
{
    // 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
inline void StoreLE64(std::uint8_t* p, std::uint64_t v)
{
    StoreLE32(p, std::uint32_t(v));
    StoreLE32(p + 4, std::uint32_t(v >> 32));
}
inline void StoreBE16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
inline void StoreBE32(std::uint8_t* p, std::uint32_t v)
{
    // The shift runs 24, 16, 8, 0, so 0x12345678 is stored as 12 34 56 78.
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (24 - 8 * i));
}

}  // namespace bytes

// Read access at fixed offsets into a byte buffer.
class ByteView {
public:
    ByteView() = default;
    ByteView(std::span<const std::uint8_t> data) : m_Data(data) {}
    // A null pointer gives an empty view whatever the size, so a later read of a byte throws
    // instead of following null.
    ByteView(const std::uint8_t* data, std::size_t size) : m_Data(data, data ? size : 0) {}

    std::size_t size() const { return m_Data.size(); }
    const std::uint8_t* data() const { return m_Data.data(); }
    bool Has(std::uint64_t offset, std::uint64_t count) const { return bytes::Fits(size(), offset, count); }

    std::uint8_t U8(std::size_t offset) const { return *At(offset, 1); }
    std::uint16_t LE16(std::size_t offset) const { return bytes::LoadLE16(At(offset, 2)); }
    std::uint32_t LE32(std::size_t offset) const { return bytes::LoadLE32(At(offset, 4)); }
    std::uint64_t LE64(std::size_t offset) const { return bytes::LoadLE64(At(offset, 8)); }
    std::uint16_t BE16(std::size_t offset) const { return bytes::LoadBE16(At(offset, 2)); }
    std::uint32_t BE32(std::size_t offset) const { return bytes::LoadBE32(At(offset, 4)); }
    std::span<const std::uint8_t> Bytes(std::size_t offset, std::size_t count) const
    {
        // The span refers to the viewed buffer and copies nothing. Unlike in CopyTo, a zero count
        // is still checked: an offset beyond the end throws.
        return {At(offset, count), count};
    }
    void CopyTo(std::size_t offset, void* dest, std::size_t count) const
    {
        // A zero count skips both the check and the copy, so the offset does not matter and memcpy
        // is not handed an empty view's null pointer.
        if (count)
            std::memcpy(dest, At(offset, count), count);
    }
    // The view from `offset` to the end (empty at the end).
    ByteView From(std::size_t offset) const
    {
        if (offset > size())
            throw ByteRangeError("byte view: offset " + std::to_string(offset) + " beyond " +
                                 std::to_string(size()));
        // The result counts offsets from its own start: after From(4), U8(0) reads byte 4 of this
        // view.
        return m_Data.subspan(offset);
    }

private:
    // The pointer is good for count bytes only, so a caller must pass the full width it goes on to
    // read.
    const std::uint8_t* At(std::size_t offset, std::size_t count) const
    {
        if (!Has(offset, count))
            throw ByteRangeError("byte view: " + std::to_string(count) + " bytes at offset " +
                                 std::to_string(offset) + " outside " + std::to_string(size()));
        return m_Data.data() + offset;
    }

    std::span<const std::uint8_t> m_Data;
};

// Write access at fixed offsets into a byte buffer.
class ByteWriter {
public:
    ByteWriter(std::span<std::uint8_t> data) : m_Data(data) {}
    ByteWriter(std::uint8_t* data, std::size_t size) : m_Data(data, data ? size : 0) {}

    std::size_t size() const { return m_Data.size(); }

    void U8(std::size_t offset, std::uint8_t v) { *At(offset, 1) = v; }
    void LE16(std::size_t offset, std::uint16_t v) { bytes::StoreLE16(At(offset, 2), v); }
    void LE32(std::size_t offset, std::uint32_t v) { bytes::StoreLE32(At(offset, 4), v); }
    void LE64(std::size_t offset, std::uint64_t v) { bytes::StoreLE64(At(offset, 8), v); }
    void BE16(std::size_t offset, std::uint16_t v) { bytes::StoreBE16(At(offset, 2), v); }
    void BE32(std::size_t offset, std::uint32_t v) { bytes::StoreBE32(At(offset, 4), v); }
    void Bytes(std::size_t offset, std::span<const std::uint8_t> src)
    {
        // The range is checked before a byte is copied, so a source that does not fit leaves the
        // buffer unchanged.
        if (!src.empty())
            std::memcpy(At(offset, src.size()), src.data(), src.size());
    }
    void Bytes(std::size_t offset, const void* src, std::size_t count)
    {
        if (count)
            std::memcpy(At(offset, count), src, count);
    }
    void Fill(std::size_t offset, std::size_t count, std::uint8_t v)
    {
        // As in the copies above, a zero count is not checked against the buffer.
        if (count)
            std::memset(At(offset, count), v, count);
    }

private:
    std::uint8_t* At(std::size_t offset, std::size_t count)
    {
        if (!bytes::Fits(size(), offset, count))
            throw ByteRangeError("byte writer: " + std::to_string(count) + " bytes at offset " +
                                 std::to_string(offset) + " outside " + std::to_string(size()));
        return m_Data.data() + offset;
    }

    std::span<std::uint8_t> m_Data;
};
