/*
 * Cuts a line into tab-separated views in one pass, then checks their characters; the text views
 * are filled in only for a valid record.
 */
#include "Dyx/executive/macdb/MacDbLine.h"

#include <algorithm>

namespace {

bool IsControl(char c)
{
    // Where char is signed, bytes from 0x80 up would otherwise be negative and count as below
    // 0x20.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

}  // namespace

MacDbLine ParseMacDbLine(std::string_view line)
{
    MacDbLine result;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        return result;

    std::string_view fields[3];
    std::size_t found = 0;
    std::size_t pos = 0;
    while (found < 3) {
        pos = line.find_first_not_of('\t', pos);
        if (pos == std::string_view::npos)
            break;
        std::size_t end = std::min(line.find('\t', pos), line.size());
        // For "\t0\tMAC\tpw" this is 1; ReadRecords adds it to the line's file offset to overwrite
        // the status byte.
        if (found == 0)
            result.m_StatusOffset = pos;
        fields[found++] = line.substr(pos, end - pos);
        pos = end;
    }
    // Set before the checks so that both early returns below report Invalid, not the default
    // Blank.
    result.m_Kind = MacDbLine::Kind::Invalid;
    if (found < 3)
        return result;
    for (std::string_view f : fields) {
        if (std::any_of(f.begin(), f.end(), IsControl))
            return result;
    }
    result.m_Kind = MacDbLine::Kind::Record;
    result.m_Status = fields[0];
    result.m_MacText = fields[1];
    result.m_Password = fields[2];
    return result;
}
