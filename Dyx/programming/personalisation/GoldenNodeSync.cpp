// Every field the node's new PIB has to carry is set before anything goes out: a field the
// package's layout refuses stops the synchronisation, since the node would otherwise come
// back under the package's MAC or keys.

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/programming/personalisation/GoldenNodeSync.h"
#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/crypto/Wiped.h"
#include "common/devices/DeviceFamilies.h"
#include "common/images/Firmware.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"

namespace {

// Brings the golden node into line with the DUT, and reads the firmware version of either side.
// SynchronizeFirmwareVersion sends a catalogue package to the target after putting the target's
// own MAC, DAK and NMK into the package's PIB; UpdateDeviceOpImage changes the NMK in the node's
// existing PIB. Both select a side's packet handler, read and bind a PIB, edit it through the
// translator, write it, commit it unless the chip family is new, and poll until the device
// answers. Failures are kept in m_Record, which each public method clears at its start.
constexpr const char* kSigSync =
    "SynchronizeFirmwareVersion(const CMAC_ADDR& iSrcDeviceMac, const CMAC_ADDR& iTgtDeviceMac, UINT64 iUpdateId)";
constexpr const char* kSigNmk = "UpdateDeviceOpImage(const CMAC_ADDR& iDutMac, const CMAC_ADDR& iGnMac)";
constexpr const char* kSigDutVersion = "GetDutVersion(CFirmwareVersion& irVersion)";
constexpr const char* kSigGnVersion = "GetGnVersion(CFirmwareVersion& irVersion)";

// The side numbers go to SelectPacketHandler, and ReadSideVersion also uses them to pick the
// signature it reports.
constexpr std::uint32_t kDutSide = 0;
constexpr std::uint32_t kGoldenNodeSide = 1;


constexpr std::uint32_t kPollRetries = 300;
// The module passed to CommitModuleToFlash: 2 after the NMK change, 3 after a package write.
constexpr std::uint8_t kPibModule = 2;
constexpr std::uint8_t kFirmwareAndPibModule = 3;
// The package road hands 12 seconds to the commit and then sleeps another 10 itself; the NMK road
// hands over 6 seconds and adds no sleep.
constexpr std::uint32_t kSyncCommitPauseMs = 12000;
constexpr std::uint32_t kSyncSettleMs = 10000;
constexpr std::uint32_t kNmkCommitPauseMs = 6000;
constexpr std::uint32_t kWriteOption = 1;
constexpr std::size_t kDetailChars = 99;

// Firmware synchronisation texts.
constexpr const char* kSourcePollFailed =
    "Polling for Source Device Failed: The Target did not Respond within the Timeout Period";
// Many failures have two texts: one kept in the record through Fail, and a "Line" variant posted
// as status. Their wording differs, so one cannot replace the other without changing what is
// shown.
constexpr const char* kSourcePollLine =
    "Polling for Source Device Failed: A Failure Code was Returned by the Polling Routine";
constexpr const char* kSourceAbsent =
    "Source Device not Responding: The Device did not Respond within the Timeout Period";
constexpr const char* kSourceAbsentLine =
    "Source Device not Responding: The Target did not Respond within the Timeout Period";
constexpr const char* kTargetPollFailed = "Polling for Device Failed: The Device did not Respond within the Timeout Period";
constexpr const char* kTargetPollLine = "Polling for Device Failed: A Failure Code was Returned by the Polling Routine";
constexpr const char* kTargetAbsent = "Device not Responding: The Device did not Respond within the Timeout Period";
constexpr const char* kStartedLine = "GN: Firmware Update Started";
constexpr const char* kNotInCatalogue = "ERROR: DUT Firmware Version does not Exist in the Update Catalog";
constexpr const char* kNoCopy = "ERROR: The Update Package could not be Copied";
constexpr const char* kPackageBind = "ERROR: Target Update failed to bind PIB";
constexpr const char* kSyncReadFailed = "GN ERROR: Failed to Read the Devices' PIB";
constexpr const char* kFirstBind = "Target Update failed to bind PIB";
constexpr const char* kFieldRefused = "ERROR: The GN's Identity could not be Set in the Update PIB";
constexpr const char* kPibWrittenLine = "GN: PIB Written Successfully";
constexpr const char* kCommittingLine = "GN: Committing Changes to Flash - Please wait.";
constexpr const char* kUpdateFailed = "ERROR: DUT Update FAILED - Aborting Update.";
constexpr const char* kNotBack = "Error: Failed to reaquire DUT after Committing PIB to NVM.";
constexpr const char* kNotBackLine = "Error: Failed to reaquire DUT after Committing PIB to NVM";
constexpr const char* kUpdatedLine = "The GN was Successfully Updated.";
constexpr const char* kNoDeviceDak = "The Device DAK could not be derived";

// NMK synchronisation texts.
constexpr const char* kNmkStartedLine = "GN: Sychronizing NMK - Started.";
constexpr const char* kDutNmkFailed = "Method GetNMK(hndDutPib, DutNmk) returned a Failure Code";
constexpr const char* kGnNmkFailed = "Method GetNMK(hndGnPib, GnNmk) returned a Failure Code";
constexpr const char* kGnDakFailed = "Method GetDAK(hndGnPib, GnDak) returned a Failure Code";
constexpr const char* kSetNmkFailed = "Method SetNMK(hndGnPib, GnNmk) returned a Failure Code";
constexpr const char* kChecksumFailed = "ERROR: Failed to Update the PIB Checksum";
constexpr const char* kGnNoSignature = "GN: Failed to Aquire the Firmware Version Signature";
constexpr const char* kGnPibFailed = "GN: PIB Update FAILED - Aborting Update.";
constexpr const char* kGnPibFailedLine = "ERROR: GN PIB Update FAILED - Aborting Update.";
constexpr const char* kGnNotBack = "ERROR: GN Failed to reaquire Device after Committing PIB to NVM.";
constexpr const char* kNmkDoneLine = "GN: NMK Synchronized Successfully";

constexpr const char* kDutNoSignature = "DUT: Failed to Aquire the Firmware Version Signature";

// The message is a local whose address goes to PostStatus, so the pointer is valid only until this
// function returns. An empty detail leaves the message's detail unset.
void PostSyncLine(CProgrammingRecord& record, NotificationType type, std::uint32_t value, const std::string& text,
                  const std::string& detail = {})
{
    DYX_WM_MESSAGE line;
    line.SetText(text);
    if (!detail.empty())
        line.SetDetail(detail);
    record.PostStatus(type, &line, value);
}

PACKET_DATA Block(std::span<std::uint8_t> bytes)
{
    // An empty span becomes a default block, so no data pointer is taken from it.
    if (bytes.empty())
        return PACKET_DATA();
    return PACKET_DATA(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace

CGoldenNodeSync::CGoldenNodeSync(const Ports& ports, CProgrammingRecord& record, CDevicePib& devicePib,
                                 IDeviceSteps& steps)
    : m_Ports(ports), m_Record(record), m_DevicePib(devicePib), m_Steps(steps)
{
}

// ---- Polls --------------------------------------------------------------------------------

std::int32_t CGoldenNodeSync::PollSyncDevice(const CMAC_ADDR& device, CStatus& local, const char* pollMessage,
                                             const char* pollLine, const char* absentMessage,
                                             const char* absentLine, const char* absentSecondLine)
{
    // Two things can go wrong: the poll itself fails, or it succeeds but the link does not list
    // the device. Both post two lines and record Abandoned; the callers turn a non-zero result
    // into -1.
    if (m_Steps.PollForDevice(device, kPollRetries) != 0) {
        PostSyncLine(m_Record, NotificationType::DutDetails, 2000, pollLine);
        PostSyncLine(m_Record, NotificationType::ErrorDetail, 0, pollLine);
        return m_Record.Fail(local, ProgrammingCode::Abandoned, pollMessage);
    }
    if (!m_Ports.link.FindDevice(device)) {
        PostSyncLine(m_Record, NotificationType::DutDetails, 2000, absentLine);
        // The error detail has its own text parameter because callers word it differently from the
        // line above: both pass the polling text here.
        PostSyncLine(m_Record, NotificationType::ErrorDetail, 0, absentSecondLine);
        return m_Record.Fail(local, ProgrammingCode::Abandoned, absentMessage);
    }
    return 0;
}

// ---- Firmware synchronisation ---------------------------------------------------------------

std::int32_t CGoldenNodeSync::SynchronizeFirmwareVersion(const CMAC_ADDR& source, const CMAC_ADDR& target,
                                                         std::uint64_t updateId)
{
    m_Record.Clear();
    CStatus local(kProgrammingClassName, kSigSync);
    m_Ports.link.SelectPacketHandler(kDutSide);
    // Only an answer of 1 counts as the new family; any other value leads to a flash commit. The
    // question is put again after the write.
    bool newest = m_Ports.link.IsNewChipFamilyDevice(target) == 1;
    CMAC_ADDR dutEntryMac;
    m_Ports.records.get_DutDeviceMac(dutEntryMac);
    const StationSettings settings = m_Ports.settings.get_Settings();
    // The target may be the DUT itself, so its MAC decides which configured device type applies.
    // That type tells whether firmware is sent at all.
    const std::string& deviceType = target == dutEntryMac ? settings.DutDeviceType : settings.GoldenNodeDeviceType;
    const bool hybrid = TraitsOfDeviceType(deviceType).hybrid;

    if (PollSyncDevice(source, local, kSourcePollFailed, kSourcePollLine, kSourceAbsent, kSourceAbsentLine,
                       kSourcePollLine) != 0)
        return -1;
    // The source was polled on the DUT side. From here to the end of the method the golden node's
    // handler stays selected, which the read, write and commit of the target rely on.
    m_Ports.link.SelectPacketHandler(kGoldenNodeSide);
    if (PollSyncDevice(target, local, kTargetPollFailed, kTargetPollLine, kTargetAbsent, kSourceAbsentLine,
                       kSourcePollLine) != 0)
        return -1;

    PostSyncLine(m_Record, NotificationType::DutDetails, 500, kStartedLine);

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* package = translator ? translator->Find(updateId) : nullptr;
    // An absent translator and an unknown update id both end here. The failure is recorded but 0
    // is returned, so a caller must look at the record to learn that nothing was updated.
    if (!package) {
        // The node stays as it is and the test cycle goes on.
        m_Record.Fail(local, ProgrammingCode::VersionNotInCatalogue, kNotInCatalogue);
        return 0;
    }

    // A private copy: binding and changing it leaves the catalogue's package as it was.
    std::unique_ptr<CUpdate> copy;
    try {
        copy = std::make_unique<CUpdate>(*package);
    } catch (const std::bad_alloc&) {
        return m_Record.Fail(local, ProgrammingCode::VersionNotInCatalogue, kNoCopy);
    }
    CFirmware& copyFirmware = copy->GetFirmware();
    // A hybrid device, or a package without an image, gets an empty firmware block, so only the
    // PIB carries data. The cast is there because the block takes a non-const pointer; the bytes
    // are those of the private copy.
    const PACKET_DATA firmware =
        hybrid || copyFirmware.GetImageLength() == 0
            ? PACKET_DATA()
            : PACKET_DATA(const_cast<std::uint8_t*>(copyFirmware.GetImageData()), copyFirmware.GetImageLength());
    CPib& copyPib = copy->GetPackagePib();

    // Declared after the copy, so it is destroyed before the PIB it is bound to. Keep this order.
    CPibBinding newBinding(*translator);
    newBinding.Handle() = translator->BindPib(copyPib);
    if (!newBinding.Get())
        return m_Record.Fail(local, ProgrammingCode::FileFrameUnanswered, kPackageBind);

    // This DAK serves to read the node's PIB. The DAK found inside that PIB is fetched separately
    // below and is the one used for writing and committing.
    WipedKey deviceDak;
    if (auto dak = m_DevicePib.DeviceDakOf(target))
        deviceDak.key = *dak;
    else
        return m_Record.Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);
    // These texts replace the plan's defaults, so a failed read is reported in this method's
    // wording.
    DevicePibReadPlan plan;
    plan.firstBindMessage = kFirstBind;
    plan.readMessage = kSyncReadFailed;
    plan.bindMessage = kPackageBind;
    CPib nodePib;
    CPibBinding nodeBinding(*translator);
    if (m_DevicePib.ReadBoundDevicePib(target, deviceDak.key, plan, local, nodePib, nodeBinding.Handle()) != 0)
        return -1;

    CCMACAddress nodeMac;
    WipedKey nodeDak;
    WipedKey nodeNmk;
    // The checks stop at the first failure, and all three share one code and text, so the record
    // does not tell which field could not be read.
    if (translator->GetMacAddress(nodeBinding.Get(), nodeMac) != 0 ||
        translator->GetDAK(nodeBinding.Get(), nodeDak.key) != 0 ||
        translator->GetNMK(nodeBinding.Get(), nodeNmk.key) != 0)
        return m_Record.Fail(local, ProgrammingCode::PibRead, kSyncReadFailed);
    // The identity now sits in local variables, so the old PIB is no longer needed; from here only
    // the package's binding is used.
    nodeBinding.Release();

    // The node keeps its identity: a field the package's layout refuses would send the
    // package's MAC or keys instead, so nothing goes out then.
    const WipedKey noNvak;
    // The checksum comes last because it has to cover the fields set before it. Moved earlier, it
    // would describe a PIB without the node's identity.
    if (translator->SetMacAddress(newBinding.Get(), nodeMac) != 0 ||
        translator->SetDAK(newBinding.Get(), nodeDak.key) != 0 ||
        translator->SetNMK(newBinding.Get(), nodeNmk.key) != 0 ||
        translator->SetNVAK(newBinding.Get(), 0, noNvak.key) != 0 ||
        translator->UpdateCheckSumForDownload(newBinding.Get()) != 0)
        return m_Record.Fail(local, ProgrammingCode::PibRead, kFieldRefused);

    // A PIB inside a container is sent with the whole container, otherwise as the bare image. The
    // block is made after the edits, so it carries the new fields.
    const PACKET_DATA pibBlock = copyPib.IsInContainer() ? Block(copyPib.Container()) : Block(copyPib.PibImage());
    // The key is the DAK from the node's old PIB. The same value was put into the new PIB, so the
    // commit below can use it too.
    if (m_Steps.WriteDeviceFirmwareAndPibx(target, firmware, pibBlock, nodeDak.key, kWriteOption) != 0)
        return -1;
    PostSyncLine(m_Record, NotificationType::DutDetails, 500, kPibWrittenLine);

    // A yes from before the write is kept without asking again; a no is asked once more, now that
    // the new firmware and PIB have been sent.
    newest = newest || m_Ports.link.IsNewChipFamilyDevice(target) == 1;
    // Devices of the new family skip both the commit and the settling time and go straight to the
    // poll.
    if (!newest) {
        PostSyncLine(m_Record, NotificationType::DutDetails, 100, kCommittingLine);
        if (m_Steps.CommitModuleToFlash(target, kFirmwareAndPibModule, nodeDak.key, kSyncCommitPauseMs) != 0) {
            PostSyncLine(m_Record, NotificationType::ErrorLine, 2000, kUpdateFailed);
            return m_Record.Fail(local, ProgrammingCode::Abandoned, kUpdateFailed);
        }
        m_Ports.clock.SleepFor(std::chrono::milliseconds(kSyncSettleMs));
    }

    // Stays null if the poll fails or if the link does not list the device after a good poll, so
    // one check covers both.
    std::shared_ptr<const CDevice> back;
    if (m_Steps.PollForDevice(target, kPollRetries) == 0)
        back = m_Ports.link.FindDevice(target);
    if (!back) {
        PostSyncLine(m_Record, NotificationType::DutDetails, 2000, kNotBackLine);
        return m_Record.Fail(local, ProgrammingCode::Abandoned, kNotBack);
    }

    DYX_WM_MESSAGE details;
    // Longer version texts are cut: of 120 characters the first 99 are shown, while a shorter text
    // passes whole.
    details.SetDetail(back->GetVersionText().substr(0, kDetailChars));
    m_Record.PostStatus(NotificationType::GnFirmware, &details, 500);
    PostSyncLine(m_Record, NotificationType::DutDetails, 500, kUpdatedLine);
    return 0;
}

// ---- NMK synchronisation --------------------------------------------------------------------

std::int32_t CGoldenNodeSync::UpdateDeviceOpImage(const CMAC_ADDR& dut, const CMAC_ADDR& goldenNode)
{
    m_Record.Clear();
    CStatus local(kProgrammingClassName, kSigNmk);
    PostSyncLine(m_Record, NotificationType::DutDetails, 10, kNmkStartedLine);

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    // Unlike the firmware road, which returns 0 without a translator, this one returns the
    // failure.
    if (!translator)
        return m_Record.Fail(local, ProgrammingCode::FileFrameUnanswered, kFirstBind);
    // One plan with its default texts serves both reads.
    const DevicePibReadPlan plan;

    // The handler must match the device being read: the DUT's is selected here, the golden node's
    // before its own read. The latter then stays selected for the write, commit and poll.
    m_Ports.link.SelectPacketHandler(kDutSide);
    WipedKey dutDeviceDak;
    if (auto dak = m_DevicePib.DeviceDakOf(dut))
        dutDeviceDak.key = *dak;
    else
        return m_Record.Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);
    CPib dutPib;
    CPibBinding dutBinding(*translator);
    if (m_DevicePib.ReadBoundDevicePib(dut, dutDeviceDak.key, plan, local, dutPib, dutBinding.Handle()) != 0)
        return -1;

    m_Ports.link.SelectPacketHandler(kGoldenNodeSide);
    WipedKey gnDeviceDak;
    if (auto dak = m_DevicePib.DeviceDakOf(goldenNode))
        gnDeviceDak.key = *dak;
    else
        return m_Record.Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);
    CPib gnPib;
    CPibBinding gnBinding(*translator);
    if (m_DevicePib.ReadBoundDevicePib(goldenNode, gnDeviceDak.key, plan, local, gnPib, gnBinding.Handle()) != 0)
        return -1;

