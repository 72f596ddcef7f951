// Handing out records of a MAC database on disk of 10,000, 100,000 and 1,000,000 records,
// beside the least any in-place mark costs (open, read the record, write its status byte,
// fsync, close, with nothing else) and beside one read of the whole file, all in the same run.
// A take must cost what the bare mark does whatever the file's size: the file is checked for
// duplicates once, and the search resumes where it stopped. The records are taken near the
// end of the file, behind a long run of used ones. The bare mark writes to a twin of the file
// beside it: a write to the database itself is another program's change, after which the next
// take reads the whole file again.
//
// The first take of a file new to the process reads it in full; its time is reported apart
// (first_take_ms) and not counted in the iterations.
//
// The file lives in a fresh folder below $DYX_BENCH_DIR, else the current directory: run it
// from a folder on a disk (not tmpfs), as the station's configuration folder is.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Dyx/executive/macdb/DatabaseModule.h"
#include "platform/files/RecordFile.h"
#include "platform/system/Clock.h"

namespace fs = std::filesystem;

namespace {

// "0\t02:xx:xx:xx:xx:xx\tPASS-WORD-1nnnnnnn\r\n"
constexpr std::size_t kLineLength = 40;
constexpr unsigned kTakes = 2000;
constexpr int kFileReads = 5;

class BenchFolder {
public:
    BenchFolder()
    {
        const char* base = std::getenv("DYX_BENCH_DIR");
        std::string pattern = (fs::path(base && *base ? base : ".") / "dyx-macdb-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_Path = fs::absolute(pattern);
        ::setenv("DYX_DOCUMENTS", m_Path.c_str(), 1);
    }
    ~BenchFolder()
    {
        std::error_code ec;
        fs::remove_all(m_Path, ec);
    }
    std::string Database() const { return (m_Path / "MacDB.db").string(); }
    std::string Twin() const { return (m_Path / "Twin.db").string(); }

private:
    fs::path m_Path;
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

// `records` records, all but the last `free` marked, in the database and its twin; on disk
// before the timing starts.
void WriteDatabase(unsigned records, unsigned free)
{
    std::string text;
    text.reserve(std::size_t{records} * kLineLength);
    char line[64];
    for (unsigned i = 0; i < records; ++i) {
        const unsigned v = i + 0x100;
        std::snprintf(line, sizeof line, "%c\t02:E3:%02X:%02X:%02X:%02X\tPASS-WORD-%08u\r\n",
                      i + free < records ? '1' : '0', v >> 24 & 0xFF, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF,
                      10000000 + i);
        text += line;
    }
    if (text.size() != std::size_t{records} * kLineLength)
        std::abort();
    for (const std::string& path : {Folder().Database(), Folder().Twin()})
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::sync();
}

// The least an in-place mark of the record at `offset` costs.
bool BareMark(const std::string& path, off_t offset)
{
    char line[kLineLength];
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    bool ok = fd >= 0 && ::pread(fd, line, sizeof line, offset) == static_cast<ssize_t>(sizeof line) &&
              ::pwrite(fd, "1", 1, offset) == 1 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    benchmark::DoNotOptimize(line);
    return ok;
}

// One read of the whole file from the page cache, as a take that reads it all must do at
// least: open, read, close.
bool ReadWholeFile(const std::string& path, std::vector<char>& buffer)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    ssize_t n = 0;
    while ((n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done))) > 0)
        done += static_cast<std::size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
    return n == 0 && done == buffer.size();
}

// Each iteration takes a record with GetNextRecord (mark 1), then marks the same record of
// the twin the bare way, each timed on its own: the two share the disk's ups and downs. The
// iteration time is GetNextRecord's.
void BM_Take(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto records = static_cast<unsigned>(state.range(0));
    const std::string path = Folder().Database();
    WriteDatabase(records, kTakes + 1);

    std::vector<char> buffer(std::size_t{records} * kLineLength);
    Clock::duration readTime{};
    for (int i = 0; i < kFileReads; ++i) {
        const auto t0 = Clock::now();
        if (!ReadWholeFile(path, buffer)) {
            state.SkipWithError("the file could not be read");
            return;
        }
        readTime += Clock::now() - t0;
    }

    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string result[2];
    const auto f0 = Clock::now();
    if (module.GetNextRecord(result, path, 1) != 0) {
        state.SkipWithError(module.GetErrorMessage().c_str());
        return;
    }
    const auto firstTake = Clock::now() - f0;

    Clock::duration moduleTime{}, bareTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (module.GetNextRecord(result, path, 1) != 0) {
            state.SkipWithError(module.GetErrorMessage().c_str());
            break;
        }
        const auto t1 = Clock::now();
        if (!BareMark(Folder().Twin(), static_cast<off_t>(module.GetResumeOffset() - kLineLength))) {
            state.SkipWithError("bare mark failed");
            break;
        }
        const auto t2 = Clock::now();
        moduleTime += t1 - t0;
        bareTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    using Micro = std::chrono::duration<double, std::micro>;
    const double n = static_cast<double>(state.iterations());
    state.counters["take_us"] = Micro(moduleTime).count() / n;
    state.counters["bare_us"] = Micro(bareTime).count() / n;
    state.counters["ratio"] = static_cast<double>(moduleTime.count()) / static_cast<double>(bareTime.count());
    state.counters["read_file_us"] = Micro(readTime).count() / kFileReads;
    state.counters["first_take_ms"] = Micro(firstTake).count() / 1000;
}

}  // namespace

BENCHMARK(BM_Take)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(kTakes)
    ->Unit(benchmark::kMicrosecond);
