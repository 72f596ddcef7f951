#pragma once
// The floor of a request/confirm exchange on this machine: a bare ping-pong between two
// AF_PACKET sockets at the two ends of a veth pair, on EtherType 0x88B5 (IEEE local
// experimental), which neither the station's capture filter nor the device emulator's socket
// passes. The far end answers every ping with the same frame, addresses swapped.
//
// The station end waits for its answer as the packet engine's sender waits for its confirm:
// it spins, looking for the answer without blocking, for up to the engine's spin, then blocks
// in poll (EndWait::SpinThenBlock); where the process has a single processor it blocks at
// once, as the engine does there. EndWait::Block always blocks in poll: the floor as it was
// before the engine spun, kept as a second line.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/link/engine/Package.h"
#include "common/values/MacAddr.h"
#include "emulator/RawSocketTransport.h"
#include "platform/system/Processors.h"

namespace benchping {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kEtherTypePing = 0x88B5;

// A ping of `length` bytes (at least the Ethernet minimum) carrying its sequence number.
inline emulator::Bytes PingFrame(const CMAC_ADDR& dst, const CMAC_ADDR& src, std::uint32_t sequence,
                                 std::size_t length = emulator::kMinFrameLength)
{
    emulator::Bytes f(std::max<std::size_t>(length, emulator::kMinFrameLength), 0);
    std::copy_n(dst.data(), 6, f.begin());
    std::copy_n(src.data(), 6, f.begin() + 6);
    f[12] = std::uint8_t(kEtherTypePing >> 8);
    f[13] = std::uint8_t(kEtherTypePing & 0xFF);
    for (int i = 0; i < 4; ++i)
        f[14 + i] = std::uint8_t(sequence >> (8 * i));
    return f;
}

inline std::uint32_t PingSequence(const emulator::Bytes& f)
{
    if (f.size() < 18)
        return 0xFFFFFFFF;
    return std::uint32_t(f[14]) | std::uint32_t(f[15]) << 8 | std::uint32_t(f[16]) << 16 | std::uint32_t(f[17]) << 24;
}

// Answers every ping on the far end with the same frame, addresses swapped.
class PingEcho {
public:
    explicit PingEcho(const std::string& interfaceName)
        : m_Socket(interfaceName, kEtherTypePing), m_Thread([this] { Run(); })
    {
    }
    ~PingEcho()
    {
        m_Stop.store(true);
        m_Thread.join();
    }
    PingEcho(const PingEcho&) = delete;
    PingEcho& operator=(const PingEcho&) = delete;

private:
    void Run()
    {
        while (!m_Stop.load()) {
            auto frame = m_Socket.Receive(50ms);
            if (!frame || frame->size() < 14)
                continue;
            std::swap_ranges(frame->begin(), frame->begin() + 6, frame->begin() + 6);
            (void)m_Socket.Send(*frame);
        }
    }

    emulator::RawSocket m_Socket;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// How the station end waits for its answer.
enum class EndWait { SpinThenBlock, Block };

// The spin of EndWait::SpinThenBlock on this machine: the engine's, where the process has at
// least two processors; none on one, where a spinning waiter would only keep the answer's
// sender off the processor.
inline Clock::duration StationEndSpin()
{
    static const Clock::duration spin = platform::ProcessorsOfProcess() >= 2 ? CPackage::kCompletionSpin : Clock::duration::zero();
    return spin;
}

// One round trip of a ping of `length` bytes; false when no answer came within a second.
inline bool PingOnce(emulator::RawSocket& station, const CMAC_ADDR& far, std::uint32_t sequence, std::size_t length,
                     Clock::duration& took, EndWait wait = EndWait::SpinThenBlock)
{
    const auto start = Clock::now();
    bool answered = false;
    if (station.Send(PingFrame(far, station.InterfaceMac(), sequence, length))) {
        if (wait == EndWait::SpinThenBlock) {
            const auto spinEnd = start + StationEndSpin();
            while (!answered && Clock::now() < spinEnd) {
                auto reply = station.TryReceive();
                answered = reply && PingSequence(*reply) == sequence;
            }
        }
        const auto deadline = start + 1s;
        while (!answered && Clock::now() < deadline) {
            auto reply = station.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            answered = reply && PingSequence(*reply) == sequence;
        }
    }
    took = Clock::now() - start;
    return answered;
}

// Round trips of one ping each, back to back; failures counted, not timed.
inline std::vector<Clock::duration> BarePingPong(emulator::RawSocket& station, const CMAC_ADDR& far, int count,
                                                 std::uint32_t firstSequence, int& failures,
                                                 EndWait wait = EndWait::SpinThenBlock)
{
    std::vector<Clock::duration> samples;
    for (int i = 0; i < count; ++i) {
        Clock::duration took{};
        if (PingOnce(station, far, firstSequence + std::uint32_t(i), emulator::kMinFrameLength, took, wait))
            samples.push_back(took);
        else
            ++failures;
    }
    return samples;
}

}  // namespace benchping
