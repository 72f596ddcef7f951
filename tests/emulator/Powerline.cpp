/*
 * Models the line between two emulated devices: it turns attenuation into the rates each end
 * reports for the other, and decides whether both ends have joined and traffic gets across. The
 * constructor registers the object as the emulator's medium and the destructor withdraws it, so
 * the emulator must outlive it. Reported rates follow the attenuation that traffic last crossed
 * at, which TrafficFlowed records; the present setting serves only until there has been some. One
 * mutex guards the settings, history, knobs and query counts.
 */
#include "emulator/Powerline.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "emulator/BoardEmulator.h"

namespace emulator {

std::vector<RateStep> DefaultRateTable()
{
    // The first number of a step is the highest attenuation it covers, inclusive: 10 still gets
    // the first step, 11 the second.
    return {{10, 150, 140}, {20, 120, 110}, {30, 90, 80}, {40, 60, 50}, {50, 30, 20}, {127, 0, 0}};
}

namespace {

// Takes the first step that reaches the attenuation, which is right only for an ascending table.
// Values beyond the last step get the last step, so the table must not be empty.
RateStep StepFor(const std::vector<RateStep>& table, std::uint32_t attenuation)
{
    auto it = std::find_if(table.begin(), table.end(), [&](const RateStep& s) { return attenuation <= s.upTo; });
    return it == table.end() ? table.back() : *it;
}

}  // namespace

Powerline::Powerline(DeviceEmulator& devices, std::size_t goldenNode, std::size_t dut) : m_Devices(devices)
{
    if (goldenNode == dut)
        throw std::invalid_argument("powerline needs two devices, not device " + std::to_string(dut) + " twice");
    // End 0 is the golden node and end 1 the other device; NetworkInformation relies on this order
    // to choose the direction of the rates.
    m_Ends[0].index = goldenNode;
    m_Ends[0].device = &devices.Device(goldenNode);
    m_Ends[1].index = dut;
    m_Ends[1].device = &devices.Device(dut);
    // Done last, when both ends are filled in, because the emulator can use the medium from here
    // on.
    devices.SetMedium(this);
}

Powerline::~Powerline() { m_Devices.SetMedium(nullptr); }

void Powerline::SetAttenuation(std::uint32_t first, std::uint32_t second)
{
    const SteadyTime now = m_Devices.Clock().Now();
    std::lock_guard lock(m_Mutex);
    m_First = first;
    m_Second = second;
    // The clock was read before the lock, so another thread may have added a later entry
    // meanwhile; taking the maximum keeps the history sorted for SmallerAt. The oldest entry goes
    // only once its successor is over ten seconds old: with entries at 0 s and 5 s and a new one
    // at 16 s, the first is dropped and the 5 s one stays.
    m_History.emplace_back(std::max(now, m_History.back().first), Smaller());
    // What traffic can still arrive late is at most a few seconds old.
    while (m_History.size() > 1 && m_History[1].first < now - std::chrono::seconds(10))
        m_History.erase(m_History.begin());
    // A generator run still going carries on under the new value.
    if (now < m_RunEnd)
        m_TrafficAttenuation = Smaller();
}

std::uint32_t Powerline::FirstAttenuation() const
{
    std::lock_guard lock(m_Mutex);
    return m_First;
}

std::uint32_t Powerline::SecondAttenuation() const
{
    std::lock_guard lock(m_Mutex);
    return m_Second;
}

std::optional<std::uint32_t> Powerline::TrafficAttenuation() const
{
    std::lock_guard lock(m_Mutex);
    return m_TrafficAttenuation;
}

void Powerline::SetRateTable(std::vector<RateStep> table)
{
    if (table.empty())
        throw std::invalid_argument("rate table without steps");
    // Steps must rise strictly, as a step equal to the one before could never be chosen. All
    // checks come before the assignment, so a rejected table leaves the current one in place.
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (table[i].upTo <= table[i - 1].upTo)
            throw std::invalid_argument("rate table step " + std::to_string(i) + " (up to " +
                                        std::to_string(table[i].upTo) + " dB) is not above the one before");
    }
    std::lock_guard lock(m_Mutex);
    m_Table = std::move(table);
}

RateStep Powerline::RatesAt(std::uint32_t attenuation) const
{
    std::lock_guard lock(m_Mutex);
    return StepFor(m_Table, attenuation);
}

void Powerline::SetJoinTime(Duration joinTime)
{
    std::lock_guard lock(m_Mutex);
    m_JoinTime = joinTime;
}

Powerline::End& Powerline::EndOf(std::size_t device)
{
    return const_cast<End&>(std::as_const(*this).EndOf(device));
}

// Takes no lock itself; its callers already hold the mutex.
const Powerline::End& Powerline::EndOf(std::size_t device) const
{
    for (const End& e : m_Ends) {
        if (e.index == device)
            return e;
    }
    throw std::invalid_argument("device " + std::to_string(device) + " is not on the powerline");
}

