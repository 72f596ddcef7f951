#pragma once
// Raw Ethernet capture behind a small interface, so that everything above it runs the same
// on a real adapter (libpcap) and on the in-memory wire of the tests.
//
// A backend lists the machine's interfaces with their hardware addresses and opens one for
// capture: promiscuous, with a classic packet-filter program, reading without blocking. A
// reader that has nothing to do waits on the handle until a frame may be waiting, or until
// another thread wakes it (to stop it), instead of polling.

#include <array>
#include <chrono>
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
    // The library's reason; only for Result::Error.
    std::string errorText;
};

// What a wait on a handle ended by.
enum class CaptureWait {
    // A frame may be waiting, or the handle has an error to report: Receive tells which. It
    // may also find nothing (a frame the library itself drops).
    Readable,
    // Wake was called.
    Woken,
    // The time limit passed first.
    TimedOut,
    // The handle has nothing to wait on, or the wait itself failed; it returns at once. The
    // reader then waits a bounded interval of its own (the packet engine: at most 10 ms)
    // between reads, as a poll.
    Unsupported,
};

// A wait without a time limit.
inline constexpr std::chrono::steady_clock::duration kNoTimeLimit = std::chrono::steady_clock::duration::max();

// An interface open for capture. Send, Receive, WaitReadable and Wake may be called from
// different threads at once; one thread reads and waits.
class ICaptureHandle {
public:
    virtual ~ICaptureHandle() = default;
    // Sends the bytes as one frame; true when the library accepted it.
    virtual bool Send(std::span<const std::uint8_t> frame) = 0;
    // Takes the next waiting frame that passed the filter, without blocking.
    virtual CaptureRead Receive(std::span<std::uint8_t> buffer) = 0;
    // Waits until a frame may be waiting, Wake is called, or `timeout` has passed
    // (kNoTimeLimit: no limit). A wake that comes while nobody waits ends the next wait at
    // once, so a stop asked for just before the wait is not lost. Sends go on meanwhile.
    //
    // The libpcap backend polls the capture's selectable descriptor (pcap_get_selectable_fd)
    // together with an eventfd that Wake signals; the in-memory wire waits on a condition
    // variable. A handle that cannot wait (this default, or a capture without a selectable
    // descriptor) returns Unsupported at once, and its reader falls back to polling with a
    // bounded wait (the packet engine's: 10 ms).
    virtual CaptureWait WaitReadable(std::chrono::steady_clock::duration timeout)
    {
        (void)timeout;
        return CaptureWait::Unsupported;
    }
    // Ends the current or the next WaitReadable with Woken.
    virtual void Wake() {}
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
