/*
 * Carries whole Ethernet frames between a network interface and the emulator. A worker thread
 * sleeps in poll, feeds waiting frames to the emulator's OnFrame and sends what comes back, then
 * sends the answers that have fallen due. Frames handed on from another link come in through the
 * sender registered with AttachLink, on the thread that took them, so sending and its counter are
 * shared between threads while receiving stays with one. Start attaches that sender only once the
 * thread runs; Stop detaches it before joining.
 */
#include "emulator/RawSocketTransport.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace emulator {

namespace {

constexpr std::size_t kReceiveBuffer = 65536;
constexpr std::size_t kMaxFrame = 1518;
// What the socket's receive queue may hold: a few thousand frames sent back to back.
constexpr int kSocketBuffer = 8 * 1024 * 1024;

// The error is a parameter because some callers have no errno to report: a bad interface name
// gives EINVAL outright.
[[noreturn]] void ThrowSystem(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

RawSocket::RawSocket(const std::string& interfaceName, std::uint16_t etherType)
    : RawSocket(interfaceName, std::vector<std::uint16_t>{etherType})
{
}

RawSocket::RawSocket(const std::string& interfaceName, const std::vector<std::uint16_t>& etherTypes)
    : m_Name(interfaceName)
{
    if (etherTypes.empty())
        throw std::invalid_argument("raw socket on " + interfaceName + ": no EtherType to take");
    // IFNAMSIZ counts the terminating zero, so 15 characters pass and 16 do not. The copy into the
    // zeroed ifreq below relies on this to stay in bounds and terminated.
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ)
        ThrowSystem(EINVAL, "raw socket: bad interface name \"" + interfaceName + "\"");
    // One EtherType: the kernel's own match. Several: every frame, sifted by a filter.
    const std::uint16_t protocol = etherTypes.size() == 1 ? etherTypes.front() : std::uint16_t(ETH_P_ALL);
    m_Fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(protocol));
    if (m_Fd < 0)
        ThrowSystem(errno, "raw socket on " + interfaceName);
    // A constructor that throws gets no destructor call, so every failure from here on must pass
    // through the catch to close the descriptor.
    try {
        m_IfIndex = int(::if_nametoindex(interfaceName.c_str()));
        if (m_IfIndex == 0)
            ThrowSystem(errno ? errno : ENODEV, "raw socket: no interface " + interfaceName);

        ifreq request{};
        std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
        if (::ioctl(m_Fd, SIOCGIFHWADDR, &request) < 0)
            ThrowSystem(errno, "raw socket: hardware address of " + interfaceName);
        m_Mac = CMAC_ADDR(reinterpret_cast<const std::uint8_t*>(request.ifr_hwaddr.sa_data));

        if (etherTypes.size() > 1) {
            // Load the EtherType; each match jumps to the accepting return at the end.
            std::vector<sock_filter> program;
            program.push_back(sock_filter{BPF_LD | BPF_H | BPF_ABS, 0, 0, 12});
            const std::size_t n = etherTypes.size();
            // Jump offsets count from the following instruction. With three types the load is
            // instruction 0, the compares are 1 to 3, the drop is 4 and the accept is 5: the first
            // compare jumps 3 from 2, the last jumps 1 from 4, and both land on 5.
            for (std::size_t i = 0; i < n; ++i)
                program.push_back(sock_filter{BPF_JMP | BPF_JEQ | BPF_K, std::uint8_t(n - i), 0, etherTypes[i]});
            // Returning 0 drops the frame; the next return keeps up to 65535 bytes of it.
            program.push_back(sock_filter{BPF_RET | BPF_K, 0, 0, 0});
            program.push_back(sock_filter{BPF_RET | BPF_K, 0, 0, 0xFFFF});
            sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
            if (::setsockopt(m_Fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) < 0)
                ThrowSystem(errno, "raw socket: EtherType filter on " + interfaceName);
        }

        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(protocol);
        address.sll_ifindex = m_IfIndex;
        if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
            ThrowSystem(errno, "raw socket: bind to " + interfaceName);
        // Until the bind the socket took frames from every interface: drop them.
        std::uint8_t discard[64];
        // Only the queue matters here, not the contents, so a small buffer will do. The filter is
        // already attached, so frames queued before it took hold go as well.
        while (::recv(m_Fd, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
        }

        // Above the system's limit where that is permitted (as root), else up to it.
        if (::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
            (void)::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
        // The kernel's receive time comes with each frame, without a call of its own.
        const int on = 1;
        (void)::setsockopt(m_Fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

        // The devices' MACs are not the interface's own: take every frame on the wire. A
        // veth end delivers them anyway, so a refusal here is not fatal.
        packet_mreq membership{};
        membership.mr_ifindex = m_IfIndex;
        membership.mr_type = PACKET_MR_PROMISC;
        (void)::setsockopt(m_Fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership);
    } catch (...) {
        ::close(m_Fd);
        throw;
    }
}

RawSocket::~RawSocket()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool RawSocket::Send(std::span<const std::uint8_t> frame)
{
    // The addresses and the EtherType are read from the first 14 bytes below, so anything shorter
    // is refused before it is touched.
    if (frame.size() < 14 || frame.size() > kMaxFrame)
        return false;
    // A short frame goes out padded with zeros, from a copy.
    std::array<std::uint8_t, kMinFrameLength> padded{};
    // From here `frame` may view `padded`, which is therefore declared outside this block so that
    // it lives until sendto.
    if (frame.size() < kMinFrameLength) {
        std::copy(frame.begin(), frame.end(), padded.begin());
        frame = padded;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(std::uint16_t(frame[12] << 8 | frame[13]));
    address.sll_ifindex = m_IfIndex;
    address.sll_halen = 6;
    std::memcpy(address.sll_addr, frame.data(), 6);
    ssize_t sent = ::sendto(m_Fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&address),
                            sizeof address);
    return sent == ssize_t(frame.size());
}

std::optional<Bytes> RawSocket::TryReceive(Duration* age)
{
    m_Buffer.resize(kReceiveBuffer);
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(timespec))];
    while (true) {
        // recvmsg overwrites the address and control lengths, so the whole header is built afresh
        // for each attempt.
        sockaddr_ll from{};
        iovec data{m_Buffer.data(), m_Buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_Fd, &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;  // nothing waiting (or the socket failed: nothing to read)
        }
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;  // our own host's frame on its way out
        if (age) {
            // The kernel's receive time is on the wall clock.
            *age = Duration::zero();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                    continue;
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                // A stamp of 10.000 s read at 10.005 s gives an age of 5 ms. If the wall clock was
                // set back in between, the difference is negative and becomes zero; a frame
                // without a stamp keeps zero too.
                const auto taken = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
                *age = std::max(Duration::zero(),
                                std::chrono::duration_cast<Duration>(std::chrono::system_clock::now() - taken));
            }
        }
        return Bytes(m_Buffer.begin(), m_Buffer.begin() + n);
    }
}

