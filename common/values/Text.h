#pragma once
// Text helpers every layer shares: letter case and printf-style formatting.

#include <string>
#include <string_view>

// ASCII letters compared without regard to case; every other byte, those of UTF-8 sequences
// too, as it is. Independent of the process's locale.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// printf-style formatting into a text as long as the result needs: nothing is cut here. A text
// that goes into a fixed record (a notification's text or detail) is cut by the record itself.
__attribute__((format(printf, 1, 2))) std::string FormatText(const char* format, ...);
