// The softloader road: a DUT that came up in its softloader gets the package's firmware and
// a PIB under its own MAC, is committed (older families), found again by its answer to the
// broadcast version request, and gets the package's custom module.
//
// The PIB that is changed and written is a private copy's: the catalogue's package is only
// read, so later operations on the same package see it as it was loaded.

#include <memory>
#include <new>
#include <string>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/programming/update/FirmwareUpdate.h"
#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/crypto/Wiped.h"
#include "common/images/Update.h"
#include "common/images/WipedPib.h"
#include "common/runtime/DyxError.h"
#include "common/values/Text.h"

namespace {

constexpr const char* kSigSoftloader = "UpdateSoftloaderDevice(const CMAC_ADDR& iTgtDeviceMac, UINT64 iUpdateId";


constexpr std::int32_t kErrNoCopy = static_cast<std::int32_t>(0x80041020);
constexpr std::int32_t kErrBindPib = static_cast<std::int32_t>(0x80043005);
constexpr std::int32_t kErrReadDak = static_cast<std::int32_t>(0x80043025);

constexpr std::uint8_t kCommitFirmwareAndPib = 3;
constexpr std::uint32_t kCommitPauseMs = 2000;
constexpr std::uint32_t kFirstPollRetries = 900;
constexpr std::uint32_t kSecondPollRetries = 120;
// The custom module's commit code on this road.
constexpr std::uint32_t kCustomCommitCode = 1;

constexpr const char* kStartLine = "Updating DUT - Please wait.";
constexpr const char* kWritingLine = "DUT: Writing Update to Flash - Please wait.";
constexpr const char* kCommitFailedLine = "ERROR: DUT Firmware Update FAILED - Aborting Update";
constexpr const char* kNotBackLine = "Error: Failed to reaquire DUT after Committing Update to NVM";
constexpr const char* kNotBackMessage = "Error: Failed to reaquire DUT after Committing Update to NVM.";
constexpr const char* kNotReacquiredMessage = "ERROR: Failed to Reaquire the DUT";
constexpr const char* kUpdatedLine = "The DUT was Successfully Updated.";
constexpr const char* kCustomModuleLine = "DUT: Writing Custom Module";
constexpr const char* kNotUpdatedMessage = "ERROR: The DUT does not report the updated firmware version";
constexpr const char* kPibFailedMessage = "ERROR: PIB Update FAILED - Aborting Update.";
constexpr const char* kNotInCatalogue = "Selected Update does not Exist in the Update Catalog";
constexpr const char* kBindFailed = "Update failed to bind PIB Object to Lorvane";
constexpr const char* kDakFailed = "Target Update failed to Read the Device DAK";

// The detail of a line holds 99 characters.
constexpr std::size_t kDetailRoom = DYX_WM_MESSAGE::kDetailChars - 1;


}  // namespace

