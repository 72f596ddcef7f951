#pragma once
// A device emulator wired to the in-memory wire, for tests of the station's threads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "emulator/DeviceEmulator.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "support/clock/Eventually.h"

namespace enginefix {

using Bytes = std::vector<std::uint8_t>;

// The emulator at the far end of one interface of the in-memory wire (the emulator's `link`).
// Every frame the station sends is recorded and handed to the emulator, whose answers come
// straight back, as does test traffic the emulator hands on to this link; sends of one MMTYPE
// can be held up on the sender's thread (the send thread) until let go.
class EmulatedLink {
public:
    EmulatedLink(emulator::DeviceEmulator& emu, platform::MemoryWire& wire, std::string name, unsigned link = 0)
        : m_State(std::make_shared<State>())
    {
        m_State->emu = &emu;
        m_State->wire = &wire;
        m_State->name = name;
        m_State->link = link;
        // Straight to the wire, not under the state's lock: a listener holding it may be
        // handing a frame on the other way.
        std::weak_ptr<State> handOn = m_State;
        emu.AttachLink(link, [handOn, &wire, name](std::span<const std::uint8_t> frame) {
            if (auto state = handOn.lock())
                state->injected.fetch_add(1);
            wire.Inject(name, frame);
        });
        std::weak_ptr<State> weak = m_State;
        wire.OnSent(name, [weak](std::span<const std::uint8_t> frame) {
            if (auto state = weak.lock())
                state->OnSent(frame);
        });
    }
    ~EmulatedLink()
    {
        m_State->wire->OnSent(m_State->name, nullptr);
        m_State->emu->AttachLink(m_State->link, nullptr);
        std::lock_guard lock(m_State->mutex);
        m_State->alive = false;
        m_State->holding = 0;
        m_State->changed.notify_all();
    }
    EmulatedLink(const EmulatedLink&) = delete;
    EmulatedLink& operator=(const EmulatedLink&) = delete;

    // A frame from the far end.
    void Inject(std::span<const std::uint8_t> frame)
    {
        m_State->injected.fetch_add(1);
        m_State->wire->Inject(m_State->name, frame);
    }
    // Frames delivered from the far end so far: the emulator's answers and Inject's frames.
    // Counted before each is delivered.
    std::uint64_t Injected() const { return m_State->injected.load(); }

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
        unsigned link = 0;
        std::vector<Bytes> sent;
        std::atomic<std::uint64_t> injected{0};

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
            for (const Bytes& answer : emu->TakeDue(link)) {
                injected.fetch_add(1);
                wire->Inject(name, answer);
            }
            for (const Bytes& answer : emu->OnFrame(frame, link)) {
                injected.fetch_add(1);
                wire->Inject(name, answer);
            }
        }
    };
    std::shared_ptr<State> m_State;
};

}  // namespace enginefix
