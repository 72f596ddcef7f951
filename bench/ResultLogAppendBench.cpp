// Appends to a result log of N test records and N upgrade entries (N = 1, 1 000, 10 000,
// 50 000), beside the floor measured in the same iterations: an O_APPEND write of the same
// bytes to a file of the same size, then fsync.
//
//   BM_UpgradeEntry/N  one upgrade entry, the station's way: it goes in before the closing tags
//                      at the end of the file
//   BM_TestRecord/N    one test record, the station's way: it goes in before </TestResults>, and
//                      the N upgrade entries behind it move
//   BM_WholeFile.../N  the same through the whole-file writer (read, parse, write a new file),
//                      which the station's way takes once per log and process
//
// Counters: ms per append, floor_ms, ratio to the floor, and written_kb, what the append writes
// into the log (the station's way: the new bytes and those behind them, which its journal holds
// too; the whole-file writer: the whole file). Each benchmark appends only its own kind, so
// that the bytes behind a record stay those of N entries. The logs' folder is $DYX_BENCH_DIR when set, else the
// system's temporary folder; fsync costs what that folder's disk costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "Dyx/testing/TestResultLog.h"
#include "Dyx/testing/TestSuite.h"

namespace fs = std::filesystem;

namespace {

const char* const kMac = "02:e3:d7:00:12:34";
const char* const kAttenuatorLog = "ab01000000000000000ab02000000000000000ab0300000000000000000";

CDutLogRecord Entry()
{
    return CDutLogRecord("PostDevicePersonalizationParameters", "07/03/2024 13:05:09:42", kMac,
                         "689f074b-8b0275a2-710b2b81-79bb36c4", "50d3e493-3f855b70-40784df8-15aa8db7",
                         "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A");
}

// What CProgrammingModule::LogUpgradeResult appends.
ResultLogNodes EntryNodes()
{
    return [entry = Entry()](CXmlDocument& doc) mutable { return entry.WriteElement(doc, entry.GetEntryName()); };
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

// The logs of N records and N entries, as the whole-file writer writes them: its text of one
// of each, repeated.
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
        AppendToResultLogWhole(one, kFirmwareUpgradeContainer, EntryNodes());
        const std::string text = ReadAll(one);
        fs::remove(one);
        const std::size_t recordAt = text.find("<TestResults>") + 13;
        m_Record = text.substr(recordAt, text.find("</TestResults>") - recordAt);
        const std::size_t entryAt = text.find("<FirmwareUpgradeLog>") + 20;
        m_Entry = text.substr(entryAt, text.find("</FirmwareUpgradeLog>") - entryAt);
        m_Head = text.substr(0, recordAt);
    }
    ~BenchLogs()
    {
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }

    // A fresh copy of the log of `n` of each under `name`.
    fs::path Fresh(const std::string& name, std::size_t n)
    {
        std::string& text = m_Texts[n];
        if (text.empty()) {
            text.reserve(m_Head.size() + n * (m_Record.size() + m_Entry.size()) + 64);
            text = m_Head;
            for (std::size_t i = 0; i < n; ++i)
                text += m_Record;
            text += "</TestResults><FirmwareUpgradeLog>";
            for (std::size_t i = 0; i < n; ++i)
                text += m_Entry;
            text += "</FirmwareUpgradeLog></TestLog>";
        }
        const fs::path path = m_Folder / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    const std::string& EntryText() const { return m_Entry; }
    const std::string& RecordText() const { return m_Record; }

private:
    fs::path m_Folder;
    std::string m_Head, m_Record, m_Entry;
    std::map<std::size_t, std::string> m_Texts;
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
    bool Append(const std::string& bytes) const
    {
        return ::write(m_Fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(m_Fd) == 0;
    }

private:
    int m_Fd;
};

using Clock = std::chrono::steady_clock;

void Report(benchmark::State& state, Clock::duration append, Clock::duration floor, std::uint64_t written)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = std::chrono::duration<double, std::milli>(append).count() / n;
    state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(append).count() / std::chrono::duration<double>(floor).count();
    state.counters["written_kb"] = static_cast<double>(written) / 1024.0;
}

// The append and the floor in turn, so that both see the same machine at the same moment.
void AppendBesideTheFloor(benchmark::State& state, const char* container, const ResultLogNodes& nodes,
                          const std::string& bytes, std::uint64_t behind, bool whole)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const fs::path log = Logs().Fresh(std::string(whole ? "Whole" : "Station") + container + ".xml", n);
    const Floor floor(Logs().Fresh("Floor.xml", n));
    auto append = whole ? AppendToResultLogWhole : AppendToResultLog;
    // The station reads a log once per process before it appends in place.
    if (append(log, container, nodes).m_Outcome != ResultLogOutcome::Appended)
        state.SkipWithError("no append");
    Clock::duration appendTime{}, floorTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const ResultLogWrite written = append(log, container, nodes);
        const auto t1 = Clock::now();
        const bool floored = floor.Append(bytes);
        const auto t2 = Clock::now();
        if (written.m_Outcome != ResultLogOutcome::Appended || !floored)
            state.SkipWithError("no append");
        appendTime += t1 - t0;
        floorTime += t2 - t1;
    }
    Report(state, appendTime, floorTime, whole ? fs::file_size(log) : bytes.size() + behind);
}

// Behind an entry: "</FirmwareUpgradeLog></TestLog>"; behind a record: every entry too.
std::uint64_t BehindEntry() { return 31; }
std::uint64_t BehindRecord(std::size_t n)
{
    return 14 + 20 + n * Logs().EntryText().size() + 31;
}

void BM_UpgradeEntry(benchmark::State& state)
{
    AppendBesideTheFloor(state, kFirmwareUpgradeContainer, EntryNodes(), Logs().EntryText(), BehindEntry(), false);
}

void BM_TestRecord(benchmark::State& state)
{
    AppendBesideTheFloor(state, kTestResultsContainer, RecordNodes(), Logs().RecordText(),
                         BehindRecord(static_cast<std::size_t>(state.range(0))), false);
}

void BM_WholeFileUpgradeEntry(benchmark::State& state)
{
    AppendBesideTheFloor(state, kFirmwareUpgradeContainer, EntryNodes(), Logs().EntryText(), BehindEntry(), true);
}

void BM_WholeFileTestRecord(benchmark::State& state)
{
    AppendBesideTheFloor(state, kTestResultsContainer, RecordNodes(), Logs().RecordText(),
                         BehindRecord(static_cast<std::size_t>(state.range(0))), true);
}

}  // namespace

BENCHMARK(BM_UpgradeEntry)->Arg(1)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestRecord)->Arg(1)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
// A few appends only: each rewrites the whole log, which must not grow far past its N.
BENCHMARK(BM_WholeFileUpgradeEntry)
    ->Arg(1)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFileTestRecord)
    ->Arg(1)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(10)->Unit(benchmark::kMillisecond);