std::int32_t CFirmwareUpdate::UpdateSoftloaderDevice(const CMAC_ADDR& iTgtDeviceMac, std::uint64_t iUpdateId)
{
    m_Record.Clear();
    CStatus local(kProgrammingClassName, kSigSoftloader);
    const bool newFamily = m_Ports.link.IsNewChipFamilyDevice(iTgtDeviceMac) == 1;

    DYX_WM_MESSAGE line;
    const auto post = [&](NotificationType type, const std::string& text, std::uint32_t value,
                          const std::string& detail = {}) {
        line.Reset();
        line.SetText(text);
        if (!detail.empty())
            line.SetDetail(detail.substr(0, kDetailRoom));
        m_Record.PostStatus(type, &line, value);
    };

    post(NotificationType::Busy, kStartLine, 500);
    m_Ports.link.SelectPacketHandler(0);

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* update = translator ? translator->Find(iUpdateId) : nullptr;
    if (!update)
        return Fail(local, ProgrammingCode::NoData, kNotInCatalogue);

    const std::span<const std::uint8_t> image = update->GetFirmware().GetImage();
    // The write sequence only reads the block; PACKET_DATA has no const form.
    const PACKET_DATA firmware(const_cast<std::uint8_t*>(image.data()), static_cast<std::uint32_t>(image.size()));

    std::unique_ptr<CUpdate> copy;
    try {
        copy = std::make_unique<CUpdate>(*update);
    } catch (const std::bad_alloc&) {
        FatalError(kProgrammingClassName, kSigSoftloader, static_cast<std::uint32_t>(kErrNoCopy),
                   "Could not create an instance of CUpdate");
    }
    // The copy's PIB stays bound until the call ends, on every exit; its keys are wiped then.
    const CWipedPib wipeCopy(copy->GetPackagePib());
    CPibBinding bound(*translator);
    if (!bound.Bind(copy.get()))
        return Fail(local, kErrBindPib, kBindFailed);

    // A refused MAC would leave the package's template MAC in the PIB, shared by every DUT
    // written from it; a PIB whose checksum or DAK cannot be had is no PIB to send. Nothing
    // has been written yet.
    if (translator->SetMacAddress(bound.Get(), CCMACAddress(iTgtDeviceMac)) != 0 ||
        translator->UpdateCheckSumForDownload(bound.Get()) != 0)
        return Fail(local, ProgrammingCode::PibRead, kPibFailedMessage);
    WipedKey dak;
    if (translator->GetDAK(bound.Get(), dak.key) != 0)
        return Fail(local, kErrReadDak, kDakFailed);

    if (m_Steps.WriteDeviceFirmwareAndPibx(iTgtDeviceMac, firmware, bound.Get(), dak.key, std::uint32_t{1}) != 0)
        return -1;  // the write sequence has reported

    if (!newFamily) {
        post(NotificationType::DutDetails, kWritingLine, 0);
        if (m_UpdateSteps.CommitModuleToFlash(iTgtDeviceMac, kCommitFirmwareAndPib, kCommitPauseMs) != 0) {
            post(NotificationType::ErrorLine, kCommitFailedLine, 0);
            // The failing step's code and message are the module's record; the object and
            // method are this operation's.
            post(NotificationType::ErrorDetail,
                 FormatText("ERROR(%d):\r\nObject: %s\r\nMethod: %s\r\r %s", static_cast<int>(m_Record.Status().m_Code),
                            local.m_ClassName.c_str(), local.m_MethodSignature.c_str(), m_Record.Status().m_Message.c_str()),
                 0);
            return -1;
        }
    }

    if (m_UpdateSteps.PollForDut(kFirstPollRetries) != 0) {
        post(NotificationType::DutDetails, kNotBackLine, 2000);
        return Fail(local, ProgrammingCode::Abandoned, kNotBackMessage);
    }
    m_Ports.link.RemoveDevice(iTgtDeviceMac);
    m_UpdateSteps.PollForDut(kSecondPollRetries);
    // The DUT as the polls found it: the entry under the old MAC may be a stale one.
    const CMAC_ADDR dut = m_Ports.link.get_DutMacAddress();
    if (dut.IsBroadcast()) {
        post(NotificationType::DutDetails, kNotBackLine, 2000);
        return Fail(local, ProgrammingCode::State, kNotReacquiredMessage);
    }

    const std::shared_ptr<const CDevice> found = m_Ports.link.FindDevice(dut);
    // Back is not yet updated: a DUT that lost power comes back in its softloader or on old
    // firmware. Without an entry nothing shows what it runs.
    const CFirmware* written = firmware.GetLength() ? &update->GetFirmware() : nullptr;
    if (found) {
        if (CheckUpdatedFirmware(*found, written, local) != 0)
            return -1;
    } else if (written && written->GetVersion().GetMode() == FirmwareMode::Operational) {
        post(NotificationType::ErrorLine, kNotUpdatedMessage, 2000);
        return Fail(local, ProgrammingCode::Abandoned, kNotUpdatedMessage);
    }
    const bool cycleGoesOn = m_Ports.cycle.get_RunTests() != 0;
    post(cycleGoesOn ? NotificationType::DutDetails : NotificationType::TestCycleReady, kUpdatedLine, 500,
         found ? found->GetFirmwareVersion().ToString() : std::string());

    post(NotificationType::DutDetails, kCustomModuleLine, 500);
    if (translator->GetDAK(bound.Get(), dak.key) != 0)
        return Fail(local, kErrReadDak, kDakFailed);
    if (m_UpdateSteps.WriteDeviceCustomModule(dut, update->GetModule(), dak.key, kCustomCommitCode) != 0) {
        post(NotificationType::ErrorLine, m_Record.Status().GetMessage(), 2000);
        return -1;
    }
    return 0;
}
