// The libpcap backend of the capture interface.

#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/capture/Capture.h"

namespace platform {
namespace {

// The interface's hardware address as the kernel reports it, for interfaces whose list entry
// carries no link-layer address.
bool QueryHardwareAddress(const std::string& name, std::array<std::uint8_t, 6>& mac)
{
    if (name.empty() || name.size() >= IFNAMSIZ)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0 && request.ifr_hwaddr.sa_family == ARPHRD_ETHER;
    ::close(fd);
    if (ok)
        std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return ok;
}

bool LinkLayerAddress(const pcap_if_t& device, std::array<std::uint8_t, 6>& mac)
{
    for (const pcap_addr_t* a = device.addresses; a; a = a->next) {
        if (!a->addr || a->addr->sa_family != AF_PACKET)
            continue;
        sockaddr_ll ll{};
        std::memcpy(&ll, a->addr, sizeof ll);
        if (ll.sll_halen != mac.size())
            continue;
        std::memcpy(mac.data(), ll.sll_addr, mac.size());
        return true;
    }
    return false;
}

// poll's time-out for what is left of a wait: -1 without limit, else whole milliseconds,
// rounded up so that a wait never ends before its time.
int PollTimeout(std::chrono::steady_clock::duration timeout, std::chrono::steady_clock::time_point end)
{
    if (timeout == kNoTimeLimit)
        return -1;
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

class PcapHandle final : public ICaptureHandle {
public:
    explicit PcapHandle(pcap_t* pcap)
        : m_Pcap(pcap), m_CaptureFd(pcap_get_selectable_fd(pcap)), m_WakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~PcapHandle() override
    {
        if (m_WakeFd >= 0)
            ::close(m_WakeFd);
        pcap_close(m_Pcap);
    }
    PcapHandle(const PcapHandle&) = delete;
    PcapHandle& operator=(const PcapHandle&) = delete;

    bool Send(std::span<const std::uint8_t> frame) override
    {
        // libpcap does not promise that one handle may be used from two threads at once; both
        // calls return at once (the handle does not block), so one lock costs nothing.
        std::lock_guard lock(m_Mutex);
        return pcap_sendpacket(m_Pcap, frame.data(), static_cast<int>(frame.size())) == 0;
    }

    CaptureRead Receive(std::span<std::uint8_t> buffer) override
    {
        std::lock_guard lock(m_Mutex);
        CaptureRead read;
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int rc = pcap_next_ex(m_Pcap, &header, &data);
        if (rc == 1 && header && data) {
            read.result = CaptureRead::Result::Frame;
            read.capturedLength = header->caplen;
            read.wireLength = header->len;
            std::memcpy(buffer.data(), data, std::min<std::size_t>(header->caplen, buffer.size()));
        } else if (rc == PCAP_ERROR) {
            read.result = CaptureRead::Result::Error;
            const char* text = pcap_geterr(m_Pcap);
            read.errorText = text && *text ? text : "the capture library reported a read error";
        }
        return read;
    }

    // Not under the lock: a send must not wait for a quiet interface. poll only looks at the
    // descriptors, which live as long as the handle.
    CaptureWait WaitReadable(std::chrono::steady_clock::duration timeout) override
    {
        if (m_CaptureFd < 0 || m_WakeFd < 0)
            return CaptureWait::Unsupported;
        const auto end = timeout == kNoTimeLimit ? std::chrono::steady_clock::time_point::max()
                                                 : std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pollfd fds[2] = {{m_WakeFd, POLLIN, 0}, {m_CaptureFd, POLLIN, 0}};
            const int rc = ::poll(fds, 2, PollTimeout(timeout, end));
            if (rc < 0) {
                if (errno == EINTR)
                    continue;
                return CaptureWait::Unsupported;
            }
            if (rc == 0)
                return CaptureWait::TimedOut;
            // A wake wins over traffic: the reader is to stop.
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_WakeFd, &count, sizeof count);
                return CaptureWait::Woken;
            }
            // An error or hang-up on the capture shows as readable: the next read reports it.
            if (fds[1].revents & POLLNVAL)
                return CaptureWait::Unsupported;
            return CaptureWait::Readable;
        }
    }

