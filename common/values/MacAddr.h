#pragma once
// The 6-byte MAC address value and the checks applied to MAC texts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class CMAC_ADDR {
public:
    CMAC_ADDR() = default;
    // Copies six bytes; the pointer must not be null.
    explicit CMAC_ADDR(const std::uint8_t* bytes);
    // Parses exactly 12 hex digits, colons skipped anywhere; anything else throws
    // std::invalid_argument and leaves no value.
    explicit CMAC_ADDR(std::string_view text);
    CMAC_ADDR& operator=(const std::uint8_t* bytes);

    bool operator==(const CMAC_ADDR&) const = default;

    bool IsBroadcast() const;
    bool IsNull() const;
    bool IsMulticast() const { return (m_Bytes[0] & 0x01) != 0; }

    // Lower-case hex pairs joined by the separator: 02:e3:d7:12:34:56.
    std::string ToString(char separator = ':') const;

    const std::uint8_t* data() const { return m_Bytes.data(); }
    std::uint8_t* data() { return m_Bytes.data(); }
    std::uint8_t operator[](std::size_t i) const { return m_Bytes[i]; }
    const std::array<std::uint8_t, 6>& bytes() const { return m_Bytes; }

    static CMAC_ADDR Broadcast();

private:
    std::array<std::uint8_t, 6> m_Bytes{};
};

// A MAC in upper-case hex pairs joined by ':' (02:E3:D7:12:34:56), as the DUT MAC label and
// the personalisation's closing lines show it. Other status and detail lines, files and
// device-map keys take ToString's lower case.
std::string MacDisplayText(const CMAC_ADDR& mac);
// A MAC text as written elsewhere (a status line's end), in the same letter case and otherwise
// as it stands.
std::string MacDisplayText(std::string_view text);

// 0 for an empty text, 1 for a valid "xx:xx:xx:xx:xx:xx" text, -1 when a separator position
// holds another character, -2 for a wrong length or a character that is not a hex digit.
std::int32_t CheckMacAddressText(std::string_view text);

// True for a text containing "01005E" (the multicast prefix, matched case-sensitively) or
// equal, in any case, to one of the reserved 12-digit addresses.
bool IsReservedMacAddress(std::string_view text);

// A 32-bit value held in network byte order.
class CBigEndian32 {
public:
    explicit CBigEndian32(std::uint32_t value)
        : m_Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}
    {
    }
    std::uint32_t Get() const
    {
        return (std::uint32_t{m_Bytes[0]} << 24) | (std::uint32_t{m_Bytes[1]} << 16) |
               (std::uint32_t{m_Bytes[2]} << 8) | m_Bytes[3];
    }
    const std::uint8_t* data() const { return m_Bytes.data(); }

private:
    std::array<std::uint8_t, 4> m_Bytes;
};
static_assert(sizeof(CBigEndian32) == 4);
