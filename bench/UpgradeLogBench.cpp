// One upgrade-log entry appended to a result log that already holds 20,000 entries, beside the
// floor measured in the same run: a bare pugixml load of the same file, the same entry appended
// in place, the document saved straight over the file (no temporary file, no flush to disk).
// BM_UpgradeLogRatio runs the two in turn on one file and reports their ratio.
// The log's folder is $DYX_BENCH_DIR when set, else the system's temporary folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <pugixml.hpp>

#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "common/config/XmlNames.h"
#include "platform/system/Clock.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

constexpr int kEntries = 20000;

const char* const kDak = "689f074b-8b0275a2-710b2b81-79bb36c4";
const char* const kNmk = "50d3e493-3f855b70-40784df8-15aa8db7";
const char* const kMac = "02:e3:d7:00:12:34";
const char* const kVersion = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";

// Result logging on, to the log file of its settings.
class BenchExec : public FakeProgrammingPorts {
public:
    BenchExec() { settings.ResultLogging = 1; }
};

struct BenchLog {
    BenchLog()
    {
        const char* dir = std::getenv("DYX_BENCH_DIR");
        folder = (dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path())
            / ("dyx-bench-upgradelog-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        std::string text = "<?xml version='1.0'?><TestLog><TestResults/><FirmwareUpgradeLog>";
        for (int i = 0; i < kEntries; ++i)
            text += std::string("<PostDevicePersonalizationParameters xmlns:Dyx=\"") + kDyxNamespace
                + "\"><TimeStamp>07/03/2024 13:05:09:42</TimeStamp><DutMacAddress>" + kMac
                + "</DutMacAddress><DutDAK>" + kDak + "</DutDAK><DutNMK>" + kNmk + "</DutNMK><DutFWVersion>"
                + kVersion + "</DutFWVersion></PostDevicePersonalizationParameters>";
        text += "</FirmwareUpgradeLog></TestLog>";
        original = text;
    }
    ~BenchLog()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // A fresh copy of the 20,000-entry log under `name`.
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

const CDutLogRecord& Record()
{
    static const CDutLogRecord record("PostDevicePersonalizationParameters", "07/03/2024 13:05:09:42", kMac, kDak,
                                      kNmk, kVersion);
    return record;
}

bool BareAppend(const std::filesystem::path& path)
{
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str(), kXmlParseOptions))
        return false;
    pugi::xml_node container = doc.document_element().child("FirmwareUpgradeLog");
    pugi::xml_node entry = container.append_child("PostDevicePersonalizationParameters");
    entry.append_attribute("xmlns:Dyx").set_value(kDyxNamespace);
    const std::pair<const char*, const char*> children[] = {{"TimeStamp", "07/03/2024 13:05:09:42"},
                                                            {"DutMacAddress", kMac},
                                                            {"DutDAK", kDak},
                                                            {"DutNMK", kNmk},
                                                            {"DutFWVersion", kVersion}};
    for (const auto& [name, text] : children)
        entry.append_child(name).append_child(pugi::node_pcdata).set_value(text);
    return doc.save_file(path.c_str(), "", pugi::format_raw | pugi::format_no_declaration);
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations())
                            * static_cast<std::int64_t>(Log().original.size()));
}

// Each iteration appends one more entry: after a few hundred the log has grown by about 1 %.
void BM_LogUpgradeResult(benchmark::State& state)
{
    BenchExec exec;
    exec.settings.LogFile = Log().Fresh("Module.xml").string();
    CProgrammingModule module(exec.Ports(), platform::DefaultClock());
    for (auto _ : state)
        if (module.LogUpgradeResult("PostDevicePersonalizationParameters", &Record()) != 0)
            state.SkipWithError("no entry");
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
void BM_UpgradeLogRatio(benchmark::State& state)
{
    BenchExec exec;
    exec.settings.LogFile = Log().Fresh("RatioModule.xml").string();
    const auto bare = Log().Fresh("RatioBare.xml");
    CProgrammingModule module(exec.Ports(), platform::DefaultClock());
    using Clock = std::chrono::steady_clock;
    Clock::duration moduleTime{}, bareTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        module.LogUpgradeResult("PostDevicePersonalizationParameters", &Record());
        const auto t1 = Clock::now();
        BareAppend(bare);
        const auto t2 = Clock::now();
        moduleTime += t1 - t0;
        bareTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["module_ms"] = std::chrono::duration<double, std::milli>(moduleTime).count() / n;
    state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bareTime).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(moduleTime).count()
        / std::chrono::duration<double>(bareTime).count();
}

}  // namespace

BENCHMARK(BM_LogUpgradeResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePugixmlAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpgradeLogRatio)->Unit(benchmark::kMillisecond);
