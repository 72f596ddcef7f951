#pragma once
// A TCP client connection to an IPv4 peer, for short request/answer exchanges.
//
// Every wait is bounded: connecting and receiving take a time limit, sending never raises
// SIGPIPE (a peer that closed early makes the send fail, it does not end the process), and
// the socket is closed when the object goes, on every path.
//
// The object has no lock: its owner serialises the calls.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Ipv4Endpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;

    bool operator==(const Ipv4Endpoint&) const = default;
};

// "a.b.c.d:port".
std::string FormatEndpoint(const Ipv4Endpoint& endpoint);

class CTcpClient {
public:
    CTcpClient() = default;
    ~CTcpClient();
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    // Opens a socket and connects it to `peer`, waiting at most `limit`. False on failure
    // (no socket left open), with GetError naming the step and the reason. A connection
    // already open is closed first.
    bool Connect(const Ipv4Endpoint& peer, std::chrono::milliseconds limit);
    // One send call of all the bytes: true when every byte was taken. A send that would
    // block longer than the connect limit fails.
    bool Send(std::string_view bytes);
    // One receive of at most `maxBytes`, waiting at most `limit` for the first byte. The
    // bytes received (empty when the peer closed without sending), or nothing on an error
    // or when the limit passed first.
    std::optional<std::string> Receive(std::size_t maxBytes, std::chrono::milliseconds limit);
    // Nothing happens when no connection is open.
    void Close();

    bool IsOpen() const { return m_Fd >= 0; }
    // Why the last failed call failed; empty after a successful one.
    const std::string& GetError() const { return m_Error; }
    // The errno of the last failed call (ETIMEDOUT when a limit passed); 0 after a success.
    int GetErrno() const { return m_Errno; }

private:
    bool Fail(int error, std::string_view step);
    void Succeed();

    int m_Fd = -1;
    std::string m_Error;
    int m_Errno = 0;
};

}  // namespace platform
