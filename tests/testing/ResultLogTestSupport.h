#pragma once
// What the result-log tests and their crash child share: a suite after a cycle, built from a
// short list of atom outcomes, upgrade entries, and whole-file reads and writes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "Dyx/testing/TestSuite.h"

namespace resultlog {

using namespace std::chrono;

// 7 March 2024, 12:00:00.000 and 12:01:00.500 UTC.
inline const FILETIME kStart = ToFileTime(sys_days{year{2024} / 3 / 7} + hours(12));
inline const FILETIME kStop = ToFileTime(sys_days{year{2024} / 3 / 7} + hours(12) + minutes(1) + milliseconds(500));

// A suite as a cycle leaves it: atom i named "Atom <i+1>" with the given outcome, a PHY rate
// of 100 + i where it was measured, 65535 where it was not (NOT_RUN, CANCELLED).
inline void FillSuite(CTestSuite& suite, const std::string& name, std::uint32_t onFail, TEST_OUTCOME outcome,
                      const std::vector<TEST_OUTCOME>& atoms)
{
    suite.SetName(name);
    suite.SetOnFail(onFail);
    suite.SetStartTime(kStart);
    suite.SetStopTime(kStop);
    suite.SetOutcome(outcome);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        CTestAtom atom(static_cast<std::uint32_t>(i), 1, 2, "Atom " + std::to_string(i + 1), 5, 10, 0, 90, 400, 60,
                       0);
        atom.SetOutcome(atoms[i]);
        if (atoms[i] != TEST_OUTCOME::NOT_RUN && atoms[i] != TEST_OUTCOME::CANCELLED) {
            atom.SetPhyRate(static_cast<std::uint16_t>(100 + i));
            atom.SetAttenuationString("a1b2c3");
        }
        suite.AddAtom(atom);
    }
}

// The cycle the crash child logs: three atoms, the second failed.
inline void FillCrashSuite(CTestSuite& suite, const std::string& name)
{
    FillSuite(suite, name, kOnFailContinue, TEST_OUTCOME::FAIL,
              {TEST_OUTCOME::PASS, TEST_OUTCOME::FAIL, TEST_OUTCOME::PASS});
}

inline const char* const kMac = "02:e3:d7:00:12:34";

// The nodes CProgrammingModule::LogUpgradeResult appends for `record` under `entryName`.
inline ResultLogNodes UpgradeNodes(const std::string& entryName, const CDutLogRecord& record)
{
    return [entryName, entry = record](CXmlDocument& doc) mutable { return entry.WriteElement(doc, entryName); };
}

// A firmware update's first entry, its version text naming it; appended the station's way, or
// the whole-file way.
inline ResultLogWrite AppendUpgradeEntry(const std::filesystem::path& log, const std::string& version,
                                         bool whole = false)
{
    const CDutLogRecord record("PreFirmwareUpgradeParameter", kMac, version);
    const ResultLogNodes nodes = UpgradeNodes(record.GetEntryName(), record);
    return whole ? AppendToResultLogWhole(log, kFirmwareUpgradeContainer, nodes)
                 : AppendToResultLog(log, kFirmwareUpgradeContainer, nodes);
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The nodes a log parses to, as the XML writer writes them: two logs of the same document give
// the same text, whatever blanks lie between their elements. Empty for a file that does not load.
inline std::string DocumentText(const std::filesystem::path& path)
{
    CXmlDocument doc;
    return doc.Load(path) ? doc.Serialize() : std::string();
}

// `text` with the blanks between two tags left out and the declaration of a new log written as
// a read one: what the station's log and the whole-file writer's must have in common byte for byte.
inline std::string WithoutBlanksBetweenTags(const std::string& text)
{
    std::string out = text.starts_with("<?xml version='1.0'?>")
        ? "<?xml version=\"1.0\"?>" + text.substr(21)
        : text;
    std::string kept;
    kept.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '>') {
            std::size_t j = i + 1;
            while (j < out.size() && (out[j] == ' ' || out[j] == '\t' || out[j] == '\r' || out[j] == '\n'))
                ++j;
            if (j < out.size() && out[j] == '<') {
                kept += '>';
                i = j - 1;
                continue;
            }
        }
        kept += out[i];
    }
    return kept;
}

// Whether `after` holds every byte of `before` in order around what was put in, but for blanks
// written over and the '/' of an empty container: the log's own bytes kept.
inline bool KeptAround(const std::string& before, const std::string& after)
{
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const std::string gone = before.substr(prefix, before.size() - prefix - suffix);
    return gone.find_first_not_of(" \t\r\n/") == std::string::npos;
}

}  // namespace resultlog
