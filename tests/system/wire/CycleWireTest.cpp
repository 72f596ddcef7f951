// The frames of a whole production cycle and their order on the wire, HOST and EMBEDDED: the
// station's objects as the form wires them (Station.h) against the fixture's emulated Golden
// Node and DUT on the in-memory wire, with the pty serial board and the MX28 switch board; a
// DUT with an old firmware, so the cycle updates it, runs the test suite with its traffic and
// personalises it. Pauses are counted on the run's pause clock, not slept.
//
// Every frame that crosses one of the station's two interfaces while the cycle runs (from the
// executive's cycle state to its end) becomes one line
//     <dir> <side> <kind> <peer> <length> <digest> x<count>
// dir: > from the station, < to it; side: gn or dut; kind: the MMTYPE of a management frame,
// else e and the EtherType; peer: the far end's MAC (the destination of a frame out, the source
// of one in); digest: FNV-1a of the bytes after the MAC header. Repeats of a management line
// are folded into one with their count; a run of test traffic (IPv4 and priming frames, with
// no management frame between them) into one line per kind of frame, in the order each first
// came, with its count.
//
// The lines must match the list the engine keeps, cycle-wire-host.txt and
// cycle-wire-embedded.txt here. In the list a digest of * takes any bytes (session ids,
// generated passwords and what is built over them) and a count of + any count of one or more
// (test traffic, whose count follows the machine's speed). The lists were recorded from
// several runs: DYX_CYCLE_WIRE_RECORD=<folder> writes each run's lines into <folder> as the
// list; a list already there takes the new run in, its digests and counts that differ becoming
// * and +, and a run of another shape fails.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "Dyx/link/engine/CaptureLibrary.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "support/clock/Eventually.h"
#include "support/process/FatalCleanup.h"
#include "system/fixture/Fixture.h"
#include "system/run/Documents.h"
#include "system/station/Station.h"

using namespace std::chrono_literals;
using namespace systemfix;

namespace {

constexpr std::int32_t kPassType = 11;
constexpr std::int32_t kFailType = 12;
constexpr const char* kPass = "Result: PASS Testing Complete";

// One line of the list.
struct WireLine {
    std::string key;  // dir side kind peer length
    std::string digest;
    std::uint64_t count = 1;
    bool anyCount = false;
    bool traffic = false;

    std::string Text() const { return key + " " + digest + " x" + (anyCount ? "+" : std::to_string(count)); }
};

std::string Hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// Records the frames of the cycle, folding as it goes so that the traffic costs no memory.
class WireRecorder {
public:
    // The executive whose cycle state opens and closes the recording; null stops it.
    void Watch(const CDyxExec* exec) { m_Exec.store(exec); }

    void Take(unsigned link, bool out, std::span<const std::uint8_t> frame)
    {
        const CDyxExec* exec = m_Exec.load();
        if (!exec || exec->get_ExecState() != ExecState::CycleRunning || frame.size() < 14)
            return;
        WireLine line;
        const std::uint16_t etherType = static_cast<std::uint16_t>(frame[12] << 8 | frame[13]);
        const bool management = etherType == 0x88E1 && frame.size() >= 17;
        const std::string kind = management ? Hex(static_cast<std::uint32_t>(frame[15] | frame[16] << 8), 4)
                                            : "e" + Hex(etherType, 4);
        const CMAC_ADDR peer(frame.data() + (out ? 0 : 6));
        line.key = std::string(out ? ">" : "<") + (link == 0 ? " gn " : " dut ") + kind + " " + peer.ToString(':') +
                   " " + std::to_string(frame.size());
        std::uint32_t hash = 2166136261u;
        for (std::size_t i = 14; i < frame.size(); ++i)
            hash = (hash ^ frame[i]) * 16777619u;
        line.digest = Hex(hash, 8);
        line.traffic = etherType == 0x0800 || etherType == 0x0806;

        std::lock_guard lock(m_Mutex);
        if (line.traffic) {
            // Into the run of traffic at the end, if there is one.
            for (auto it = m_Lines.rbegin(); it != m_Lines.rend() && it->traffic; ++it) {
                if (it->key == line.key && it->digest == line.digest) {
                    ++it->count;
                    return;
                }
            }
        } else if (!m_Lines.empty() && !m_Lines.back().traffic && m_Lines.back().key == line.key &&
                   m_Lines.back().digest == line.digest) {
            ++m_Lines.back().count;
            return;
        }
        m_Lines.push_back(std::move(line));
    }

