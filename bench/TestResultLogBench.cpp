// One test cycle appended to a result log that already holds 20,000 cycle records, beside the
// floor measured in the same run: a bare pugixml load of the same file, the same record
// appended in place, the document saved straight over the file (no temporary file, no flush
// to disk). BM_TestResultLogRatio runs the two in turn on one file and reports their ratio.
// The log's folder is $DYX_BENCH_DIR when set, else the system's temporary folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <pugixml.hpp>

#include "Dyx/testing/TestResultLog.h"
#include "Dyx/testing/TestSuite.h"
#include "common/config/XmlDocument.h"

namespace {

constexpr int kRecords = 20000;
constexpr int kAtoms = 3;

const char* const kMac = "02:e3:d7:00:12:34";
const char* const kTime = "07/03/2024 12:00:00:00";
const char* const kAttenuatorLog = "ab01000000000000000ab02000000000000000ab0300000000000000000";

// A suite after a cycle of three passed atoms.
void FillSuite(CTestSuite& suite)
{
    suite.SetName("Throughput bench suite");
    suite.SetOutcome(TEST_OUTCOME::PASS);
    for (int i = 0; i < kAtoms; ++i) {
        CTestAtom atom(static_cast<std::uint32_t>(i), 1, 2, "Atom " + std::to_string(i + 1), 5, 10,
                       static_cast<std::uint8_t>(i % 2), 90, 400, 60, 0);
        atom.SetOutcome(TEST_OUTCOME::PASS);
        atom.SetPhyRate(static_cast<std::uint16_t>(150 + i));
        atom.SetAttenuationString(kAttenuatorLog);
        suite.AddAtom(atom);
    }
}

CTestSuite& Suite()
{
    static CTestSuite suite;
    static const bool filled = (FillSuite(suite), true);
    (void)filled;
    return suite;
}

const CMAC_ADDR& Dut()
{
    static const CMAC_ADDR mac{std::string_view(kMac)};
    return mac;
}

struct BenchLog {
    BenchLog()
    {
        const char* dir = std::getenv("DYX_BENCH_DIR");
        folder = (dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path())
            / ("dyx-bench-testresultlog-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        // One record as the writer makes it, repeated.
        const auto one = folder / "One.xml";
        LogTestResults(one, Suite(), Dut());
        std::ifstream in(one, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t from = text.find("<TestResults>") + 13;
        const std::string record = text.substr(from, text.find("</TestResults>") - from);
        std::string log = "<?xml version='1.0'?><TestLog><TestResults>";
        log.reserve(record.size() * kRecords + 100);
        for (int i = 0; i < kRecords; ++i)
            log += record;
        log += "</TestResults><FirmwareUpgradeLog/></TestLog>";
        original = std::move(log);
    }
    ~BenchLog()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // A fresh copy of the 20,000-record log under `name`.
    std::filesystem::path Fresh(const std::string& name) const
    {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
        return path;
    }
    std::filesystem::path folder;
    std::string original;
};

const BenchLog& Log()
{
    static const BenchLog log;
    return log;
}

void Text(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

bool BareAppend(const std::filesystem::path& path)
{
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str(), kXmlParseOptions))
        return false;
    pugi::xml_node results = doc.document_element().child("TestResults");
    Text(results, "Name", "Throughput bench suite");
    Text(results, "DutMacAddress", kMac);
    Text(results, "StartTime", kTime);
    Text(results, "StopTime", kTime);
    Text(results, "TestResult", "PASS");
    pugi::xml_node atoms = results.append_child("TestAtoms");
    for (int i = 0; i < kAtoms; ++i) {
        pugi::xml_node atom = atoms.append_child("TestAtom");
        atom.append_attribute("RetryOnFail").set_value("true");
        atom.append_attribute("MaxRetries").set_value("2");
        Text(atom, "Name", "Atom " + std::to_string(i + 1));
        Text(atom, "AttenuationString", kAttenuatorLog);
        Text(atom, "PhyRate", std::to_string(150 + i));
        Text(atom, "Duration", "5");
        Text(atom, "Attenuation", "10");
        Text(atom, "Direction", std::to_string(i % 2));
        Text(atom, "MinRate", "90");
        Text(atom, "MaxRate", "400");
    }
    return doc.save_file(path.c_str(), "", pugi::format_raw | pugi::format_no_declaration);
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations())
                            * static_cast<std::int64_t>(Log().original.size()));
}

// Each iteration appends one more record: after a few hundred the log has grown by about 1 %.
void BM_LogTestResults(benchmark::State& state)
{
    const auto path = Log().Fresh("Writer.xml");
    for (auto _ : state)
        if (LogTestResults(path, Suite(), Dut()) != 0)
            state.SkipWithError("no record");
    SetBytes(state);
}

void BM_BarePugixmlAppend(benchmark::State& state)
{
    const auto path = Log().Fresh("Bare.xml");
    for (auto _ : state)
        if (!BareAppend(path))
            state.SkipWithError("the log was not appended to");
    SetBytes(state);
}

// Both in turn, so that both see the same machine at the same moment.
void BM_TestResultLogRatio(benchmark::State& state)
{
    const auto writer = Log().Fresh("RatioWriter.xml");
    const auto bare = Log().Fresh("RatioBare.xml");
    using Clock = std::chrono::steady_clock;
    Clock::duration writerTime{}, bareTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        LogTestResults(writer, Suite(), Dut());
        const auto t1 = Clock::now();
        BareAppend(bare);
        const auto t2 = Clock::now();
        writerTime += t1 - t0;
        bareTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["writer_ms"] = std::chrono::duration<double, std::milli>(writerTime).count() / n;
    state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bareTime).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(writerTime).count()
        / std::chrono::duration<double>(bareTime).count();
}

}  // namespace

BENCHMARK(BM_LogTestResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePugixmlAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestResultLogRatio)->Unit(benchmark::kMillisecond);
