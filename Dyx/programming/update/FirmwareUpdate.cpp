// The update of a DUT that runs its operational firmware to the firmware and PIB of its
// update package, keeping the DUT's own MAC and DAK, and the variants of that update no flow
// calls (identity carried over unchanged, the module-operation first read, the flash erase).
//
// Nothing is written to the device before every check that can refuse has passed: the
// operator's answer at security level 3, the interim MAC, the MAC the new PIB takes and the
// device NMK. Once the DUT is back, its entry has to report the package's firmware before
// the update counts as done.

#include "Dyx/programming/update/FirmwareUpdate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/programming/personalisation/MacChecks.h"
#include "Dyx/programming/personalisation/Tr069Feed.h"
#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/config/ProgrammingKeys.h"
#include "common/crypto/Sha256.h"
#include "common/crypto/Wiped.h"
#include "common/devices/DeviceFamilies.h"
#include "common/images/Firmware.h"
#include "common/images/Module.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/runtime/DyxError.h"
#include "common/values/Text.h"
#include "platform/dialogs/MessageBox.h"

namespace {

constexpr const char* kSigUpdate = "UpdateDeviceFirmware(const CDevice& iTgtDevice, UINT64 iUpdateId, UINT8 iCommitFlag)";


constexpr const char* kStartLine = "DUT: Updating Device Firmware - Please wait.";
constexpr const char* kPibNotReadLine = "ERROR: Failed to Read the Target Devices' PIB - Aborting Update.";
constexpr const char* kCommittingLine = "DUT: Committing Changes to Flash - Please wait.";
constexpr const char* kUpdateFailed = "ERROR: DUT Update FAILED - Aborting Update.";
// Differs from kNotBackLine by the closing full stop only: this text goes into the status, the
// other onto the operator's line.
constexpr const char* kNotBack = "Error: Failed to reaquire DUT after Committing PIB to NVM.";
constexpr const char* kNotBackLine = "Error: Failed to reaquire DUT after Committing PIB to NVM";
constexpr const char* kUpdatedLine = "The DUT was Successfully Updated.";
constexpr const char* kPibWrittenLine = "DUT: PIB Written Successfully";
constexpr const char* kNotInCatalogue = "Selected Update does not Exist in the Update Catalog";
constexpr const char* kPackageBind = "Update failed to bind PIB Object to Lorvane";
constexpr const char* kPibRead = "Failed to Read the Target Devices' PIB";
constexpr const char* kNoSignature = "DUT: Failed to Aquire the Firmware Version Signature";
constexpr const char* kPibUpdateFailed = "ERROR: PIB Update FAILED - Aborting Update.";
constexpr const char* kNoDeviceNmk = "No Device NMK available";
constexpr const char* kNoDeviceDak = "The Device DAK could not be derived";
constexpr const char* kCancelled = "Firmware upgrade cancelled: DUT DAK not valid for security level 3";
constexpr const char* kNotUpdated = "ERROR: The DUT does not report the updated firmware version";

constexpr const char* kLevel3Caption = "Firmware Upgarde";
constexpr const char* kLevel3Question =
    "DUT DAK is not valid for Configuration security Level 3 and will limit the future Dyx interoperation. "
    "Dyx must update the DAK of the DUT. Do you want to continue the firmware upgrade";

constexpr const char* kPreEntry = "PreFirmwareUpgradeParameter";
constexpr const char* kPostEntry = "PostFirmwareUpgradeParameters";

// The version pause runs before the first version request of an update, while the commit pause is
// handed to CommitModuleToFlash as its last argument.
constexpr std::uint32_t kVersionPauseMs = 2000;
constexpr std::uint32_t kCommitPauseMs = 12000;
// Only the live update polls with the short count; the module-operation and the basic variants use
// the long one.
constexpr std::uint32_t kLivePollRetries = 20;
constexpr std::uint32_t kLongPollRetries = 300;
// The module committed when a hybrid DUT was sent its PIB without firmware, in place of the module
// the caller named.
constexpr std::uint8_t kPibModule = 2;
constexpr std::uint8_t kSecurityLevel3 = 3;

// A DUT whose PIB holds either of these two addresses has no MAC of its own to keep, so the update
// gives it the interim MAC from the settings.
const CMAC_ADDR kLocalAddress{std::string_view("02:e3:d7:00:00:01")};
const CMAC_ADDR kDefaultAddress{std::string_view("02:e3:d7:00:00:03")};

bool IsZero(const CCEncryptionKey& key) { return key == CCEncryptionKey(); }

}  // namespace

