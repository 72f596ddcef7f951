/*
 * Converts MAC addresses between six raw bytes and text, and classifies both forms. The parsing
 * constructor and CheckMacAddressText share HexValue, but the first throws on bad text while the
 * second returns a code. CheckMacAddressText gives 1 only for the colon-separated layout, whereas
 * the reserved list holds 12 bare digits, so a text valid for the one cannot equal an entry of the
 * other.
 */
#include "common/values/MacAddr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/values/Text.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

constexpr const char* kReservedMacTexts[] = {
    "000000000000", "02E3D7000000", "02E3D7000001", "02E3D7000002",
    "02E3D7000003", "02E3D7000004", "02E3D7DADA01", "FFFFFFFFFFFF",
};

}  // namespace

CMAC_ADDR::CMAC_ADDR(const std::uint8_t* bytes)
{
    std::memcpy(m_Bytes.data(), bytes, m_Bytes.size());
}

CMAC_ADDR& CMAC_ADDR::operator=(const std::uint8_t* bytes)
{
    // Needs six readable bytes behind the pointer; there is no null test.
    std::memcpy(m_Bytes.data(), bytes, m_Bytes.size());
    return *this;
}

CMAC_ADDR::CMAC_ADDR(std::string_view text)
{
    // Digits are gathered here and stored only once their count is known to be 12, so a bad text
    // throws before m_Bytes is filled.
    std::array<int, 12> digits{};
    std::size_t taken = 0;
    for (char c : text) {
        if (taken == digits.size())
            throw std::invalid_argument("Invalid MAC address text: more than 12 hex digits");
        if (c == ':')
            continue;
        int v = HexValue(c);
        if (v < 0)
            throw std::invalid_argument("Invalid MAC address text: not a hex digit");
        digits[taken++] = v;
    }
    if (taken < digits.size())
        throw std::invalid_argument("Invalid MAC address text: fewer than 12 hex digits");
    // Each pair makes one byte, high digit first: 'E' and '3' give 14 * 16 + 3 = 227.
    for (std::size_t i = 0; i < m_Bytes.size(); ++i)
        m_Bytes[i] = static_cast<std::uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
}

bool CMAC_ADDR::IsBroadcast() const
{
    return std::all_of(m_Bytes.begin(), m_Bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool CMAC_ADDR::IsNull() const
{
    return std::all_of(m_Bytes.begin(), m_Bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string CMAC_ADDR::ToString(char separator) const
{
    // Six pairs, five separators and the terminator: 12 + 5 + 1 = 18.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x%c%02x%c%02x%c%02x%c%02x%c%02x", m_Bytes[0], separator,
                  m_Bytes[1], separator, m_Bytes[2], separator, m_Bytes[3], separator, m_Bytes[4],
                  separator, m_Bytes[5]);
    return buf;
}

// ToString gives lower case, which the text overload then raises.
std::string MacDisplayText(const CMAC_ADDR& mac) { return MacDisplayText(mac.ToString(':')); }

std::string MacDisplayText(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return shown;
}

CMAC_ADDR CMAC_ADDR::Broadcast()
{
    static constexpr std::uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return CMAC_ADDR(kAll);
}

std::int32_t CheckMacAddressText(std::string_view text)
{
    if (text.empty())
        return 0;
    if (text.size() != 17)
        return -2;
    // Counting from 1 puts the separators at the multiples of 3: 3, 6, 9, 12 and 15. The first
    // fault from the left decides the code.
    for (std::size_t pos = 1; pos <= 17; ++pos) {
        char c = text[pos - 1];
        if (pos % 3 == 0) {
            if (c != ':')
                return -1;
        } else if (HexValue(c) < 0) {
            return -2;
        }
    }
    return 1;
}

bool IsReservedMacAddress(std::string_view text)
{
    if (text.find("01005E") != std::string_view::npos)
        return true;
    // EqualsIgnoreCase also compares lengths, so an entry must match the whole text.
    return std::any_of(std::begin(kReservedMacTexts), std::end(kReservedMacTexts),
                       [&](const char* r) { return EqualsIgnoreCase(text, r); });
}
