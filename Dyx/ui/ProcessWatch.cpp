/*
 * Polls the process list on a background thread and reports the first new process that
 * SiblingOfNewProcess recognises. Start records the running pids, Run calls PollOnce at each
 * interval, and Stop ends the wait and joins the thread. m_PollMutex guards the known pids and the
 * reported flag.
 */
#include "Dyx/ui/ProcessWatch.h"

CProcessWatch::CProcessWatch(platform::IProcessSource& source, platform::IClock& clock, MatchHandler onMatch)
    : m_Source(source), m_Clock(clock), m_OnMatch(std::move(onMatch))
{
}

CProcessWatch::~CProcessWatch() { Stop(); }

bool CProcessWatch::Start(bool startThread)
{
    auto list = m_Source.List();
    if (!list)
        return false;
    {
        std::lock_guard lock(m_PollMutex);
        m_Known.clear();
        for (const auto& process : *list)
            m_Known.insert(process.m_Pid);
    }
    if (startThread && !m_Thread.joinable())
        m_Thread = std::thread([this] { Run(); });
    return true;
}

void CProcessWatch::Stop()
{
    m_Stop.Set();
    // A match handler may call Stop on the watch thread, which cannot join itself.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
        m_Thread.join();
}

bool CProcessWatch::PollOnce()
{
    std::lock_guard lock(m_PollMutex);
    if (m_Reported)
        return true;
    auto list = m_Source.List();
    if (!list)
        return false;
    std::set<int> now;
    for (const auto& process : *list) {
        now.insert(process.m_Pid);
        if (m_Known.count(process.m_Pid))
            continue;
        if (auto tool = SiblingOfNewProcess(process)) {
            m_Reported = true;
            m_Known = std::move(now);
            if (m_OnMatch)
                m_OnMatch(*tool, process);
            return true;
        }
    }
    // Replacing the set forgets ended pids, so a reused pid counts as new.
    m_Known = std::move(now);
    return false;
}

void CProcessWatch::Run()
{
    while (!m_Clock.WaitFor(m_Stop, kPollInterval))
        if (PollOnce())
            return;
}
