#include "Dyx/link/engine/CaptureLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/values/ByteCodec.h"

namespace {

constexpr std::uint16_t kEtherTypeManagement = 0x88E1;
constexpr std::uint8_t kNwInfoReqLow = 0x38;
constexpr std::uint8_t kNwInfoCnfLow = 0x39;
constexpr std::uint8_t kNwInfoHigh = 0xA0;
// Frames a single read may drop before it gives up for this call, so that a flood of
// unwanted frames cannot hold the read thread.
constexpr int kMaxDropsPerRead = 64;

constexpr std::array<platform::FilterInstruction, 4> kMmeFilter{{
    {0x28, 0, 0, 12},          // load the EtherType
    {0x15, 0, 1, 0x88E1},      // management message: accept, else drop
    {0x06, 0, 0, 0xFFFFFFFF},  // accept the whole frame
    {0x06, 0, 0, 0},           // drop
}};

bool IsManagementFrame(std::span<const std::uint8_t> frame)
{
    return frame.size() >= 14 && bytes::LoadBE16(frame.data() + 12) == kEtherTypeManagement;
}

// A network-information confirm in the short layout, long enough to be rebuilt.
bool IsShortNwInfoCnf(std::span<const std::uint8_t> frame)
{
    return frame.size() >= kMinSentFrame && IsManagementFrame(frame) && frame[14] == 0 && frame[15] == kNwInfoCnfLow &&
           frame[16] == kNwInfoHigh;
}

bool HasUsableMac(const platform::CaptureDeviceInfo& d)
{
    return std::any_of(d.mac.begin(), d.mac.end(), [](std::uint8_t b) { return b != 0; });
}

// The backend's devices that get an entry, in its order: no loopback, no dial-up adapter and
// none without a usable MAC; at most 16. False when the list failed.
bool ListAdapters(platform::ICaptureBackend& backend, std::vector<ADAPTER_ENTRY>& found)
{
    std::vector<platform::CaptureDeviceInfo> devices;
    std::string error;
    if (!backend.ListDevices(devices, error))
        return false;
    for (const auto& d : devices) {
        if (found.size() == kMaxAdapters)
            break;
        if (d.name.find("GenericDialupAdapter") != std::string::npos || d.loopback || !HasUsableMac(d))
            continue;
        ADAPTER_ENTRY e;
        e.m_Device = d;
        e.m_MacAddress = d.mac;
        e.m_Description = AdapterDescription(d);
        if (!e.m_Description.empty()) {
            e.m_Instance = 1;
            for (auto it = found.rbegin(); it != found.rend(); ++it) {
                if (it->m_Description == e.m_Description) {
                    e.m_Instance = static_cast<std::uint8_t>(it->m_Instance + 1);
                    break;
                }
            }
        }
        found.push_back(std::move(e));
    }
    return true;
}

}  // namespace

const std::array<platform::FilterInstruction, 4>& GetMmeFilterProgram() { return kMmeFilter; }

std::string DescriptionText(const std::string& description)
{
    std::string text;
    const auto quote = description.find('\'');
    if (quote == std::string::npos) {
        text = description;
    } else {
        const auto start = quote + 1;
        auto end = description.find('(', start);
        if (end == std::string::npos)
            end = description.find('\'', start);
        text = description.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    if (text.size() > kMaxDescriptionText)
        text.resize(kMaxDescriptionText);
    return text;
}

std::string AdapterDescription(const platform::CaptureDeviceInfo& device)
{
    return device.description.empty() ? device.name.substr(0, kMaxDescriptionText) : DescriptionText(device.description);
}

CCaptureLibrary::CCaptureLibrary(std::shared_ptr<platform::ICaptureBackend> backend)
    : m_Backend(backend ? std::move(backend) : platform::PcapCaptureBackend())
{
}

std::uint32_t CCaptureLibrary::EnumerateAdapters(std::uint32_t print)
{
    std::lock_guard lock(m_Mutex);
    m_Entries.clear();
    if (!ListAdapters(*m_Backend, m_Entries)) {
        m_Entries.clear();
        m_PublishedCount = 0;
        return 0;
    }
    if (print == 0) {
        m_PublishedCount = static_cast<std::uint32_t>(m_Entries.size());
        return m_PublishedCount;
    }
    for (std::size_t i = 0; i < m_Entries.size(); ++i) {
        const auto& m = m_Entries[i].m_MacAddress;
        std::printf("Adapter: %d, MAC: %.2x:%.2x:%.2x:%.2x:%.2x:%.2x, Name: %s\n", static_cast<int>(i + 1), m[0], m[1],
                    m[2], m[3], m[4], m[5], m_Entries[i].m_Description.c_str());
    }
    std::fflush(stdout);
    return 0;
}

std::uint32_t CCaptureLibrary::GetAdapterCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_PublishedCount;
}

CMAC_ADDR CCaptureLibrary::GetAdapterMac(std::uint32_t index) const
{
    std::lock_guard lock(m_Mutex);
    if (index >= m_Entries.size())
        return CMAC_ADDR();
    return CMAC_ADDR(m_Entries[index].m_MacAddress.data());
}

ADAPTER_ENTRY CCaptureLibrary::GetAdapterEntry(std::uint32_t index) const
{
    std::lock_guard lock(m_Mutex);
    return index < m_Entries.size() ? m_Entries[index] : ADAPTER_ENTRY{};
}