    void Wake() override
    {
        if (m_WakeFd < 0)
            return;
        const std::uint64_t one = 1;
        // Only fails when the counter is full, and then a wake is pending anyway.
        [[maybe_unused]] const ssize_t n = ::write(m_WakeFd, &one, sizeof one);
    }

private:
    std::mutex m_Mutex;
    pcap_t* m_Pcap;
    const int m_CaptureFd;
    const int m_WakeFd;
};

CaptureOpenFailure FailureOf(int status)
{
    switch (status) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
        return CaptureOpenFailure::PermissionDenied;
    case PCAP_ERROR_NO_SUCH_DEVICE:
        return CaptureOpenFailure::NoSuchDevice;
    default:
        return CaptureOpenFailure::Other;
    }
}

class PcapBackend final : public ICaptureBackend {
public:
    bool ListDevices(std::vector<CaptureDeviceInfo>& devices, std::string& error) override
    {
        devices.clear();
        char errbuf[PCAP_ERRBUF_SIZE] = {};
        pcap_if_t* list = nullptr;
        if (pcap_findalldevs(&list, errbuf) != 0) {
            error = errbuf;
            return false;
        }
        for (const pcap_if_t* d = list; d; d = d->next) {
            CaptureDeviceInfo info;
            info.name = d->name ? d->name : "";
            info.description = d->description ? d->description : "";
            info.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
            if (!LinkLayerAddress(*d, info.mac) && !QueryHardwareAddress(info.name, info.mac))
                info.mac.fill(0);
            devices.push_back(std::move(info));
        }
        pcap_freealldevs(list);
        return true;
    }

    std::unique_ptr<ICaptureHandle> Open(const std::string& name, const CaptureOptions& options,
                                         CaptureOpenError& error) override
    {
        char errbuf[PCAP_ERRBUF_SIZE] = {};
        pcap_t* pcap = pcap_create(name.c_str(), errbuf);
        if (!pcap) {
            error = {CaptureOpenFailure::Other, errbuf};
            return nullptr;
        }
        auto fail = [&](CaptureOpenFailure kind, std::string text) {
            error = {kind, std::move(text)};
            pcap_close(pcap);
            return nullptr;
        };
        pcap_set_snaplen(pcap, options.snapshotLength);
        pcap_set_promisc(pcap, options.promiscuous ? 1 : 0);
        pcap_set_timeout(pcap, options.readTimeoutMs);
        // Without immediate mode a quiet interface holds frames back until its buffer fills.
        pcap_set_immediate_mode(pcap, 1);
        const int status = pcap_activate(pcap);
        if (status < 0) {
            std::string text = pcap_statustostr(status);
            const char* detail = pcap_geterr(pcap);
            if (detail && *detail)
                text += std::string(": ") + detail;
            return fail(FailureOf(status), std::move(text));
        }
        // A blocking read on a quiet interface would never return.
        if (pcap_setnonblock(pcap, 1, errbuf) != 0)
            return fail(CaptureOpenFailure::Other, errbuf);
        std::vector<bpf_insn> code;
        for (const auto& in : options.filter)
            code.push_back(bpf_insn{in.code, in.jt, in.jf, in.k});
        if (!code.empty()) {
            bpf_program program{static_cast<u_int>(code.size()), code.data()};
            if (pcap_setfilter(pcap, &program) != 0)
                return fail(CaptureOpenFailure::Other, pcap_geterr(pcap));
        }
        // The frames this handle sends are not read back as received ones.
        pcap_setdirection(pcap, PCAP_D_IN);
        return std::make_unique<PcapHandle>(pcap);
    }
};

}  // namespace

std::shared_ptr<ICaptureBackend> PcapCaptureBackend()
{
    static const std::shared_ptr<ICaptureBackend> backend = std::make_shared<PcapBackend>();
    return backend;
}

std::string CaptureLibraryVersion()
{
    const char* v = pcap_lib_version();
    return v ? v : "";
}

}  // namespace platform
