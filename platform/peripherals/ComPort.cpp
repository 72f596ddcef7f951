#include "platform/peripherals/ComPort.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct BaudCode {
    std::uint32_t baud;
    speed_t code;
};

constexpr BaudCode kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const char* FileKind(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a character device";
}

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    // Round up so that a wait never ends just before its deadline.
    return static_cast<int>(left) + 1;
}

// The slave side of a pseudo-terminal: it has no parity and drops PARENB.
bool IsPseudoTerminal(const struct stat& device)
{
    constexpr unsigned kFirstPtsMajor = 136;
    constexpr unsigned kPtsMajors = 8;
    return S_ISCHR(device.st_mode) && major(device.st_rdev) >= kFirstPtsMajor
        && major(device.st_rdev) < kFirstPtsMajor + kPtsMajors;
}

// The driver runs the wanted speed, frame and modem-line handling (the line discipline's
// flags are never refused).
bool RunsLine(const termios& running, const termios& wanted, bool pseudoTerminal)
{
    tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD | CRTSCTS | HUPCL;
    if (pseudoTerminal)
        mask &= ~static_cast<tcflag_t>(PARENB);
    return (running.c_cflag & mask) == (wanted.c_cflag & mask) && cfgetospeed(&running) == cfgetospeed(&wanted)
        && cfgetispeed(&running) == cfgetispeed(&wanted) && running.c_cc[VMIN] == wanted.c_cc[VMIN]
        && running.c_cc[VTIME] == wanted.c_cc[VTIME];
}

}  // namespace

bool BuildComPortTermios(std::uint32_t baud, std::uint8_t parity, std::uint8_t stopBits, std::uint8_t byteSize,
                         termios& settings, std::string& why)
{
    speed_t speed = 0;
    bool known = false;
    for (const BaudCode& b : kBauds) {
        if (b.baud == baud) {
            speed = b.code;
            known = true;
        }
    }
    if (!known) {
        why = "baud rate " + std::to_string(baud) + " is not supported";
        return false;
    }

    tcflag_t size = 0;
    switch (byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default:
        why = std::to_string(byteSize) + " data bits are not supported";
        return false;
    }

    tcflag_t parityFlags = 0;
    switch (parity) {
    case 0: break;
    case 1: parityFlags = PARENB | PARODD; break;
    case 2: parityFlags = PARENB; break;
    case 3: parityFlags = PARENB | PARODD | CMSPAR; break;
    case 4: parityFlags = PARENB | CMSPAR; break;
    default:
        why = "parity code " + std::to_string(parity) + " is not supported";
        return false;
    }

    tcflag_t stopFlags = 0;
    switch (stopBits) {
    case 0: break;
    case 2: stopFlags = CSTOPB; break;
    default:
        why = "stop-bit code " + std::to_string(stopBits) + " is not supported";
        return false;
    }

    termios t = settings;
    // Raw bytes in: no break or parity marking, no stripping, no line-end mapping, no
    // software flow control, no parity check.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL
                                        | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT
                                        | ECHOKE | NOFLSH | TOSTOP | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= size | parityFlags | stopFlags | CLOCAL | CREAD;
    for (cc_t& c : t.c_cc)
        c = 0;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) {
        why = "baud rate " + std::to_string(baud) + " is not supported";
        return false;
    }
    settings = t;
    return true;
}

CComPort::CComPort(const std::string& name, std::uint32_t baud, std::uint8_t parity, std::uint8_t stopBits,
                   std::uint8_t byteSize)
    : m_Name(name), m_Baud(baud), m_Parity(parity), m_StopBits(stopBits), m_ByteSize(byteSize)
{
}

CComPort::~CComPort() { Close(); }

bool CComPort::FailOpen(int error, const std::string& reason)
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    m_OpenErrno = error;
    m_OpenError = "The serial port \"" + m_Name + "\" cannot be opened: " + reason;
    return false;
}

