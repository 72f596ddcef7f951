// Putting a firmware image and a PIB into a device. Older chip families take classic module
// data writes, committed later by the caller; the newest family takes a module-operation
// session (access level, start, PIB, firmware, commit), then the wait for the device to come
// back and, when it came back under its default address, a second PIB write there.
//
// What goes on the wire is a private copy of the PIB: the NVM header of a PIB in a container
// is brought into line with the PIB image in that copy, never in the caller's image.
//
// The bound-PIB and the PIB-block overloads run the same two writes; what they do differently
// (line values, the access request, pauses, the rewrite at the default address) is each one's
// WritePlan, and every image step posts its lines through RunImageStep.

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/programming/device/DeviceOps.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/config/ProgrammingKeys.h"
#include "common/crypto/Wiped.h"
#include "common/images/Checksum.h"
#include "common/images/Pib.h"
#include "common/values/ByteCodec.h"

namespace {

constexpr const char* kSigBound =
    "WriteDeviceFirmwareAndPibx(const CMAC_ADDR& iTarget, const PACKET_DATA& NewFwBuffer, const HANDLE hndNewPib)";
constexpr const char* kSigBlock = "WriteDeviceFirmwareAndPibx(const CMAC_ADDR& iTgtDeviceMac, const PACKET_DATA& "
                                  "FwBuffer, const PACKET_DATA& PibBuffer)";


constexpr const char* kWritingFirmware = ": Writing Firmware";
constexpr const char* kFirmwareWritten = ": Firmware Written Successfully";
constexpr const char* kWritingPib = ": Writing PIB";
constexpr const char* kPibWritten = ": PIB Written Successfully";
constexpr const char* kCommitting = ": Committing Changes to Flash - Please wait.";
constexpr const char* kCommitDone = ": Commit to Flash is done Successfully";
constexpr const char* kAccessFailed = "ERROR: Invalid Key - Set Access Level Failed.";
constexpr const char* kSessionFailed = "ERROR: Module operation Write Session Start Failed";
constexpr const char* kFirmwareFailed = "ERROR: Firmware Update FAILED - Aborting Update";
constexpr const char* kPibFailed = "ERROR: PIB Update FAILED - Aborting Update.";

std::string BlockPibFailed(const std::string& label)
{
    return "ERROR: " + label + " - PIB Update FAILED - Aborting Update.";
}
std::string CommitFailed(const std::string& label)
{
    return "ERROR: Gorsk " + label + " Update FAILED - Aborting Update.";
}
std::string DefaultModeWarning(const std::string& label)
{
    return "WARNING: " + label + ": Device went to \"02:E3:D7:00:00:03\" Mode, Hence re-writing the PIB";
}

constexpr int kImageTries = 8;
// A run may start the whole write again once; the run it started ends at its first failed
// try, so a device that refuses everything cannot take the thread's stack.
constexpr int kMaxNesting = 1;
constexpr std::uint32_t kFailedTryPauseMs = 1000;
constexpr std::uint32_t kPollRetries = 5;
constexpr std::uint8_t kAccessLevel = 1;
constexpr std::int32_t kKeyRefused = 2;
constexpr std::uint8_t kModOpExtra = 3;
constexpr std::uint32_t kCommitPibOnly = 1;
constexpr std::uint32_t kCommitAndReset = 3;

const CMAC_ADDR& DefaultAddress()
{
    static const CMAC_ADDR mac(std::string_view("02:E3:D7:00:00:03"));
    return mac;
}

// NVM header fields of a PIB container.
constexpr std::size_t kHeaderSize = 96;
constexpr std::size_t kImageLengthAt = 16;
constexpr std::size_t kImageChecksumAt = 20;
constexpr std::size_t kNextHeaderAt = 28;
constexpr std::size_t kPreviousHeaderAt = 32;
constexpr std::size_t kImageTypeAt = 36;
constexpr std::size_t kHeaderChecksumAt = 92;
constexpr std::uint32_t kPibImageType = 15;
constexpr std::uint32_t kLastImageType = 18;
constexpr std::uint32_t kNoHeader = 0xFFFFFFFF;

// Makes the type-15 header of an NVM container agree with the PIB image the library changed:
// its image length and image checksum, then its header checksum. A plain PIB is left alone.
void RepairPibHeader(std::span<std::uint8_t> container, std::span<const std::uint8_t> pibImage)
{
    if (container.size() < kHeaderSize || pibImage.empty() ||
        bytes::LoadLE32(container.data() + kPreviousHeaderAt) != kNoHeader)
        return;
    std::uint64_t at = 0;
    while (at + kHeaderSize <= container.size()) {
        std::uint8_t* header = container.data() + at;
        const std::uint32_t type = bytes::LoadLE32(header + kImageTypeAt);
        if (type > kLastImageType)
            return;
        if (type == kPibImageType) {
            const auto length = static_cast<std::uint32_t>(pibImage.size());
            bytes::StoreLE32(header + kImageLengthAt, length);
            bytes::StoreLE32(header + kImageChecksumAt, 0);
            bytes::StoreLE32(header + kHeaderChecksumAt, 0);
            bytes::StoreLE32(header + kImageChecksumAt, Checksum32(pibImage.first(length / 4 * 4)));
            const std::span<const std::uint8_t> words(header, kHeaderSize);
            bytes::StoreLE32(header + kHeaderChecksumAt, Checksum32(words));
            return;
        }
        const std::uint32_t next = bytes::LoadLE32(header + kNextHeaderAt);
        if (next == 0 || next == kNoHeader)
            return;
        at += kHeaderSize + bytes::LoadLE32(header + kImageLengthAt);
    }
}

enum class TryOutcome { Written, NestedDone, Failed };

// How a failed try goes on: the next try (classic path), a nested run of the whole write
// and then the next try, or, at the nesting bound, the end of the step.
struct AfterFailure {
    enum class Kind { NextTry, NestedRun, Stop } kind = Kind::NextTry;
    std::function<std::int32_t()> nested;
};

AfterFailure NestedTries(int depth, std::function<std::int32_t()> nested)
{
    if (depth >= kMaxNesting)
        return {AfterFailure::Kind::Stop, {}};
    return {AfterFailure::Kind::NestedRun, std::move(nested)};
}

// Up to eight tries of `write`, `afterSuccessMs` after the one that worked and 1000 ms after
// each that failed.
TryOutcome RunTries(platform::IClock& clock, const std::function<std::int32_t()>& write,
                    const AfterFailure& onFailure, std::uint32_t afterSuccessMs)
{
    for (int failed = 0; failed < kImageTries;) {
        if (write() == 0) {
            if (afterSuccessMs != 0)
                clock.SleepFor(std::chrono::milliseconds(afterSuccessMs));
            return TryOutcome::Written;
        }
        ++failed;
        clock.SleepFor(std::chrono::milliseconds(kFailedTryPauseMs));
        switch (onFailure.kind) {
        case AfterFailure::Kind::NextTry: break;
        case AfterFailure::Kind::Stop: return TryOutcome::Failed;
        case AfterFailure::Kind::NestedRun:
            // A run that got everything in, commit included, leaves nothing to do here.
            if (onFailure.nested() == 0)
                return TryOutcome::NestedDone;
            break;
        }
    }
    return TryOutcome::Failed;
}

}  // namespace

