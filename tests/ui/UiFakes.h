#pragma once
// Stand-ins the window's tests share: a process list the test writes, a fake executive that
// records what the form asks of it, and forms that record the frame's commands.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/ui/DyxFormView.h"
#include "platform/Clock.h"
#include "platform/ProcessList.h"
#include "support/FakeExecServices.h"

namespace uitest {

class CListedProcesses final : public platform::IProcessSource {
public:
    std::optional<std::vector<platform::ProcessEntry>> List() override
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Readable)
            return std::nullopt;
        return m_List;
    }
    void Add(int pid, std::string comm, std::string argv0 = {})
    {
        std::lock_guard lock(m_Mutex);
        m_List.push_back({pid, std::move(comm), std::move(argv0)});
    }
    void SetReadable(bool readable)
    {
        std::lock_guard lock(m_Mutex);
        m_Readable = readable;
    }

private:
    std::mutex m_Mutex;
    std::vector<platform::ProcessEntry> m_List;
    bool m_Readable = true;
};

// The executive as the form's close uses it: DUT power and Stop, on a fake clock.
class CFakeExecutive final : public FakeExecServices {
public:
    std::int32_t SetDutPowerState(std::uint32_t state) override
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
    platform::FakeClock& Clock() { return m_Clock; }

private:
    void Record(std::string call)
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(std::move(call));
    }
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
    platform::FakeClock m_Clock;
};

// A form that records the frame's commands and, on close, lets go of the executive the way
// the station's form does: power off, then Stop(1).
class CRecordingForm final : public CDyxFormView {
public:
    explicit CRecordingForm(CFakeExecutive* executive = nullptr) : m_Executive(executive) {}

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