    std::vector<WireLine> Lines() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Lines;
    }

private:
    std::atomic<const CDyxExec*> m_Exec{nullptr};
    mutable std::mutex m_Mutex;
    std::vector<WireLine> m_Lines;
};

// Reads a list file: its lines without the comments (#) and empty lines. Throws naming the
// line that cannot be read.
std::vector<WireLine> ReadList(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<WireLine> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream fields(text);
        std::string dir, side, kind, peer, length, digest, count;
        if (!(fields >> dir >> side >> kind >> peer >> length >> digest >> count) || count.size() < 2 ||
            count[0] != 'x')
            throw std::runtime_error(path + ":" + std::to_string(number) + ": not a wire line: " + text);
        WireLine line;
        line.key = dir + " " + side + " " + kind + " " + peer + " " + length;
        line.digest = digest;
        line.anyCount = count == "x+";
        if (!line.anyCount)
            line.count = std::stoull(count.substr(1));
        lines.push_back(std::move(line));
    }
    return lines;
}

void WriteList(const std::string& path, const std::vector<WireLine>& lines, const std::string& title)
{
    std::ofstream out(path, std::ios::trunc);
    out << "# " << title << "\n# <dir> <side> <kind> <peer> <length> <digest> x<count>; see CycleWireTest.cpp\n";
    for (const WireLine& line : lines)
        out << line.Text() << "\n";
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

bool Matches(const WireLine& expected, const WireLine& actual)
{
    return expected.key == actual.key && (expected.digest == "*" || expected.digest == actual.digest) &&
           (expected.anyCount ? actual.count >= 1 : expected.count == actual.count);
}

// The first line where the run leaves the list, with a few lines either side; empty when
// the run matches.
std::string Difference(const std::vector<WireLine>& expected, const std::vector<WireLine>& actual)
{
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && Matches(expected[at], actual[at]))
        ++at;
    if (at == expected.size() && at == actual.size())
        return "";
    std::string out = "the run leaves the list at line " + std::to_string(at + 1) + " of " +
                      std::to_string(expected.size()) + " (run: " + std::to_string(actual.size()) + " lines)\n";
    const std::size_t from = at > 4 ? at - 4 : 0;
    for (std::size_t i = from; i < at + 5; ++i) {
        out += (i == at ? "=> " : "   ") + std::to_string(i + 1) + "  list: " +
               (i < expected.size() ? expected[i].Text() : std::string("(end)")) + "\n";
        out += "       run:  " + (i < actual.size() ? actual[i].Text() : std::string("(end)")) + "\n";
    }
    return out;
}

// The run taken into a list recorded before: where only digests or counts differ they become
// * and +. Throws when the shapes differ.
std::vector<WireLine> Merge(std::vector<WireLine> list, const std::vector<WireLine>& run)
{
    if (list.size() != run.size())
        throw std::runtime_error("the run has " + std::to_string(run.size()) + " lines, the list " +
                                 std::to_string(list.size()) + ":\n" + Difference(list, run));
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].key != run[i].key)
            throw std::runtime_error("the run differs in shape:\n" + Difference(list, run));
        if (list[i].digest != run[i].digest)
            list[i].digest = "*";
        if (!list[i].anyCount && list[i].count != run[i].count)
            list[i].anyCount = true;
    }
    return list;
}

