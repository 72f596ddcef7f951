#pragma once
// The notification record that the executive and its modules fill and the window receives.
// Its layout is fixed: 1,244 bytes with UTF-16 texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct DYX_WM_MESSAGE {
    static constexpr std::size_t kTextChars = 512;
    static constexpr std::size_t kDetailChars = 100;

    std::int32_t Type = -1;
    std::int32_t Param = -1;
    std::uint32_t Value = 0;
    std::uint32_t TextLength = 0;
    std::uint32_t DetailLength = 0;
    char16_t Text[kTextChars] = {};
    char16_t Detail[kDetailChars] = {};

    // Type and param -1, value and lengths 0, both texts empty (only their first character
    // is cleared).
    void Reset();

    // Store a UTF-8 text, cut to what fits with its terminator (511 and 99 characters),
    // and set its length.
    void SetText(std::string_view utf8);
    void SetDetail(std::string_view utf8);
    std::string GetText() const;
    std::string GetDetail() const;
};

static_assert(sizeof(DYX_WM_MESSAGE) == 1244);
static_assert(offsetof(DYX_WM_MESSAGE, Type) == 0);
static_assert(offsetof(DYX_WM_MESSAGE, Param) == 4);
static_assert(offsetof(DYX_WM_MESSAGE, Value) == 8);
static_assert(offsetof(DYX_WM_MESSAGE, TextLength) == 12);
static_assert(offsetof(DYX_WM_MESSAGE, DetailLength) == 16);
static_assert(offsetof(DYX_WM_MESSAGE, Text) == 20);
static_assert(offsetof(DYX_WM_MESSAGE, Detail) == 1044);

// UTF-8 <-> UTF-16 for the record's texts. Malformed UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