    WipedKey dutNmk;
    WipedKey gnNmk;
    if (translator->GetNMK(dutBinding.Get(), dutNmk.key) != 0)
        return m_Record.Fail(local, ProgrammingCode::PibRead, kDutNmkFailed);
    if (translator->GetNMK(gnBinding.Get(), gnNmk.key) != 0)
        return m_Record.Fail(local, ProgrammingCode::PibRead, kGnNmkFailed);
    // With equal keys nothing is written or committed. The run ends with 0 and without the success
    // line, so only the started line has been posted.
    if (dutNmk.key == gnNmk.key)
        return 0;

    // Fetched only once a write is known to be needed; it is the key for both the write and the
    // commit.
    WipedKey gnDak;
    if (translator->GetDAK(gnBinding.Get(), gnDak.key) != 0)
        return m_Record.Fail(local, ProgrammingCode::PibRead, kGnDakFailed);
    // The DUT's NMK goes into the node's own bound PIB, so its other fields stay as read. The
    // checksum is renewed afterwards to match the changed key.
    if (translator->SetNMK(gnBinding.Get(), dutNmk.key) != 0)
        return m_Record.Fail(local, ProgrammingCode::PibRead, kSetNmkFailed);
    if (translator->UpdateCheckSumForDownload(gnBinding.Get()) != 0)
        return m_Record.Fail(local, ProgrammingCode::PibRead, kChecksumFailed);

