#pragma once
// Capture backends for the read thread's tests: one that watches (and, when held, paces) the
// waits of the handles another backend opens, and one whose single handle always reports
// itself readable but never gives a frame.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/Capture.h"

namespace capturetest {

// Passes everything to another backend and counts what the readers of its handles do. While
// held, a wait begins only when LetOneWaitBegin allows it (or a wake ends it first), so that
// frames can be made to wait on the capture before the reader looks. A hook may run on the
// reader's thread after each wait that found the capture readable, before the reader reads.
class WatchedBackend final : public platform::ICaptureBackend {
public:
    explicit WatchedBackend(std::shared_ptr<platform::ICaptureBackend> inner)
        : m_Inner(std::move(inner)), m_State(std::make_shared<State>())
    {
    }

    bool ListDevices(std::vector<platform::CaptureDeviceInfo>& devices, std::string& error) override
    {
        return m_Inner->ListDevices(devices, error);
    }
    std::unique_ptr<platform::ICaptureHandle> Open(const std::string& name, const platform::CaptureOptions& options,
                                                   platform::CaptureOpenError& error) override
    {
        auto handle = m_Inner->Open(name, options, error);
        if (!handle)
            return nullptr;
        return std::make_unique<Handle>(std::move(handle), m_State);
    }

    void HoldWaits()
    {
        std::lock_guard lock(m_State->mutex);
        m_State->held = true;
    }
    // Lets one held wait begin; true once a reader has gone into it.
    bool LetOneWaitBegin(std::chrono::milliseconds bound = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_State->mutex);
        const std::uint64_t target = ++m_State->granted;
        m_State->changed.notify_all();
        return m_State->changed.wait_for(lock, bound, [&] { return m_State->begun >= target; });
    }
    // True once a reader is held before a wait, or inside one.
    bool ReaderWaiting() const
    {
        std::lock_guard lock(m_State->mutex);
        return m_State->inWait;
    }
    // Runs after every readable wait, on the waiting thread; null removes it.
    void OnReadableWake(std::function<void()> hook)
    {
        std::lock_guard lock(m_State->mutex);
        m_State->onReadable = std::move(hook);
    }
    // Waits that ended because a frame may be waiting.
    std::uint64_t ReadableWakes() const { return m_State->readable.load(); }
    // Reads that gave a frame.
    std::uint64_t FramesRead() const { return m_State->frames.load(); }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool inWait = false;
        bool woken = false;
        std::uint64_t granted = 0;
        std::uint64_t begun = 0;
        std::function<void()> onReadable;
        std::atomic<std::uint64_t> readable{0};
        std::atomic<std::uint64_t> frames{0};
    };

    class Handle final : public platform::ICaptureHandle {
    public:
        Handle(std::unique_ptr<platform::ICaptureHandle> inner, std::shared_ptr<State> state)
            : m_Inner(std::move(inner)), m_State(std::move(state))
        {
        }
        bool Send(std::span<const std::uint8_t> frame) override { return m_Inner->Send(frame); }
        platform::CaptureRead Receive(std::span<std::uint8_t> buffer) override
        {
            platform::CaptureRead r = m_Inner->Receive(buffer);
            if (r.result == platform::CaptureRead::Result::Frame)
                ++m_State->frames;
            return r;
        }
        platform::CaptureWait WaitReadable(std::chrono::steady_clock::duration timeout) override
        {
            {
                std::unique_lock lock(m_State->mutex);
                m_State->inWait = true;
                m_State->changed.notify_all();
                if (m_State->held) {
                    m_State->changed.wait(lock, [&] { return m_State->woken || m_State->granted > m_State->begun; });
                    if (m_State->woken) {
                        m_State->woken = false;
                        m_State->inWait = false;
                        return platform::CaptureWait::Woken;
                    }
                    ++m_State->begun;
                    m_State->changed.notify_all();
                }
            }
            const platform::CaptureWait w = m_Inner->WaitReadable(timeout);
            std::function<void()> hook;
            {
                std::lock_guard lock(m_State->mutex);
                m_State->inWait = false;
                if (w == platform::CaptureWait::Readable) {
                    ++m_State->readable;
                    hook = m_State->onReadable;
                }
            }
            if (hook)
                hook();
            return w;
        }
        void Wake() override
        {
            {
                std::lock_guard lock(m_State->mutex);
                m_State->woken = m_State->held;
                m_State->changed.notify_all();
            }
            m_Inner->Wake();
        }

    private:
        std::unique_ptr<platform::ICaptureHandle> m_Inner;
        std::shared_ptr<State> m_State;
    };

    std::shared_ptr<platform::ICaptureBackend> m_Inner;
    std::shared_ptr<State> m_State;
};

// One interface whose capture always reports itself readable, as a descriptor with an error
// on it does, and whose reads either fail or find nothing. Counts the reads.
class BrokenCaptureBackend final : public platform::ICaptureBackend {
public:
    enum class Reads { Fail, FindNothing };

    BrokenCaptureBackend(platform::CaptureDeviceInfo device, Reads reads)
        : m_Device(std::move(device)), m_Reads(reads), m_Count(std::make_shared<std::atomic<std::uint64_t>>(0))
    {
    }

    bool ListDevices(std::vector<platform::CaptureDeviceInfo>& devices, std::string&) override
    {
        devices = {m_Device};
        return true;
    }
    std::unique_ptr<platform::ICaptureHandle> Open(const std::string&, const platform::CaptureOptions&,
                                                   platform::CaptureOpenError&) override
    {
        return std::make_unique<Handle>(m_Reads, m_Count);
    }

    std::uint64_t ReadCount() const { return m_Count->load(); }
    static constexpr const char* kErrorText = "The interface went down";

private:
    class Handle final : public platform::ICaptureHandle {
    public:
        Handle(Reads reads, std::shared_ptr<std::atomic<std::uint64_t>> count) : m_Reads(reads), m_Count(std::move(count))
        {
        }
        bool Send(std::span<const std::uint8_t>) override { return true; }
        platform::CaptureRead Receive(std::span<std::uint8_t>) override
        {
            ++*m_Count;
            platform::CaptureRead r;
            if (m_Reads == Reads::Fail) {
                r.result = platform::CaptureRead::Result::Error;
                r.errorText = kErrorText;
            }
            return r;
        }
        platform::CaptureWait WaitReadable(std::chrono::steady_clock::duration) override
        {
            std::lock_guard lock(m_Mutex);
            if (m_Woken) {
                m_Woken = false;
                return platform::CaptureWait::Woken;
            }
            return platform::CaptureWait::Readable;
        }
        void Wake() override
        {
            std::lock_guard lock(m_Mutex);
            m_Woken = true;
        }

    private:
        const Reads m_Reads;
        std::shared_ptr<std::atomic<std::uint64_t>> m_Count;
        std::mutex m_Mutex;
        bool m_Woken = false;
    };

    platform::CaptureDeviceInfo m_Device;
    Reads m_Reads;
    std::shared_ptr<std::atomic<std::uint64_t>> m_Count;
};

}  // namespace capturetest
