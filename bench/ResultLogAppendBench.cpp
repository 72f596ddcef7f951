// Appends to a result log of N DUTs (N = 1, 1 000, 10 000, 50 000, 200 000), each DUT as the
// station logs it: one test record and three upgrade entries (before and after the firmware
// update, and the personalisation). Each beside the floor measured in the same iterations: an
// O_APPEND write of the same bytes to a file of the same size, then fsync.
//
//   BM_FirstAppend/kind/N   the first append of a process, in a child forked for it that has
//                           appended nothing yet: kind 0 a test record, 1 an upgrade entry, to
//                           the station's log (blanks left before </TestResults> by an earlier
//                           record); kind 2 a test record to a log the station has never moved
//                           the entries of (every log an earlier version wrote), which moves
//                           them once. Counters also: cpu_ms, the processor time of the append
//                           (its time less the waits for the disk), and rss_mb, the child's peak
//                           resident memory less its resident memory before the append (its
//                           peak reset first).
//   BM_TestRecord/N         one test record after the first, the station's way: into the blanks
//                           before </TestResults>; move_ms is what the first record of the run
//                           cost, which moved the entries and left the blanks, records_per_move
//                           how many records the blanks hold, amortised_ms the two together.
//   BM_UpgradeEntry/N       one upgrade entry after the first: before the closing tags at the end.
//   BM_WholeFile.../N       the same through the whole-file writer (read, parse, write a new
//                           file), which the station takes for logs its check refuses; not at
//                           200 000 DUTs, where it holds more than a gigabyte.
//
// Counters: ms per append, floor_ms, ratio to the floor, and read_kb and written_kb, what the
// append reads and writes through the system (the log, its journal, the whole file). The logs'
// folder is $DYX_BENCH_DIR when set, else the system's temporary folder; fsync costs what that
// folder's disk costs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "Dyx/testing/TestResultLog.h"
#include "Dyx/testing/TestSuite.h"

namespace fs = std::filesystem;

namespace {

const char* const kMac = "02:e3:d7:00:12:34";
const char* const kAttenuatorLog = "ab01000000000000000ab02000000000000000ab0300000000000000000";
const char* const kVersion = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";

CDutLogRecord Entry()
{
    return CDutLogRecord("PostDevicePersonalizationParameters", "07/03/2024 13:05:09:42", kMac,
                         "689f074b-8b0275a2-710b2b81-79bb36c4", "50d3e493-3f855b70-40784df8-15aa8db7", kVersion);
}

// What CProgrammingModule::LogUpgradeResult appends for `record`.
ResultLogNodes EntryNodes(CDutLogRecord record = Entry())
{
    return [entry = record](CXmlDocument& doc) mutable { return entry.WriteElement(doc, entry.GetEntryName()); };
}

// A cycle of three passed atoms, as LogTestResults appends it.
ResultLogNodes RecordNodes()
{
    CTestSuite suite;
    suite.SetName("Throughput bench suite");
    suite.SetOutcome(TEST_OUTCOME::PASS);
    for (int i = 0; i < 3; ++i) {
        CTestAtom atom(static_cast<std::uint32_t>(i), 1, 2, "Atom " + std::to_string(i + 1), 5, 10,
                       static_cast<std::uint8_t>(i % 2), 90, 400, 60, 0);
        atom.SetOutcome(TEST_OUTCOME::PASS);
        atom.SetPhyRate(static_cast<std::uint16_t>(150 + i));
        atom.SetAttenuationString(kAttenuatorLog);
        suite.AddAtom(atom);
    }
    return TestRecordNodes(suite, CMAC_ADDR(std::string_view(kMac)));
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the system counts this process has read and written, in bytes.
struct Io {
    std::uint64_t m_Read = 0;
    std::uint64_t m_Written = 0;
};

Io IoNow()
{
    std::ifstream in("/proc/self/io");
    Io io;
    std::string name;
    std::uint64_t value = 0;
    while (in >> name >> value) {
        if (name == "rchar:")
            io.m_Read = value;
        else if (name == "wchar:")
            io.m_Written = value;
    }
    return io;
}

// A line of /proc/self/status in kilobytes.
std::uint64_t StatusKb(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1));
    return 0;
}

