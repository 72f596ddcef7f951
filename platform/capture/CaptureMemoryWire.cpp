/*
 * Emulates Ethernet interfaces in memory: a frame injected on one is filtered and queued for the
 * handles open on it, and a frame sent through a handle goes to the interface's listener or its
 * sent queue. The wire and its handles share one State, whose single mutex guards the interfaces,
 * the handle lists and the receive queues. Inject calls Deliver on each registered handle with
 * that mutex held; Deliver queues the frame and wakes the reader blocked in WaitReadable, which
 * then takes it with Receive. An interface has to be added before it can be opened, configured or
 * injected into.
 */
#include "platform/capture/CaptureMemoryWire.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {
namespace {

// Classic packet-filter opcodes the wire understands.
constexpr std::uint16_t kLdWordAbs = 0x20;
constexpr std::uint16_t kLdHalfAbs = 0x28;
constexpr std::uint16_t kLdByteAbs = 0x30;
constexpr std::uint16_t kJmpEqK = 0x15;
constexpr std::uint16_t kRetK = 0x06;
constexpr std::uint16_t kRetA = 0x16;

class WireHandle;

struct Interface {
    CaptureDeviceInfo info;
    CaptureOpenError openError;
    bool sendFails = false;
    std::deque<std::vector<std::uint8_t>> sent;
    MemoryWire::Listener listener;
    // Not owned: Open adds a handle and its destructor removes it, both under the state's lock, so
    // Inject finds only live ones here.
    std::vector<WireHandle*> handles;
};

struct Arrived {
    std::vector<std::uint8_t> bytes;
    std::uint32_t wireLength = 0;
};

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at)
{
    return static_cast<std::uint16_t>((f[at] << 8) | f[at + 1]);
}

}  // namespace

// Handles hold this by shared_ptr, so it outlives the wire while a handle is still open.
struct MemoryWire::State {
    mutable std::mutex mutex;
    std::vector<Interface> interfaces;
    std::string listError;

    // Call with the lock held and drop the pointer before releasing it: adding an interface may
    // reallocate the vector. With duplicate names the first one added wins.
    Interface* Find(const std::string& name)
    {
        for (auto& i : interfaces)
            if (i.info.name == name)
                return &i;
        return nullptr;
    }
};

namespace {

class WireHandle final : public ICaptureHandle {
public:
    WireHandle(std::shared_ptr<MemoryWire::State> state, std::string name, CaptureOptions options)
        : m_State(std::move(state)), m_Name(std::move(name)), m_Options(std::move(options))
    {
    }

    // Takes the state's lock, so a handle must not be destroyed by code that already holds it.
    ~WireHandle() override
    {
        std::lock_guard lock(m_State->mutex);
        if (Interface* i = m_State->Find(m_Name))
            std::erase(i->handles, this);
    }

    bool Send(std::span<const std::uint8_t> frame) override
    {
        // Copied under the lock and called after its release, because a listener may call Inject,
        // which takes the same non-recursive mutex. A listener replaced in the meantime can
        // therefore still get this frame.
        MemoryWire::Listener listener;
        {
            std::lock_guard lock(m_State->mutex);
            Interface* i = m_State->Find(m_Name);
            if (!i || i->sendFails)
                return false;
            if (!i->listener) {
                i->sent.emplace_back(frame.begin(), frame.end());
                return true;
            }
            listener = i->listener;
        }
        listener(frame);
        return true;
    }

    CaptureRead Receive(std::span<std::uint8_t> buffer) override
    {
        std::lock_guard lock(m_State->mutex);
        CaptureRead read;
        // An empty queue returns the default result, Nothing.
        if (m_Queue.empty())
            return read;
        Arrived a = std::move(m_Queue.front());
        m_Queue.pop_front();
        read.result = CaptureRead::Result::Frame;
        read.capturedLength = static_cast<std::uint32_t>(a.bytes.size());
        read.wireLength = a.wireLength;
        // The frame has already left the queue, so what doesn't fit the buffer is lost;
        // capturedLength above the buffer size tells the caller. A 100-byte frame read into 60
        // bytes copies 60 and reports 100.
        std::copy_n(a.bytes.begin(), std::min(a.bytes.size(), buffer.size()), buffer.begin());
        return read;
    }

