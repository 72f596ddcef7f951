/*
 * Fills and reads the fixed UTF-16 text arrays of a notification record, converting from and to
 * UTF-8. SetText and SetDetail convert first and cut afterwards, so the limits count UTF-16 units,
 * not UTF-8 bytes. GetText and GetDetail look for the terminator and ignore the stored lengths.
 * Neither converter reports malformed input; each puts U+FFFD in its place.
 */
#include "common/runtime/WmMessage.h"

#include <algorithm>

namespace {

std::uint32_t StoreText(char16_t* dest, std::size_t capacity, std::string_view utf8)
{
    std::u16string wide = Utf8ToUtf16(utf8);
    // One place is kept for the terminator, so capacity must be at least 1; 0 would wrap round to
    // a huge limit.
    std::size_t n = std::min(wide.size(), capacity - 1);
    // Do not leave half of a surrogate pair at the cut.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n;
    std::copy_n(wide.data(), n, dest);
    dest[n] = 0;
    return static_cast<std::uint32_t>(n);
}

std::string LoadText(const char16_t* src, std::size_t capacity)
{
    // Bounded by capacity, so an array without a terminator is read to its end and not beyond.
    std::size_t n = 0;
    while (n < capacity && src[n] != 0)
        ++n;
    return Utf16ToUtf8(std::u16string_view(src, n));
}

}  // namespace

void DYX_WM_MESSAGE::Reset()
{
    Type = -1;
    Param = -1;
    Value = 0;
    TextLength = 0;
    DetailLength = 0;
    Text[0] = 0;
    Detail[0] = 0;
}

void DYX_WM_MESSAGE::SetText(std::string_view utf8) { TextLength = StoreText(Text, kTextChars, utf8); }

void DYX_WM_MESSAGE::SetDetail(std::string_view utf8)
{
    DetailLength = StoreText(Detail, kDetailChars, utf8);
}

std::string DYX_WM_MESSAGE::GetText() const { return LoadText(Text, kTextChars); }

std::string DYX_WM_MESSAGE::GetDetail() const { return LoadText(Detail, kDetailChars); }

std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<unsigned char>(s[i]);
        // These defaults stand when no branch below accepts the lead byte: one byte is consumed
        // and one U+FFFD written, and decoding resumes at the next byte.
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        auto cont = [&](std::size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3F; };
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0 && cont(1)) {
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9. A result below 0x80 is an overlong form, such as
            // C0 80, and becomes one U+FFFD for both bytes.
            cp = ((b0 & 0x1F) << 6) | at(1);
            len = 2;
            if (cp < 0x80)
                cp = 0xFFFD;
        } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
        } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                cp = 0xFFFD;
        }
        i += len;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is used up
            // here, so the index must step over it.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
