// The custom module of an update package, written into a device through two module-operation
// sessions, each into a freshly reset device.
//
// A failed step ends the write at once: what follows it (the rest of the pass, the second
// pass, the success line) would only report a module the device never took.

#include <chrono>

#include "Dyx/programming/device/ModOpSession.h"
#include "common/images/Module.h"

namespace {

constexpr const char* kSignature =
    "WriteDeviceCustomModule(const CMAC_ADDR&, const CModule&, const CCEncryptionKey&, const UINT32&)";

constexpr int kPasses = 2;
constexpr std::uint32_t kAfterResetMs = 7000;
constexpr std::uint32_t kBeforeDataMs = 1000;
constexpr std::uint32_t kAfterWriteMs = 5000;

constexpr const char* kStartFailed = "Error: Initiating Custom Module Write Session on Device";
constexpr const char* kDataFailed = "Error: Writing Custom Module Data Frame to Device";
constexpr const char* kCommitFailed = "Error: Committing Custom Module Write Session on Device";
constexpr const char* kWrittenLine = "DUT: Custom Module Written Successfully";

}  // namespace

std::int32_t CModOpSession::WriteCustomModule(const CMAC_ADDR& target, const CModule& module,
                                              const std::uint32_t& commitCode)
{
    CStatus local(kProgrammingClassName, kSignature);
    m_Record.Clear();
    // A package without a custom module: nothing to send, the device is not even reset.
    if (module.GetLength() == 0)
        return 0;

    for (int pass = 0; pass < kPasses; ++pass) {
        const std::uint32_t sessionId = NextSessionId();
        // The device may reset before it answers; a reset that went wrong shows in the start.
        m_Module.ResetDevice(target);
        m_Record.Clear();
        SleepMs(kAfterResetMs);

        if (StartCustomSession(target, module, &sessionId) != 0)
            return m_Record.Fail(local, ProgrammingCode::FrameRefused, kStartFailed);
        SleepMs(kBeforeDataMs);
        if (WriteCustomData(target, module, &sessionId) != 0)
            return m_Record.Fail(local, ProgrammingCode::FrameRefused, kDataFailed);
        if (CommitCustomSession(target, &sessionId, &commitCode) != 0)
            return m_Record.Fail(local, ProgrammingCode::FrameRefused, kCommitFailed);
    }

    SleepMs(kAfterWriteMs);
    DYX_WM_MESSAGE line;
    line.Reset();
    line.SetText(kWrittenLine);
    m_Record.PostStatus(NotificationType::DutDetails, &line, 100);
    return 0;
}
