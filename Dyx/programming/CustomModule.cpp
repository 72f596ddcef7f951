// The custom module of an update package, written into a device through two module-operation
// sessions, each into a freshly reset device.
//
// A failed step ends the write at once: what follows it (the rest of the pass, the second
// pass, the success line) would only report a module the device never took.

#include <chrono>

#include "Dyx/programming/ProgrammingModule.h"
#include "common/Module.h"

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

std::int32_t CProgrammingModule::WriteDeviceCustomModule(const CMAC_ADDR& target, const CModule& module,
                                                         const CCEncryptionKey& key, const std::uint32_t& commitCode)
{
    CStatus local(kClassName, kSignature);
    ClearError();
    // A package without a custom module: nothing to send, the device is not even reset.
    if (module.GetLength() == 0)
        return 0;

    for (int pass = 0; pass < kPasses; ++pass) {
        const std::uint32_t sessionId = NextSessionId();
        // The device may reset before it answers; a reset that went wrong shows in the start.
        ResetDevice(target);
        ClearError();
        SleepMs(kAfterResetMs);

        if (StartCustomModuleSession(target, module, &sessionId) != 0)
            return Fail(local, ProgrammingCode::FrameRefused, kStartFailed);
        SleepMs(kBeforeDataMs);
        if (WriteCustomModuleData(target, module, &sessionId) != 0)
            return Fail(local, ProgrammingCode::FrameRefused, kDataFailed);
        if (CommitCustomModuleSession(target, module, &sessionId, key, &commitCode) != 0)
            return Fail(local, ProgrammingCode::FrameRefused, kCommitFailed);
    }

    SleepMs(kAfterWriteMs);
    DYX_WM_MESSAGE line;
    line.Reset();
    line.SetText(kWrittenLine);
    PostStatus(NotificationType::DutDetails, &line, 100);
    return 0;
}