void Powerline::SetKnobs(std::size_t device, NetworkKnobs knobs)
{
    std::lock_guard lock(m_Mutex);
    EndOf(device).knobs = std::move(knobs);
}

NetworkKnobs Powerline::Knobs(std::size_t device) const
{
    std::lock_guard lock(m_Mutex);
    return EndOf(device).knobs;
}

std::uint32_t Powerline::Queries(std::size_t device) const
{
    std::lock_guard lock(m_Mutex);
    return EndOf(device).queries;
}

// Up, and past its join time since it came up; a device that never restarted has joined.
bool Powerline::Joined(const EmulatedDevice& d, SteadyTime now) const
{
    if (d.state.silentForever)
        return false;
    SteadyTime up;
    if (!d.state.powered) {
        // Back after a power cut once it has booted (the emulator catches up later).
        if (!d.state.powerBackAt)
            return false;
        // With power back at 10 s, a boot silence of 5 s and a join time of 20 s, the device
        // counts as joined from 35 s on.
        up = *d.state.powerBackAt + d.config.bootSilence;
    } else {
        if (d.state.silentUntil == SteadyTime{})
            return true;
        up = d.state.silentUntil;
    }
    return now >= up && now - up >= m_JoinTime;
}

// False means the device gives no answer. True leaves the record as it was for a device off this
// line, and otherwise fills in its networks and stations.
bool Powerline::NetworkInformation(const EmulatedDevice& device, SteadyTime now, NetworkInfo& info)
{
    std::lock_guard lock(m_Mutex);
    const int which = &device == m_Ends[0].device ? 0 : &device == m_Ends[1].device ? 1 : -1;
    if (which < 0)
        return true;  // not on this line: its own record
    End& self = m_Ends[which];
    const EmulatedDevice& peer = *m_Ends[1 - which].device;
    // Counted before the knobs are looked at, so unanswered queries count too.
    ++self.queries;
    if (self.knobs.noAnswer)
        return false;
    info.stations.clear();
    // One end missing is enough for both to report no network and no station.
    if (!Joined(device, now) || !Joined(peer, now)) {
        info.networks = 0;
        return true;
    }
    info.networks = self.knobs.twoNetworks ? 2 : 1;
    if (self.knobs.noStation)
        return true;
    PhyRates rates;
    if (!self.knobs.scriptedRates.empty()) {
        rates = self.knobs.scriptedRates.front();
        // Each scripted pair serves one query that gets this far; when they run out, the table
        // takes over again.
        self.knobs.scriptedRates.pop_front();
    } else {
        // After traffic at 25, a change to 45 with no run going still reports the step for 25
        // until traffic flows again.
        const RateStep step = StepFor(m_Table, m_TrafficAttenuation.value_or(Smaller()));
        // The two ends see the same pair mirrored: what one transmits at, the other receives at.
        rates = which == 0 ? PhyRates{step.gnToDut, step.dutToGn} : PhyRates{step.dutToGn, step.gnToDut};
    }
    StationRecord s;
    s.mac = peer.state.mac;
    s.tei = peer.config.network.tei;
    s.bridgedMac = peer.config.adapter.value_or(CMAC_ADDR{});
    s.txRate = rates.tx;
    s.rxRate = rates.rx;
    info.stations.push_back(s);
    return true;
}

std::uint32_t Powerline::SmallerAt(SteadyTime at) const
{
    // Finds the first entry later than the given time; the one before it was in force. With 20 set
    // at 0 s and 40 at 5 s, 4 s gives 20 and 5 s gives 40. Times before the history get its oldest
    // value.
    auto it = std::upper_bound(m_History.begin(), m_History.end(), at,
                               [](SteadyTime t, const auto& entry) { return t < entry.first; });
    return it == m_History.begin() ? m_History.front().second : std::prev(it)->second;
}

void Powerline::TrafficFlowed(SteadyTime now, Duration lasting, Duration age)
{
    std::lock_guard lock(m_Mutex);
    // A frame read as it arrived crossed at the attenuation in force now (what this lock
    // orders); one read late, at the one of its arrival.
    m_TrafficAttenuation = age > Duration::zero() ? SmallerAt(now - age) : Smaller();
    // The maximum keeps a shorter run from cutting off a longer one. SetAttenuation compares
    // against this end to decide whether a change applies to the traffic value at once.
    if (lasting > Duration::zero())
        m_RunEnd = std::max(m_RunEnd, now + lasting);
}

bool Powerline::Carries(SteadyTime now)
{
    std::lock_guard lock(m_Mutex);
    return Joined(*m_Ends[0].device, now) && Joined(*m_Ends[1].device, now);
}

void ConnectAttenuator(BoardEmulator& board, Powerline& line)
{
    // The line is captured by reference, so it must live for as long as the board can call this.
    board.OnAttenuationChange([&line](std::uint32_t first, std::uint32_t second) { line.SetAttenuation(first, second); });
}

}  // namespace emulator
