// Handing out a record of a 100,000-record MAC database on disk, beside the least any
// in-place mark costs: open, read the record, write its status byte, fsync, close, with
// nothing else. Taking a record near the end of the file must cost what taking the first
// does, since the search resumes where it stopped.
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

#include <fcntl.h>
#include <unistd.h>

#include "Dyx/executive/macdb/DatabaseModule.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kRecords = 100000;
// "0\t02:E3:D7:xx:xx:xx\tPASS-WORD-1nnnnn\r\n"
constexpr std::size_t kLineLength = 38;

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

private:
    fs::path m_Path;
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

// `used` records marked, the rest free; on disk before the timing starts.
void WriteDatabase(unsigned used)
{
    std::string text;
    text.reserve(kRecords * kLineLength);
    char line[64];
    for (unsigned i = 0; i < kRecords; ++i) {
        const unsigned v = i + 0x100;
        std::snprintf(line, sizeof line, "%c\t02:E3:D7:%02X:%02X:%02X\tPASS-WORD-%06u\r\n", i < used ? '1' : '0',
                      v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, 100000 + i);
        text += line;
    }
    if (text.size() != kRecords * kLineLength)
        std::abort();
    std::ofstream(Folder().Database(), std::ios::binary | std::ios::trunc) << text;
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

// Each iteration takes a record with GetNextRecord (mark 1), `used` records into the file,
// then marks the same record again the bare way, each timed on its own: the two share the
// disk's ups and downs. The module first finds its place (untimed), as after the first call
// of a station's run. The iteration time is GetNextRecord's.
void MarkRecords(benchmark::State& state, unsigned used)
{
    using Clock = std::chrono::steady_clock;
    const std::string path = Folder().Database();
    CDatabaseModule module;
    auto prepare = [&] {
        WriteDatabase(used);
        module.Close();
        std::string result[2];
        if (module.GetNextRecord(result, path, 1) != 0)
            std::abort();
    };
    prepare();
    unsigned left = kRecords - used - 1;
    std::string result[2];
    Clock::duration moduleTime{}, bareTime{};
    for (auto _ : state) {
        if (left == 0) {
            prepare();
            left = kRecords - used - 1;
        }
        const auto t0 = Clock::now();
        if (module.GetNextRecord(result, path, 1) != 0) {
            state.SkipWithError(module.GetErrorMessage().c_str());
            break;
        }
        const auto t1 = Clock::now();
        if (!BareMark(path, static_cast<off_t>(module.GetResumeOffset() - kLineLength))) {
            state.SkipWithError("bare mark failed");
            break;
        }
        const auto t2 = Clock::now();
        --left;
        moduleTime += t1 - t0;
        bareTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["GetNextRecord_us"] = std::chrono::duration<double, std::micro>(moduleTime).count() / n;
    state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bareTime).count() / n;
    state.counters["ratio"] = static_cast<double>(moduleTime.count()) / static_cast<double>(bareTime.count());
}

void BM_MarkFirstRecords(benchmark::State& state) { MarkRecords(state, 0); }
void BM_MarkLastRecords(benchmark::State& state) { MarkRecords(state, kRecords - 10000); }

}  // namespace

BENCHMARK(BM_MarkFirstRecords)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkLastRecords)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