CFirmwareUpdate::CFirmwareUpdate(const Ports& ports, const Parts& parts)
    : m_Ports(ports),
      m_Record(parts.record),
      m_DevicePib(parts.devicePib),
      m_Tr069(parts.tr069),
      m_Steps(parts.steps),
      m_UpdateSteps(parts.updateSteps),
      m_UpgradeLog(parts.upgradeLog),
      m_Exchange(ports.link)
{
}

// An empty detail is left out of the message altogether. The message is a local object, so the
// pointer given to PostStatus is valid only until that call returns.
void CFirmwareUpdate::PostLine(NotificationType type, std::uint32_t value, const std::string& text,
                               const std::string& detail)
{
    DYX_WM_MESSAGE line;
    line.SetText(text);
    if (!detail.empty())
        line.SetDetail(detail);
    m_Record.PostStatus(type, &line, value);
}

// ---- Checks -------------------------------------------------------------------------------

std::int32_t CFirmwareUpdate::CheckUpdatedFirmware(const CDevice& entry, const CFirmware* written, CStatus& local)
{
    // Callers pass null when no firmware was sent, as for a hybrid DUT or a package without an
    // image. There is then nothing to compare and the update passes.
    if (!written || written->GetImageLength() == 0)
        return 0;
    const CFirmwareVersion& expected = written->GetVersion();
    // A package whose firmware carries no readable version cannot be compared with.
    if (expected.GetMode() != FirmwareMode::Operational)
        return 0;
    const CFirmwareVersion reported = entry.GetFirmwareVersion();
    // Mode, major, minor, build number and build date must all agree. A DUT reporting build 11
    // after a package of build 12 fails here even if its major and minor numbers match.
    if (reported.GetMode() == FirmwareMode::Operational &&
        reported.GetFwMajorVersion() == expected.GetFwMajorVersion() &&
        reported.GetFwMinorVersion() == expected.GetFwMinorVersion() &&
        reported.GetBuildNumber() == expected.GetBuildNumber() &&
        reported.GetBuildDate() == expected.GetBuildDate())
        return 0;
    // The version the DUT did report goes along as the detail, so the operator can see what it is
    // running.
    PostLine(NotificationType::ErrorLine, 2000, kNotUpdated, entry.GetVersionText());
    return Fail(local, ProgrammingCode::Abandoned, kNotUpdated);
}

// An empty result means the reason is already recorded in the given status, so the caller just
// returns -1. The key file is loaded anew on each call.
std::optional<CCEncryptionKey> CFirmwareUpdate::DefaultDakSetting(CStatus& local)
{
    // A settings file that cannot be used stops the update: its reason names the file and
    // the line, never a key.
    const ProgrammingKeysResult keys = LoadProgrammingKeys();
    if (!keys) {
        Fail(local, ProgrammingCode::DakRead, keys.error);
        return std::nullopt;
    }
    return keys.keys->defaultDak;
}

// ---- The live update and its module-operation variant --------------------------------------

std::int32_t CFirmwareUpdate::UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t updateId,
                                                      std::uint8_t commit, std::int32_t writeOption)
{
    // Live honours the hybrid trait, which leaves the firmware out, gives the device read its own
    // failure line and polls with the short retry count.
    return RunDeviceFirmwareUpdate(dut, updateId, commit, writeOption, UpdateVariant::Live);
}

// This variant ignores the hybrid trait, so the package's firmware is sent to a hybrid DUT as
// well. It also asks for the module-operation first read and polls with the long retry count.
std::int32_t CFirmwareUpdate::UpdateDeviceFirmwareModOp(const CMAC_ADDR& dut, std::uint64_t updateId,
                                                           std::uint8_t commit, std::int32_t writeOption)
{
    return RunDeviceFirmwareUpdate(dut, updateId, commit, writeOption, UpdateVariant::ModOp);
}