std::unique_ptr<platform::ICaptureHandle> CCaptureLibrary::OpenAdapterCapture(std::uint32_t index,
                                                                              std::string& error) const
{
    std::string name;
    {
        std::lock_guard lock(m_Mutex);
        if (index >= m_PublishedCount || index >= m_Entries.size()) {
            error = "the adapter is not in the table";
            return nullptr;
        }
        name = m_Entries[index].m_Device.name;
    }
    platform::CaptureOptions options;
    options.snapshotLength = 65536;
    options.promiscuous = true;
    options.readTimeoutMs = 1;
    options.filter.assign(kMmeFilter.begin(), kMmeFilter.end());
    platform::CaptureOpenError failure;
    auto handle = m_Backend->Open(name, options, failure);
    if (!handle) {
        error = failure.text.empty() ? "the capture could not be opened" : failure.text;
        return nullptr;
    }
    error.clear();
    return handle;
}

bool ConvertNwInfoReqToShort(std::span<std::uint8_t> frame)
{
    if (frame.size() < kMinSentFrame || !IsManagementFrame(frame) || frame[14] != 1 || frame[15] != kNwInfoReqLow ||
        frame[16] != kNwInfoHigh)
        return false;
    frame[14] = 0;
    // The OUI moves forward over the 2-byte fragmentation field.
    const std::uint8_t oui[3] = {frame[19], frame[20], frame[21]};
    std::copy(std::begin(oui), std::end(oui), frame.begin() + 17);
    std::fill(frame.begin() + 20, frame.begin() + 26, std::uint8_t{0});
    return true;
}

std::uint32_t ConvertNwInfoCnfToLong(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    if (!IsShortNwInfoCnf(in) || out.size() < kLongNwInfoCnfLength)
        return 0;
    // Built from a copy: the long layout is longer and its fields lie behind their sources.
    std::array<std::uint8_t, kLongNwInfoCnfLength> longFrame{};
    auto take = [&](std::size_t to, std::size_t from, std::size_t count) {
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(from), count, longFrame.begin() + static_cast<std::ptrdiff_t>(to));
    };
    take(0, 0, 14);   // Ethernet header
    longFrame[14] = 1;  // MMV
    take(15, 15, 2);  // MMTYPE
    take(19, 17, 3);  // OUI behind the fragmentation field
    longFrame[24] = 0x3A;  // body data length 58
    take(27, 20, 8);  // number of networks, network id
    take(37, 28, 2);  // SNID, TEI
    take(43, 30, 8);  // role, CCo MAC, CCo TEI
    take(54, 38, 1);  // number of stations
    take(60, 39, 7);  // first station: MAC, TEI
    take(70, 46, 7);  // its bridged MAC, transmit rate (low byte)
    take(80, 53, 1);  // its receive rate (low byte)
    std::copy(longFrame.begin(), longFrame.end(), out.begin());
    return kLongNwInfoCnfLength;
}

std::uint32_t SendFrame(platform::ICaptureHandle& capture, const std::uint8_t* frame, std::uint16_t length,
                        bool shortNetworkInfo)
{
    if (!frame || length > kMaxSentFrame)
        return 0;
    std::array<std::uint8_t, kMaxSentFrame> out{};
    std::memcpy(out.data(), frame, length);
    const std::span<std::uint8_t> wire(out.data(), std::max(length, kMinSentFrame));
    if (shortNetworkInfo)
        ConvertNwInfoReqToShort(wire);
    return capture.Send(wire) ? 1 : 0;
}

std::uint32_t ReceiveFrame(platform::ICaptureHandle& capture, std::span<std::uint8_t> buffer, std::string* error)
{
    if (error)
        error->clear();
    try {
        if (buffer.empty())
            return 0;
        std::array<std::uint8_t, kMaxReceivedFrame> scratch;
        for (int i = 0; i < kMaxDropsPerRead; ++i) {
            platform::CaptureRead read = capture.Receive(scratch);
            if (read.result == platform::CaptureRead::Result::Error && error)
                *error = read.errorText.empty() ? "the capture reported a read error" : std::move(read.errorText);
            if (read.result != platform::CaptureRead::Result::Frame)
                return 0;
            // A frame cut short by the capture, or longer than any the station takes in.
            if (read.wireLength > kMaxReceivedFrame || read.capturedLength != read.wireLength)
                continue;
            const std::span<const std::uint8_t> frame(scratch.data(), read.capturedLength);
            // Linux takes an 802.1Q tag off before the filter runs and libpcap puts it back,
            // so a tagged management frame passes the filter; the station takes none.
            if (!IsManagementFrame(frame))
                continue;
            if (IsShortNwInfoCnf(frame)) {
                if (const std::uint32_t converted = ConvertNwInfoCnfToLong(frame, buffer))
                    return converted;
                continue;  // the rebuilt confirm does not fit the buffer
            }
            if (frame.size() > buffer.size())
                continue;
            std::copy(frame.begin(), frame.end(), buffer.begin());
            return static_cast<std::uint32_t>(frame.size());
        }
        return 0;
    } catch (const std::exception& e) {
        if (error)
            *error = std::string("the read failed: ") + e.what();
        return 0;
    } catch (...) {
        if (error)
            *error = "the read failed";
        return 0;
    }
}
