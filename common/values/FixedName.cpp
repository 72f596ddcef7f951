#include "common/values/FixedName.h"

#include <cstring>

namespace {
bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Bytes of the UTF-8 character that begins with `lead`; 1 for a byte that begins none.
std::size_t SequenceLength(unsigned char lead)
{
    if (lead >= 0xC0 && lead < 0xE0)
        return 2;
    if (lead >= 0xE0 && lead < 0xF0)
        return 3;
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    return 1;
}
}  // namespace

std::string_view CutUtf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // Find the start of the character that holds the first byte cut off (at most three
    // continuation bytes back); when that character began before the cut, cut before it.
    std::size_t start = limit;
    while (start > 0 && limit - start < 3 && IsContinuation(static_cast<unsigned char>(text[start])))
        --start;
    if (start < limit && start + SequenceLength(static_cast<unsigned char>(text[start])) > limit)
        return text.substr(0, start);
    return text.substr(0, limit);
}

std::string FieldText(const char* field, std::size_t width)
{
    const void* end = std::memchr(field, '\0', width);
    return std::string(field, end ? static_cast<const char*>(end) - field : width);
}

CFixedName::CFixedName(const char* text)
{
    if (text != nullptr)
        Set(text);
}

CFixedName::CFixedName(std::string_view text)
{
    Set(text);
}

void CFixedName::SetImageType(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    Set(upper == "SFLDR" ? std::string_view("SOFTLOADER") : std::string_view(upper));
}