// The logs of N DUTs: the whole-file writer's text of one record and of each entry, repeated,
// written straight to the file.
class BenchLogs {
public:
    BenchLogs()
    {
        const char* dir = std::getenv("DYX_BENCH_DIR");
        m_Folder = (dir && *dir ? fs::path(dir) : fs::temp_directory_path())
            / ("dyx-bench-resultlog-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_Folder);
        const fs::path one = m_Folder / "One.xml";
        std::ofstream(one) << "<?xml version=\"1.0\"?><TestLog><TestResults/><FirmwareUpgradeLog/></TestLog>";
        AppendToResultLogWhole(one, kTestResultsContainer, RecordNodes());
        AppendToResultLogWhole(one, kFirmwareUpgradeContainer,
                               EntryNodes(CDutLogRecord("PreFirmwareUpgradeParameter", kMac, kVersion)));
        AppendToResultLogWhole(one, kFirmwareUpgradeContainer,
                               EntryNodes(CDutLogRecord("PostFirmwareUpgradeParameters", kMac, kVersion)));
        AppendToResultLogWhole(one, kFirmwareUpgradeContainer, EntryNodes());
        const std::string text = ReadAll(one);
        fs::remove(one);
        const std::size_t recordAt = text.find("<TestResults>") + 13;
        m_Record = text.substr(recordAt, text.find("</TestResults>") - recordAt);
        const std::size_t entriesAt = text.find("<FirmwareUpgradeLog>") + 20;
        m_Entries = text.substr(entriesAt, text.find("</FirmwareUpgradeLog>") - entriesAt);
        m_Entry = text.substr(text.find("<PostDevicePersonalizationParameters"),
                              text.find("</FirmwareUpgradeLog>") - text.find("<PostDevicePersonalizationParameters"));
        m_Head = text.substr(0, recordAt);
    }
    ~BenchLogs()
    {
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }

    // The log of `n` DUTs as the whole-file writer leaves it, no blanks anywhere.
    const fs::path& Plain(std::size_t n)
    {
        fs::path& path = m_Plain[n];
        if (path.empty()) {
            path = m_Folder / ("Plain" + std::to_string(n) + ".xml");
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << m_Head;
            for (std::size_t i = 0; i < n; ++i)
                out << m_Record;
            out << "</TestResults><FirmwareUpgradeLog>";
            for (std::size_t i = 0; i < n; ++i)
                out << m_Entries;
            out << "</FirmwareUpgradeLog></TestLog>";
        }
        return path;
    }

    // The same once the station has appended a record to it: the blanks it left are there.
    const fs::path& Station(std::size_t n)
    {
        fs::path& path = m_Station[n];
        if (path.empty()) {
            path = m_Folder / ("Station" + std::to_string(n) + ".xml");
            fs::copy_file(Plain(n), path, fs::copy_options::overwrite_existing);
            AppendToResultLog(path, kTestResultsContainer, RecordNodes());
        }
        return path;
    }

    // A copy of `from` under `name`, on the disk: the append's own flush is not to write the
    // copy's bytes.
    fs::path Copy(const fs::path& from, const std::string& name) const
    {
        const fs::path path = m_Folder / name;
        fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::fsync(fd);
        ::close(fd);
        return path;
    }

    // An empty file of `size` bytes (a hole) for the floor to append to.
    fs::path FloorFile(std::uint64_t size) const
    {
        const fs::path path = m_Folder / "Floor.xml";
        fs::remove(path);
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, size);
        return path;
    }

    const std::string& EntryText() const { return m_Entry; }
    const std::string& RecordText() const { return m_Record; }
    // The upgrade entries of one DUT.
    const std::string& EntriesText() const { return m_Entries; }

private:
    fs::path m_Folder;
    std::string m_Head, m_Record, m_Entries, m_Entry;
    std::map<std::size_t, fs::path> m_Plain, m_Station;
};

BenchLogs& Logs()
{
    static BenchLogs logs;
    return logs;
}