bool CComPort::Open()
{
    if (IsOpen())
        return true;
    m_OpenError.clear();
    m_OpenErrno = 0;

    if (m_Name.empty()) {
        m_OpenErrno = EINVAL;
        m_OpenError = "No serial port is named";
        return false;
    }
    // Looked at before opening: opening some other kind of file can already act on it (a
    // FIFO's writer sees a reader), and nothing but a terminal is taken.
    struct stat before {};
    if (::stat(m_Name.c_str(), &before) != 0)
        return FailOpen(errno, std::strerror(errno));
    if (!S_ISCHR(before.st_mode))
        return FailOpen(EINVAL, std::string("it is ") + FileKind(before.st_mode) + ", not a serial port");

    m_Fd = ::open(m_Name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_Fd < 0)
        return FailOpen(errno, errno == EBUSY ? "it is in use by another program" : std::strerror(errno));

    // What was opened is what counts (the name may have changed in between).
    struct stat opened {};
    if (::fstat(m_Fd, &opened) != 0)
        return FailOpen(errno, std::strerror(errno));
    if (!S_ISCHR(opened.st_mode))
        return FailOpen(EINVAL, std::string("it is ") + FileKind(opened.st_mode) + ", not a serial port");
    termios current {};
    if (::tcgetattr(m_Fd, &current) != 0)
        return FailOpen(EINVAL, "it is a character device but not a serial port");

    // The tty's exclusive mode does not stop a privileged opener; the lock does. Taken
    // first, so that a refused opener never touches the owner's exclusive mode.
    if (::flock(m_Fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        return FailOpen(error, error == EWOULDBLOCK ? "it is in use by another program" : std::strerror(error));
    }
    int exclusive = 0;
    if (::ioctl(m_Fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        return FailOpen(EBUSY, "it is in use by another program");
    if (::ioctl(m_Fd, TIOCEXCL) != 0)
        return FailOpen(errno, std::string("it cannot be made exclusive: ") + std::strerror(errno));

    auto failKeepingOthersOut = [this](int error, const std::string& reason) {
        ::ioctl(m_Fd, TIOCNXCL);
        return FailOpen(error, reason);
    };
    std::string why;
    termios wanted = current;
    if (!BuildComPortTermios(m_Baud, m_Parity, m_StopBits, m_ByteSize, wanted, why))
        return failKeepingOthersOut(EINVAL, why);
    // A driver may refuse a request that changes nothing it keeps (EINVAL); what counts is
    // the line it runs afterwards.
    if (::tcsetattr(m_Fd, TCSANOW, &wanted) != 0 && errno != EINVAL)
        return failKeepingOthersOut(errno, std::string("its line settings cannot be set: ") + std::strerror(errno));
    termios running {};
    if (::tcgetattr(m_Fd, &running) != 0)
        return failKeepingOthersOut(errno, std::string("its line settings cannot be read: ") + std::strerror(errno));
    if (!RunsLine(running, wanted, IsPseudoTerminal(opened)))
        return failKeepingOthersOut(EINVAL, "it does not take the line settings (" + std::to_string(m_Baud)
                                                + " baud, parity code " + std::to_string(m_Parity)
                                                + ", stop-bit code " + std::to_string(m_StopBits) + ", "
                                                + std::to_string(m_ByteSize) + " data bits)");

    // DTR and RTS low. A device without modem lines (a pseudo-terminal) refuses; that is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(m_Fd, TIOCMBIC, &lines);

    ::tcflush(m_Fd, TCIOFLUSH);
    return true;
}

void CComPort::Close()
{
    if (!IsOpen())
        return;
    // A command written just before closing (the power-off at shutdown) still goes out.
    Drain();
    ::tcflush(m_Fd, TCIOFLUSH);
    ::ioctl(m_Fd, TIOCNXCL);
    ::close(m_Fd);
    m_Fd = -1;
}

void CComPort::Purge()
{
    if (IsOpen())
        ::tcflush(m_Fd, TCIOFLUSH);
}

void CComPort::DiscardInput()
{
    if (IsOpen())
        ::tcflush(m_Fd, TCIFLUSH);
}

std::uint32_t CComPort::Drain()
{
    if (!IsOpen())
        return EBADF;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_WriteLimitMs);
    for (;;) {
        int queued = 0;
        if (::ioctl(m_Fd, TIOCOUTQ, &queued) != 0)
            return static_cast<std::uint32_t>(errno);
        // A UART also has its shift register; drivers that cannot tell are taken as empty.
        unsigned int lineStatus = TIOCSER_TEMT;
        if (::ioctl(m_Fd, TIOCSERGETLSR, &lineStatus) != 0)
            lineStatus = TIOCSER_TEMT;
        if (queued <= 0 && (lineStatus & TIOCSER_TEMT))
            return 0;
        int left = RemainingMs(deadline);
        if (left == 0)
            return kTimedOut;
        // About a character time per byte at the slowest usual speeds, at least 1 ms.
        int pause = queued > 0 ? queued : 1;
        if (pause > left)
            pause = left;
        ::poll(nullptr, 0, pause);
    }
}

std::uint32_t CComPort::Write(const void* data, std::uint32_t count)
{
    if (!IsOpen())
        return EBADF;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t left = count;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_WriteLimitMs);
    while (left > 0) {
        ssize_t n = ::write(m_Fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return static_cast<std::uint32_t>(errno);
        // The port takes no more for now: wait for room, within the limit.
        for (;;) {
            int wait = RemainingMs(deadline);
            if (wait == 0)
                return kTimedOut;
            pollfd pfd{m_Fd, POLLOUT, 0};
            int r = ::poll(&pfd, 1, wait);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (pfd.revents & POLLNVAL))
                return kWaitFailed;
            if (r == 0)
                return kTimedOut;
            // Room, or an error or hang-up that the next write reports.
            break;
        }
    }
    return 0;
}

bool CComPort::HasHungUp() const
{
    pollfd pfd{m_Fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0;
}

std::uint32_t CComPort::Read(void* buffer, std::uint32_t maxCount, std::uint32_t* countRead)
{
    if (countRead)
        *countRead = 0;
    if (!IsOpen())
        return EBADF;
    if (maxCount == 0)
        return 0;
    for (;;) {
        ssize_t n = ::read(m_Fd, buffer, maxCount);
        if (n > 0) {
            if (countRead)
                *countRead = static_cast<std::uint32_t>(n);
            return 0;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return static_cast<std::uint32_t>(errno);
        // Nothing waiting; a line that has hung up reads the same way, so ask.
        return HasHungUp() ? EIO : 0;
    }
}

void CComPort::SetTimeLimits(std::uint32_t writeLimitMs, std::uint32_t readLimitMs)
{
    m_WriteLimitMs = writeLimitMs;
    m_ReadLimitMs = readLimitMs;
}
