#pragma once
// What every system test sets up before a station runs: a fresh folder, a private cupsd
// whose label queue writes each job to a file (skipped where it cannot print), the run's
// shared pause clock, the fixture program with the emulated devices and boards, and the
// documents folder made for the fixture.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "programming/UpdateRawRig.h"
#include "support/net/NetNamespace.h"
#include "support/printing/PrivateCups.h"
#include "system/fixture/FixtureProcess.h"
#include "system/run/Documents.h"
#include "system/run/SharedTime.h"

namespace systemfix {

inline std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "02:e3:d7:00:01:00" as 12 upper-case hex digits, as the feed files write a MAC.
inline std::string UpperHex12(const std::string& macText)
{
    std::string hex;
    for (char c : macText)
        if (c != ':')
            hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same DUT run twice without a swap, as for a retest: what the fixture is told before the
// first cycle and before the second, whether the first passes, and whether another program
// holds MacDB.db through the first.
struct RetestCase {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
    bool firstPasses = false;
    bool macDbHeld = false;
};

inline void PrintTo(const RetestCase& c, std::ostream* os) { *os << c.name; }

class SystemRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dyx-system-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_Root = pattern;
        std::string reason;
        if (!cups.Start(reason) || !cups.AddRawQueue("DutLabel", reason) || !CupsPrints(reason)) {
            std::printf("SKIP: no private cupsd here: %s\n", reason.c_str());
            GTEST_SKIP() << reason;
        }
        ::setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
        pauses = SharedPauses::Create(m_Root + "/pauses");
        clock = std::make_unique<testclock::FakeClock>(RunTime(pauses.get()));
    }

    // The fixture, the boards and the private cupsd go; the folder with them. The station
    // must be gone before.
    void EndRun()
    {
        fixture.Stop();
        cups.Stop();
        ::unsetenv("CUPS_SERVER");
        ::unsetenv("DYX_MX28_ADDRESS");
        ::unsetenv("DYX_DOCUMENTS");
        std::error_code ec;
        if (!m_Root.empty())
            std::filesystem::remove_all(m_Root, ec);
    }

    // Whether a job reaches the queue's file: a cupsd in a user namespace starts, but cannot
    // hand its spool to its own group and prints nothing.
    bool CupsPrints(std::string& reason)
    {
        const std::string probe = m_Root + "/probe.prn";
        std::ofstream(probe) << "probe";
        const rawnet::NetSetupResult r = rawnet::RunProgram({"lp", "-h", cups.Socket(), "-d", "DutLabel", probe});
        std::string title;
        if (!r.ok || !cups.WaitForJob(title)) {
            reason = "a job does not reach the queue's file: " + r.reason + cups.Log();
            return false;
        }
        cups.ClearOutput();
        return true;
    }

    // The fixture and the documents folder of the run.
    void MakeRun(bool host, DutStart dut)
    {
        FixtureOptions f;
        f.host = host;
        f.dutStart = dut;
        f.sharedTime = m_Root + "/pauses";
        f.boardLink = boardLink;
        fixture.Start(DYX_FIXTURE_PROGRAM, f);
        ::setenv("DYX_MX28_ADDRESS", fixture.Mx28Address().c_str(), 1);
        DocumentsOptions d;
        d.root = m_Root + "/documents";
        d.host = host;
        d.boardPort = fixture.BoardPort();
        d.printerName = "DutLabel";
        d.dutPowerOn = dutPowerOn;
        d.kztw = kztw;
        d.records = records;
        docs = BuildDocuments(d);
    }

    // The DUT after a whole cycle with the update: the line's firmware in its flash, and its
    // PIB personalised with `record`.
    void ExpectLineDutWith(const MacRecord& record)
    {
        const updateraw::Identity flash = updateraw::IdentityOf(fixture.Flash("dut", "pib"));
        EXPECT_EQ(Lower(flash.mac.ToString(':')), Lower(record.mac));
        EXPECT_EQ(flash.dak, updateraw::DakOf(record.password));
        EXPECT_EQ(fixture.Flash("dut", "firmware"), LineFirmwareImage());
    }

    // The configuration's DutDefaultPowerState and KZTW.
    bool dutPowerOn = false;
    bool kztw = false;
    // Where the station finds the serial board: a link the fixture points at the board's
    // terminal of the moment; empty: the terminal itself.
    std::string boardLink;
    // How many records MacDB.db holds.
    unsigned records = 300;
    std::string m_Root;
    printfix::PrivateCups cups;
    std::unique_ptr<SharedPauses> pauses;
    std::unique_ptr<testclock::FakeClock> clock;
    FixtureProcess fixture;
    Documents docs;
};

}  // namespace systemfix
