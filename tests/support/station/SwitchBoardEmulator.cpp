/*
 * Plays the switch board over loopback TCP, answering each connection as the test has scripted it.
 * The constructor has the socket listening before it starts the thread, so a station may connect
 * as soon as it returns. Serve takes one connection at a time and gives it to Handle, which copies
 * the script, reads and records the request, and then answers. The test's calls and the thread
 * share the script and the records under m_Lock. A byte left in the stop pipe ends each wait of
 * the thread.
 */
#include "support/station/SwitchBoardEmulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace switchboard {
namespace {

// Only reached when something is broken.
constexpr int kBoundMs = 10000;

[[noreturn]] void Broken(const char* what)
{
    throw std::runtime_error(std::string("switch-board emulator: ") + what + ": " + std::strerror(errno));
}

// A TCP socket bound to 127.0.0.1 on a port the kernel picks; the port goes to `port`.
int BoundLoopbackSocket(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Broken("socket");
    // The zeroed port asks the kernel for a free one; getsockname then writes the chosen port back
    // into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        Broken("bind");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// MSG_NOSIGNAL matters for Split, whose second half goes out after the station has closed: a plain
// send could raise SIGPIPE and end the test program.
void SendAll(int fd, const std::string& bytes)
{
    // The station may have gone already; that is its business, not a fault here.
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// What a well-formed request holds: two lines ended by a line feed.
bool IsWholeRequest(const std::string& bytes)
{
    // In "spi\nmode\n" the line feeds are at 3 and 8. With "spi\n" alone the second search starts
    // at 4, the end, and finds nothing. What the lines say is not looked at.
    const auto first = bytes.find('\n');
    return first != std::string::npos && bytes.find('\n', first + 1) != std::string::npos;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// The whole request must match, so one byte after the second line feed already gives UNKNOWN.
// Every word returned ends in a line feed, which Handle relies on when it cuts the last character
// off.
std::string ConfirmationOf(const std::string& request)
{
    if (request == "spi\nmode\n")
        return "SPI\n";
    if (request == "uart\nmode\n")
        return "UART\n";
    if (request == "disable\nmode\n")
        return "DISABLED\n";
    return "UNKNOWN\n";
}

SwitchBoardEmulator::SwitchBoardEmulator()
{
    m_Listener = BoundLoopbackSocket(m_Port);
    int stop[2];
    if (::listen(m_Listener, 8) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(m_Listener);
        Broken("listen");
    }
    m_StopRead = stop[0];
    m_StopWrite = stop[1];
    // Started last, since Serve uses the listener and the stop pipe at once.
    m_Thread = std::thread([this] { Serve(); });
}

SwitchBoardEmulator::~SwitchBoardEmulator()
{
    const char byte = 0;
    (void)!::write(m_StopWrite, &byte, 1);
    // Nobody reads the stop byte, so it stays visible to whichever poll the thread reaches next.
    // The descriptors are closed only after the join, while no poll can still be using them.
    m_Thread.join();
    ::close(m_Listener);
    ::close(m_StopRead);
    ::close(m_StopWrite);
}

void SwitchBoardEmulator::SetReply(Reply reply)
{
    std::lock_guard lock(m_Lock);
    m_Reply = reply;
}

// Reply and bytes change under one lock, so Handle cannot pair Exactly with older bytes. A
// connection that has already copied its script keeps it.
void SwitchBoardEmulator::SetAnswer(std::string bytes)
{
    std::lock_guard lock(m_Lock);
    m_Reply = Reply::Exactly;
    m_Answer = std::move(bytes);
}

std::vector<std::string> SwitchBoardEmulator::Requests() const
{
    std::lock_guard lock(m_Lock);
    return m_Requests;
}

// Counted before the request is read, so this can be one ahead of the size of Requests() while a
// connection is being served.
std::size_t SwitchBoardEmulator::Connections() const
{
    std::lock_guard lock(m_Lock);
    return m_Connections;
}

void SwitchBoardEmulator::Serve()
{
    for (;;) {
        pollfd p[2] = {{m_StopRead, POLLIN, 0}, {m_Listener, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener, so a stop wins over a connection still waiting in the
        // queue.
        if (p[0].revents)
            return;
        const int connection = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        Handle(connection);
        ::close(connection);
    }
}

void SwitchBoardEmulator::Handle(int connection)
{
    // Copied so that the lock is not held while waiting for the station; the test can change the
    // script or read the records meanwhile.
    Reply reply;
    std::string answer;
    {
        std::lock_guard lock(m_Lock);
        ++m_Connections;
        reply = m_Reply;
        answer = m_Answer;
    }
    if (reply == Reply::ResetAtOnce) {
        // Lingering for zero seconds makes the close in Serve send a reset instead of an orderly
        // end. The empty entry below keeps one record per connection.
        const linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        std::lock_guard lock(m_Lock);
        m_Requests.emplace_back();
        return;
    }

    // The request, however the station's bytes arrive, until both lines are in or it stops.
    std::string request;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    // The size is checked before each read of at most 256 bytes, so a request without line feeds
    // ends at 1279 bytes at the latest (1023 + 256).
    while (!IsWholeRequest(request) && request.size() < 1024 && std::chrono::steady_clock::now() < end) {
        pollfd p[2] = {{m_StopRead, POLLIN, 0}, {connection, POLLIN, 0}};
        if (::poll(p, 2, 100) < 0 && errno != EINTR)
            break;
        if (p[0].revents)
            break;
        if (!p[1].revents)
            continue;
        char buffer[256];
        // Zero means the station closed its end. What came before is still recorded, and a partial
        // request is confirmed as UNKNOWN.
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    {
        // Recorded before anything is sent, so a test that has its answer also finds the request
        // in Requests().
        std::lock_guard lock(m_Lock);
        m_Requests.push_back(request);
    }

    const std::string confirmation = ConfirmationOf(request);
    std::string word = confirmation.substr(0, confirmation.size() - 1);
    switch (reply) {
    case Reply::Confirm:
        SendAll(connection, confirmation);
        break;
    case Reply::WrongCase:
        SendAll(connection, Lower(confirmation));
        break;
    case Reply::CarriageReturn:
        SendAll(connection, word + "\r\n");
        break;
    case Reply::Split: {
        // "SPI\n" splits into "SP" and "I\n"; "UART\n", with five bytes, into "UA" and "RT\n".
        const auto half = confirmation.size() / 2;
        SendAll(connection, confirmation.substr(0, half));
        AwaitClose(connection);
        SendAll(connection, confirmation.substr(half));
        break;
    }
    case Reply::CloseWithoutAnswer:
        break;
    case Reply::Silent:
        AwaitClose(connection);
        break;
    case Reply::Exactly:
        SendAll(connection, answer);
        break;
    case Reply::ResetAtOnce:
        break;
    }
}

// Bytes that still arrive are read and dropped, since only a recv of zero or an error shows that
// the station has gone. Polling in steps of 100 ms lets the time limit be checked even when
// nothing happens.
void SwitchBoardEmulator::AwaitClose(int connection) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p[2] = {{m_StopRead, POLLIN, 0}, {connection, POLLIN, 0}};
        if (::poll(p, 2, 100) < 0 && errno != EINTR)
            return;
        if (p[0].revents)
            return;
        if (p[1].revents) {
            char buffer[64];
            if (::recv(connection, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    }
}

RefusingPort::RefusingPort() : m_Fd(BoundLoopbackSocket(m_Port)) {}

RefusingPort::~RefusingPort()
{
    ::close(m_Fd);
}

UnansweredPort::UnansweredPort()
{
    m_Listener = BoundLoopbackSocket(m_Port);
    // A queue of one, filled by our own connection that is never taken.
    if (::listen(m_Listener, 0) != 0)
        Broken("listen");
    // The kernel completes this connection without an accept, so the blocking connect returns
    // while the connection goes on occupying the queue. Both sockets stay open until the
    // destructor to keep it so.
    m_Filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_Port);
    if (m_Filler < 0 || ::connect(m_Filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        Broken("connect");
}

UnansweredPort::~UnansweredPort()
{
    ::close(m_Filler);
    ::close(m_Listener);
}

}  // namespace switchboard
