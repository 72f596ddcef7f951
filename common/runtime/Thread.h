#pragma once
// Base of every worker thread of the station.
//
// A subclass supplies WorkerCode and a static Create that makes the object and starts it
// (StartOrNone): a failed start yields none and leaves nothing behind. The owner asks the
// body to stop (run state 1, or the subclass's own stop event) and joins it. A subclass
// whose body touches its own members calls StopAndJoin() in its destructor; the base
// destructor joins too, as a last resort for bodies that only read the run state.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class CThread {
public:
    enum RunState : std::uint32_t { Idle = 0, StopRequested = 1, Running = 3 };

    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    virtual ~CThread();

    // Starts the body on a new thread. False when the object is already running (nothing
    // else happens) or the thread could not be created.
    bool Start();

    // Asks the body to stop and waits until it has returned. Safe to call more than once,
    // and from the thread itself (it then only asks).
    void StopAndJoin();
    // Waits until the body has returned.
    void Join();

    void SetRunState(std::uint32_t state) { m_RunState.store(state); }
    std::uint32_t GetRunState() const { return m_RunState.load(); }
    bool IsRunning() const { return m_Running.load(); }
    std::thread::id GetThreadId() const { return m_ThreadId.load(); }

protected:
    virtual void WorkerCode() = 0;
    // Wakes the body so that it sees the stop request; the default only sets run state 1.
    virtual void RequestStop() { SetRunState(StopRequested); }
    // Creates the system thread; a test overrides it to make the creation fail.
    virtual std::thread Launch();

    // The creation convention: start the new object, or destroy it and yield none.
    template <class T>
    static std::unique_ptr<T> StartOrNone(std::unique_ptr<T> object)
    {
        if (!object || !object->Start())
            return nullptr;
        return object;
    }

private:
    void ThreadProc();

    std::thread m_Thread;
    std::atomic<std::uint32_t> m_RunState{Idle};
    std::atomic<bool> m_Running{false};
    std::atomic<std::thread::id> m_ThreadId{};
};