    CaptureWait WaitReadable(std::chrono::steady_clock::duration timeout) override
    {
        std::unique_lock lock(m_State->mutex);
        // Tested before sleeping as well as after each notification, so an earlier wake or a
        // queued frame ends the wait at once and a spurious wake-up does not.
        const auto ready = [this] { return m_Woken || !m_Queue.empty(); };
        // No limit is the largest duration; adding it to the current time, as a timed wait does,
        // would overflow.
        if (timeout == kNoTimeLimit)
            m_Changed.wait(lock, ready);
        else if (!m_Changed.wait_for(lock, timeout, ready))
            return CaptureWait::TimedOut;
        // A wake wins over traffic: the reader is to stop.
        if (m_Woken) {
            // Consumes the wake, so several wakes before one wait end just that wait. Queued
            // frames stay for later reads.
            m_Woken = false;
            return CaptureWait::Woken;
        }
        return CaptureWait::Readable;
    }

    void Wake() override
    {
        std::lock_guard lock(m_State->mutex);
        // Set under the lock so that it can't fall between a waiter's test of the condition and
        // its sleep, where the notification would be missed.
        m_Woken = true;
        m_Changed.notify_all();
    }

    // Called with the state's lock held.
    void Deliver(std::span<const std::uint8_t> frame, std::uint32_t wireLength)
    {
        // Linux takes an 802.1Q tag off before the filter runs and libpcap puts it back.
        std::vector<std::uint8_t> filtered(frame.begin(), frame.end());
        // 18 bytes are two addresses (12), the tag (4) and the inner type (2). Erasing bytes 12 to
        // 15 moves the inner type from offset 16 to 12, where a filter for untagged frames looks
        // for it.
        if (filtered.size() >= 18 && Be16(frame, 12) == 0x8100)
            filtered.erase(filtered.begin() + 12, filtered.begin() + 16);
        bool valid = true;
        std::uint32_t keep = m_Options.filter.empty() ? 0xFFFFFFFF : RunFilterProgram(m_Options.filter, filtered, valid);
        if (!valid || keep == 0)
            return;
        // The smallest limit wins: a 1514-byte frame with keep 96 and snapshot length 65536 is
        // queued as 96 bytes. A negative snapshot length becomes 0 before the conversion to
        // unsigned, which would otherwise make it huge.
        std::size_t captured = std::min<std::size_t>({frame.size(), keep,
                                                      static_cast<std::size_t>(std::max(m_Options.snapshotLength, 0))});
        m_Queue.push_back(Arrived{std::vector<std::uint8_t>(frame.begin(), frame.begin() + captured), wireLength});
        m_Changed.notify_all();
    }

private:
    std::shared_ptr<MemoryWire::State> m_State;
    std::string m_Name;
    CaptureOptions m_Options;
    // The three below under the state's lock.
    std::deque<Arrived> m_Queue;
    std::condition_variable m_Changed;
    bool m_Woken = false;
};

// Every instruction known and every jump inside the program, which ends in a return.
bool FilterProgramIsRunnable(const std::vector<FilterInstruction>& program)
{
    // An empty program passes; Deliver then keeps every frame without running it.
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const FilterInstruction& in = program[pc];
        switch (in.code) {
        case kLdWordAbs:
        case kLdHalfAbs:
        case kLdByteAbs:
            if (pc + 1 >= program.size())
                return false;
            break;
        case kJmpEqK:
            // Checks the farther of the two targets. In a program of 4, a jump at 1 with jt 0 and
            // jf 1 reaches 3 and passes; jf 2 would reach 4 and is refused.
            if (pc + 1 + std::max(in.jt, in.jf) >= program.size())
                return false;
            break;
        case kRetK:
        case kRetA:
            break;
        default:
            return false;
        }
    }
    return true;
}

}  // namespace

std::uint32_t RunFilterProgram(const std::vector<FilterInstruction>& program, std::span<const std::uint8_t> frame,
                               bool& valid)
{
    valid = true;
    std::uint32_t a = 0;
    std::size_t pc = 0;
    // Each load or jump moves pc forward, so the loop ends for any program.
    while (pc < program.size()) {
        const FilterInstruction& in = program[pc];
        switch (in.code) {
        case kLdWordAbs:
        case kLdHalfAbs:
        case kLdByteAbs: {
            // The offset is compared first so that the subtraction can't wrap. In a 14-byte frame
            // a half-word at 12 just fits, while a word at 12 drops the frame with `valid` still
            // true.
            const std::size_t width = in.code == kLdWordAbs ? 4 : in.code == kLdHalfAbs ? 2 : 1;
            // A load past the frame's end drops the frame, as in the kernel.
            if (in.k > frame.size() || width > frame.size() - in.k)
                return 0;
            a = 0;
            // Network byte order: bytes 08 06 load as 0x0806.
            for (std::size_t b = 0; b < width; ++b)
                a = (a << 8) | frame[in.k + b];
            ++pc;
            break;
        }
        case kJmpEqK:
            // Offsets count from the next instruction: at pc 1 with jt 0 and jf 3, a match goes to
            // 2 and a mismatch to 5.
            pc += 1 + (a == in.k ? in.jt : in.jf);
            break;
        case kRetK:
            return in.k;
        case kRetA:
            return a;
        default:
            valid = false;
            return 0;
        }
    }
    // Reached by an empty program or one that runs past its last instruction.
    valid = false;
    return 0;
}