    // The empty block means no firmware is sent; the PIB is passed as its binding handle, not as
    // bytes as in the firmware road.
    if (m_Steps.WriteDeviceFirmwareAndPibx(goldenNode, PACKET_DATA(), gnBinding.Get(), gnDak.key, kWriteOption) != 0)
        return -1;
    // Asked between write and commit: a node that does not give its version is not committed to
    // flash.
    if (m_Steps.GetSwVersion(goldenNode).GetStatus() != 0)
        return m_Record.Fail(local, ProgrammingCode::NoSignature, kGnNoSignature);

    const bool newest = m_Ports.link.IsNewChipFamilyDevice(goldenNode) == 1;
    // The order of the test matters: for a new-family node the commit is not even attempted.
    if (!newest && m_Steps.CommitModuleToFlash(goldenNode, kPibModule, gnDak.key, kNmkCommitPauseMs) != 0) {
        PostSyncLine(m_Record, NotificationType::ErrorLine, 500, kGnPibFailedLine);
        return m_Record.Fail(local, ProgrammingCode::Abandoned, kGnPibFailed);
    }
    // A successful poll is enough here; the device is not looked up in the link as it is after a
    // firmware update.
    if (m_Steps.PollForDevice(goldenNode, kPollRetries) != 0) {
        PostSyncLine(m_Record, NotificationType::DutDetails, 500, kGnNotBack);
        return m_Record.Fail(local, ProgrammingCode::Abandoned, kGnNotBack);
    }
    PostSyncLine(m_Record, NotificationType::DutDetails, 100, kNmkDoneLine);
    return 0;
}

