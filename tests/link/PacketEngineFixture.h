#pragma once
// What the packet-engine tests share: a clock that keeps the engine's threads on a leash, the
// emulator on an interface of the in-memory wire with a record of what the station sent, and
// a fixture that runs a bound handler on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/link/Adapter.h"
#include "Dyx/link/CaptureLibrary.h"
#include "Dyx/link/DeviceMap.h"
#include "Dyx/link/Frame.h"
#include "Dyx/link/IntervalTimer.h"
#include "Dyx/link/MmeModule.h"
#include "Dyx/link/Package.h"
#include "Dyx/link/PacketHandler.h"
#include "FakeEngineOwner.h"
#include "LinkTestFrames.h"
#include "emulator/DeviceEmulator.h"
#include "platform/CaptureMemoryWire.h"
#include "platform/Clock.h"
#include "platform/Event.h"

namespace enginetest {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using platform::Duration;

// Only reached when something is broken.
inline constexpr auto kBound = 5s;

// Polls the condition on the real clock until it holds or the bound passes.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50us);
    }
    return true;
}

// Engine time for the tests. Time moves only by Advance. Sleeps are recorded and return at
// once (time stays, so a pause never expires a pending package by itself). A timed wait ends
// by its event, or else after at most 1 ms of real time as a time-out; waits of a held length
// end only by their event or when Step lets one of them end, so that a test decides exactly
// when the read thread's bounded wait ends (10 ms waits) or the interval timer ticks (100 ms
// waits).
class EngineClock final : public platform::IClock {
public:
    platform::SteadyTime Now() const override
    {
        std::lock_guard lock(m_Mutex);
        return m_Now;
    }
    platform::SystemTime SystemNow() const override
    {
        std::lock_guard lock(m_Mutex);
        return m_SystemNow;
    }
    void Advance(Duration d)
    {
        std::lock_guard lock(m_Mutex);
        m_Now += d;
        m_SystemNow += std::chrono::duration_cast<platform::SystemTime::duration>(d);
    }

    void SleepFor(Duration d) override
    {
        std::function<void(Duration)> hook;
        {
            std::lock_guard lock(m_Mutex);
            m_Sleeps.push_back(d);
            hook = m_OnSleep;
        }
        if (hook)
            hook(d);
    }
    std::vector<Duration> Sleeps() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Sleeps;
    }
    void ClearSleeps()
    {
        std::lock_guard lock(m_Mutex);
        m_Sleeps.clear();
    }
    // Runs on the sleeper's thread inside every sleep.
    void OnSleep(std::function<void(Duration)> hook)
    {
        std::lock_guard lock(m_Mutex);
        m_OnSleep = std::move(hook);
    }

    bool WaitFor(platform::Event& event, Duration timeout) override
    {
        bool held;
        {
            std::lock_guard lock(m_Mutex);
            Gate& g = m_Gates[timeout.count()];
            // The waiter is back: whatever followed the passes it took is done.
            g.done = g.consumed;
            m_Changed.notify_all();
            held = g.held;
        }
        if (!held)
            return event.WaitFor(std::min<Duration>(timeout, 1ms));
        for (;;) {
            if (event.WaitFor(200us))
                return true;
            std::lock_guard lock(m_Mutex);
            Gate& g = m_Gates[timeout.count()];
            if (g.granted > g.consumed) {
                ++g.consumed;
                return false;
            }
        }
    }

    void Hold(Duration waitLength)
    {
        std::lock_guard lock(m_Mutex);
        m_Gates[waitLength.count()].held = true;
    }
    // Lets one held wait of this length end as a time-out and returns once its thread is
    // back in its next wait; false when that did not happen within the bound.
    bool Step(Duration waitLength)
    {
        std::unique_lock lock(m_Mutex);
        Gate& g = m_Gates[waitLength.count()];
        const std::uint64_t target = ++g.granted;
        return m_Changed.wait_for(lock, kBound, [&] { return g.done >= target; });
    }

private:
    struct Gate {
        bool held = false;
        std::uint64_t granted = 0;
        std::uint64_t consumed = 0;
        std::uint64_t done = 0;
    };

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    platform::SteadyTime m_Now = platform::SteadyTime{} + std::chrono::hours(1);
    platform::SystemTime m_SystemNow = platform::SystemTime{} + std::chrono::hours(24 * 365 * 50);
    std::vector<Duration> m_Sleeps;
    std::function<void(Duration)> m_OnSleep;
    std::map<Duration::rep, Gate> m_Gates;
};