std::optional<Bytes> RawSocket::Receive(std::chrono::milliseconds timeout)
{
    // The deadline is fixed once, so interrupted polls and skipped outgoing frames do not lengthen
    // the wait. The socket is tried before the time is checked, so a zero timeout still returns a
    // waiting frame.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto frame = TryReceive())
            return frame;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR)
            return std::nullopt;
    }
}

RawSocketTransport::RawSocketTransport(DeviceEmulator& emulator, const std::string& interfaceName, unsigned link)
    : m_Emulator(emulator), m_Socket(interfaceName, kEmulatorEtherTypes), m_Link(link)
{
    m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_WakeFd < 0)
        ThrowSystem(errno, "raw transport: wake-up event for " + interfaceName);
}

RawSocketTransport::~RawSocketTransport()
{
    // The worker uses the socket, the wake-up descriptor and this class's overrides, so it must be
    // joined before any of them goes.
    Stop();
    ::close(m_WakeFd);
}

void RawSocketTransport::Start()
{
    // Set before the thread exists, since a worker that finds StopRequested leaves its loop at
    // once.
    SetRunState(Running);
    if (!CThread::Start()) {
        SetRunState(Idle);
        throw std::runtime_error("raw transport on " + m_Socket.InterfaceName() + ": thread not started");
    }
    // Attached last, so a failed start leaves no sender behind that holds `this`. It runs on the
    // calling thread, hence the atomic counter.
    m_Emulator.AttachLink(m_Link, [this](std::span<const std::uint8_t> frame) {
        if (m_Socket.Send(frame))
            ++m_Sent;
    });
}

void RawSocketTransport::Stop()
{
    // The emulator calls senders under the same lock that AttachLink takes, so once this returns
    // no handed-on frame is still being sent through this object.
    m_Emulator.AttachLink(m_Link, nullptr);
    StopAndJoin();
}

void RawSocketTransport::RequestStop()
{
    // The state changes before the wake-up, so a worker that wakes for any reason already sees the
    // request.
    SetRunState(StopRequested);
    const std::uint64_t one = 1;
    (void)!::write(m_WakeFd, &one, sizeof one);
}

void RawSocketTransport::SendAll(const std::vector<Bytes>& frames)
{
    for (const Bytes& f : frames) {
        if (m_Socket.Send(f))
            ++m_Sent;
    }
}

void RawSocketTransport::WorkerCode()
{
    using namespace std::chrono;
    while (GetRunState() != StopRequested) {
        // Sleep until a frame arrives, the stop is asked for or a delayed answer falls due
        // (looked at every 20 ms at most, since a test's fake clock moves on its own).
        int timeoutMs = 100;
        // An answer due in 300 ms gives a 20 ms sleep, one due in 5 ms gives 5, and an overdue one
        // gives 0, so poll returns at once.
        if (auto due = m_Emulator.NextDue(m_Link)) {
            auto wait = duration_cast<milliseconds>(*due - m_Emulator.Clock().Now()).count();
            timeoutMs = int(std::clamp<long long>(wait, 0, 20));
        }
        pollfd p[2] = {{m_Socket.Descriptor(), POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
        if (::poll(p, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        // After an interrupted poll this still reads the zero set above. A stop seen here leaves
        // queued frames unread.
        if (p[1].revents & POLLIN)
            break;
        Duration age{};
        // Reads until the queue is empty, whatever woke the poll; a stop asked for meanwhile is
        // noticed only after that.
        while (auto frame = m_Socket.TryReceive(&age)) {
            ++m_Received;
            SendAll(m_Emulator.OnFrame(*frame, m_Link, age));
        }
        SendAll(m_Emulator.TakeDue(m_Link));
    }
}

}  // namespace emulator
