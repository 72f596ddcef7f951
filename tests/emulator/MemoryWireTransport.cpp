#include "emulator/MemoryWireTransport.h"

#include <mutex>

namespace emulator {

// Shared with the wire's listener, which the wire may still be running on another thread
// when the transport goes away: `alive` tells it, under the lock, whether to go on.
struct MemoryWireTransport::Link {
    std::mutex mutex;
    bool alive = true;
    DeviceEmulator* emulator = nullptr;
    platform::MemoryWire* wire = nullptr;
    std::string name;
    unsigned link = 0;
    // Set once, before the listener is installed.
    Tap tap;

    void InjectOne(std::span<const std::uint8_t> frame)
    {
        if (tap)
            tap(false, frame);
        wire->Inject(name, frame);
    }
    // With the lock held.
    std::size_t InjectAll(const std::vector<Bytes>& frames)
    {
        for (const Bytes& f : frames)
            InjectOne(f);
        return frames.size();
    }
};

MemoryWireTransport::MemoryWireTransport(DeviceEmulator& emulator, platform::MemoryWire& wire,
                                         std::string interfaceName, unsigned linkNumber, Tap tap)
    : m_Link(std::make_shared<Link>())
{
    m_Link->emulator = &emulator;
    m_Link->wire = &wire;
    m_Link->name = std::move(interfaceName);
    m_Link->link = linkNumber;
    m_Link->tap = std::move(tap);
    // Handed-on traffic goes straight to the wire: the link's lock may be held by a listener
    // that is itself handing a frame on the other way.
    std::weak_ptr<Link> handOn = m_Link;
    emulator.AttachLink(linkNumber, [handOn](std::span<const std::uint8_t> frame) {
        if (std::shared_ptr<Link> link = handOn.lock())
            link->InjectOne(frame);
    });
    std::weak_ptr<Link> weak = m_Link;
    wire.OnSent(m_Link->name, [weak](std::span<const std::uint8_t> frame) {
        std::shared_ptr<Link> link = weak.lock();
        if (!link)
            return;
        std::lock_guard lock(link->mutex);
        if (!link->alive)
            return;
        if (link->tap)
            link->tap(true, frame);
        link->InjectAll(link->emulator->TakeDue(link->link));
        link->InjectAll(link->emulator->OnFrame(frame, link->link));
    });
}

MemoryWireTransport::~MemoryWireTransport()
{
    m_Link->wire->OnSent(m_Link->name, nullptr);
    m_Link->emulator->AttachLink(m_Link->link, nullptr);
    std::lock_guard lock(m_Link->mutex);  // waits for a listener call in progress
    m_Link->alive = false;
}

std::size_t MemoryWireTransport::Pump()
{
    std::lock_guard lock(m_Link->mutex);
    return m_Link->InjectAll(m_Link->emulator->TakeDue(m_Link->link));
}

void MemoryWireTransport::Inject(std::span<const std::uint8_t> frame)
{
    std::lock_guard lock(m_Link->mutex);
    m_Link->InjectOne(frame);
}

}  // namespace emulator