// What the two public overloads do differently; everything else of a write is shared.
struct CDeviceOps::WritePlan {
    const char* signature;
    // Value of the "Writing PIB", "Writing Firmware" and "Firmware Written Successfully" lines.
    std::uint32_t stepValue;
    std::string (*pibFailedLine)(const std::string& label);
    // Access before the session: true, the key must be granted, with the fallback key once
    // after a key refusal; false, one request whose answer is not judged, and only when the
    // caller gave PIB bytes.
    bool accessMustPass;
    // Pauses after a try that worked: the PIB, the firmware, the PIB rewritten at the default
    // address.
    std::uint32_t pibSettleMs;
    std::uint32_t firmwareSettleMs;
    std::uint32_t rewriteSettleMs;
    std::uint32_t commitFailedValue;
    // Before the rewrite at the default address: the warning line or none, then a pause.
    bool rewriteWarning;
    std::uint32_t rewritePauseMs;
    // The rewrite commits with commit-and-reset, or with the code of the first commit.
    bool rewriteCommitsAndResets;
};

// One image of a write: its tries, its lines and how it fails.
struct CDeviceOps::ImageStep {
    const char* writing;  // after the label, before the tries
    const char* written;  // after the label once written; null for none
    std::uint32_t writtenValue;
    std::string failedLine;
    const char* failedMessage;
    std::function<std::int32_t()> write;
    AfterFailure onFailure;
    std::uint32_t settleMs;
};

