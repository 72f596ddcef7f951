// MacDB.db from arbitrary bytes: the input is written as the database file and records are
// taken, marked, until none is left. Every record handed out must have had exactly its
// status byte turned from "0" into "1" on disk, no record may come out twice, and no MAC
// address may go to two devices, however its texts are written.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "Dyx/executive/macdb/DatabaseModule.h"
#include "common/values/MacAddr.h"
#include "platform/files/RecordFile.h"
#include "platform/system/Clock.h"

namespace {

const std::filesystem::path& Folder()
{
    // Never destroyed: the exit handler that removes the folder runs after the static
    // destructors of objects made after it was registered.
    static const std::filesystem::path* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "dyx-fuzz-macdb-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        // The fallback of a path naming no file stays inside the folder too.
        ::setenv("DYX_DOCUMENTS", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return new std::filesystem::path(pattern);
    }();
    return *folder;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_macdb: %s\n", what);
        std::abort();
    }
}

// Offset of the first byte of line `number` (counted from 1), or npos.
std::size_t LineStart(std::string_view text, std::uint32_t number)
{
    std::size_t start = 0;
    for (std::uint32_t line = 1; line < number; ++line) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos)
            return std::string_view::npos;
        start = lf + 1;
    }
    return start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = Folder() / "MacDB.db";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        Check(out.good(), "cannot write the database");
    }

    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string result[2];
    std::string before(reinterpret_cast<const char*>(data), size);
    std::uint32_t lastLine = 0;
    std::set<std::array<std::uint8_t, 6>> given;
    // Each record handed out turns one "0" into "1": there are never more than `size` of them.
    for (std::size_t call = 0; call <= size; ++call) {
        if (module.GetNextRecord(result, path.string(), 1) != 0) {
            Check(result[0].empty() && result[1].empty(), "a failure handed something out");
            Check(ReadAll(path) == before, "a failure changed the file");
            return 0;
        }
        const std::string after = ReadAll(path);
        Check(after.size() == before.size(), "the file changed its size");
        std::size_t changed = std::string::npos;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] != before[i]) {
                Check(changed == std::string::npos, "more than one byte changed");
                changed = i;
            }
        }
        Check(changed != std::string::npos, "a record was handed out without its mark");
        Check(before[changed] == '0' && after[changed] == '1', "the mark is not a 0 turned into 1");

        // The record's line: after the last one handed out, and holding the mark and the
        // texts handed out.
        const std::uint32_t line = module.GetLineNumber();
        Check(line > lastLine, "a record came out twice or out of order");
        lastLine = line;
        const std::size_t start = LineStart(after, line);
        Check(start != std::string::npos && start <= changed, "the mark is before its line");
        const std::size_t end = std::min(after.find('\n', start), after.size());
        Check(changed < end, "the mark is after its line");
        const std::string_view text = std::string_view(after).substr(start, end - start);
        Check(text.find(result[0]) != std::string_view::npos, "the MAC is not on the marked line");
        Check(text.find(result[1]) != std::string_view::npos, "the password is not on the marked line");
        Check(!result[0].empty() && !result[1].empty(), "an empty field was handed out");
        for (char c : result[0] + result[1])
            Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control byte was handed out");
        Check(given.insert(CMAC_ADDR(result[0]).bytes()).second, "a MAC address was handed out twice");
        before = after;
    }
    Check(false, "more records than the file can hold");
    return 0;
}
