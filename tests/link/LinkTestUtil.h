#pragma once
// Small builders shared by the device-link tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Dyx/link/messages/Mme.h"
#include "common/values/PacketData.h"

namespace linktest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// n bytes counting up from `first`.
inline Bytes Ramp(std::size_t n, std::uint8_t first = 0)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

inline Bytes MessageBytes(const MME& m) { return Bytes(m.GetData(), m.GetData() + m.GetLength()); }

inline PACKET_DATA View(Bytes& b) { return PACKET_DATA(b.data(), static_cast<std::uint32_t>(b.size())); }

// The first n bytes.
inline Bytes Head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// Bytes padded with zeros to `n` (the way a received frame carries a short message).
inline Bytes Padded(Bytes b, std::size_t n)
{
    if (b.size() < n)
        b.resize(n, 0);
    return b;
}

}  // namespace linktest
