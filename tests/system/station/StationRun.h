#pragma once
// A system run with the station's objects as the form wires them (tests/system/station/Station.h)
// started on it, and what the tests ask of the station's lines.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "support/clock/Eventually.h"
#include "system/run/SystemRun.h"
#include "system/station/Station.h"

namespace systemfix {

class StationRun : public SystemRun {
protected:
    void TearDown() override
    {
        // What the station said and where the DUT stands, for a failure's message.
        if (HasFailure() && station) {
            std::printf("Notifications:\n%s", NotesText().c_str());
            try {
                std::printf("DUT: %s\nboard: %s\nboard faults: %s\n", fixture.Ask("state dut").c_str(),
                            fixture.Ask("board").c_str(), fixture.Ask("faults").c_str());
            } catch (const std::exception& e) {
                std::printf("fixture: %s\n", e.what());
            }
        }
        if (station)
            station->Stop();
        station.reset();
        EndRun();
    }

    // The run and the station started on it.
    void Start(bool host, DutStart dut)
    {
        MakeRun(host, dut);
        station = std::make_unique<Station>(docs, *clock);
        station->Start();
    }

    bool HasText(const std::string& text) const
    {
        for (const exectest::Note& n : station->window.Notes())
            if (n.text == text)
                return true;
        return false;
    }
    bool HasNote(std::int32_t type, const std::string& text) const
    {
        for (const exectest::Note& n : station->window.Notes())
            if (n.type == type && n.text == text)
                return true;
        return false;
    }
    std::string NotesText() const
    {
        std::string out;
        for (const exectest::Note& n : station->window.Notes())
            if (n.type != 229 && n.type != 160 && n.text.rfind("DUT: ", 0) != 0)
                out += std::to_string(n.type) + " " + n.text + " | " + n.detail + "\n";
        return out;
    }

    // Waits for the cycle's verdict and its end.
    bool WaitForVerdict()
    {
        using namespace std::chrono_literals;
        return enginefix::Eventually(
            [&] {
                return (HasText("Result: PASS Testing Complete") || HasText("Result: FAIL Testing Complete")) &&
                       station->exec->get_ExecState() != ExecState::CycleRunning;
            },
            120s);
    }

    std::unique_ptr<Station> station;
};

}  // namespace systemfix
