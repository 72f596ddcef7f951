#pragma once
// Watches for new processes once a second and reports the first that is one of the sibling
// tools. The report comes on the watch's own thread; the receiver hands it to the GUI.
//
// Each poll reads the process listing only; the names are read for processes not seen
// before, so an idle station costs one directory read a second. A process id seen before
// under another folder number is a new process when its start time differs from the one
// noted for that id.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "Dyx/ui/station/SiblingPrograms.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"
#include "platform/system/ProcessList.h"

class CProcessWatch {
public:
    static constexpr platform::Duration kPollInterval = std::chrono::seconds(1);

    using MatchHandler = std::function<void(const SiblingTool& tool, const platform::ProcessEntry& process)>;

    CProcessWatch(platform::IProcessSource& source, platform::IClock& clock, MatchHandler onMatch);
    ~CProcessWatch();
    CProcessWatch(const CProcessWatch&) = delete;
    CProcessWatch& operator=(const CProcessWatch&) = delete;

    // Notes the processes running now (they are not new) and, when `startThread`, starts the
    // polling thread. False when the process list cannot be read: there is then no watch.
    bool Start(bool startThread = true);
    // Ends and joins the polling thread; safe more than once.
    void Stop();

    // One poll: the processes that appeared since the last one are compared with the tools;
    // the first match is reported (once for the watch's life) and true returned.
    bool PollOnce();

private:
    struct Known {
        std::uint64_t m_Instance = 0;
        // None when it could not be read: such a process is taken as new when its folder
        // number changes.
        std::optional<std::uint64_t> m_StartTime;
        // The last poll that listed it.
        std::uint64_t m_Poll = 0;
    };

    void Run();

    platform::IProcessSource& m_Source;
    platform::IClock& m_Clock;
    MatchHandler m_OnMatch;
    platform::Event m_Stop{platform::Event::Mode::Manual};
    std::mutex m_PollMutex;
    std::map<int, Known> m_Known;
    std::uint64_t m_Poll = 0;
    bool m_Reported = false;
    std::thread m_Thread;
};