const CDeviceOps::WritePlan CDeviceOps::kBoundPibPlan{
    .signature = kSigBound,
    .stepValue = 200,
    .pibFailedLine = [](const std::string&) { return std::string(kPibFailed); },
    .accessMustPass = true,
    .pibSettleMs = 2000,
    .firmwareSettleMs = 1000,
    .rewriteSettleMs = 1000,
    .commitFailedValue = 200,
    .rewriteWarning = true,
    .rewritePauseMs = 1000,
    .rewriteCommitsAndResets = false,
};

// The Golden Node synchronisation's write.
const CDeviceOps::WritePlan CDeviceOps::kPibBlockPlan{
    .signature = kSigBlock,
    .stepValue = 500,
    .pibFailedLine = &BlockPibFailed,
    .accessMustPass = false,
    .pibSettleMs = 0,
    .firmwareSettleMs = 0,
    .rewriteSettleMs = 0,
    .commitFailedValue = 2000,
    .rewriteWarning = false,
    .rewritePauseMs = 3000,
    .rewriteCommitsAndResets = true,
};

std::string CDeviceOps::DeviceLabel(const CMAC_ADDR& target) const
{
    CMAC_ADDR dut;
    m_Ports.records.get_DutDeviceMac(dut);
    return dut != CMAC_ADDR() && dut == target ? "DUT" : "GN";
}

void CDeviceOps::PostLine(NotificationType type, const std::string& text, std::uint32_t value)
{
    DYX_WM_MESSAGE line;
    line.Reset();
    line.SetText(text);
    PostStatus(type, &line, value);
}

CDeviceOps::StepEnd CDeviceOps::RunImageStep(CStatus& local, const std::string& label,
                                             const WritePlan& plan, const ImageStep& step)
{
    PostLine(NotificationType::DutDetails, label + step.writing, plan.stepValue);
    switch (RunTries(Clock(), step.write, step.onFailure, step.settleMs)) {
    case TryOutcome::NestedDone: return StepEnd::NestedDone;
    case TryOutcome::Failed:
        PostLine(NotificationType::ErrorLine, step.failedLine, 2000);
        Fail(local, ProgrammingCode::Abandoned, step.failedMessage);
        return StepEnd::Failed;
    case TryOutcome::Written: break;
    }
    if (step.written)
        PostLine(NotificationType::DutDetails, label + step.written, step.writtenValue);
    return StepEnd::Written;
}

// ---- The public overloads -------------------------------------------------------------------

std::int32_t CDeviceOps::WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                                    void* hPib, const CCEncryptionKey& key,
                                                    std::uint32_t writeOption)
{
    if (m_Ports.link.IsNewChipFamilyDevice(target) == 1)
        return WriteDeviceFirmwareAndPibx(target, firmware, hPib, key, kModOpExtra, writeOption);
    return ClassicWrite(kBoundPibPlan, target, firmware, [&] { return WriteBoundPib(target, hPib, 0); });
}

