// The throughput-test module on libpcap against the device emulator across veth pairs in a
// private network namespace: whole cycles in real time, the pty board, the result log.
// An atom of even index resets both devices and waits for them: about 15 s (HOST), 20 s
// (EMBEDDED) each; CTest runs each case in a process of its own, side by side.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

#include "emulator/TestTraffic.h"
#include "support/net/RawTestMain.h"
#include "testing/ModuleRawRig.h"

namespace moduleraw {
std::ostream& operator<<(std::ostream& os, const Note& n)
{
    return os << "{" << n.type << ", " << n.param << ", " << n.value << ", \"" << n.text << "\", \"" << n.detail
              << "\"}";
}
}  // namespace moduleraw

using namespace moduleraw;

namespace {

using emulator::kEtherTypeIpv4;
using emulator::kEtherTypePriming;

// A frame of a run may still be on its way when the run's stop time is taken.
constexpr Duration kInFlight = 500ms;

// The module's lines: progress steps and the executive's device lines left out.
std::vector<Note> Lines(const RecordingWindow& window)
{
    std::vector<Note> out;
    for (const Note& n : window.Notes())
        if (n.type != 160 && n.type != 100 && n.type != 125 && n.type != 229)
            out.push_back(n);
    return out;
}

// The one record of the result log: its verdict and each logged atom's name and rate.
struct Record {
    std::size_t records = 0;
    std::string name, dut, verdict;
    std::vector<std::pair<std::string, std::string>> atoms;
    std::vector<std::string> attenuationStrings;
};

Record ReadLog(const std::string& path)
{
    Record r;
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return r;
    const pugi::xml_node results = doc.document_element().child("TestResults");
    r.records = static_cast<std::size_t>(std::count_if(results.begin(), results.end(), [](const pugi::xml_node& n) {
        return std::string(n.name()) == "TestResult";
    }));
    r.name = results.child("Name").text().get();
    r.dut = results.child("DutMacAddress").text().get();
    r.verdict = results.child("TestResult").text().get();
    for (pugi::xml_node atom : results.child("TestAtoms").children("TestAtom")) {
        r.atoms.emplace_back(atom.child("Name").text().get(), atom.child("PhyRate").text().get());
        r.attenuationStrings.push_back(atom.child("AttenuationString").text().get());
    }
    return r;
}

// Whether `states` passes through `wanted` in this order.
bool PassesThrough(const std::vector<AttenuatorRecord::State>& states, const std::vector<AttenuatorRecord::State>& wanted)
{
    auto it = states.begin();
    for (const auto& w : wanted) {
        it = std::find(it, states.end(), w);
        if (it == states.end())
            return false;
        ++it;
    }
    return true;
}

// Waits (real time) until the condition holds.
template <class F>
bool Within(Duration bound, F&& done)
{
    const SteadyTime until = platform::DefaultClock().Now() + bound;
    while (!done()) {
        if (platform::DefaultClock().Now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ModuleRaw : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { rig.Stop(); }

    void Start(bool host, const std::vector<AtomText>& atoms)
    {
        try {
            rig.Start(host, atoms);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
    std::vector<TEST_OUTCOME> Outcomes() const
    {
        std::vector<TEST_OUTCOME> out;
        CTestSuite* suite = rig.module->GetTestSuite();
        for (std::size_t i = 0; i < suite->GetCount(); ++i)
            out.push_back(suite->GetAt(i)->GetOutcome());
        return out;
    }
    bool Posted(std::int32_t type, std::int32_t param) const
    {
        for (const Note& n : rig.window.Notes())
            if (n.type == type && n.param == param)
                return true;
        return false;
    }
    // The station end a direction's traffic leaves from and the MAC it is addressed to.
    // EMBEDDED transmits with the DUT's generator, from the DUT to the Golden Node itself.
    CMAC_ADDR From(std::uint8_t direction) const
    {
        if (direction == 0)
            return kGnIfMac;
        return rig.host ? kDutIfMac : kDut;
    }
    CMAC_ADDR To(std::uint8_t direction) const
    {
        if (direction == 1)
            return rig.host ? kGnIfMac : kGoldenNode;
        return rig.host ? kDutIfMac : kDut;
    }

    Rig rig;
};

// Index 0 receives at 10 dB (in range), index 1 transmits at 60 dB (no rate).
TEST_P(ModuleRaw, TwoAtomsOnePassingOneFailingByItsAttenuation)
{
    const bool host = GetParam();
    Start(host, {{"Rx 10dB", 0, 10, 1, 100, 200}, {"Tx 60dB", 1, 60, 1, 50, 200}});
    ASSERT_EQ(rig.Run(), 0) << rig.module->GetStatus().GetMessage();

    const std::vector<Note> expected = {
        {1, -1, 0, "Starting Test Suite.", ""},
        {225, -1, 10, "GN: Sychronizing NMK - Started.", ""},
        {231, -1, 0, "STOP", ""},
        {1, -1, 100, "Starting Test Cycle.", ""},
        {173, 0, 50, "", ""},
        {225, 0, 50, "Resetting GN (" + kGoldenNode.ToString(':') + ")", ""},
        {225, 0, 50, "Resetting DUT (" + kDut.ToString(':') + ")", ""},
        {225, 0, 50, "Acquiring the GN (" + kGoldenNode.ToString(':') + ")", ""},
        {225, 0, 50, "Acquiring the DUT (" + kDut.ToString(':') + ")", ""},
        {225, 0, 50, "Waiting for the DUT to Join the Network", ""},
        {116, 0, 50, "Testing DUT Rx Path at 10dB for 1s", ""},
        {171, 0, 500, "Result PASS: Rx 10dB Test", ""},
        {173, 1, 50, "", ""},
        {116, 1, 50, "Testing DUT Tx Path at 60dB for 1s", ""},
        {172, 1, 1200, "Result: FAIL Tx 60dB Test - Continuing Test Cycle", ""},
    };
    EXPECT_EQ(Lines(rig.window), expected);
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::PASS, TEST_OUTCOME::FAIL}));
    CTestSuite* suite = rig.module->GetTestSuite();
    EXPECT_EQ(suite->GetAt(0)->GetPhyRate(), 150);
    EXPECT_EQ(suite->GetAt(1)->GetPhyRate(), 0);
    EXPECT_EQ(suite->GetAt(1)->GetReversePhyRate(), 0);

    const SteadyTime start0 = rig.SteadyOf(suite->GetAt(0)->GetStartTime());
    const SteadyTime stop0 = rig.SteadyOf(suite->GetAt(0)->GetStopTime());
    const SteadyTime start1 = rig.SteadyOf(suite->GetAt(1)->GetStartTime());
    const SteadyTime stop1 = rig.SteadyOf(suite->GetAt(1)->GetStopTime());

    // Priming before each run: 30 frames a run towards the DUT; back, 30 from the DUT's
    // adapter (HOST) or a 10-s generator run (EMBEDDED).
    const emulator::TrafficStats primingOut = rig.Traffic(kGnIfMac, To(0), kEtherTypePriming);
    EXPECT_EQ(primingOut.frames, 60u);
    EXPECT_EQ(primingOut.delivered, 60u);
    EXPECT_LT(primingOut.first, start0);
    EXPECT_LT(primingOut.last, start1);
    const emulator::TrafficStats primingBack =
        rig.Traffic(host ? kDutIfMac : kDut, kGnIfMac, kEtherTypePriming);
    if (host) {
        EXPECT_EQ(primingBack.frames, 60u);
        EXPECT_EQ(primingOut.forwarded, 60u);
        EXPECT_EQ(primingBack.forwarded, 60u);
    } else {
        EXPECT_EQ(primingBack.generatorRuns, 2u);
        EXPECT_EQ(primingBack.generatorSeconds, 20u);
    }
    EXPECT_LT(primingBack.last, start1);

    // The receive run's traffic only while it ran, and none the other way then.
    const emulator::TrafficStats rx = rig.Traffic(From(0), To(0), kEtherTypeIpv4);
    EXPECT_GT(rx.frames, 0u);
    EXPECT_EQ(rx.delivered, rx.frames);
    EXPECT_GE(rx.first, start0);
    EXPECT_LE(rx.last, stop0 + kInFlight);
    // The tabled frame, with the adapter's MAC as its source.
    const auto frame = CTxRxTestingModule::MakeTrafficFrame(To(0));
    std::vector<std::uint8_t> sentFrame(frame->GetData(), frame->GetData() + frame->GetLength());
    const CMAC_ADDR source = From(0);
    std::copy(source.data(), source.data() + 6, sentFrame.begin() + 6);
    EXPECT_EQ(rx.lastFrame, sentFrame);
    const emulator::TrafficStats tx = rig.Traffic(From(1), To(1), kEtherTypeIpv4);
    if (host) {
        EXPECT_GT(tx.frames, 0u);
        EXPECT_EQ(tx.forwarded, tx.frames);
        EXPECT_GE(tx.first, start1);
        EXPECT_LE(tx.last, stop1 + kInFlight);
    } else {
        // One generator run of the atom's second; the station sent nothing then.
        EXPECT_EQ(tx.frames, 0u);
        EXPECT_EQ(tx.generatorRuns, 1u);
        EXPECT_EQ(tx.generatorSeconds, 1u);
        EXPECT_GE(tx.first, start1);
        EXPECT_LE(tx.first, stop1);
    }

    // The board: each atom's path set, then both back to 0 dB for the evaluation.
    EXPECT_TRUE(rig.board.Faults().empty());
    ASSERT_TRUE(Within(5s, [&] {
        const auto states = rig.attenuator.States();
        return !states.empty() && states.back() == AttenuatorRecord::State{0, 0};
    }));
    EXPECT_TRUE(PassesThrough(rig.attenuator.States(), {{127, 10}, {0, 0}, {127, 60}, {0, 0}}));
    EXPECT_EQ(rig.line->TrafficAttenuation(), std::optional<std::uint32_t>(60));

    const Record log = ReadLog(rig.logPath);
    EXPECT_EQ(log.records, 1u);
    EXPECT_EQ(log.name, "Line test");
    EXPECT_EQ(log.dut, kDut.ToString(':'));
    EXPECT_EQ(log.verdict, "FAIL");
    EXPECT_EQ(log.atoms, (std::vector<std::pair<std::string, std::string>>{{"Rx 10dB", "150"}, {"Tx 60dB", "0"}}));
    for (const std::string& s : log.attenuationStrings)
        EXPECT_EQ(s.size(), 3u * 20u) << s;
}

INSTANTIATE_TEST_SUITE_P(Modes, ModuleRaw, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Host" : "Embedded"; });

TEST_F(ModuleRaw, StopPressedInTheSecondOfThreeAtomsCancelsItAndEndsBeforeTheThird)
{
    Start(true, {{"First"}, {"Second", 0, 10, 3}, {"Third"}});
    std::thread stopper([this] {
        // The second atom's traffic runs: STOP.
        if (Within(60s, [&] { return Posted(173, 1); }) &&
            Within(30s, [&] {
                return rig.module->GetTestState() == TEST_STATE::RUNNING && rig.module->GetTrafficCount().attempted > 10;
            })) {
            EXPECT_TRUE(rig.exec->CancelCycle());
        }
    });
    const std::int32_t result = rig.Run();
    stopper.join();
    EXPECT_EQ(result, 0) << rig.module->GetStatus().GetMessage();
    // The second atom's traffic ends there, cancelled.
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::PASS, TEST_OUTCOME::CANCELLED, TEST_OUTCOME::NOT_RUN}));
    const std::vector<Note> lines = Lines(rig.window);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().type, TypeValue(NotificationType::TestingCancelled));
    EXPECT_EQ(lines.back().text, "Testing Cancelled");
    EXPECT_FALSE(Posted(173, 2));
    // The cancelled cycle is logged as such.
    EXPECT_EQ(ReadLog(rig.logPath).records, 1u);
    EXPECT_EQ(rig.module->IsSuiteRunning(), 0u);
}