// Builds the new PIB in memory from the package, moves the DUT's identity into it, writes firmware
// and PIB, commits where the chip needs it, waits for the DUT to return and checks its version
// before the custom module follows. It returns 0 on success and -1 on failure. Up to the write, a
// failure leaves only the in-memory PIB changed.
std::int32_t CFirmwareUpdate::RunDeviceFirmwareUpdate(const CMAC_ADDR& dut, std::uint64_t updateId,
                                                         std::uint8_t commit, std::int32_t writeOption,
                                                         UpdateVariant variant)
{
    const bool live = variant == UpdateVariant::Live;
    m_Record.Clear();
    CStatus local(kProgrammingClassName, kSigUpdate);
    CDutLogRecord record;

    // Asked before the write and used after it, to decide whether the written modules still need a
    // commit.
    const bool newest = m_Ports.link.IsNewChipFamilyDevice(dut) == 1;
    CMAC_ADDR dutEntryMac;
    m_Ports.records.get_DutDeviceMac(dutEntryMac);
    const StationSettings settings = m_Ports.settings.get_Settings();
    // An address other than the recorded DUT's is taken to be the golden node, so its device type
    // comes from that setting.
    const std::string& deviceType = dut == dutEntryMac ? settings.DutDeviceType : settings.GoldenNodeDeviceType;
    const bool hybrid = live && TraitsOfDeviceType(deviceType).hybrid;

    PostLine(NotificationType::Busy, 200, kStartLine);
    m_Ports.link.SelectPacketHandler(0);
    m_Ports.clock.SleepFor(std::chrono::milliseconds(kVersionPauseMs));
    const CSwVersionCnf version = m_Steps.GetSwVersion(dut);
    // A failed version request does not stop this update: the text stays empty and is passed on
    // only to the TR-069 step. UpdateDeviceFirmwareBasic treats the same failure as fatal.
    const std::string versionText = version.GetStatus() == 0 ? version.GetVersionText() : std::string();

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    // Without a translator there is no catalogue to search, so that case ends in the same refusal
    // as an unknown update id.
    const CUpdate* package = translator ? translator->Find(updateId) : nullptr;
    if (!package)
        return Fail(local, ProgrammingCode::NoData, kNotInCatalogue);

    const CFirmware& packageFirmware = package->GetFirmware();
    // An empty packet means only the PIB is replaced, and it later switches off the firmware
    // comparison too. The cast is needed because PACKET_DATA is built from a non-const pointer.
    const PACKET_DATA firmware =
        hybrid || packageFirmware.GetImageLength() == 0
            ? PACKET_DATA()
            : PACKET_DATA(const_cast<std::uint8_t*>(packageFirmware.GetImageData()), packageFirmware.GetImageLength());
    const CPibVersion packageVersion = package->GetPackagePib().GetVersion();
    // The edits below go through a binding on this local PIB, not on the catalogue's own object.
    // It is declared before its binding, so on an early return the binding is destroyed first.
    CPib newPib = package->GetPackagePib();
    CPibBinding newBinding(*translator);
    newBinding.Handle() = translator->BindPib(newPib);
    if (!newBinding.Get())
        return Fail(local, ProgrammingCode::FrameRefused, kPackageBind);
    void* const hNew = newBinding.Get();

    // Only the security level is wanted from this call. The NVAK that comes with it lives in its
    // own block, so it is gone before anything else happens.
    unsigned char packageLevel = 0;
    {
        WipedKey nvak;
        translator->GetNVAK(hNew, packageLevel, nvak.key);
    }

    const bool tr069 = programming::HasTr069Fields(packageVersion);
    // Runs while the new PIB still holds the package's own values, ahead of the first change to
    // it.
    if (tr069)
        m_Tr069.TakeTr069Flags(hNew);

    WipedKey deviceDak;
    // This is the DAK that belongs to the device at this address. It opens the PIB read, and it
    // may differ from the DAK the DUT's PIB turns out to hold.
    if (auto dak = m_DevicePib.DeviceDakOf(dut))
        deviceDak.key = *dak;
    else
        return Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);

    DevicePibReadPlan plan;
    plan.deviceDakWhenEmbedded = true;
    plan.moduleOperationFirstRead = !live;
    plan.readMessage = kPibRead;
    // Without a failure line, the module-operation variant reports a failed read through the
    // status alone.
    plan.failureLine = live ? kPibNotReadLine : nullptr;
    CPib dutPib;
    CPibBinding dutBinding(*translator);
    if (m_DevicePib.ReadBoundDevicePib(dut, deviceDak.key, plan, local, dutPib, dutBinding.Handle()) != 0)
        return -1;

    CCMACAddress pibMac;
    WipedKey dutDak;
    if (translator->GetMacAddress(dutBinding.Get(), pibMac) != 0 || translator->GetDAK(dutBinding.Get(), dutDak.key) != 0)
        return Fail(local, ProgrammingCode::PibRead, kPibRead);
    // From here two addresses are in play: dut is where the device answers now and stays the
    // target of the write and the commit, while dutMac is what the new PIB will carry and so where
    // the device is expected afterwards.
    CMAC_ADDR dutMac(pibMac.data());

    // Security level 3 needs the DAK of the device password; only the operator may let the
    // update replace the DUT's.
    if (packageLevel == kSecurityLevel3 && dutDak.key != deviceDak.key) {
        // Any answer but Yes ends the update with the DUT unchanged. The question is skipped when
        // the DUT already holds the derived DAK.
        if (ShowMessageBox(kLevel3Question, kLevel3Caption, MessageButtons::YesNo) != MessageAnswer::Yes)
            return Fail(local, ProgrammingCode::Abandoned, kCancelled);
        translator->SetDAK(hNew, deviceDak.key);
    }

    if (dutMac == kLocalAddress || dutMac == kDefaultAddress) {
        CMAC_ADDR interim;
        if (programming::CheckInterimMac(m_Record, settings.DutIntermMacAddr, interim, local) != 0)
            return -1;
        // The interim MAC replaces the PIB's everywhere below: in the new PIB, in the TR-069 data,
        // in the poll and for the custom module.
        dutMac = interim;
        if (packageLevel == kSecurityLevel3) {
            // At level 3 the DAK has to belong to the address the DUT will carry, so it is fetched
            // again for the interim MAC. Below that level the first one stays.
            if (auto dak = m_DevicePib.DeviceDakOf(interim))
                deviceDak.key = *dak;
            else
                return Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);
        }
    }

    // A refused MAC would leave the package's template MAC, which every such DUT would share.
    if (translator->SetMacAddress(hNew, CCMACAddress(dutMac)) != 0)
        return Fail(local, ProgrammingCode::PibRead, kPibUpdateFailed);
    // In embedded mode the device's derived DAK takes the place of the one read from the PIB, both
    // as the key for the write and commit and as the DAK the new PIB receives.
    if (settings.OperatingMode == OPERATING_MODE::EMBEDDED)
        dutDak.key = deviceDak.key;

    // The NMK of the empty pass phrase is public: without a device NMK nothing goes out.
    const bool keepNmk = EqualsIgnoreCase(settings.DefaultPassword, "usepib");
    WipedKey nmk;
    if (!keepNmk) {
        std::optional<std::string> passPhrase = m_Ports.cycle.get_DeviceNmk();
        if (!passPhrase || passPhrase->empty())
            return Fail(local, ProgrammingCode::PibRead, kNoDeviceNmk);
        bool derived = false;
        try {
            CSha256 sha;
            sha.DeriveNmk(passPhrase->c_str());
            std::array<std::uint8_t, CCEncryptionKey::kSize> bytes{};
            // The NMK is the leading part of the digest, as many bytes as a key holds. The plain
            // array is wiped once the key object has its value.
            std::memcpy(bytes.data(), sha.GetDigest().data(), bytes.size());
            nmk.key.Set(bytes);
            WipeSecret(bytes.data(), bytes.size());
            derived = true;
        } catch (const CDyxError&) {
            derived = false;
        }
        // The exception is caught above so that the pass phrase is wiped here on both paths,
        // before a failed derivation returns.
        WipeSecret(passPhrase->data(), passPhrase->size());
        if (!derived)
            return Fail(local, ProgrammingCode::PibRead, kNoDeviceNmk);
    }

    if (tr069) {
        CCMACAddress tr069Mac(dutMac);
        // The personalisation of the same cycle writes the feed file, with the DUT's new MAC.
        const std::int32_t writeFeed = m_Ports.cycle.get_Update() && m_Ports.cycle.get_Personalise() ? 0 : 1;
        // Only a cycle that both updates and personalises passes 0 as the last argument; an update
        // alone passes 1. The call comes after the final MAC is known and before the write, so a
        // failure here leaves the DUT untouched.
        if (m_Tr069.PersonalizeTr069(hNew, tr069Mac, versionText.c_str(), writeFeed) != 0)
            return -1;
    }

    // This is the DAK that is sent, whatever was set earlier. A level 3 package gets the derived
    // one; with any other level, such as 1, the DUT keeps the DAK it had.
    translator->SetDAK(hNew, packageLevel == kSecurityLevel3 ? deviceDak.key : dutDak.key);
    if (!keepNmk)
        translator->SetNMK(hNew, nmk.key);
    // Has to follow the last change to the PIB: a field set after this call would no longer match
    // the checksum.
    translator->UpdateCheckSumForDownload(hNew);

    // The write still goes to the old address. A result of -1 is passed up without a further line,
    // while any other non-zero result gets its line and status below.
    const std::int32_t written =
        m_Steps.WriteDeviceFirmwareAndPibx(dut, firmware, hNew, dutDak.key, static_cast<std::uint32_t>(writeOption));
    if (written == -1)
        return -1;
    // The handle in hNew comes from newBinding and must not be used after this point.
    dutBinding.Release();
    newBinding.Release();
    if (written != 0) {
        // Any other result is no success either.
        PostLine(NotificationType::ErrorLine, 2000, kUpdateFailed);
        return Fail(local, ProgrammingCode::Abandoned, kUpdateFailed);
    }

    // This entry is taken between the write and the commit, from what the device map holds at that
    // moment. A DUT missing from the map is simply not logged, and the update goes on.
    if (m_UpgradeLog.IsResultLogging()) {
        if (auto found = m_Ports.link.FindDevice(dut)) {
            record = CDutLogRecord(kPreEntry, found->GetMacAddr().ToString(':'),
                                   m_DevicePib.ChipNamedVersion(dut, found->GetVersionText()));
            m_UpgradeLog.LogUpgradeResult(kPreEntry, &record);
        }
    }

    // Devices of the newer chip family get no separate commit and go straight to the poll.
    if (!newest) {
        PostLine(NotificationType::DutDetails, 200, kCommittingLine);
        // A hybrid DUT was sent no firmware, so only the PIB module is committed, whatever the
        // caller asked for. With commit at 3, a hybrid DUT gets 2 and any other gets 3.
        const std::uint8_t module = hybrid ? kPibModule : commit;
        if (m_Steps.CommitModuleToFlash(dut, module, dutDak.key, kCommitPauseMs) != 0) {
            PostLine(NotificationType::ErrorLine, 2000, kUpdateFailed);
            return Fail(local, ProgrammingCode::Abandoned, kUpdateFailed);
        }
    }

    // The DUT comes back under the MAC its new PIB carries; the entry looked up is the one
    // that answered the poll.
    std::shared_ptr<const CDevice> found;
    // An unanswered poll and an entry missing after a good poll both leave the pointer empty, so
    // one check below covers the two.
    if (m_Steps.PollForDevice(dutMac, live ? kLivePollRetries : kLongPollRetries) == 0)
        found = m_Ports.link.FindDevice(dutMac);
    if (!found) {
        PostLine(NotificationType::DutDetails, 2000, kNotBackLine);
        return Fail(local, ProgrammingCode::Abandoned, kNotBack);
    }

    if (m_UpgradeLog.IsResultLogging()) {
        record = CDutLogRecord(kPostEntry, found->GetMacAddr().ToString(':'),
                               m_DevicePib.ChipNamedVersion(dut, found->GetVersionText()));
        m_UpgradeLog.LogUpgradeResult(kPostEntry, &record);
    }

    if (CheckUpdatedFirmware(*found, firmware.IsEmpty() ? nullptr : &packageFirmware, local) != 0)
        return -1;

    // When tests or personalisation follow, the success line is only a detail. Otherwise it
    // announces that the station is ready for the next cycle. It is posted before the custom
    // module is written, so an error line can still come after it.
    const bool cycleGoesOn = m_Ports.cycle.get_RunTests() != 0 || m_Ports.cycle.get_Personalise() != 0;
    PostLine(cycleGoesOn ? NotificationType::DutDetails : NotificationType::TestCycleReady, 200,
                   kUpdatedLine, found->GetVersionText());

    // Bound as a reference so that no further copy of the key is made outside the wiped holders.
    const CCEncryptionKey& moduleKey = IsZero(dutDak.key) ? deviceDak.key : dutDak.key;
    // Addressed to the new MAC, because the DUT has restarted with its new PIB. On failure the
    // operator's line takes its text from the record's status.
    if (m_UpdateSteps.WriteDeviceCustomModule(dutMac, package->GetModule(), moduleKey, 0) != 0) {
        PostLine(NotificationType::ErrorLine, 2000, m_Record.Status().GetMessage());
        return -1;
    }
    return 0;
}