std::int32_t CDeviceOps::WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                                    void* hPib, const CCEncryptionKey& key,
                                                    std::uint8_t /*extra*/, std::uint32_t writeOption)
{
    const CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CPib* pib = translator ? translator->GetBoundPib(hPib) : nullptr;
    if (!pib)
        return -1;
    WipedBytes sent(pib->IsInContainer() ? pib->Container() : pib->PibImage());
    if (pib->IsInContainer())
        RepairPibHeader(sent.bytes, pib->PibImage());
    return ModOpWrite(kBoundPibPlan, target, firmware, sent.Block(), true, key, writeOption, 0);
}

std::int32_t CDeviceOps::WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                                    const PACKET_DATA& pib, const CCEncryptionKey& key,
                                                    std::uint32_t writeOption)
{
    if (m_Ports.link.IsNewChipFamilyDevice(target) == 1)
        return WriteDeviceFirmwareAndPibx(target, firmware, pib, key, kModOpExtra, writeOption);
    return ClassicWrite(kPibBlockPlan, target, firmware, [&] { return WritePibImage(target, pib, 0); });
}

std::int32_t CDeviceOps::WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                                    const PACKET_DATA& pib, const CCEncryptionKey& key,
                                                    std::uint8_t /*extra*/, std::uint32_t writeOption)
{
    // The PIB image inside the block, as the library finds it; the block's own bytes are
    // the caller's and stay as they are.
    const CPib privatePib(pib);
    WipedBytes sent(pib.Span());
    RepairPibHeader(sent.bytes, privatePib.PibImage());
    return ModOpWrite(kPibBlockPlan, target, firmware, sent.Block(), pib.GetLength() > 0, key, writeOption, 0);
}

// ---- Classic path: module data, committed by the caller ---------------------------------------

std::int32_t CDeviceOps::ClassicWrite(const WritePlan& plan, const CMAC_ADDR& target,
                                      const PACKET_DATA& firmware,
                                      const std::function<std::int32_t()>& writePib)
{
    CStatus local(kClassName, plan.signature);
    const std::string label = DeviceLabel(target);
    if (!firmware.IsEmpty()) {
        const ImageStep step{kWritingFirmware, kFirmwareWritten, plan.stepValue, kFirmwareFailed, kFirmwareFailed,
                             [&] { return WriteFirmwareImage(target, firmware, 0); }, {}, 0};
        if (RunImageStep(local, label, plan, step) == StepEnd::Failed)
            return -1;
    }
    const ImageStep step{kWritingPib, nullptr, 0, plan.pibFailedLine(label), kPibFailed, writePib, {}, 0};
    if (RunImageStep(local, label, plan, step) == StepEnd::Failed)
        return -1;
    ClearError();
    return 0;
}

// ---- Module-operation path: one session, committed here ----------------------------------------

