#pragma once
// Raw Ethernet capture behind a small interface, so that everything above it runs the same
// on a real adapter (libpcap) and on the in-memory wire of the tests.
//
// A backend lists the machine's interfaces with their hardware addresses and opens one for
// capture: promiscuous, with a classic packet-filter program, reading without blocking.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// One instruction of a classic packet-filter program, as the kernel and libpcap take it.
struct FilterInstruction {
    std::uint16_t code = 0;
    std::uint8_t jt = 0;
    std::uint8_t jf = 0;
    std::uint32_t k = 0;
};

struct CaptureDeviceInfo {
    // The interface name ("eth0"), which also opens it.
    std::string name;
    // The library's description; empty on Linux.
    std::string description;
    // The interface's own hardware address; all zero when it has no 6-byte address.
    std::array<std::uint8_t, 6> mac{};
    bool loopback = false;
};

struct CaptureOptions {
    int snapshotLength = 65536;
    bool promiscuous = true;
    int readTimeoutMs = 1;
    std::vector<FilterInstruction> filter;
};

// Why an open failed, as far as the caller needs to tell.
enum class CaptureOpenFailure { None, PermissionDenied, NoSuchDevice, Other };

struct CaptureOpenError {
    CaptureOpenFailure kind = CaptureOpenFailure::None;
    std::string text;
};

// What one read found.
struct CaptureRead {
    enum class Result { Frame, Nothing, Error };
    Result result = Result::Nothing;
    // Bytes captured and bytes the frame had on the wire; only for Result::Frame. At most
    // min(capturedLength, buffer size) bytes were copied into the caller's buffer.
    std::uint32_t capturedLength = 0;
    std::uint32_t wireLength = 0;
};

// An interface open for capture. Send and Receive may be called from two threads at once.
class ICaptureHandle {
public:
    virtual ~ICaptureHandle() = default;
    // Sends the bytes as one frame; true when the library accepted it.
    virtual bool Send(std::span<const std::uint8_t> frame) = 0;
    // Takes the next waiting frame that passed the filter, without blocking.
    virtual CaptureRead Receive(std::span<std::uint8_t> buffer) = 0;
};

class ICaptureBackend {
public:
    virtual ~ICaptureBackend() = default;
    // The interfaces in the library's order; false with a reason when the list failed.
    virtual bool ListDevices(std::vector<CaptureDeviceInfo>& devices, std::string& error) = 0;
    // Opens the interface for capture with the options and installs the filter; null with
    // the reason when that failed (nothing stays open then).
    virtual std::unique_ptr<ICaptureHandle> Open(const std::string& name, const CaptureOptions& options,
                                                 CaptureOpenError& error) = 0;
};

// The libpcap backend, shared by the whole process.
std::shared_ptr<ICaptureBackend> PcapCaptureBackend();

// The version text of the capture library (pcap_lib_version).
std::string CaptureLibraryVersion();

}  // namespace platform