// ---- The update with the identity carried over ---------------------------------------------

std::int32_t CFirmwareUpdate::UpdateDeviceFirmwareBasic(const CMAC_ADDR& dut, std::uint64_t updateId,
                                                           std::uint8_t commit)
{
    // The DUT's MAC, DAK and NMK are copied as they are, so there is no security level question,
    // interim MAC, pass phrase or TR-069 step here. The DUT's PIB is read with the derived DAK,
    // but the write, the commit and the custom module use the default DAK from the settings.
    m_Record.Clear();
    CStatus local(kProgrammingClassName, kSigUpdate);
    const bool newest = m_Ports.link.IsNewChipFamilyDevice(dut) == 1;

    PostLine(NotificationType::Busy, 500, kStartLine);
    m_Ports.link.SelectPacketHandler(0);
    // Unlike the live update, this one refuses to go on with a DUT that does not answer the
    // version request.
    if (m_Steps.GetSwVersion(dut).GetStatus() != 0)
        return Fail(local, ProgrammingCode::NoSignature, kNoSignature);

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* package = translator ? translator->Find(updateId) : nullptr;
    if (!package)
        return Fail(local, ProgrammingCode::NoData, kNotInCatalogue);
    const CFirmware& packageFirmware = package->GetFirmware();
    // The device type plays no part here: the firmware is left out only when the package has no
    // image.
    const PACKET_DATA firmware =
        packageFirmware.GetImageLength() == 0
            ? PACKET_DATA()
            : PACKET_DATA(const_cast<std::uint8_t*>(packageFirmware.GetImageData()), packageFirmware.GetImageLength());
    CPib newPib = package->GetPackagePib();
    CPibBinding newBinding(*translator);
    newBinding.Handle() = translator->BindPib(newPib);
    if (!newBinding.Get())
        return Fail(local, ProgrammingCode::FrameRefused, kPackageBind);
    void* const hNew = newBinding.Get();

    // Loaded before the DUT's PIB is read, so an unusable settings file stops the update before
    // that exchange starts.
    const std::optional<CCEncryptionKey> defaultDak = DefaultDakSetting(local);
    if (!defaultDak)
        return -1;
    WipedKey key;
    key.key = *defaultDak;

    WipedKey deviceDak;
    if (auto dak = m_DevicePib.DeviceDakOf(dut))
        deviceDak.key = *dak;
    else
        return Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);
    DevicePibReadPlan plan;
    plan.readMessage = kPibRead;
    CPib dutPib;
    CPibBinding dutBinding(*translator);
    if (m_DevicePib.ReadBoundDevicePib(dut, deviceDak.key, plan, local, dutPib, dutBinding.Handle()) != 0)
        return -1;

    CCMACAddress pibMac;
    WipedKey dutDak;
    WipedKey dutNmk;
    // All three values must be readable before the first is copied, so a partial read never yields
    // a PIB of mixed identity.
    if (translator->GetMacAddress(dutBinding.Get(), pibMac) != 0 || translator->GetDAK(dutBinding.Get(), dutDak.key) != 0 ||
        translator->GetNMK(dutBinding.Get(), dutNmk.key) != 0)
        return Fail(local, ProgrammingCode::PibRead, kPibRead);
    if (translator->SetMacAddress(hNew, pibMac) != 0)
        return Fail(local, ProgrammingCode::PibRead, kPibUpdateFailed);
    translator->SetDAK(hNew, dutDak.key);
    translator->SetNMK(hNew, dutNmk.key);
    translator->UpdateCheckSumForDownload(hNew);

    // The write option is fixed at 1 here, where the other variants pass on the caller's.
    const std::int32_t written = m_Steps.WriteDeviceFirmwareAndPibx(dut, firmware, hNew, key.key, 1);
    if (written == -1)
        return -1;
    dutBinding.Release();
    newBinding.Release();
    if (written != 0) {
        PostLine(NotificationType::ErrorLine, 2000, kUpdateFailed);
        return Fail(local, ProgrammingCode::Abandoned, kUpdateFailed);
    }
    PostLine(NotificationType::DutDetails, 500, kPibWrittenLine);

    if (!newest) {
        PostLine(NotificationType::DutDetails, 0, kCommittingLine);
        // The caller's module number is used as given, since this variant has no hybrid case.
        if (m_Steps.CommitModuleToFlash(dut, commit, key.key, kCommitPauseMs) != 0) {
            PostLine(NotificationType::ErrorLine, 2000, kUpdateFailed);
            return Fail(local, ProgrammingCode::Abandoned, kUpdateFailed);
        }
    }

    std::shared_ptr<const CDevice> found;
    // The poll uses the address the update was started with, because no new MAC was assigned.
    if (m_Steps.PollForDevice(dut, kLongPollRetries) == 0)
        found = m_Ports.link.FindDevice(dut);
    if (!found) {
        PostLine(NotificationType::DutDetails, 2000, kNotBackLine);
        return Fail(local, ProgrammingCode::Abandoned, kNotBack);
    }
    if (CheckUpdatedFirmware(*found, firmware.IsEmpty() ? nullptr : &packageFirmware, local) != 0)
        return -1;
    const bool cycleGoesOn = m_Ports.cycle.get_RunTests() != 0 || m_Ports.cycle.get_Personalise() != 0;
    PostLine(cycleGoesOn ? NotificationType::DutDetails : NotificationType::TestCycleReady, 500,
                   kUpdatedLine, found->GetVersionText());

    if (m_UpdateSteps.WriteDeviceCustomModule(dut, package->GetModule(), key.key, 0) != 0) {
        PostLine(NotificationType::ErrorLine, 2000, m_Record.Status().GetMessage());
        return -1;
    }
    return 0;
}