std::int32_t CDeviceOps::ModOpWrite(const WritePlan& plan, const CMAC_ADDR& target,
                                    const PACKET_DATA& firmware, const PACKET_DATA& image, bool pibGiven,
                                    const CCEncryptionKey& key, std::uint32_t writeOption, int depth)
{
    CStatus local(kClassName, plan.signature);
    const PACKET_DATA none;
    const bool withFirmware = !firmware.IsEmpty();
    const std::string label = DeviceLabel(target);

    if (plan.accessMustPass) {
        // The caller's key, and once more with the fallback key when that one is refused.
        std::int32_t access = SetAccessLevel(target, &kAccessLevel, key.data());
        if (access == kKeyRefused) {
            const ProgrammingKeysResult keys = LoadProgrammingKeys();
            if (!keys) {
                PostLine(NotificationType::DutDetails, kAccessFailed, 200);
                return Fail(local, ProgrammingCode::Abandoned, keys.error);
            }
            access = SetAccessLevel(target, &kAccessLevel, keys.keys->fallbackAccessKey.data());
        }
        if (access != 0) {
            PostLine(NotificationType::DutDetails, kAccessFailed, 200);
            return Fail(local, ProgrammingCode::Abandoned, kAccessFailed);
        }
    } else if (pibGiven) {
        SetAccessLevel(target, &kAccessLevel, key.data());
    }

    std::uint32_t sessionId = 0;
    if (StartModuleWriteSession(target, 0, &firmware, &image, &none, &none, &sessionId) != 0) {
        PostLine(NotificationType::DutDetails, kSessionFailed, 200);
        return Fail(local, ProgrammingCode::Abandoned, kSessionFailed);
    }

    const auto again = NestedTries(depth, [&] {
        return ModOpWrite(plan, target, firmware, image, pibGiven, key, writeOption, depth + 1);
    });
    const ImageStep pibStep{kWritingPib,
                            kPibWritten,
                            200,
                            plan.pibFailedLine(label),
                            kPibFailed,
                            [&] { return WritePibImage(target, image, sessionId); },
                            again,
                            plan.pibSettleMs};
    switch (RunImageStep(local, label, plan, pibStep)) {
    case StepEnd::NestedDone: return 0;
    case StepEnd::Failed: return -1;
    case StepEnd::Written: break;
    }
    if (withFirmware) {
        const ImageStep firmwareStep{kWritingFirmware,
                                     kFirmwareWritten,
                                     plan.stepValue,
                                     kFirmwareFailed,
                                     kFirmwareFailed,
                                     [&] { return WriteFirmwareImage(target, firmware, sessionId); },
                                     again,
                                     plan.firmwareSettleMs};
        switch (RunImageStep(local, label, plan, firmwareStep)) {
        case StepEnd::NestedDone: return 0;
        case StepEnd::Failed: return -1;
        case StepEnd::Written: break;
        }
    }

    PostLine(NotificationType::DutDetails, label + kCommitting, 200);
    const std::uint32_t commitCode = withFirmware && writeOption == 0 ? kCommitAndReset : kCommitPibOnly;
    if (ModOpCommitSession(target, &sessionId, key, &commitCode) != 0) {
        PostLine(NotificationType::ErrorLine, CommitFailed(label), plan.commitFailedValue);
        return Fail(local, ProgrammingCode::Abandoned, CommitFailed(label));
    }
    PostLine(NotificationType::DutDetails, label + kCommitDone, 200);

    // A device that lost its PIB comes back under the default address; one that answers
    // under neither address is the caller's to find.
    bool wentToDefault = false;
    if (withFirmware && PollForDevice(target, kPollRetries) != 0)
        wentToDefault = PollForDevice(DefaultAddress(), kPollRetries) == 0;
    if (writeOption != 1 || !wentToDefault) {
        ClearError();
        return 0;
    }

    // The rewrite at the default address: access to the device's own address, unjudged, and
    // a session there whose start is not checked.
    if (plan.rewriteWarning)
        PostLine(NotificationType::DutDetails, DefaultModeWarning(label), 200);
    SleepMs(plan.rewritePauseMs);
    SetAccessLevel(target, &kAccessLevel, key.data());
    StartModuleWriteSession(DefaultAddress(), 0, &none, &image, &none, &none, &sessionId);
    const ImageStep rewriteStep{kWritingPib,
                                kPibWritten,
                                200,
                                plan.pibFailedLine(label),
                                kPibFailed,
                                [&] { return WritePibImage(DefaultAddress(), image, sessionId); },
                                NestedTries(depth, [&] {
                                    return ModOpWrite(plan, DefaultAddress(), PACKET_DATA(), image, pibGiven, key,
                                                      writeOption, depth + 1);
                                }),
                                plan.rewriteSettleMs};
    switch (RunImageStep(local, label, plan, rewriteStep)) {
    case StepEnd::NestedDone: return 0;
    case StepEnd::Failed: return -1;
    case StepEnd::Written: break;
    }
    PostLine(NotificationType::DutDetails, label + kCommitting, 200);
    const std::uint32_t rewriteCode = plan.rewriteCommitsAndResets ? kCommitAndReset : commitCode;
    if (ModOpCommitSession(DefaultAddress(), &sessionId, key, &rewriteCode) != 0) {
        PostLine(NotificationType::ErrorLine, CommitFailed(label), 200);
        return Fail(local, ProgrammingCode::Abandoned, CommitFailed(label));
    }
    ClearError();
    return 0;
}