// An O_APPEND write of `bytes` and its fsync.
class Floor {
public:
    explicit Floor(const fs::path& path) : m_Fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {}
    ~Floor() { ::close(m_Fd); }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;
    bool Append(const std::string& bytes) const
    {
        return ::write(m_Fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(m_Fd) == 0;
    }

private:
    int m_Fd;
};

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// What the child of one first append reports.
struct FirstAppend {
    bool m_Ok = false;
    double m_Ms = 0;
    double m_CpuMs = 0;
    double m_FloorMs = 0;
    std::uint64_t m_RssGrowthKb = 0;
    Io m_Io;
};

// The first append of a fresh process: a child forked now (it has appended nothing, so it
// remembers no log) resets its peak resident memory, appends, then runs the floor.
FirstAppend FirstAppendInChild(const fs::path& log, const char* container, const ResultLogNodes& nodes,
                               const std::string& bytes, const fs::path& floorFile)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        FirstAppend result;
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident memory from now
        const std::uint64_t rss = StatusKb("VmRSS");
        const Io before = IoNow();
        const std::clock_t cpu = std::clock();
        const auto t0 = Clock::now();
        const ResultLogWrite written = AppendToResultLog(log, container, nodes);
        const auto t1 = Clock::now();
        result.m_CpuMs = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
        const Io after = IoNow();
        const std::uint64_t peak = StatusKb("VmHWM");
        const Floor floor(floorFile);
        const auto t2 = Clock::now();
        const bool floored = floor.Append(bytes);
        const auto t3 = Clock::now();
        result.m_Ok = written.m_Outcome == ResultLogOutcome::Appended && floored;
        result.m_Ms = Ms(t1 - t0);
        result.m_FloorMs = Ms(t3 - t2);
        result.m_RssGrowthKb = peak > rss ? peak - rss : 0;
        result.m_Io = {after.m_Read - before.m_Read, after.m_Written - before.m_Written};
        const bool sent = ::write(pipeFds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    FirstAppend result;
    if (pid < 0 || ::read(pipeFds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
        result.m_Ok = false;
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    return result;
}

void BM_FirstAppend(benchmark::State& state)
{
    const auto kind = state.range(0);
    const auto n = static_cast<std::size_t>(state.range(1));
    const bool record = kind != 1;
    const char* container = record ? kTestResultsContainer : kFirmwareUpgradeContainer;
    const ResultLogNodes nodes = record ? RecordNodes() : EntryNodes();
    const std::string& bytes = record ? Logs().RecordText() : Logs().EntryText();
    const fs::path& source = kind == 2 ? Logs().Plain(n) : Logs().Station(n);
    double ms = 0, cpuMs = 0, floorMs = 0, rssMb = 0;
    Io io;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path log = Logs().Copy(source, "First.xml");
        const fs::path floorFile = Logs().FloorFile(fs::file_size(log));
        state.ResumeTiming();
        const FirstAppend first = FirstAppendInChild(log, container, nodes, bytes, floorFile);
        if (!first.m_Ok)
            state.SkipWithError("no append");
        ms += first.m_Ms;
        cpuMs += first.m_CpuMs;
        floorMs += first.m_FloorMs;
        rssMb = std::max(rssMb, static_cast<double>(first.m_RssGrowthKb) / 1024.0);
        io = first.m_Io;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ms"] = ms / iterations;
    state.counters["cpu_ms"] = cpuMs / iterations;
    state.counters["floor_ms"] = floorMs / iterations;
    state.counters["ratio"] = ms / floorMs;
    state.counters["rss_mb"] = rssMb;
    state.counters["read_kb"] = static_cast<double>(io.m_Read) / 1024.0;
    state.counters["written_kb"] = static_cast<double>(io.m_Written) / 1024.0;
}

// The appends after the first and the floor in turn, so that both see the same machine at the
// same moment.
void AppendBesideTheFloor(benchmark::State& state, const char* container, const ResultLogNodes& nodes,
                          const std::string& bytes, bool whole)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const fs::path log = Logs().Copy(Logs().Plain(n), std::string(whole ? "Whole" : "Station") + container + ".xml");
    const Floor floor(Logs().FloorFile(fs::file_size(log)));
    auto append = whole ? AppendToResultLogWhole : AppendToResultLog;
    // The first append of the run: for a record, the one that moves the entries.
    const auto first = Clock::now();
    if (append(log, container, nodes).m_Outcome != ResultLogOutcome::Appended)
        state.SkipWithError("no append");
    const Clock::duration firstTime = Clock::now() - first;
    const double firstMs = Ms(firstTime);
    Clock::duration appendTime{}, floorTime{};
    // The appends that grew the file (moved what lies behind) and their time, the first of the
    // run among them.
    int moves = 1;
    Clock::duration moveTime = firstTime;
    const Io before = IoNow();
    Io floored{};
    for (auto _ : state) {
        const std::uintmax_t size = fs::file_size(log);
        const auto t0 = Clock::now();
        const ResultLogWrite written = append(log, container, nodes);
        const auto t1 = Clock::now();
        const Io floorBefore = IoNow();
        const bool done = floor.Append(bytes);
        const Io floorAfter = IoNow();
        const auto t2 = Clock::now();
        if (written.m_Outcome != ResultLogOutcome::Appended || !done)
            state.SkipWithError("no append");
        appendTime += t1 - t0;
        floorTime += t2 - t1;
        if (fs::file_size(log) != size) {
            ++moves;
            moveTime += t1 - t0;
        }
        floored.m_Read += floorAfter.m_Read - floorBefore.m_Read;
        floored.m_Written += floorAfter.m_Written - floorBefore.m_Written;
    }
    const Io after = IoNow();
    const double iterations = static_cast<double>(state.iterations());
    const double ms = Ms(appendTime) / iterations;
    state.counters["ms"] = ms;
    state.counters["floor_ms"] = Ms(floorTime) / iterations;
    state.counters["ratio"] = std::chrono::duration<double>(appendTime).count()
        / std::chrono::duration<double>(floorTime).count();
    // Less the floor's own bytes and the reads of /proc/self/io.
    state.counters["read_kb"] =
        static_cast<double>(after.m_Read - before.m_Read - floored.m_Read) / 1024.0 / iterations;
    state.counters["written_kb"] =
        static_cast<double>(after.m_Written - before.m_Written - floored.m_Written) / 1024.0 / iterations;
    if (!whole && container == kTestResultsContainer) {
        // A move leaves a sixteenth of the bytes behind as blanks, where there are 16 KiB or
        // more; the records between two moves go into them.
        const double behind = static_cast<double>(n * Logs().EntriesText().size() + 31);
        const double perMove = behind >= 16 * 1024 ? behind / 16 / static_cast<double>(bytes.size()) + 1 : 1;
        const double moveMs = Ms(moveTime) / moves;
        // The timed appends that went into the blanks, and their time.
        const double intoBlanks = iterations - (moves - 1);
        const double blanksMs = intoBlanks > 0 ? (Ms(appendTime) - (Ms(moveTime) - firstMs)) / intoBlanks : 0;
        state.counters["move_ms"] = moveMs;
        state.counters["records_per_move"] = perMove;
        state.counters["amortised_ms"] = perMove > 1 ? (blanksMs * (perMove - 1) + moveMs) / perMove : ms;
    }
}

void BM_UpgradeEntry(benchmark::State& state)
{
    AppendBesideTheFloor(state, kFirmwareUpgradeContainer, EntryNodes(), Logs().EntryText(), false);
}

void BM_TestRecord(benchmark::State& state)
{
    AppendBesideTheFloor(state, kTestResultsContainer, RecordNodes(), Logs().RecordText(), false);
}

void BM_WholeFileUpgradeEntry(benchmark::State& state)
{
    AppendBesideTheFloor(state, kFirmwareUpgradeContainer, EntryNodes(), Logs().EntryText(), true);
}

void BM_WholeFileTestRecord(benchmark::State& state)
{
    AppendBesideTheFloor(state, kTestResultsContainer, RecordNodes(), Logs().RecordText(), true);
}

}  // namespace

BENCHMARK(BM_FirstAppend)
    ->ArgsProduct({{0, 1, 2}, {1, 1000, 10000, 50000, 200000}})
    ->ArgNames({"kind", "duts"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
// Iterations fixed so that the records of a run stay well inside the blanks the first one left
// (some thousands at 10 000 DUTs and more): move_ms and records_per_move give the moves' share.
BENCHMARK(BM_UpgradeEntry)->Arg(1)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(200000)->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestRecord)->Arg(1)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(200000)->Iterations(200)
    ->Unit(benchmark::kMillisecond);
// A few appends only: each rewrites the whole log, which must not grow far past its N.
BENCHMARK(BM_WholeFileUpgradeEntry)
    ->Arg(1)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFileTestRecord)
    ->Arg(1)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(5)->Unit(benchmark::kMillisecond);
