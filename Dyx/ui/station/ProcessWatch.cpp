/*
 * Compares each fresh process listing with a map of the ids already seen, so names are read just
 * for ids that look new. Start fills that map, then Run polls after each wait until Stop sets the
 * event or PollOnce reports a match. The mutex guards the map, the poll counter and the reported
 * flag, since PollOnce can also be called from outside the thread.
 */
#include "Dyx/ui/station/ProcessWatch.h"

CProcessWatch::CProcessWatch(platform::IProcessSource& source, platform::IClock& clock, MatchHandler onMatch)
    : m_Source(source), m_Clock(clock), m_OnMatch(std::move(onMatch))
{
}

CProcessWatch::~CProcessWatch() { Stop(); }

bool CProcessWatch::Start(bool startThread)
{
    auto ids = m_Source.ListIds();
    if (!ids)
        return false;
    {
        std::lock_guard lock(m_PollMutex);
        m_Known.clear();
        for (const platform::ProcessId& id : *ids)
            m_Known[id.m_Pid] = Known{id.m_Instance, m_Source.ReadStartTime(id.m_Pid), m_Poll};
    }
    // A second Start refills the map but keeps the running thread; assigning over a joinable
    // std::thread would end the program.
    if (startThread && !m_Thread.joinable())
        m_Thread = std::thread([this] { Run(); });
    return true;
}

void CProcessWatch::Stop()
{
    m_Stop.Set();
    // A thread cannot join itself, so a Stop made from the match handler on this thread just sets
    // the event.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
        m_Thread.join();
}

bool CProcessWatch::PollOnce()
{
    std::lock_guard lock(m_PollMutex);
    if (m_Reported)
        return true;
    auto ids = m_Source.ListIds();
    if (!ids)
        return false;
    ++m_Poll;
    for (const platform::ProcessId& id : *ids) {
        auto [known, added] = m_Known.try_emplace(id.m_Pid);
        Known& entry = known->second;
        const bool sameFolder = !added && entry.m_Instance == id.m_Instance;
        // Stamped before any of the skips below, or a process still running would be erased at the
        // end of the poll.
        entry.m_Poll = m_Poll;
        if (sameFolder)
            continue;
        const std::optional<std::uint64_t> started = m_Source.ReadStartTime(id.m_Pid);
        // The same process whose folder was made again: nothing new.
        const bool sameProcess = !added && started && entry.m_StartTime == started;
        entry.m_Instance = id.m_Instance;
        entry.m_StartTime = started;
        if (sameProcess)
            continue;
        const std::optional<platform::ProcessEntry> process = m_Source.ReadNames(id.m_Pid);
        if (!process)
            continue;  // ended already
        if (auto tool = SiblingOfNewProcess(*process)) {
            // Once for the watch's life: what it knows no longer matters.
            m_Reported = true;
            // The handler runs with m_PollMutex held, so it must not call PollOnce or Start.
            if (m_OnMatch)
                m_OnMatch(*tool, *process);
            return true;
        }
    }
    // Processes that have ended are forgotten: their ids may come back for others.
    std::erase_if(m_Known, [this](const auto& known) { return known.second.m_Poll != m_Poll; });
    return false;
}

void CProcessWatch::Run()
{
    while (!m_Clock.WaitFor(m_Stop, kPollInterval))
        if (PollOnce())
            return;
}
