#pragma once
// A fixed text field of 16 characters (UTF-8 bytes), zero-filled. A full field has no
// terminating zero; every read of it stops at the field's end.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The longest prefix of `text` of at most `limit` bytes that does not split a UTF-8 character.
// Bytes that are not UTF-8 count one each, so any byte string is cut safely.
std::string_view CutUtf8(std::string_view text, std::size_t limit);

// The text in a fixed field: its bytes up to the first zero byte or the field's end.
std::string FieldText(const char* field, std::size_t width);

template <std::size_t N>
std::string FieldText(const std::array<char, N>& field)
{
    return FieldText(field.data(), N);
}

// Zero-fills `field`, then copies `text` into it, cut to the field's width.
template <std::size_t N>
void SetFieldText(std::array<char, N>& field, std::string_view text)
{
    field.fill('\0');
    const std::string_view kept = CutUtf8(text, N);
    kept.copy(field.data(), kept.size());
}

class CFixedName {
public:
    static constexpr std::size_t kWidth = 16;

    // Empty (all zero).
    CFixedName() = default;
    // A null text gives an empty field. Longer texts keep their first 16 bytes, cut so that
    // no UTF-8 character is split.
    explicit CFixedName(const char* text);
    explicit CFixedName(std::string_view text);
    explicit CFixedName(const std::string& text) : CFixedName(std::string_view(text)) {}

    void Set(std::string_view text) { SetFieldText(m_Chars, text); }

    // The image-class text of a firmware version: upper-cased (a to z only); "SFLDR" becomes
    // "SOFTLOADER"; then cut to the field. An empty text leaves the field empty.
    void SetImageType(std::string_view text);

    std::string ToString() const { return FieldText(m_Chars); }
    bool IsEmpty() const { return m_Chars[0] == '\0'; }

    // All 16 characters, including those after a terminating zero.
    const std::array<char, kWidth>& Chars() const { return m_Chars; }

    // Compares all 16 characters.
    friend bool operator==(const CFixedName&, const CFixedName&) = default;

private:
    std::array<char, kWidth> m_Chars{};
};
