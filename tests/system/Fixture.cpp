/*
 * Sets up the emulated bench for system tests and drives it by text commands. The constructor
 * chooses the station first, because the DUT's link depends on the mode, then adds both devices,
 * joins them by the powerline and the board, and connects the carriers of the frames last. Renew
 * puts another DUT in the old one's place. Answer takes one command line, acts on the board, the
 * line or a device, and returns a line beginning with OK or ERR.
 */
#include "system/Fixture.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "programming/UpdateRawRig.h"
#include "system/Documents.h"

namespace systemfix {
namespace {

using namespace std::chrono_literals;

// A device's PIB under its MAC, with the NMK both devices share before the station sets one.
emulator::Bytes DevicePib(const CMAC_ADDR& mac, std::uint8_t dakSeed)
{
    return updateraw::MakePibBytes(mac, updateraw::KeyOf(dakSeed));
}

// Two lower-case digits per byte, high half first: 0xA5 gives "a5". No bytes give an empty string.
std::string Hex(const emulator::Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// An empty path means no shared pauses; the clock is then made from a null pointer.
std::unique_ptr<SharedPauses> OpenPauses(const std::string& path)
{
    return path.empty() ? nullptr : SharedPauses::Open(path);
}

// How a DUT arrives: its configured state and version text.
void ArriveAs(emulator::DeviceConfig& dut, DutStart start)
{
    dut.firmwareState =
        start == DutStart::BootLoader ? emulator::FirmwareState::BootLoader : emulator::FirmwareState::Operational;
    // Only Current carries the line's version text; a DUT in the boot loader is given the old text
    // like any other.
    dut.versionText = start == DutStart::Current ? kLineFirmwareText : kOldFirmwareText;
}

// What its flash holds: nothing in the boot loader, else its firmware and a PIB of its own.
void Fill(emulator::EmulatedDevice& dut, DutStart start)
{
    // Emptied first, so that no module written to the previous DUT survives in the new one.
    dut.state.flash.clear();
    if (start == DutStart::BootLoader)
        return;
    dut.SetFlash(emulator::module::Firmware, start == DutStart::Current ? LineFirmwareImage() : OldFirmwareImage());
    dut.SetFlash(emulator::module::Pib, DevicePib(kNewDut, 0x33));
}

}  // namespace

// The device object and its index stay the same, so the powerline and the board's power switch
// remain connected to it. Configuration and flash are changed before the reboot, which therefore
// starts from the new contents. A DUT without power is only changed, not booted.
void Fixture::Renew(DutStart start)
{
    const platform::SteadyTime now = m_Clock.Now();
    m_Emu.WithDevice(kDutIndex, [&](emulator::EmulatedDevice& d) {
        d.ClearFaults();
        d.state.silentForever = false;
        ArriveAs(d.config, start);
        Fill(d, start);
        // Swapped under power (the operator should not): it boots at once.
        if (d.state.powered)
            d.Reboot(now, d.config.bootSilence);
    });
}

Fixture::Fixture(const FixtureOptions& options)
    : m_BoardLink(options.boardLink), m_Pauses(OpenPauses(options.sharedTime)), m_Clock(RunTime(m_Pauses.get())), m_Station(m_Clock)
{
    PointBoardLink();
    // Needed before the DUT is described, since m_Station.mode and DutLink() are read below. With
    // Emulators::One, DutEmu() is the Golden Node's emulator in both modes. Choosing Veth opens no
    // raw socket yet; Connect does that.
    m_Station.Choose(stationrig::Transport::Veth, options.host ? stationrig::Mode::Host : stationrig::Mode::Embedded,
                     kCables, stationrig::StationRig::Emulators::One);
    emulator::DeviceConfig gn = stationrig::GoldenNode(kGoldenNode);
    gn.adapter = kGnIfMac;
    gn.resetSilence = 1s;
    // Added before the DUT; from here on both devices are addressed by index.
    m_Emu.AddDevice(gn).SetFlash(emulator::module::Pib, DevicePib(kGoldenNode, 0x22));

    emulator::DeviceConfig dut = stationrig::Dut(kNewDut, m_Station.mode);
    dut.resetSilence = 1s;
    dut.poweredAtStart = false;
    if (options.host) {
        // Link 1 in HOST mode, because one emulator holds both devices. In EMBEDDED mode the DUT
        // keeps the link and adapter that stationrig::Dut gave it.
        dut.link = m_Station.DutLink();
        dut.adapter = kDutIfMac;
    }
    // The state and version text belong to the configuration and are set before the device is
    // made; the flash belongs to the device and is filled after.
    ArriveAs(dut, options.dutStart);
    Fill(m_Emu.AddDevice(dut), options.dutStart);

    m_Line = std::make_unique<emulator::Powerline>(m_Emu, kGoldenNodeIndex, kDutIndex);
    m_Line->SetJoinTime(500ms);
    emulator::ConnectAttenuator(m_Board, *m_Line);
    emulator::ConnectDutPower(m_Board, m_Emu, kDutIndex);

    // Given a wire, the fixture makes its own transports and returns without m_Station.Connect(),
    // so the rig opens no raw sockets.
    if (options.wire) {
        const unsigned links = options.host ? 2 : 1;
        for (unsigned link = 0; link < 2; ++link) {
            platform::CaptureDeviceInfo info;
            info.name = link == 0 ? kGnIf : kDutIf;
            info.mac = (link == 0 ? kGnIfMac : kDutIfMac).bytes();
            options.wire->AddInterface(info);
            // Both interfaces are put on the wire in either mode, but in EMBEDDED mode the DUT's
            // gets no emulator at its far end.
            if (link >= links)
                continue;
            emulator::MemoryWireTransport::Tap tap;
            // Link and tap are captured by value: the loop variable changes and `options` may not
            // outlive the constructor, while the transport keeps the function. Without a tap in
            // the options, an empty one is passed.
            if (options.tap)
                tap = [link, seen = options.tap](bool toDevices, std::span<const std::uint8_t> frame) {
                    seen(link, toDevices, frame);
                };
            m_WireTransports.push_back(
                std::make_unique<emulator::MemoryWireTransport>(m_Emu, *options.wire, info.name, link, tap));
        }
        return;
    }
    m_Station.Connect();
}

void Fixture::PointBoardLink()
{
    if (m_BoardLink.empty())
        return;
    // A new link renamed over the old one: the station never finds the name missing.
    const std::filesystem::path link(m_BoardLink);
    // In the same folder as the link, so the rename stays within one file system: "board" is
    // replaced by way of "board.next".
    const std::filesystem::path next = link.string() + ".next";
    std::error_code ec;
    // A leftover from an earlier run would make create_symlink throw. That there is usually
    // nothing to remove is no error, hence the ignored code.
    std::filesystem::remove(next, ec);
    std::filesystem::create_symlink(m_Board.SlaveName(), next);
    std::filesystem::rename(next, link);
}

// The carriers go first, so no station frame reaches the devices during the teardown. The board's
// callbacks are then cleared, because they act on the powerline and the emulator, which the
// members' destruction takes away.
Fixture::~Fixture()
{
    m_WireTransports.clear();
    m_Station.Disconnect();
    m_Board.OnDutPowerChange(nullptr);
    m_Board.OnAttenuationChange(nullptr);
}

std::string Fixture::Mx28Address() const { return "127.0.0.1:" + std::to_string(m_Mx28.Port()); }

std::string Fixture::Answer(const std::string& command)
{
    // The words count by position: in "fault dut a000 drop=2" they are verb, device and message
    // type, and the knobs stay in the stream for the fault branch. Words not given are left empty.
    std::istringstream in(command);
    std::string verb, who, what;
    in >> verb >> who >> what;
    // Any word but "gn" selects the DUT here; the check below refuses other names for the verbs
    // that address a device by it.
    const std::size_t index = who == "gn" ? kGoldenNodeIndex : kDutIndex;
    const bool perDevice = verb == "flash" || verb == "state" || verb == "requests" || verb == "fault" || verb == "clear";
    if (perDevice && who != "gn" && who != "dut")
        return "ERR no device " + who;
    if (verb == "release") {
        // The board emulator keeps a slave descriptor of its own open, so a station that was
        // killed leaves the terminal's exclusive mode set, where a real port's last close
        // would have ended it.
        if (::ioctl(m_Board.SlaveFd(), TIOCNXCL) != 0)
            return "ERR the board's terminal: " + std::string(std::strerror(errno));
        return "OK";
    }
    if (verb == "unplug") {
        m_Board.Unplug();
        return "OK";
    }
    // The link is pointed again because it must follow the name the board's terminal has after the
    // replug.
    if (verb == "replug") {
        m_Board.Replug();
        PointBoardLink();
        return "OK";
    }
    if (verb == "renew") {
        DutStart start;
        // The second word is a start here, not a device.
        if (!ParseDutStart(who, start))
            return "ERR no start " + who;
        Renew(start);
        return "OK";
    }
    if (verb == "requests") {
        return m_Emu.WithDevice(index, [&](emulator::EmulatedDevice& d) {
            std::string out = "OK";
            // A space, four hex digits and the terminator take six of the eight bytes.
            char text[8];
            for (const emulator::RequestRecord& r : d.requests) {
                std::snprintf(text, sizeof text, " %04x", r.mmType);
                out += text;
            }
            return out;
        });
    }
    if (verb == "fault") {
        // Starts from the defaults, so knobs not named do not carry over from an earlier command.
        // The device is touched only after every knob has been read; an unknown one returns ERR
        // and leaves it as it was.
        emulator::Faults faults;
        std::string knob;
        while (in >> knob) {
            const auto eq = knob.find('=');
            if (eq == std::string::npos)
                return "ERR no value in " + knob;
            // Knob values are decimal, while the message type below is hexadecimal: "drop=2"
            // splits at 4 into "drop" and 2.
            const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(knob.substr(eq + 1)));
            const std::string name = knob.substr(0, eq);
            if (name == "drop")
                faults.dropRequests = n;
            else if (name == "dropanswers")
                faults.dropAnswers = n;
            else if (name == "silentafter")
                faults.silentAfter = n;
            else if (name == "refusal")
                faults.refusal = n;
            else if (name == "refusalat")
                faults.refusalAt = n;
            else
                return "ERR no knob " + name;
        }
        const auto mmType = static_cast<std::uint16_t>(std::stoul(what, nullptr, 16));
        m_Emu.WithDevice(index, [&](emulator::EmulatedDevice& d) { d.SetFaults(mmType, faults); });
        return "OK";
    }
    if (verb == "clear") {
        m_Emu.WithDevice(index, [&](emulator::EmulatedDevice& d) {
            // The silence is a state of the device and not one of its faults, so it is ended
            // separately, as in Renew.
            d.ClearFaults();
            d.state.silentForever = false;
        });
        return "OK";
    }
    if (verb == "rates") {
        if (who == "low")
            m_Line->SetRateTable({{0, 50, 50}});
        else if (who == "default")
            m_Line->SetRateTable(emulator::DefaultRateTable());
        else
            return "ERR no rate table " + who;
        return "OK";
    }
    if (verb == "flash") {
        std::uint16_t module = 0;
        if (what == "firmware")
            module = emulator::module::Firmware;
        else if (what == "pib")
            module = emulator::module::Pib;
        else if (what == "softloader")
            module = emulator::module::Softloader;
        else
            return "ERR no module " + what;
        return m_Emu.WithDevice(index, [&](emulator::EmulatedDevice& d) {
            // A module the flash does not hold gives a bare "OK"; one that is held but empty gives
            // "OK" and a space.
            const emulator::Bytes* image = d.Flash(module);
            return image ? "OK " + Hex(*image) : std::string("OK");
        });
    }
    if (verb == "state") {
        return m_Emu.WithDevice(index, [&](emulator::EmulatedDevice& d) {
            return "OK mac=" + d.state.mac.ToString(':') +
                   " state=" + std::to_string(static_cast<int>(d.state.firmwareState)) +
                   " powered=" + (d.state.powered ? "1" : "0") + " reboots=" + std::to_string(d.state.reboots) +
                   " version=" + d.ReportedVersion();
        });
    }
    if (verb == "counts") {
        // The totals are read one after another, so they are no single snapshot while the station
        // is still running.
        const std::size_t gnRequests =
            m_Emu.WithDevice(kGoldenNodeIndex, [](emulator::EmulatedDevice& d) { return d.requests.size(); });
        const std::size_t dutRequests =
            m_Emu.WithDevice(kDutIndex, [](emulator::EmulatedDevice& d) { return d.requests.size(); });
        return "OK board_commands=" + std::to_string(m_Board.Commands().size()) +
               " board_faults=" + std::to_string(m_Board.Faults().size()) +
               " mx28=" + std::to_string(m_Mx28.Connections()) + " gn_requests=" + std::to_string(gnRequests) +
               " dut_requests=" + std::to_string(dutRequests) +
               " gn_nwinfo=" + std::to_string(m_Line->Queries(kGoldenNodeIndex)) +
               " dut_nwinfo=" + std::to_string(m_Line->Queries(kDutIndex));
    }
    if (verb == "mx28") {
        std::string out = "OK";
        // Only the first line, the mode asked for: "spi\nmode\n" gives "spi". A connection that
        // was reset has an empty request and adds just a space.
        for (const std::string& request : m_Mx28.Requests())
            out += " " + request.substr(0, request.find('\n'));
        return out;
    }
    if (verb == "board" || verb == "faults") {
        std::string out = "OK";
        // Faults are separated by a bar and commands by a space; the first entry follows "OK"
        // after a space in both, as in "OK a|b".
        const char* sep = verb == "board" ? " " : "|";
        bool first = true;
        for (const std::string& c : verb == "board" ? m_Board.Commands() : m_Board.Faults()) {
            out += first ? " " : sep;
            out += c;
            first = false;
        }
        return out;
    }
    return "ERR unknown command " + verb;
}

}  // namespace systemfix
