#pragma once
// The emulator at the far end of an interface of the in-memory wire: every frame the code
// under test sends on it goes to the emulator (on the sender's thread) and the answers are
// injected back at once; delayed answers go out when Pump finds them due, test traffic
// handed on to the transport's link as it comes.

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "emulator/DeviceEmulator.h"
#include "platform/capture/CaptureMemoryWire.h"

namespace emulator {

class MemoryWireTransport {
public:
    // Sees every frame that crosses the interface, on the thread that moves it: `toDevices`
    // for a frame the code under test sent, else an answer or handed-on traffic going to it.
    using Tap = std::function<void(bool toDevices, std::span<const std::uint8_t> frame)>;

    // Takes over the interface's sent frames (its listener), as the emulator's `link`; the
    // interface must exist.
    MemoryWireTransport(DeviceEmulator& emulator, platform::MemoryWire& wire, std::string interfaceName,
                        unsigned link = 0, Tap tap = nullptr);
    // Gives the interface back; once it returns no frame reaches the emulator through it.
    ~MemoryWireTransport();
    MemoryWireTransport(const MemoryWireTransport&) = delete;
    MemoryWireTransport& operator=(const MemoryWireTransport&) = delete;

    // Injects the delayed answers that have fallen due; how many. A test calls it from its
    // fake clock's sleep hook, so that answers arrive "while" the code under test waits.
    std::size_t Pump();
    // Sends a frame of our own (an indication, say) to the code under test.
    void Inject(std::span<const std::uint8_t> frame);

private:
    struct Link;
    std::shared_ptr<Link> m_Link;
};

}  // namespace emulator
