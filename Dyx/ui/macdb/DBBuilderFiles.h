#pragma once
// The texts of the MAC database builder's files, apart from the dialogs so that they can be
// checked (and fuzzed) without a window:
//  - NextMACAddr.txt: line 1 the next free start address (12 hex digits) and CR LF, line 2 the
//    path of the database last built, without a line end;
//  - MacDB.db: "0" TAB MAC TAB password CR LF per device;
//  - a database line as the DB view shows it.
// Lines are read without their line end: a CR before the LF, or a CR that ends the text,
// belongs to the line end.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "Dyx/executive/macdb/MacDbLine.h"
#include "common/values/TextLines.h"

namespace dbbuilder {

// The maker's default start address, used when NextMACAddr.txt holds no usable line 1.
inline constexpr const char* kDefaultStartAddress = "02E3D7000450";
inline constexpr const char* kNextMacAddrFileName = "NextMACAddr.txt";

// The whole of a regular file, or none when it cannot be read.
inline std::optional<std::string> ReadTextFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return text;
    } catch (const std::exception&) {
        // The stream reports a failed read by throwing.
        return std::nullopt;
    }
}

inline std::string_view WithoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

struct NextMacAddrText {
    // Line 1 as it stands, without CR LF (empty when the text is empty).
    std::string m_StartAddress;
    // Line 2 without a line end; empty when there is none.
    std::string m_DatabasePath;
};

inline NextMacAddrText ParseNextMacAddrText(std::string_view text)
{
    NextMacAddrText out;
    int number = 0;
    text::ForEachLine(text, [&](std::string_view line) {
        ++number;
        if (number == 1)
            out.m_StartAddress = WithoutLineEnd(line);
        else if (number == 2)
            out.m_DatabasePath = WithoutLineEnd(line);
    });
    return out;
}

// Line 1 with its CR LF, then line 2 without a line end.
inline std::string FormatNextMacAddrText(std::string_view nextAddress, std::string_view databasePath)
{
    std::string out;
    out.reserve(nextAddress.size() + 2 + databasePath.size());
    out += nextAddress;
    out += "\r\n";
    out += databasePath;
    return out;
}

// The address of a build's record: the prefix (the start address's first four digits)
// followed by the low part as eight upper-case hex digits.
inline std::string RecordAddress(std::string_view prefix, std::uint32_t low)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(low));
    return std::string(prefix) + digits;
}

// The value of a text of exactly 12 hex digits (either case), else none.
inline std::optional<std::uint64_t> MacTextValue(std::string_view text)
{
    if (text.size() != 12)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Records and used records of a database text, for the question before it is replaced.
struct MacDbCounts {
    std::uint64_t m_Records = 0;
    std::uint64_t m_Used = 0;
};

inline MacDbCounts CountMacDbRecords(std::string_view text)
{
    MacDbCounts counts;
    text::ForEachLine(text, [&](std::string_view line) {
        const MacDbLine record = ParseMacDbLine(line);
        if (record.m_Kind != MacDbLine::Kind::Record)
            return;
        ++counts.m_Records;
        if (record.m_Status != "0")
            ++counts.m_Used;
    });
    return counts;
}

// A database line as the view lists it: the text up to the first TAB, then the next field as
// pairs joined by ":" (its first 12 characters), then the field after it. Fields are split at
// each TAB; a line without a TAB has the first cell only.
struct DbViewRow {
    std::string m_Used;
    std::string m_MacAddress;
    std::string m_Password;
    // How many cells the line fills: 1 to 3.
    int m_Cells = 1;
};

inline std::string MacPairs(std::string_view text)
{
    text = text.substr(0, 12);
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (i != 0)
            out += ':';
        out += text.substr(i, 2);
    }
    return out;
}

inline DbViewRow SplitDbViewLine(std::string_view line)
{
    DbViewRow row;
    line = WithoutLineEnd(line);
    std::size_t tab = line.find('\t');
    row.m_Used = line.substr(0, tab);
    if (tab == std::string_view::npos)
        return row;
    line.remove_prefix(tab + 1);
    tab = line.find('\t');
    row.m_MacAddress = MacPairs(line.substr(0, tab));
    row.m_Cells = 2;
    if (tab == std::string_view::npos)
        return row;
    line.remove_prefix(tab + 1);
    row.m_Password = line.substr(0, line.find('\t'));
    row.m_Cells = 3;
    return row;
}

}  // namespace dbbuilder
