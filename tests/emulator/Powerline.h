#pragma once
// The powerline between the Golden Node and the DUT, behind the fixture's step attenuator.
//
// The attenuator has two paths (first: line-ground, second: line-neutral); the better of them,
// the smaller attenuation, sets the PHY rates the devices reach. The rates come from a table
// of attenuation steps. A device reports them in its network information as its one station
// record, the peer: transmit rate towards it and receive rate from it.
//
// The rates are those of the attenuation as it was while test traffic last crossed (frames,
// or a generator run for as long as it lasts), not as it is when the network information is
// asked: a device averages its rates over the traffic it carried, and the station sets the
// attenuator back to 0 dB before it reads them. Before any traffic, the present attenuation.
//
// Each device joins the network only `joinTime` after it came up (after a reset, a commit, a
// start from memory or its power): until both have joined, neither lists a network (0
// networks, no station) and test traffic does not get across.
//
// Knobs per device: no station listed, two networks, no answer, rates scripted per query.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator/DeviceEmulator.h"

namespace emulator {

class BoardEmulator;

// Up to and including `upTo` dB: these rates (Mbps) in each direction.
struct RateStep {
    std::uint32_t upTo = 0;
    std::uint16_t gnToDut = 0;
    std::uint16_t dutToGn = 0;
};

// Up to 10 dB 150 Mbps towards the DUT and 140 back, 30 Mbps less each further 10 dB, 0
// above 50 dB.
std::vector<RateStep> DefaultRateTable();

// The rates in a device's station record: towards the peer and from it.
struct PhyRates {
    std::uint16_t tx = 0;
    std::uint16_t rx = 0;
};

struct NetworkKnobs {
    // The network without the peer in it (one network, no station).
    bool noStation = false;
    // Two networks listed.
    bool twoNetworks = false;
    // Network information is not answered.
    bool noAnswer = false;
    // The rates of the next answers that list the peer, one per answer, before the table's.
    std::deque<PhyRates> scriptedRates;
};

class Powerline final : public Medium {
public:
    // Between devices `goldenNode` and `dut` of `devices` (std::out_of_range for a device
    // that is not there); in place until it goes.
    Powerline(DeviceEmulator& devices, std::size_t goldenNode, std::size_t dut);
    ~Powerline() override;
    Powerline(const Powerline&) = delete;
    Powerline& operator=(const Powerline&) = delete;

    void SetAttenuation(std::uint32_t first, std::uint32_t second);
    std::uint32_t FirstAttenuation() const;
    std::uint32_t SecondAttenuation() const;
    // The smaller attenuation while test traffic last crossed; none before any.
    std::optional<std::uint32_t> TrafficAttenuation() const;

    // Steps in rising `upTo`; beyond the last step, its rates. An empty table, or one out of
    // order, throws std::invalid_argument.
    void SetRateTable(std::vector<RateStep> table);
    RateStep RatesAt(std::uint32_t attenuation) const;

    void SetJoinTime(Duration joinTime);
    // `device` is the emulator's index of either end (std::invalid_argument for another).
    void SetKnobs(std::size_t device, NetworkKnobs knobs);
    NetworkKnobs Knobs(std::size_t device) const;
    // Network-information requests the device took.
    std::uint32_t Queries(std::size_t device) const;

    // Medium
    bool NetworkInformation(const EmulatedDevice& device, SteadyTime now, NetworkInfo& info) override;
    void TrafficFlowed(SteadyTime now, Duration lasting, Duration age) override;
    bool Carries(SteadyTime now) override;

private:
    struct End {
        std::size_t index = 0;
        const EmulatedDevice* device = nullptr;
        NetworkKnobs knobs;
        std::uint32_t queries = 0;
    };
    End& EndOf(std::size_t device);
    const End& EndOf(std::size_t device) const;
    bool Joined(const EmulatedDevice& d, SteadyTime now) const;
    std::uint32_t Smaller() const { return std::min(m_First, m_Second); }
    std::uint32_t SmallerAt(SteadyTime at) const;

    DeviceEmulator& m_Devices;
    mutable std::mutex m_Mutex;
    End m_Ends[2];
    std::uint32_t m_First = 0;
    std::uint32_t m_Second = 0;
    // When each attenuation came into force, oldest first, so that traffic read late is
    // judged by the attenuation of its arrival; never empty.
    std::vector<std::pair<SteadyTime, std::uint32_t>> m_History{{SteadyTime::min(), 0}};
    std::optional<std::uint32_t> m_TrafficAttenuation;
    SteadyTime m_RunEnd{};
    std::vector<RateStep> m_Table = DefaultRateTable();
    Duration m_JoinTime = std::chrono::seconds(2);
};

// Feeds the board's attenuator values to the powerline, at once and after every command
// that changes them. The board must go (or be disconnected) before the powerline does.
void ConnectAttenuator(BoardEmulator& board, Powerline& line);

}  // namespace emulator
