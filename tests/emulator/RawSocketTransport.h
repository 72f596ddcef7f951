#pragma once
// The emulator on a real interface: an AF_PACKET socket bound to it (the far end of a veth
// pair in the tests) and a thread that feeds every received frame (management and test
// traffic) to the emulator and sends its answers, the delayed ones once they fall due, and
// the test traffic the emulator hands on to the transport's link.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/runtime/Thread.h"
#include "common/values/MacAddr.h"
#include "emulator/DeviceEmulator.h"

namespace emulator {

// The EtherTypes the emulator takes: management frames and test traffic.
inline const std::vector<std::uint16_t> kEmulatorEtherTypes = {kEtherTypeMme, kEtherTypeIpv4, kEtherTypePriming};

// A raw socket on one interface that sends and receives whole Ethernet frames of the given
// EtherTypes. Frames that this host sends on the interface are not received. Its receive
// buffer holds a few megabytes, so that frames sent back to back wait there for the reader
// instead of being dropped; one thread receives at a time.
class RawSocket {
public:
    // Throws std::system_error naming the interface when it cannot be opened (EPERM
    // without CAP_NET_RAW, ENODEV for an unknown interface); std::invalid_argument for an
    // empty list of EtherTypes.
    explicit RawSocket(const std::string& interfaceName, std::uint16_t etherType = kEtherTypeMme);
    RawSocket(const std::string& interfaceName, const std::vector<std::uint16_t>& etherTypes);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Sends the frame, padded with zeros to 60 bytes; false when the kernel refused it.
    bool Send(std::span<const std::uint8_t> frame);
    // The next waiting frame, without blocking; `age` (when given) is how long ago the
    // kernel took it off the wire.
    std::optional<Bytes> TryReceive(Duration* age = nullptr);
    // The next frame within `timeout`.
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout);

    int Descriptor() const { return m_Fd; }
    const std::string& InterfaceName() const { return m_Name; }
    const CMAC_ADDR& InterfaceMac() const { return m_Mac; }

private:
    std::string m_Name;
    int m_Fd = -1;
    int m_IfIndex = 0;
    CMAC_ADDR m_Mac;
    // Room for the largest frame the kernel may hand over; kept between receives.
    Bytes m_Buffer;
};

class RawSocketTransport final : private CThread {
public:
    // Opens the socket on the interface, the emulator's `link` (std::system_error when that
    // fails); the thread runs only after Start.
    RawSocketTransport(DeviceEmulator& emulator, const std::string& interfaceName, unsigned link = 0);
    // Stops and joins the thread.
    ~RawSocketTransport() override;

    // Starts the receive thread and takes the link's handed-on traffic; std::runtime_error
    // when the thread could not be created.
    void Start();
    // Stops the thread and waits for it, and gives the link up; safe to call more than once.
    void Stop();

    // Sends a frame of our own (an indication, say) from the emulator's end.
    bool Send(std::span<const std::uint8_t> frame) { return m_Socket.Send(frame); }

    RawSocket& Socket() { return m_Socket; }
    std::uint64_t FramesReceived() const { return m_Received.load(); }
    std::uint64_t FramesSent() const { return m_Sent.load(); }

private:
    void WorkerCode() override;
    void RequestStop() override;
    void SendAll(const std::vector<Bytes>& frames);

    DeviceEmulator& m_Emulator;
    RawSocket m_Socket;
    unsigned m_Link = 0;
    int m_WakeFd = -1;
    std::atomic<std::uint64_t> m_Received{0};
    std::atomic<std::uint64_t> m_Sent{0};
};

}  // namespace emulator
