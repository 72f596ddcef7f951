/*
 * Runs one IPv4 TCP connection with time limits, keeping the outcome of the last connect, send or
 * receive as an errno and a text. Connect must succeed first: it opens the socket non-blocking,
 * waits for the handshake, then makes it blocking with a send timeout. Receive takes its own limit
 * and polls against a fixed deadline, while Send relies on the timeout that Connect installed. A
 * failed Connect leaves no descriptor behind, but a failed Send or Receive leaves the socket open.
 */
#include "platform/peripherals/TcpClient.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    // Capped here because the increment below would overflow an int at INT_MAX.
    if (left >= INT_MAX)
        return INT_MAX;
    // Round up so that a wait never ends just before its deadline.
    return static_cast<int>(left) + 1;
}

// Waits for `events` on `fd` until the deadline, across interruptions: the poll result
// (0 when the deadline passed), or -1 with errno.
int PollUntil(int fd, short events, Clock::time_point deadline, short& revents)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The timeout is worked out anew on each pass, so repeated signals cannot stretch the wait
        // beyond the deadline.
        const int n = ::poll(&p, 1, RemainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        revents = p.revents;
        return n;
    }
}

Clock::time_point DeadlineAfter(std::chrono::milliseconds limit)
{
    const auto now = Clock::now();
    if (limit.count() <= 0)
        return now;
    // Compared before adding, since a huge limit would overflow the clock's time point; such a
    // limit becomes the latest time the clock can hold.
    if (limit > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + limit;
}

}  // namespace

std::string FormatEndpoint(const Ipv4Endpoint& endpoint)
{
    std::string text;
    for (std::size_t i = 0; i < endpoint.address.size(); ++i) {
        if (i)
            text += '.';
        text += std::to_string(endpoint.address[i]);
    }
    text += ':';
    text += std::to_string(endpoint.port);
    return text;
}

CTcpClient::~CTcpClient()
{
    Close();
}

void CTcpClient::Close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        // Marks the object as unconnected, which makes a second Close harmless and lets Send and
        // Receive answer ENOTCONN.
        m_Fd = -1;
    }
}

// Always returns false, so a caller can record the failure and return it in one statement. Callers
// that close the socket first save errno beforehand, because close may overwrite it.
bool CTcpClient::Fail(int error, std::string_view step)
{
    m_Errno = error;
    m_Error = std::string(step);
    m_Error += ": ";
    m_Error += error == ETIMEDOUT ? "no answer within the time limit" : std::strerror(error);
    return false;
}

void CTcpClient::Succeed()
{
    m_Errno = 0;
    m_Error.clear();
}

bool CTcpClient::Connect(const Ipv4Endpoint& peer, std::chrono::milliseconds limit)
{
    Close();
    const auto deadline = DeadlineAfter(limit);
    const std::string step = "connecting to " + FormatEndpoint(peer);

    m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_Fd < 0)
        return Fail(errno, "creating a TCP socket");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.port);
    // The address bytes are already in network order, first octet first, so they are copied as
    // they stand; only the port needs htons.
    std::memcpy(&address.sin_addr, peer.address.data(), peer.address.size());

    if (::connect(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            const int error = errno;
            Close();
            return Fail(error, step);
        }
        short revents = 0;
        const int n = PollUntil(m_Fd, POLLOUT, deadline, revents);
        if (n <= 0) {
            const int error = n == 0 ? ETIMEDOUT : errno;
            Close();
            return Fail(error, step);
        }
        // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded or
        // why it failed.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_Fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            Close();
            return Fail(error, step);
        }
    }

    // Back to blocking, with the connect limit bounding each send.
    const int flags = ::fcntl(m_Fd, F_GETFL);
    timeval sendLimit{};
    // A zero timeval would mean no timeout at all, so a limit of zero or less becomes 1 ms. A
    // limit of 2500 ms gives 2 s and 500000 us.
    const auto ms = limit.count() > 0 ? limit.count() : 1;
    sendLimit.tv_sec = static_cast<time_t>(ms / 1000);
    sendLimit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (flags < 0 || ::fcntl(m_Fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || ::setsockopt(m_Fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0) {
        const int error = errno;
        Close();
        return Fail(error, "setting up the connection to " + FormatEndpoint(peer));
    }
    Succeed();
    return true;
}

bool CTcpClient::Send(std::string_view bytes)
{
    if (m_Fd < 0)
        return Fail(ENOTCONN, "sending");
    ssize_t sent;
    // MSG_NOSIGNAL turns a write to a connection closed by the peer into EPIPE instead of a
    // SIGPIPE that could end the process.
    do
        sent = ::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return Fail(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno, "sending");
    // A blocking send can return a short count when its timeout expires after some bytes were
    // taken. That is reported as EIO, and the rest is not retried.
    if (static_cast<std::size_t>(sent) != bytes.size())
        return Fail(EIO, "sending (" + std::to_string(sent) + " of " + std::to_string(bytes.size()) + " bytes taken)");
    Succeed();
    return true;
}

// Returns what a single recv yields, at most maxBytes, without waiting to fill the buffer. With a
// nonzero maxBytes, an empty string means the peer has closed its side; nullopt means a timeout or
// an error.
std::optional<std::string> CTcpClient::Receive(std::size_t maxBytes, std::chrono::milliseconds limit)
{
    if (m_Fd < 0) {
        Fail(ENOTCONN, "receiving");
        return std::nullopt;
    }
    const auto deadline = DeadlineAfter(limit);
    std::string buffer(maxBytes, '\0');
    for (;;) {
        short revents = 0;
        const int n = PollUntil(m_Fd, POLLIN, deadline, revents);
        if (n <= 0) {
            Fail(n == 0 ? ETIMEDOUT : errno, "receiving");
            return std::nullopt;
        }
        // The socket is blocking by now, so without MSG_DONTWAIT a false wake-up from poll could
        // hang here past the deadline.
        const ssize_t got = ::recv(m_Fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got >= 0) {
            buffer.resize(static_cast<std::size_t>(got));
            Succeed();
            return buffer;
        }
        // Woken without data after all: wait on for what is left of the limit.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        Fail(errno, "receiving");
        return std::nullopt;
    }
}

}  // namespace platform