TEST_F(ModuleRaw, StopDuringTrafficCancelsAndLogsTheCycle)
{
    Start(false, {{"Long", 0, 10, 20}, {"Next"}});
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        if (Within(60s, [&] {
                return rig.module->GetTestState() == TEST_STATE::RUNNING && rig.module->GetTrafficCount().attempted > 50;
            })) {
            rig.module->Stop();
            stopped = true;
        }
    });
    const std::int32_t result = rig.Run();
    stopper.join();
    ASSERT_TRUE(stopped.load());
    EXPECT_EQ(result, 0) << rig.module->GetStatus().GetMessage();
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::CANCELLED, TEST_OUTCOME::NOT_RUN}));
    EXPECT_EQ(rig.module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::CANCELLED));
    EXPECT_EQ(rig.module->GetTestState(), TEST_STATE::CANCELLED);
    const std::vector<Note> lines = Lines(rig.window);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Note{13, -1, 2000, "Testing Cancelled", ""}));

    // The sending has ended with the stop.
    const std::uint64_t sent = rig.Traffic(kGnIfMac, kDut, kEtherTypeIpv4).frames;
    EXPECT_GT(sent, 50u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.Traffic(kGnIfMac, kDut, kEtherTypeIpv4).frames, sent);

    const Record log = ReadLog(rig.logPath);
    EXPECT_EQ(log.records, 1u);
    EXPECT_EQ(log.verdict, "CANCELLED");
    EXPECT_EQ(log.atoms, (std::vector<std::pair<std::string, std::string>>{{"Long", "65535"}}));
}

}  // namespace

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] { return rawnet::PrepareWithFarEnd(VethPairs(), kGnIf, kGnFar); });
}