// ---- Version reads --------------------------------------------------------------------------

std::int32_t CGoldenNodeSync::ReadSideVersion(std::uint32_t side, const CMAC_ADDR& device, const char* failure,
                                              CFirmwareVersion& version)
{
    // The caller must have selected the matching packet handler, since `side` only chooses the
    // signature for a failure. On failure `version` is left as it was.
    const CSwVersionCnf confirm = m_Steps.GetSwVersion(device);
    if (confirm.GetStatus() != 0) {
        CStatus local(kProgrammingClassName, side == kDutSide ? kSigDutVersion : kSigGnVersion);
        return m_Record.Fail(local, ProgrammingCode::NoSignature, failure);
    }
    version.Parse(confirm.GetVersionText());
    return 0;
}

std::int32_t CGoldenNodeSync::GetDutVersion(CFirmwareVersion& version)
{
    m_Record.Clear();
    // Selected before the read, because GetSwVersion is given only the MAC. Nothing restores the
    // earlier selection afterwards.
    m_Ports.link.SelectPacketHandler(kDutSide);
    return ReadSideVersion(kDutSide, m_Ports.link.get_DutMacAddress(), kDutNoSignature, version);
}

std::int32_t CGoldenNodeSync::GetGnVersion(CFirmwareVersion& version)
{
    m_Record.Clear();
    // Leaves the golden node's handler selected on return, so a later step aimed at the DUT has to
    // select its own side first.
    m_Ports.link.SelectPacketHandler(kGoldenNodeSide);
    return ReadSideVersion(kGoldenNodeSide, m_Ports.link.get_GoldenNodeMacAddress(), kGnNoSignature, version);
}
