/*
 * Counts test frames and generator runs per address pair and EtherType, and decides which frames
 * cross the powerline and which leave on another link. The log and the devices are guarded by
 * m_Mutex, the link senders by m_LinkMutex. OnTestTraffic settles everything under the first and
 * sends only after releasing it, so a slow send does not hold up the emulator. Queries return
 * copies.
 */
#include "emulator/TestTraffic.h"

#include <algorithm>

#include "common/values/ByteCodec.h"
#include "emulator/DeviceEmulator.h"

namespace emulator {

namespace {

constexpr std::size_t kMaxRuns = 256;

}  // namespace

TrafficStats& TrafficLog::Note(const TrafficKey& key, std::span<const std::uint8_t> frame, platform::SteadyTime now)
{
    TrafficStats& s = stats[key];
    // Callers raise the counters after this returns, so both being zero marks a new entry.
    if (s.frames == 0 && s.generatorRuns == 0)
        s.first = now;
    s.last = now;
    s.lastFrame.assign(frame.begin(), frame.end());
    return s;
}

void TrafficLog::NoteRun(GeneratorRun run)
{
    runs.push_back(std::move(run));
    if (runs.size() > kMaxRuns)
        runs.erase(runs.begin());
}

void DeviceEmulator::OnTestTraffic(std::span<const std::uint8_t> frame, unsigned link, Duration age)
{
    const CMAC_ADDR destination(frame.data());
    const CMAC_ADDR source(frame.data() + 6);
    const std::uint16_t etherType = ByteView(frame).BE16(12);
    std::optional<unsigned> handOnTo;
    {
        std::lock_guard lock(m_Mutex);
        const SteadyTime now = m_Clock.Now();
        // A frame read 5 ms late is logged 5 ms before now; a negative age counts as zero.
        const SteadyTime arrived = now - std::max(age, Duration::zero());
        TrafficStats& s = m_Traffic.Note({source, destination, etherType}, frame, arrived);
        ++s.frames;
        if (destination.IsMulticast())
            return;
        // The device itself, or the one whose Ethernet side the adapter is on.
        EmulatedDevice* target = nullptr;
        bool behind = false;
        // A device's own MAC wins over an adapter match, so the search goes on after finding an
        // adapter. Among adapters the first match stays.
        for (auto& d : m_Devices) {
            d->CatchUp(now);
            if (d->state.mac == destination) {
                target = d.get();
                behind = false;
                break;
            }
            if (!target && d->config.adapter == destination) {
                target = d.get();
                behind = true;
            }
        }
        if (!target || target->IsSilent(now) || (m_Medium && !m_Medium->Carries(now)))
            return;
        ++s.delivered;
        if (m_Medium)
            m_Medium->TrafficFlowed(now, Duration::zero(), std::max(age, Duration::zero()));
        // A frame for an adapter on the link it came from counts as delivered but is not sent back
        // there.
        if (behind && target->config.link != link) {
            ++s.forwarded;
            handOnTo = target->config.link;
        }
    }
    if (handOnTo)
        SendOn(*handOnTo, frame);
}

// Changes the log without locking, so the caller must hold m_Mutex. A frame too short for an
// Ethernet header gets no statistics, but its run is still recorded.
void DeviceEmulator::NoteGeneratorRun(std::size_t index, SteadyTime now)
{
    const EmulatedDevice& d = *m_Devices[index];
    const Bytes& frame = d.state.generatorFrame;
    const Duration lasting = std::chrono::seconds(d.state.generatorSeconds);
    if (frame.size() >= 14) {
        const TrafficKey key{CMAC_ADDR(frame.data() + 6), CMAC_ADDR(frame.data()), ByteView(frame).BE16(12)};
        TrafficStats& s = m_Traffic.Note(key, frame, now);
        ++s.generatorRuns;
        s.generatorSeconds += d.state.generatorSeconds;
    }
    m_Traffic.NoteRun({index, frame, d.state.generatorSeconds, now});
    if (m_Medium)
        m_Medium->TrafficFlowed(now, lasting);
}

void DeviceEmulator::SendOn(unsigned link, std::span<const std::uint8_t> frame)
{
    // Held while the sender runs, so AttachLink cannot remove it midway; a sender must therefore
    // not call AttachLink itself.
    std::lock_guard lock(m_LinkMutex);
    auto it = m_Links.find(link);
    if (it != m_Links.end() && it->second)
        it->second(frame);
}

void DeviceEmulator::AttachLink(unsigned link, LinkSender sender)
{
    std::lock_guard lock(m_LinkMutex);
    if (sender)
        m_Links[link] = std::move(sender);
    else
        m_Links.erase(link);
}

void DeviceEmulator::SetMedium(Medium* medium)
{
    // The pointer is kept, not owned: the medium must stay alive until it is replaced or set to
    // null. With null, only the target's own state decides delivery.
    std::lock_guard lock(m_Mutex);
    m_Medium = medium;
    for (auto& d : m_Devices)
        d->m_Medium = medium;
}

TrafficStats DeviceEmulator::Traffic(const CMAC_ADDR& source, const CMAC_ADDR& destination,
                                     std::uint16_t etherType) const
{
    std::lock_guard lock(m_Mutex);
    // Uses find, so asking about unknown traffic returns zeros without creating an entry.
    auto it = m_Traffic.stats.find({source, destination, etherType});
    return it == m_Traffic.stats.end() ? TrafficStats{} : it->second;
}

std::map<TrafficKey, TrafficStats> DeviceEmulator::AllTraffic() const
{
    std::lock_guard lock(m_Mutex);
    return m_Traffic.stats;
}

std::vector<GeneratorRun> DeviceEmulator::GeneratorRuns() const
{
    std::lock_guard lock(m_Mutex);
    return m_Traffic.runs;
}

void DeviceEmulator::ClearTraffic()
{
    std::lock_guard lock(m_Mutex);
    m_Traffic = TrafficLog{};
}

}  // namespace emulator