struct ModeCase {
    const char* name;
    bool host;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class CycleWire : public ::testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dyx-cyclewire-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_Root = pattern;
        testsupport::RemoveAtFatalExit(m_Root);
    }
    void TearDown() override
    {
        ::unsetenv("DYX_MX28_ADDRESS");
        ::unsetenv("DYX_DOCUMENTS");
        std::error_code ec;
        std::filesystem::remove_all(m_Root, ec);
        testsupport::ForgetAtFatalExit(m_Root);
    }

    static bool WaitForVerdict(const Station& station)
    {
        for (auto waited = 0ms; waited < 120s; waited += 100ms)
            if (station.window.WaitForType(kPassType, 100ms) || station.window.Count(kFailType) != 0)
                return true;
        return false;
    }

    // One cycle from START to its end, recorded; false with the reason when it did not pass.
    bool RecordCycle(bool host, std::vector<WireLine>& lines, std::string& why)
    {
        auto wire = std::make_shared<platform::MemoryWire>();
        WireRecorder recorder;
        auto pauses = SharedPauses::Create(m_Root + "/pauses");
        testclock::FakeClock paused(RunTime(pauses.get()));
        FixtureOptions f;
        f.host = host;
        f.dutStart = DutStart::OldFirmware;
        f.sharedTime = m_Root + "/pauses";
        f.wire = wire.get();
        f.tap = [&recorder](unsigned link, bool out, std::span<const std::uint8_t> frame) {
            recorder.Take(link, out, frame);
        };
        Fixture fixture(f);
        ::setenv("DYX_MX28_ADDRESS", fixture.Mx28Address().c_str(), 1);
        DocumentsOptions d;
        d.root = m_Root + "/documents";
        d.host = host;
        d.boardPort = fixture.BoardPort();
        d.records = 10;
        const Documents docs = BuildDocuments(d);

        Station station(docs, paused, wire);
        station.Start();
        bool passed = false;
        if (!enginefix::Eventually(
                [&] {
                    const auto dut = station.exec->get_DutEntry();
                    return station.exec->get_GoldenNodeEntry() && dut && dut->GetMacAddr() == kNewDut;
                },
                60s)) {
            why = "the devices were not found";
        } else {
            recorder.Watch(station.exec.get());
            station.window.Clear();
            if (station.PressStart(docs.linePackage) != 0) {
                why = "START was refused";
            } else if (!WaitForVerdict(station)) {
                why = "no verdict";
            } else if (!enginefix::Eventually(
                           [&] { return station.exec->get_ExecState() != ExecState::CycleRunning; }, 60s)) {
                why = "the cycle did not end";
            } else {
                passed = station.window.Count(kPassType) == 1;
                for (const exectest::Note& n : station.window.Notes())
                    if (n.type == kFailType || (n.type == kPassType && n.text != kPass))
                        why += n.text + "\n";
            }
            recorder.Watch(nullptr);
        }
        station.Stop();
        lines = recorder.Lines();
        return passed;
    }

    std::string m_Root;
};

// The frames of a whole cycle, and their order on each wire and across the two, are those of
// the list.
TEST_P(CycleWire, FramesAndTheirOrderAreTheList)
{
    const ModeCase& c = GetParam();
    const std::string name = std::string("cycle-wire-") + (c.host ? "host" : "embedded") + ".txt";
    std::vector<WireLine> run;
    std::string why;
    ASSERT_TRUE(RecordCycle(c.host, run, why)) << why;

    if (const char* folder = std::getenv("DYX_CYCLE_WIRE_RECORD")) {
        const std::string path = std::string(folder) + "/" + name;
        std::vector<WireLine> list = run;
        if (std::filesystem::exists(path))
            list = Merge(ReadList(path), run);
        WriteList(path, list,
                  std::string("The frames of one cycle on the in-memory wire, ") + (c.host ? "HOST" : "EMBEDDED") +
                      ": a DUT with an old firmware updated, tested and personalised.");
        return;
    }
    const std::vector<WireLine> list = ReadList(std::string(DYX_SOURCE_DIR) + "/tests/system/wire/" + name);
    const std::string difference = Difference(list, run);
    if (!difference.empty()) {
        ADD_FAILURE() << difference;
        std::printf("The run's lines:\n");
        for (const WireLine& line : run)
            std::printf("%s\n", line.Text().c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CycleWire, ::testing::Values(ModeCase{"Host", true}, ModeCase{"Embedded", false}),
                         [](const ::testing::TestParamInfo<ModeCase>& mode) { return mode.param.name; });

}  // namespace
