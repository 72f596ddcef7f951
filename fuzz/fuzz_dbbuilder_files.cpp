// The MAC database builder's file texts from arbitrary bytes: NextMACAddr.txt read and written
// back, database lines counted and split as the DB view lists them. Lines read never keep a
// line end, what is read is written back unchanged, and no cell holds a TAB.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Dyx/ui/macdb/DBBuilderFiles.h"

namespace {

// Uses each input in two ways: as the text of NextMACAddr.txt, which is parsed, formatted and
// parsed again, and as database lines, which are split into cells and counted. The line count then
// bounds the record counts. A broken rule is named on stderr and aborts, which the fuzzer reports
// as a crash.
void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_dbbuilder_files: %s\n", what);
        std::abort();
    }
}

bool EndsInLineEnd(std::string_view s)
{
    return !s.empty() && (s.back() == '\r' || s.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const dbbuilder::NextMacAddrText next = dbbuilder::ParseNextMacAddrText(input);
    // A '\n' is refused anywhere, a '\r' only at the end, so one inside the line is kept as
    // content.
    Check(next.m_StartAddress.find('\n') == std::string::npos && !EndsInLineEnd(next.m_StartAddress),
          "line 1 kept a line end");
    Check(next.m_DatabasePath.find('\n') == std::string::npos && !EndsInLineEnd(next.m_DatabasePath),
          "line 2 kept a line end");
    const std::string written = dbbuilder::FormatNextMacAddrText(next.m_StartAddress, next.m_DatabasePath);
    const dbbuilder::NextMacAddrText again = dbbuilder::ParseNextMacAddrText(written);
    Check(again.m_StartAddress == next.m_StartAddress && again.m_DatabasePath == next.m_DatabasePath,
          "NextMACAddr.txt does not read back as written");

    if (const auto value = dbbuilder::MacTextValue(next.m_StartAddress)) {
        std::string upper = next.m_StartAddress;
        for (char& c : upper)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        // The first four characters stay text and the cast keeps the low 32 bits, which are eight
        // hex digits: 4 + 8 gives the 12 of an address. The letters are raised first because the
        // comparison is case-sensitive.
        Check(dbbuilder::RecordAddress(upper.substr(0, 4), static_cast<std::uint32_t>(*value)) == upper,
              "an address does not split into prefix and low part");
    }

    std::uint64_t lines = 0;
    text::ForEachLine(input, [&](std::string_view line) {
        ++lines;
        const dbbuilder::DbViewRow row = dbbuilder::SplitDbViewLine(line);
        // An empty line has to count as one cell, not none.
        Check(row.m_Cells >= 1 && row.m_Cells <= 3, "a row of no or too many cells");
        for (const std::string* cell : {&row.m_Used, &row.m_MacAddress, &row.m_Password})
            Check(cell->find('\t') == std::string::npos, "a cell holds a TAB");
        // 17 is six pairs of two characters plus five separators.
        Check(row.m_MacAddress.size() <= 17, "the MAC cell is longer than six pairs");
    });
    const dbbuilder::MacDbCounts counts = dbbuilder::CountMacDbRecords(input);
    Check(counts.m_Used <= counts.m_Records && counts.m_Records <= lines, "more records than lines");
    return 0;
}