MemoryWire::MemoryWire() : m_State(std::make_shared<State>()) {}

MemoryWire::~MemoryWire() = default;

void MemoryWire::AddInterface(const CaptureDeviceInfo& device)
{
    std::lock_guard lock(m_State->mutex);
    m_State->interfaces.push_back(Interface{device, {}, false, {}, {}, {}});
}

void MemoryWire::SetListError(const std::string& error)
{
    std::lock_guard lock(m_State->mutex);
    m_State->listError = error;
}

// An unknown name is ignored. Only later opens are affected; open handles keep working.
void MemoryWire::SetOpenError(const std::string& name, const CaptureOpenError& error)
{
    std::lock_guard lock(m_State->mutex);
    if (Interface* i = m_State->Find(name))
        i->openError = error;
}

void MemoryWire::SetSendFails(const std::string& name, bool fails)
{
    std::lock_guard lock(m_State->mutex);
    if (Interface* i = m_State->Find(name))
        i->sendFails = fails;
}

void MemoryWire::Inject(const std::string& name, std::span<const std::uint8_t> frame, std::uint32_t wireLength)
{
    std::lock_guard lock(m_State->mutex);
    Interface* i = m_State->Find(name);
    if (!i)
        return;
    const std::uint32_t length = wireLength != 0 ? wireLength : static_cast<std::uint32_t>(frame.size());
    for (WireHandle* h : i->handles)
        h->Deliver(frame, length);
}

std::vector<std::vector<std::uint8_t>> MemoryWire::TakeSent(const std::string& name)
{
    std::lock_guard lock(m_State->mutex);
    std::vector<std::vector<std::uint8_t>> frames;
    if (Interface* i = m_State->Find(name)) {
        frames.assign(std::make_move_iterator(i->sent.begin()), std::make_move_iterator(i->sent.end()));
        // Moving the frames out leaves empty vectors behind, which have to go too.
        i->sent.clear();
    }
    return frames;
}

void MemoryWire::OnSent(const std::string& name, Listener listener)
{
    std::lock_guard lock(m_State->mutex);
    if (Interface* i = m_State->Find(name))
        i->listener = std::move(listener);
}

std::size_t MemoryWire::OpenHandleCount(const std::string& name) const
{
    std::lock_guard lock(m_State->mutex);
    for (const auto& i : m_State->interfaces)
        if (i.info.name == name)
            return i.handles.size();
    return 0;
}

bool MemoryWire::ListDevices(std::vector<CaptureDeviceInfo>& devices, std::string& error)
{
    std::lock_guard lock(m_State->mutex);
    // Cleared before the error check, so a failed listing leaves no old entries.
    devices.clear();
    if (!m_State->listError.empty()) {
        error = m_State->listError;
        return false;
    }
    for (const auto& i : m_State->interfaces)
        devices.push_back(i.info);
    return true;
}

std::unique_ptr<ICaptureHandle> MemoryWire::Open(const std::string& name, const CaptureOptions& options,
                                                 CaptureOpenError& error)
{
    std::lock_guard lock(m_State->mutex);
    Interface* i = m_State->Find(name);
    if (!i) {
        error = {CaptureOpenFailure::NoSuchDevice, name + ": No such device exists"};
        return nullptr;
    }
    if (i->openError.kind != CaptureOpenFailure::None) {
        error = i->openError;
        return nullptr;
    }
    // Refused here, so that a bad program shows as a failed open rather than as frames silently
    // dropped in Deliver.
    if (!FilterProgramIsRunnable(options.filter)) {
        error = {CaptureOpenFailure::Other, "the filter program holds an instruction the wire does not run"};
        return nullptr;
    }
    auto handle = std::make_unique<WireHandle>(m_State, name, options);
    i->handles.push_back(handle.get());
    return handle;
}

}  // namespace platform
