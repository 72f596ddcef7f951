#pragma once
// Stand-ins the window's tests share: a process list the test writes, a fake executive that
// records what the form asks of it, and forms that record the frame's commands.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/ui/form/DyxFormView.h"
#include "Dyx/ui/station/StartupChecks.h"
#include "platform/system/Clock.h"
#include "platform/system/ProcessList.h"
#include "support/clock/FakeClock.h"

namespace uitest {

// A process list the test writes. Each process has a folder number and a start time of its
// own; the reads of names and start times are counted.
class CListedProcesses final : public platform::IProcessSource {
public:
    std::optional<std::vector<platform::ProcessId>> ListIds() override
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Readable)
            return std::nullopt;
        std::vector<platform::ProcessId> ids;
        for (const Process& p : m_List)
            ids.push_back({p.m_Entry.m_Pid, p.m_Instance});
        return ids;
    }
    std::optional<platform::ProcessEntry> ReadNames(int pid) override
    {
        std::lock_guard lock(m_Mutex);
        ++m_NameReads;
        if (const Process* p = Find(pid))
            return p->m_Entry;
        return std::nullopt;
    }
    std::optional<std::uint64_t> ReadStartTime(int pid) override
    {
        std::lock_guard lock(m_Mutex);
        ++m_StartTimeReads;
        if (const Process* p = Find(pid))
            return p->m_StartTime;
        return std::nullopt;
    }

    void Add(int pid, std::string comm, std::string argv0 = {})
    {
        std::lock_guard lock(m_Mutex);
        m_List.push_back({{pid, std::move(comm), std::move(argv0)}, ++m_Numbers, ++m_Ticks});
    }
    // The process ends and a new one gets its id.
    void Reuse(int pid, std::string comm, std::string argv0 = {})
    {
        std::lock_guard lock(m_Mutex);
        if (Process* p = Find(pid))
            *p = {{pid, std::move(comm), std::move(argv0)}, ++m_Numbers, ++m_Ticks};
    }
    // The same process, its folder made again under a new number.
    void Refolder(int pid)
    {
        std::lock_guard lock(m_Mutex);
        if (Process* p = Find(pid))
            p->m_Instance = ++m_Numbers;
    }
    void Remove(int pid)
    {
        std::lock_guard lock(m_Mutex);
        std::erase_if(m_List, [pid](const Process& p) { return p.m_Entry.m_Pid == pid; });
    }
    void SetReadable(bool readable)
    {
        std::lock_guard lock(m_Mutex);
        m_Readable = readable;
    }
    int NameReads() const
    {
        std::lock_guard lock(m_Mutex);
        return m_NameReads;
    }
    int StartTimeReads() const
    {
        std::lock_guard lock(m_Mutex);
        return m_StartTimeReads;
    }

private:
    struct Process {
        platform::ProcessEntry m_Entry;
        std::uint64_t m_Instance;
        std::uint64_t m_StartTime;
    };
    Process* Find(int pid)
    {
        for (Process& p : m_List)
            if (p.m_Entry.m_Pid == pid)
                return &p;
        return nullptr;
    }

    mutable std::mutex m_Mutex;
    std::vector<Process> m_List;
    bool m_Readable = true;
    std::uint64_t m_Numbers = 1000;
    std::uint64_t m_Ticks = 5000;
    int m_NameReads = 0;
    int m_StartTimeReads = 0;
};

// The executive as the form's close uses it: DUT power and Stop, on a fake clock.
class CFakeExecutive final {
public:
    std::int32_t SetDutPowerState(std::uint32_t state)
    {
        Record("power " + std::to_string(state));
        return 0;
    }
    void Stop(std::uint32_t code) { Record("stop " + std::to_string(code)); }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Calls;
    }
    testclock::FakeClock& Clock() { return m_Clock; }

private:
    void Record(std::string call)
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(std::move(call));
    }
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
    testclock::FakeClock m_Clock;
};

// A form that records the frame's commands and, on close, lets go of the executive the way
// the station's form does: power off, then Stop(1).
class CRecordingForm final : public CDyxFormView {
public:
    // `frame`: the window that will hold the form, as the station's form is given it.
    explicit CRecordingForm(CFakeExecutive* executive = nullptr, IFormFrame* frame = nullptr)
        : CDyxFormView(platform::DefaultClock(), WithFrame(frame)), m_Executive(executive)
    {
    }

    static DyxFormSeams WithFrame(IFormFrame* frame)
    {
        DyxFormSeams seams;
        seams.frame = frame;
        seams.isAdministrator = [] { return IsRunAsAdministrator(); };
        return seams;
    }

    void OnClose() override
    {
        m_Commands.push_back("close");
        if (m_Executive) {
            m_Executive->SetDutPowerState(0);
            m_Executive->Stop(1);
        }
    }
    void OnDyxSetup() override { m_Commands.push_back("setup"); }
    void OnDbBuilder() override { m_Commands.push_back("builder"); }
    void OnUpdateEditor() override { m_Commands.push_back("update editor"); }
    void OnTestSuiteEditor() override { m_Commands.push_back("suite editor"); }

    std::vector<std::string> m_Commands;

private:
    CFakeExecutive* m_Executive;
};

}  // namespace uitest
