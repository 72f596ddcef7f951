/*
 * Folds a buffer into one 32-bit word by exclusive-or and complements it; the byte-length form
 * checks its arguments and hands over to the span form.
 */
#include "common/images/Checksum.h"

#include "common/values/ByteCodec.h"

std::uint32_t Checksum32(const std::uint32_t* words, std::uint32_t count)
{
    std::uint32_t x = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        x ^= words[i];
    return ~x;
}

std::uint32_t Checksum32(std::span<const std::uint8_t> data)
{
    std::uint32_t x = 0;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4)
        x ^= bytes::LoadLE32(data.data() + i);
    return ~x;
}

std::uint32_t Checksum32(const std::uint8_t* data, std::uint32_t length, std::uint32_t& checksum)
{
    // `checksum` keeps its old value on this path.
    if (length % 4 != 0 || (!data && length != 0))
        return 0;
    checksum = Checksum32(std::span<const std::uint8_t>(data, length));
    return 1;
}