// ---- Flash erase ---------------------------------------------------------------------------

std::int32_t CFirmwareUpdate::EraseDeviceFlash(const CMAC_ADDR& device)
{
    // The erase reads the device's PIB first, only to learn its DAK, then takes one of two routes
    // by chip family. Failing to read that PIB stops the erase on both routes.
    m_Record.Clear();
    CStatus local(kProgrammingClassName, kSigUpdate);
    const bool newest = m_Ports.link.IsNewChipFamilyDevice(device) == 1;
    PostLine(NotificationType::DutDetails, 200, "Erasing the Flash: " + device.ToString(':'));

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    // Checked on its own because the binding below needs a translator to refer to.
    if (!translator) {
        PostLine(NotificationType::DutDetails, 2000, kPibNotReadLine);
        return Fail(local, ProgrammingCode::FileFrameUnanswered, "Target Update failed to bind PIB");
    }
    WipedKey deviceDak;
    if (auto dak = m_DevicePib.DeviceDakOf(device))
        deviceDak.key = *dak;
    else
        return Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);
    DevicePibReadPlan plan;
    plan.deviceDakWhenEmbedded = true;
    plan.readMessage = kPibRead;
    plan.failureLine = kPibNotReadLine;
    // Also asks for the operator's line when the PIB was read but could not be bound, which the
    // update plans leave at its default.
    plan.lineOnBindFailure = true;
    CPib pib;
    CPibBinding binding(*translator);
    if (m_DevicePib.ReadBoundDevicePib(device, deviceDak.key, plan, local, pib, binding.Handle()) != 0)
        return -1;
    WipedKey key;
    // The DAK has to be copied out before the binding is released on the next line.
    translator->GetDAK(binding.Get(), key.key);
    binding.Release();

    std::int32_t result = 0;
    if (newest) {
        // The session route takes no key, and the session id it returns is not used further. Older
        // chips get the erase as a keyed commit with the DAK from the PIB.
        std::uint32_t sessionId = 0;
        result = m_UpdateSteps.StartEraseSession(device, &sessionId);
    } else {
        result = m_UpdateSteps.KeyedCommitEraseModule(device, key.key);
    }
    // Both outcomes are posted as a detail line, and the result of the chosen route is returned
    // unchanged, so callers must treat any non-zero value as a failure.
    PostLine(NotificationType::DutDetails, 2000,
                   result == 0 ? "Successfully erased the flash." : "ERROR: Failed to erase the flash");
    return result;
}
