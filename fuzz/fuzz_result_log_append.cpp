// The station's result-log appends against the whole-file writer: two copies of one log (any
// bytes, or none), then a few steps: upgrade entries and test records with texts from the
// input, done to both, and other programs' changes (a byte overwritten, bytes added at the end)
// made to the station's log and copied to the other. The station's way, which inserts in place
// into a log it left as it was or whose head and tail pass its check, must give the same
// outcome and the same document as the whole-file writer after every step, keep the log's own
// bytes around what it inserts when it does not rewrite the file, and leave no journal.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "Dyx/testing/TestResultLog.h"
#include "Dyx/testing/TestSuite.h"
#include "support/FuzzSupport.h"

namespace {

const char* const kMac = "02:e3:d7:00:12:34";

ResultLogNodes EntryNodes(const std::string& version)
{
    return [entry = CDutLogRecord("PostFirmwareUpgradeParameters", kMac, version)](CXmlDocument& doc) mutable {
        return entry.WriteElement(doc, entry.GetEntryName());
    };
}

ResultLogNodes RecordNodes(const std::string& name)
{
    CTestSuite suite;
    suite.SetName(name);
    suite.SetOutcome(TEST_OUTCOME::PASS);
    CTestAtom atom(0, 1, 2, "Atom 1", 5, 10, 1, 90, 400, 60, 0);
    atom.SetOutcome(TEST_OUTCOME::PASS);
    atom.SetPhyRate(150);
    atom.SetAttenuationString(name);
    suite.AddAtom(atom);
    return TestRecordNodes(suite, CMAC_ADDR(std::string_view(kMac)));
}

// Another program writing where the file is.
void Overwrite(const std::filesystem::path& path, std::uint16_t at, std::uint8_t byte)
{
    const fuzz::Bytes bytes = fuzz::ReadWholeFile(path);
    if (bytes.empty())
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    fuzz::Check(fd >= 0 && ::pwrite(fd, &byte, 1, at % bytes.size()) == 1, "the file takes a byte");
    ::close(fd);
}

std::uint64_t InodeOf(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The nodes the log parses to, as the writer writes them; empty for one that does not load.
std::string DocumentText(const std::filesystem::path& path)
{
    CXmlDocument doc;
    return doc.Load(path) ? doc.Serialize() : std::string();
}

// Whether `after` holds every byte of `before` in order around what was put in, but for blanks
// written over and the '/' of an empty container.
bool KeptAround(const fuzz::Bytes& before, const fuzz::Bytes& after)
{
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    for (std::size_t i = prefix; i < before.size() - suffix; ++i)
        if (std::string_view(" \t\r\n/").find(static_cast<char>(before[i])) == std::string_view::npos)
            return false;
    return true;
}

void Add(const std::filesystem::path& path, const fuzz::Bytes& more)
{
    fuzz::Bytes bytes = fuzz::ReadWholeFile(path);
    bytes.insert(bytes.end(), more.begin(), more.end());
    fuzz::WriteScratchFile(path.filename().string(), bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    fuzz::Input in(data, size);
    const bool file = in.Bool();
    const fuzz::Bytes start = in.Take(in.U16() % 2048);
    const std::filesystem::path station = fuzz::ScratchFolder() / "Station.xml";
    const std::filesystem::path whole = fuzz::ScratchFolder() / "Whole.xml";
    std::filesystem::remove(station);
    std::filesystem::remove(whole);
    if (file) {
        fuzz::WriteScratchFile(station.filename().string(), start);
        fuzz::WriteScratchFile(whole.filename().string(), start);
    }

    for (int step = 0; step < 8 && !in.Empty(); ++step) {
        const std::uint8_t kind = in.U8() % 4;
        // Another program's change to the station's log; the whole-file writer's copy then
        // holds the same bytes, those of the station's log differing in blanks and the like.
        if (kind == 2 || kind == 3) {
            if (kind == 2) {
                const std::uint16_t at = in.U16();
                Overwrite(station, at, in.U8());
            } else {
                Add(station, in.Block());
            }
            if (std::filesystem::exists(station))
                fuzz::WriteScratchFile(whole.filename().string(), fuzz::ReadWholeFile(station));
            continue;
        }
        const fuzz::Bytes block = in.Block();
        const std::string text(block.begin(), block.end());
        const char* container = kind == 0 ? kFirmwareUpgradeContainer : kTestResultsContainer;
        const ResultLogNodes nodes = kind == 0 ? EntryNodes(text) : RecordNodes(text);
        const fuzz::Bytes before = fuzz::ReadWholeFile(station);
        const std::uint64_t inode = InodeOf(station);
        const ResultLogWrite a = AppendToResultLog(station, container, nodes);
        const ResultLogWrite b = AppendToResultLogWhole(whole, container, nodes);
        fuzz::Check(a.m_Outcome == b.m_Outcome, "the same outcome");
        fuzz::Check(a.m_Reason == b.m_Reason, "the same reason");
        if (DocumentText(station) != DocumentText(whole))
            fuzz::Fail("the station's log differs from the whole-file writer's after step " + std::to_string(step));
        if (inode != 0 && InodeOf(station) == inode)
            fuzz::Check(KeptAround(before, fuzz::ReadWholeFile(station)), "the log's own bytes kept");
        fuzz::Check(!std::filesystem::exists(platform::SpliceJournalPath(station)), "no journal stays");
    }
    return 0;
}