// The emulator at the far end of one interface of the in-memory wire. Every frame the station
// sends is recorded and handed to the emulator, whose answers come straight back; sends of one
// MMTYPE can be held up on the sender's thread (the send thread) until let go.
class EmulatedLink {
public:
    EmulatedLink(emulator::DeviceEmulator& emu, platform::MemoryWire& wire, std::string name)
        : m_State(std::make_shared<State>())
    {
        m_State->emu = &emu;
        m_State->wire = &wire;
        m_State->name = name;
        std::weak_ptr<State> weak = m_State;
        wire.OnSent(name, [weak](std::span<const std::uint8_t> frame) {
            if (auto state = weak.lock())
                state->OnSent(frame);
        });
    }
    ~EmulatedLink()
    {
        m_State->wire->OnSent(m_State->name, nullptr);
        std::lock_guard lock(m_State->mutex);
        m_State->alive = false;
        m_State->holding = 0;
        m_State->changed.notify_all();
    }
    EmulatedLink(const EmulatedLink&) = delete;
    EmulatedLink& operator=(const EmulatedLink&) = delete;

    // A frame from the far end.
    void Inject(std::span<const std::uint8_t> frame) { m_State->wire->Inject(m_State->name, frame); }

    std::vector<Bytes> Sent() const
    {
        std::lock_guard lock(m_State->mutex);
        return m_State->sent;
    }
    std::vector<Bytes> SentOfType(std::uint16_t mmType) const
    {
        std::vector<Bytes> out;
        for (Bytes& f : Sent()) {
            if (f.size() >= 17 && f[12] == 0x88 && f[13] == 0xE1 && (f[15] | (f[16] << 8)) == mmType)
                out.push_back(std::move(f));
        }
        return out;
    }

    // Sends of `mmType` wait on the send thread until LetGo.
    void HoldSendsOf(std::uint16_t mmType)
    {
        std::lock_guard lock(m_State->mutex);
        m_State->holding = mmType;
    }
    void LetGo()
    {
        std::lock_guard lock(m_State->mutex);
        m_State->holding = 0;
        m_State->changed.notify_all();
    }
    // True once a held send is waiting.
    bool IsHoldingASend() const
    {
        std::lock_guard lock(m_State->mutex);
        return m_State->heldNow;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool alive = true;
        std::uint16_t holding = 0;
        bool heldNow = false;
        emulator::DeviceEmulator* emu = nullptr;
        platform::MemoryWire* wire = nullptr;
        std::string name;
        std::vector<Bytes> sent;

        void OnSent(std::span<const std::uint8_t> frame)
        {
            std::unique_lock lock(mutex);
            if (!alive)
                return;
            sent.emplace_back(frame.begin(), frame.end());
            const std::uint16_t mmType = frame.size() >= 17 ? std::uint16_t(frame[15] | (frame[16] << 8)) : 0;
            if (holding != 0 && mmType == holding) {
                heldNow = true;
                changed.wait_for(lock, kBound, [&] { return holding == 0; });
                heldNow = false;
            }
            for (const Bytes& answer : emu->TakeDue())
                wire->Inject(name, answer);
            for (const Bytes& answer : emu->OnFrame(frame))
                wire->Inject(name, answer);
        }
    };
    std::shared_ptr<State> m_State;
};

inline const CMAC_ADDR kStation{std::string_view("02:00:00:00:00:01")};
inline const CMAC_ADDR kGoldenNode{std::string_view("02:e3:d7:10:00:01")};
inline const CMAC_ADDR kDut{std::string_view("02:e3:d7:10:00:02")};
inline const CMAC_ADDR kSilent{std::string_view("02:e3:d7:10:00:99")};

// A device MAC told apart by its last byte.
inline CMAC_ADDR Mac(std::uint8_t last)
{
    const std::uint8_t b[6] = {0x02, 0xe3, 0xd7, 0x10, 0x10, last};
    return CMAC_ADDR(b);
}

// A received management frame: Ethernet header, then the message, padded to 60 bytes.
inline std::unique_ptr<CFrame> ReceivedFrame(const CMAC_ADDR& dst, const CMAC_ADDR& src, const Bytes& message,
                                             std::uint16_t etherType = kEtherTypeMme)
{
    Bytes bytes = dyxtest::EthernetFrame(dst, src, etherType, message);
    return std::make_unique<CFrame>(static_cast<std::uint16_t>(bytes.size()), bytes.data());
}

