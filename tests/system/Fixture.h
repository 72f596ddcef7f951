#pragma once
// Everything a real fixture has but the station: the Golden Node and the DUT in one device
// emulator at the far ends of the veth pairs (HOST: each on its own pair; EMBEDDED: the DUT
// behind the Golden Node on the first), the powerline between them behind the serial board's
// attenuator, the serial board on a pseudo-terminal with the DUT's power on its relay, and
// the host-interface switch board on loopback TCP. The calling process must already be in
// the run's network namespace with the pairs made.

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "emulator/BoardEmulator.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/MemoryWireTransport.h"
#include "emulator/Powerline.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "support/StationRig.h"
#include "support/SwitchBoardEmulator.h"
#include "system/SharedTime.h"
#include "system/Stand.h"

namespace systemfix {

struct FixtureOptions {
    bool host = true;
    DutStart dutStart = DutStart::OldFirmware;
    // The shared pause file of the run; empty: real time.
    std::string sharedTime;
    // A link to the board's terminal that the station opens instead (as a by-id name
    // follows its adapter): re-pointed when the cable is put back. Empty: none.
    std::string boardLink;
    // The devices on the in-memory wire instead of the veth pairs: the station's two
    // interfaces (kGnIf, kDutIf) are added to it. Must outlive the fixture.
    platform::MemoryWire* wire = nullptr;
    // With `wire`: sees every frame on link 0 (the Golden Node's) or 1 (the DUT's), as
    // MemoryWireTransport::Tap.
    std::function<void(unsigned link, bool toDevices, std::span<const std::uint8_t> frame)> tap;
};

class Fixture {
public:
    static constexpr std::size_t kGoldenNodeIndex = 0;
    static constexpr std::size_t kDutIndex = 1;

    // Throws std::runtime_error (or std::system_error for a socket) naming what failed.
    explicit Fixture(const FixtureOptions& options);
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // The board link when there is one, else the board's terminal.
    const std::string& BoardPort() const { return m_BoardLink.empty() ? m_Board.SlaveName() : m_BoardLink; }
    std::string Mx28Address() const;
    // The emulated Golden Node (kGoldenNodeIndex) and DUT (kDutIndex), for a caller in the
    // fixture's own process (a benchmark reading the requests of a cycle).
    emulator::DeviceEmulator& Devices() { return m_Emu; }

    // A new DUT in place of the one there, with the new device's flash and state; the board's
    // relay stays as it is (a DUT swapped under power boots at once).
    void Renew(DutStart start);

    // One control command, one answer line (without its line end):
    //   flash gn|dut firmware|pib|softloader   "OK <hex>" ("OK" for none)
    //   state gn|dut                          "OK mac=<mac> state=<n> version=<text> powered=<0|1> reboots=<n>"
    //   counts                                "OK board_commands=<n> board_faults=<n> mx28=<n> ..."
    //   board                                 "OK <command> <command> ..."
    //   mx28                                  "OK <mode> <mode> ..." (spi, uart, disable: the
    //                                         switch board's requests, oldest first)
    //   faults                                "OK <fault>|<fault>..."
    //   renew bootloader|old|current          a new DUT arrives (Renew)
    //   release                               the board's terminal as a killed station left
    //                                         it: out of exclusive mode
    //   requests gn|dut                       "OK <mmtype> <mmtype> ..." (hex, oldest first)
    //   fault gn|dut <mmtype> <knob>=<n> ...  sets the knobs for that request type (hex; 0 for
    //                                         every request): drop, silentafter, refusal,
    //                                         refusalat, dropanswers
    //   clear gn|dut                          no knobs, and back from a silence for ever
    //   rates low|default                     the powerline's rate table: 50 Mbps at any
    //                                         attenuation, or the default table
    //   unplug                                the serial cable out: the board's terminal
    //                                         hangs up
    //   replug                                the cable back in: a new terminal, the board
    //                                         link pointing at it
    // Anything else: "ERR <what>".
    std::string Answer(const std::string& command);

private:
    void PointBoardLink();

    std::string m_BoardLink;
    std::unique_ptr<SharedPauses> m_Pauses;
    testclock::FakeClock m_Clock;
    // Both devices in one emulator, the DUT on its link 1 in HOST mode, on raw sockets at the
    // veth pairs' far ends.
    stationrig::StationRig m_Station;
    emulator::DeviceEmulator& m_Emu = m_Station.gnEmu;
    std::unique_ptr<emulator::Powerline> m_Line;
    emulator::BoardEmulator m_Board;
    switchboard::SwitchBoardEmulator m_Mx28;
    // The in-memory wire's far ends, when the station runs on a wire of the caller's.
    std::vector<std::unique_ptr<emulator::MemoryWireTransport>> m_WireTransports;
};

}  // namespace systemfix
