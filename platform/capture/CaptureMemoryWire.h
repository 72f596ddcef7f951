#pragma once
// An in-memory stand-in for the machine's Ethernet interfaces.
//
// Each interface has a near end, which the code under test opens through the capture
// interface, and a far end, which the test (or a device emulator) drives: Inject delivers a
// frame from the far end to every handle open on the interface, and frames sent through a
// handle go to the far end (a listener, or a queue that TakeSent empties).
//
// Delivery follows Linux: each handle runs its own filter program; an 802.1Q-tagged frame is
// shown to the filter without its tag and handed to the reader with the tag in place; a
// handle does not see the frames it sent itself. A handle's WaitReadable ends as soon as a
// frame is delivered to it or it is woken, or else when its time limit (real time) passes.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/capture/Capture.h"

namespace platform {

class MemoryWire final : public ICaptureBackend {
public:
    using Listener = std::function<void(std::span<const std::uint8_t> frame)>;

    MemoryWire();
    ~MemoryWire() override;
    MemoryWire(const MemoryWire&) = delete;
    MemoryWire& operator=(const MemoryWire&) = delete;

    // Interfaces are listed in the order they were added.
    void AddInterface(const CaptureDeviceInfo& device);
    // A non-empty text makes ListDevices fail with it; empty restores it.
    void SetListError(const std::string& error);
    // Makes Open of the interface fail with the error; kind None restores it.
    void SetOpenError(const std::string& name, const CaptureOpenError& error);
    // Makes every send on the interface fail (the frame goes nowhere).
    void SetSendFails(const std::string& name, bool fails);

    // A frame arriving from the far end. `wireLength` 0 means the frame's own size; another
    // value stands for a frame the capture cut short.
    void Inject(const std::string& name, std::span<const std::uint8_t> frame, std::uint32_t wireLength = 0);
    // Frames sent on the interface since the last call, oldest first (none while a listener
    // is installed).
    std::vector<std::vector<std::uint8_t>> TakeSent(const std::string& name);
    // Called on the sender's thread for every frame sent on the interface; null removes it.
    // The listener may Inject.
    void OnSent(const std::string& name, Listener listener);
    // Handles currently open on the interface.
    std::size_t OpenHandleCount(const std::string& name) const;

    bool ListDevices(std::vector<CaptureDeviceInfo>& devices, std::string& error) override;
    std::unique_ptr<ICaptureHandle> Open(const std::string& name, const CaptureOptions& options,
                                         CaptureOpenError& error) override;

    struct State;

private:
    std::shared_ptr<State> m_State;
};

// Runs a classic packet-filter program over a frame; the number of bytes to keep, 0 to drop.
// Knows the instructions a plain EtherType filter needs (absolute loads, jump if equal,
// return); false in `valid` when the program holds anything else or runs off its end.
std::uint32_t RunFilterProgram(const std::vector<FilterInstruction>& program,
                               std::span<const std::uint8_t> frame, bool& valid);

}  // namespace platform