// A message with only its header: MMV 0, the MMTYPE and the OUI, then `body`.
inline Bytes Message(std::uint16_t mmType, Bytes body = {})
{
    Bytes m(6 + body.size(), 0);
    m[1] = std::uint8_t(mmType);
    m[2] = std::uint8_t(mmType >> 8);
    std::copy(std::begin(kVendorOui), std::end(kVendorOui), m.begin() + 3);
    std::copy(body.begin(), body.end(), m.begin() + 6);
    return m;
}

// A message of any MMTYPE with MMV 0, the vendor OUI and `body`, built as the station builds
// its requests.
class TestMessage : public MME {
public:
    explicit TestMessage(std::uint16_t mmType, const Bytes& body = {}) : MME(mmType, 0)
    {
        const std::size_t at = WriteRequestHeader(kVendorOui);
        Reserve(at + body.size());
        Writer().Bytes(at, body);
        SetLength(at + body.size());
    }
};

struct Outcome {
    std::int32_t result = 99;
    std::unique_ptr<MME> reply;
};

// A handler bound to an adapter on the in-memory wire, with the emulator at the far end.
class EngineFixture : public ::testing::Test {
protected:
    // Starts the engine on an adapter with `adapterMac`; the owner's Golden Node NIC is the
    // adapter's own (the Golden Node side) or another (the DUT side). The adapter captures
    // through `backend` where one is given (one that wraps the wire, or one of its own).
    void StartEngine(bool goldenNodeSide = true, const CMAC_ADDR& adapterMac = kStation,
                     std::shared_ptr<platform::ICaptureBackend> backend = nullptr)
    {
        platform::CaptureDeviceInfo info;
        info.name = "st0";
        info.mac = adapterMac.bytes();
        wire->AddInterface(info);
        SetCaptureBackend(backend ? std::move(backend) : wire);
        ASSERT_EQ(EnumerateAdapters(0), 1u);
        link = std::make_unique<EmulatedLink>(emu, *wire, "st0");
        adapter = std::make_unique<CAdapter>("Golden Node", adapterMac.ToString(), 1);
        adapter->Open();
        owner.SetGoldenNodeNic(goldenNodeSide ? adapterMac.ToString() : "02:00:00:00:00:ee");
        handler = CPacketHandler::Create(&owner, clock);
        ASSERT_NE(handler, nullptr);
        handler->Bind(adapter.get());
    }

    void TearDown() override
    {
        if (handler)
            handler->Release();
        handler.reset();
        link.reset();
        if (adapter && adapter->IsOpen())
            adapter->Close();
        adapter.reset();
        SetCaptureBackend(nullptr);
    }

    emulator::EmulatedDevice& AddDevice(const CMAC_ADDR& mac)
    {
        emulator::DeviceConfig c;
        c.mac = mac;
        return emu.AddDevice(c);
    }

    CMmeModule& Mme() { return *handler->GetMmeModule(); }

    // One transaction on the calling thread.
    Outcome Transact(const CMAC_ADDR& dst, const MME& message)
    {
        CFrame frame(dst, message, kEtherTypeMme);
        Outcome o;
        o.result = Mme().PostToSendQue(&frame, &o.reply);
        return o;
    }
    // One transaction on a thread of its own; the message is built there.
    std::future<Outcome> TransactAsync(const CMAC_ADDR& dst, std::function<std::unique_ptr<MME>()> make)
    {
        return std::async(std::launch::async, [this, dst, make] {
            std::unique_ptr<MME> message = make();
            return Transact(dst, *message);
        });
    }

    std::uint32_t PendingCount() const { return handler->GetPendQue()->GetCount(); }

    EngineClock clock;
    std::shared_ptr<platform::MemoryWire> wire = std::make_shared<platform::MemoryWire>();
    emulator::DeviceEmulator emu{clock};
    dyxtest::FakeEngineOwner owner;
    std::unique_ptr<EmulatedLink> link;
    std::unique_ptr<CAdapter> adapter;
    std::unique_ptr<CPacketHandler> handler;
};

inline bool Ready(std::future<Outcome>& f, std::chrono::milliseconds within = kBound)
{
    return f.wait_for(within) == std::future_status::ready;
}

}  // namespace enginetest
