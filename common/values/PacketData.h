#pragma once
// A byte block that does not own its bytes: {length, data}. It passes data between frames,
// management messages, images and the programming operations.

#include <cstdint>
#include <span>

struct PACKET_DATA {
    PACKET_DATA() = default;
    // Keeps both only when both are non-zero; otherwise stays {0, null}.
    PACKET_DATA(std::uint8_t* data, std::uint32_t length)
    {
        if (data && length) {
            m_Data = data;
            m_Length = length;
        }
    }

    void SetLength(std::uint32_t length) { m_Length = length; }
    void SetData(std::uint8_t* data) { m_Data = data; }
    std::uint32_t GetLength() const { return m_Length; }
    std::uint8_t* GetData() const { return m_Data; }
    bool IsEmpty() const { return m_Length == 0 || m_Data == nullptr; }
    std::span<const std::uint8_t> Span() const
    {
        return IsEmpty() ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(m_Data, m_Length);
    }

    std::uint32_t m_Length = 0;
    std::uint8_t* m_Data = nullptr;
};
