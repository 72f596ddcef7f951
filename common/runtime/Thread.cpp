/*
 * Runs a subclass's WorkerCode on a thread of its own. Start raises m_Running and ThreadProc
 * lowers it after the body has returned. A finished thread stays joinable until Join, Start or the
 * destructor collects it.
 */
#include "common/runtime/Thread.h"

#include <system_error>

CThread::~CThread()
{
    if (m_Thread.joinable()) {
        if (m_Thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying a joinable std::thread ends the process.
            m_Thread.detach();
        } else {
            SetRunState(StopRequested);
            m_Thread.join();
        }
    }
}

std::thread CThread::Launch()
{
    return std::thread([this] { ThreadProc(); });
}

bool CThread::Start()
{
    if (m_Running.load())
        return false;
    // A body that returned earlier leaves a finished thread to collect first.
    if (m_Thread.joinable())
        m_Thread.join();
    // Set before the launch: a short body could otherwise clear the flag first and leave it stuck
    // at true.
    m_Running.store(true);
    try {
        m_Thread = Launch();
    } catch (const std::system_error&) {
        m_Running.store(false);
        return false;
    }
    m_ThreadId.store(m_Thread.get_id());
    return true;
}

void CThread::ThreadProc()
{
    m_ThreadId.store(std::this_thread::get_id());
    WorkerCode();
    m_RunState.store(Idle);
    m_Running.store(false);
}

void CThread::Join()
{
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
        m_Thread.join();
}

void CThread::StopAndJoin()
{
    if (!m_Thread.joinable())
        return;
    RequestStop();
    Join();
}
