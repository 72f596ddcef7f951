// The older families' boot-loader road, after the applet runs: the package's firmware and a
// load PIB are put into the DUT's memory and started, so that the DUT answers under the
// configured interim MAC; then firmware and a PIB carrying the DUT's identity go to flash.
//
// Package PIBs are only read: every change goes into a private copy. The load goes out as
// memory writes and the update's own raw frames (the load PIB's applet parts, the run request).

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/personalisation/MacChecks.h"
#include "Dyx/programming/personalisation/Tr069Feed.h"
#include "Dyx/programming/update/FirmwareUpdate.h"
#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/crypto/Sha256.h"
#include "common/crypto/Wiped.h"
#include "common/images/Checksum.h"
#include "common/images/Update.h"
#include "common/images/WipedPib.h"
#include "common/runtime/DyxError.h"
#include "common/values/Text.h"
#include "platform/system/Guid.h"

namespace {

constexpr const char* kSigImageLoad = "InitialImageLoadAndRunEx(const CMAC_ADDR& iTargetDevice, UINT64 iUpdateId)";
constexpr const char* kSigBootloaderWrite = "WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& iTarget, UINT64 iUpdateId)";


constexpr std::int32_t kErrBindPib = static_cast<std::int32_t>(0x80043005);

// The firmware image that the boot loader runs from memory.
constexpr std::uint32_t kFirmwareImageType = 4;
constexpr std::uint32_t kMemoryPart = 1024;
constexpr int kFirmwarePartTries = 100;
constexpr std::uint32_t kFirmwarePartPauseMs = 25;
// PIBs of the older layouts go to memory at a fixed address, by firmware version.
constexpr std::uint32_t kPibAddressFrom33 = 0x01000000;
constexpr std::uint32_t kPibAddressBefore33 = 0x01F00000;
constexpr std::uint32_t kAppletPibFromMajor = 5;
// The load PIB's applet header: both words 0xFFFF, mode 0, option byte 5.
constexpr std::uint32_t kAppletPibWord = 0xFFFF;
constexpr std::uint8_t kAppletPibOption = 5;
constexpr std::uint32_t kRunPauseMs = 3000;
constexpr std::uint32_t kInterimPollRetries = 300;

constexpr std::uint8_t kBootloaderCommitModule = 0x13;
constexpr std::uint32_t kCommitPauseMs = 12000;
constexpr std::uint32_t kBackPollRetries = 300;
constexpr std::uint32_t kFinalPollRetries = 10;

constexpr const char* kLoadingLine = "DUT: Loading Image - Please wait.";
constexpr const char* kUpdatingLine = "DUT: Updating Device Firmware - Please wait.";
constexpr const char* kPibFailed = "ERROR: PIB Update FAILED - Aborting Update.";
constexpr const char* kPibWrittenLine = "DUT: PIB Written Successfully";
constexpr const char* kCommittingLine = "DUT: Committing Changes to Flash - Please wait.";
constexpr const char* kUpdateFailed = "ERROR: DUT Update FAILED - Aborting Update.";
constexpr const char* kNotBackLine = "Error: Failed to reaquire DUT after Committing PIB to NVM";
constexpr const char* kNotBackMessage = "Error: Failed to reaquire DUT after Committing PIB to NVM.";
constexpr const char* kUpdatedLine = "The DUT was Successfully Updated.";
constexpr const char* kNotInCatalogue = "Selected Update does not Exist in the Update Catalog";
constexpr const char* kBindFailed = "Update failed to bind PIB Object to Lorvane";
constexpr const char* kNoDeviceNmk = "No Device NMK available";
constexpr const char* kNoDeviceDak = "The Device DAK could not be derived";
constexpr const char* kPostEntry = "PostFirmwareUpgradeParameter";

constexpr std::size_t kDetailRoom = DYX_WM_MESSAGE::kDetailChars - 1;
constexpr std::size_t kMaxTr069VersionText = 1024;

CCEncryptionKey NmkOf(const char* passPhrase)
{
    CSha256 sha;
    sha.DeriveNmk(passPhrase);
    std::array<std::uint8_t, CCEncryptionKey::kSize> bytes{};
    std::memcpy(bytes.data(), sha.GetDigest().data(), bytes.size());
    const CCEncryptionKey key(bytes);
    WipeSecret(bytes.data(), bytes.size());
    return key;
}

bool IsZero(const CCEncryptionKey& key) { return key == CCEncryptionKey(); }

PACKET_DATA Readable(std::span<const std::uint8_t> bytes)
{
    // The writers only read the block; PACKET_DATA has no const form.
    return PACKET_DATA(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace

std::int32_t CFirmwareUpdate::InitialImageLoadAndRunEx(const CMAC_ADDR& iTargetDevice, std::uint64_t iUpdateId)
{
    m_Record.Clear();
    CStatus local(kProgrammingClassName, kSigImageLoad);
    DYX_WM_MESSAGE line;
    line.Reset();
    line.SetText(kLoadingLine);
    m_Record.PostStatus(NotificationType::Busy, &line, 100);
    m_Ports.link.SelectPacketHandler(0);

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* update = translator ? translator->Find(iUpdateId) : nullptr;
    if (!update)
        return Fail(local, ProgrammingCode::NoData, kNotInCatalogue);

    CPib loadPib = update->GetPackagePib();
    const CWipedPib wipeLoad(loadPib);
    CPibBinding bound(*translator);
    if (!bound.Bind(loadPib))
        return Fail(local, kErrBindPib, kBindFailed);

    // The DUT must come up under an address that is its own; an empty or unusable setting is
    // refused before anything goes to the device.
    CMAC_ADDR interim;
    if (programming::CheckInterimMac(m_Record, m_Ports.settings.get_Settings().DutIntermMacAddr, interim, local) != 0)
        return -1;

    {
        const std::optional<CCEncryptionKey> derived = m_DevicePib.DeviceDakOf(interim);
        if (!derived)
            return Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);
        WipedKey dak;
        dak.key = *derived;
        // A network of its own until the DUT is written: the NMK of a fresh random GUID.
        std::string guid = platform::NewGuidText();
        WipedKey nmk;
        nmk.key = NmkOf(guid.c_str());
        WipeSecret(guid.data(), guid.size());
        // The MAC was checked above, so the library takes it; the device's answer under it
        // at the end is what proves the load.
        translator->SetMacAddress(bound.Handle(), CCMACAddress(interim));
        translator->SetDAK(bound.Handle(), dak.key);
        translator->SetNMK(bound.Handle(), nmk.key);
        translator->UpdateCheckSumForDownload(bound.Handle());
    }

    const CFirmware& firmware = update->GetFirmware();
    const std::optional<NvmHeaderRecord> header = firmware.FindImageHeader(kFirmwareImageType);
    if (!header)
        return -1;
    const std::uint32_t imageAddress = header->GetLoadAddress();
    const std::uint32_t imageLength = header->GetImageLength();
    const std::span<const std::uint8_t> container = firmware.GetImage();
    const std::uint64_t dataOffset = header->GetDataOffset();
    if (imageLength == 0 || dataOffset > container.size() || container.size() - dataOffset < imageLength)
        return -1;
    const std::span<const std::uint8_t> image = container.subspan(static_cast<std::size_t>(dataOffset), imageLength);

    // Every part must arrive: an image with a hole is never started.
    for (std::uint32_t offset = 0; offset < imageLength; offset += kMemoryPart) {
        const std::uint32_t part = std::min(kMemoryPart, imageLength - offset);
        const PACKET_DATA block = Readable(image.subspan(offset, part));
        for (int tries = 1;; ++tries) {
            if (m_UpdateSteps.WriteMemory(iTargetDevice, imageAddress + offset, block) == 0)
                break;
            if (tries == kFirmwarePartTries)
                return -1;  // the record holds the memory write's failure
            m_Ports.clock.SleepFor(std::chrono::milliseconds(kFirmwarePartPauseMs));
        }
    }

    const std::span<const std::uint8_t> pib = loadPib.PibImage();
    const auto pibLength = static_cast<std::uint32_t>(pib.size());
    if (update->GetPackagePib().GetVersion().GetMajorVersion() < kAppletPibFromMajor) {
        const CFirmwareVersion& version = firmware.GetVersion();
        const bool from33 = version.GetFwMajorVersion() > 3 ||
                            (version.GetFwMajorVersion() == 3 && version.GetFwMinorVersion() >= 3);
        const std::uint32_t pibAddress = from33 ? kPibAddressFrom33 : kPibAddressBefore33;
        for (std::uint32_t offset = 0; offset < pibLength; offset += kMemoryPart) {
            const std::uint32_t part = std::min(kMemoryPart, pibLength - offset);
            if (m_UpdateSteps.WriteMemory(iTargetDevice, pibAddress + offset, Readable(pib.subspan(offset, part))) != 0)
                return -1;
        }
    } else {
        APPLET_PART header5;
        header5.m_ClientSessionId = kAppletPibWord;
        header5.m_ServerSessionId = kAppletPibWord;
        header5.m_Flags = 0;
        header5.m_AllowedMemoryTypes[0] = kAppletPibOption;
        header5.m_TotalLength = pibLength;
        header5.m_StartAddress = 0;
        header5.m_Checksum = Checksum32(pib);
        for (std::uint32_t offset = 0; offset < pibLength; offset += kMemoryPart) {
            const std::uint32_t part = std::min(kMemoryPart, pibLength - offset);
            header5.m_PartLength = part;
            header5.m_PartOffset = offset;
            header5.m_Data = pib.subspan(offset, part);
            CWriteAndExecuteAppletReq request(part, kVendorOui, 0);
            request.SetHeader(header5);
            const std::unique_ptr<CWriteAndExecuteAppletCnf> cnf =
                m_Exchange.Transact<CWriteAndExecuteAppletCnf>(iTargetDevice, request);
            if (!cnf || cnf->GetStatus() != 0)
                return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        }
    }
    bound.Release();

    // Started only when the device both accepts and names the firmware module.
    const CRunImageReq run(MODULE_ID_FIRMWARE, imageAddress, imageLength, header->GetImageChecksum(),
                           header->GetStartAddress(), kVendorOui, 0);
    const std::unique_ptr<CRunImageCnf> started = m_Exchange.Transact<CRunImageCnf>(iTargetDevice, run);
    if (!started || started->GetStatus() != 0 || started->GetModule() != MODULE_ID_FIRMWARE)
        return -1;

    m_Ports.link.RemoveDevice(iTargetDevice);
    m_Ports.clock.SleepFor(std::chrono::milliseconds(kRunPauseMs));
    return m_Steps.PollForDevice(interim, kInterimPollRetries) == 0 ? 0 : -1;
}

std::int32_t CFirmwareUpdate::WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& iTarget, std::uint64_t iUpdateId)
{
    m_Record.Clear();
    CStatus local(kProgrammingClassName, kSigBootloaderWrite);
    const bool newFamily = m_Ports.link.IsNewChipFamilyDevice(iTarget) == 1;

    DYX_WM_MESSAGE line;
    const auto post = [&](NotificationType type, const std::string& text, std::uint32_t value,
                          const std::string& detail = {}) {
        line.Reset();
        line.SetText(text);
        if (!detail.empty())
            line.SetDetail(detail.substr(0, kDetailRoom));
        m_Record.PostStatus(type, &line, value);
    };
    // A PIB field step that failed: nothing of the new PIB is written.
    const auto pibFailed = [&]() {
        post(NotificationType::ErrorLine, kPibFailed, 2000);
        return Fail(local, ProgrammingCode::Abandoned, kPibFailed);
    };

    post(NotificationType::Busy, kUpdatingLine, 500);
    m_Ports.link.SelectPacketHandler(0);

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* update = translator ? translator->Find(iUpdateId) : nullptr;
    if (!update)
        return Fail(local, ProgrammingCode::NoData, kNotInCatalogue);

    const CFirmware& packageFirmware = update->GetFirmware();
    const PACKET_DATA firmware = Readable(packageFirmware.GetImage());
    const CPibVersion packageVersion = update->GetPackagePib().GetVersion();
    CPib newPib = update->GetPackagePib();
    const CWipedPib wipeNew(newPib);
    CPibBinding boundNew(*translator);
    if (!boundNew.Bind(newPib))
        return Fail(local, kErrBindPib, kBindFailed);

    const bool tr069 = programming::HasTr069Fields(packageVersion);
    if (tr069)
        m_Tr069.TakeTr069Flags(boundNew.Handle());

    const std::optional<CCEncryptionKey> derived = m_DevicePib.DeviceDakOf(iTarget);
    if (!derived)
        return Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);
    WipedKey deviceDak;
    deviceDak.key = *derived;

    // The running DUT's PIB (the load PIB): keyless, then under its own DAK when its level
    // asks for a key, or under the device DAK when the keyless read failed. No line of its own.
    DevicePibReadPlan plan;
    plan.deviceDakWhenEmbedded = false;
    CPib dutPib;
    const CWipedPib wipeDut(dutPib);
    void* dutHandle = nullptr;
    if (m_DevicePib.ReadBoundDevicePib(iTarget, deviceDak.key, plan, local, dutPib, dutHandle) != 0)
        return -1;
    CPibBinding boundDut(*translator);
    boundDut.Adopt(dutHandle);

    CCMACAddress dutMacField;
    WipedKey dutDak;
    if (translator->GetMacAddress(boundDut.Handle(), dutMacField) != 0 ||
        translator->GetDAK(boundDut.Handle(), dutDak.key) != 0)
        return pibFailed();
    if (translator->SetMacAddress(boundNew.Handle(), dutMacField) != 0)
        return pibFailed();

    if (tr069) {
        std::string versionText = packageFirmware.GetVersion().ToString();
        if (versionText.size() > kMaxTr069VersionText - 1)
            versionText.resize(kMaxTr069VersionText - 1);
        const std::int32_t writeFeed = m_Ports.cycle.get_Update() && m_Ports.cycle.get_Personalise() ? 0 : 1;
        if (m_Tr069.PersonalizeTr069(boundNew.Handle(), dutMacField, versionText.c_str(), writeFeed) != 0)
            return -1;
    }

    if (translator->SetDAK(boundNew.Handle(), dutDak.key) != 0)
        return pibFailed();

    // The network key: "usepib" keeps the package's, an empty setting takes the DUT's own,
    // any other the station's device NMK, which must exist: the empty pass phrase's NMK is
    // public.
    const std::string password = m_Ports.settings.get_Settings().DefaultPassword;
    const bool usePib = EqualsIgnoreCase(password, "usepib");
    WipedKey nmk;
    if (usePib || password.empty()) {
        if (translator->GetNMK(boundDut.Handle(), nmk.key) != 0)
            return pibFailed();
    }
    if (!usePib) {
        if (!password.empty()) {
            std::optional<std::string> deviceNmk = m_Ports.cycle.get_DeviceNmk();
            if (!deviceNmk || deviceNmk->empty())
                return Fail(local, ProgrammingCode::PibRead, kNoDeviceNmk);
            try {
                nmk.key = NmkOf(deviceNmk->c_str());
            } catch (const CDyxError&) {
                WipeSecret(deviceNmk->data(), deviceNmk->size());
                return Fail(local, ProgrammingCode::PibRead, kNoDeviceNmk);
            }
            WipeSecret(deviceNmk->data(), deviceNmk->size());
        }
        if (translator->SetNMK(boundNew.Handle(), nmk.key) != 0)
            return pibFailed();
    }
    if (translator->UpdateCheckSumForDownload(boundNew.Handle()) != 0)
        return pibFailed();

    if (m_Steps.WriteDeviceFirmwareAndPibx(iTarget, firmware, boundNew.Handle(), dutDak.key, std::uint32_t{1}) != 0)
        return -1;  // the write sequence has reported
    post(NotificationType::DutDetails, kPibWrittenLine, 500);
    boundDut.Release();
    boundNew.Release();

    if (!newFamily) {
        post(NotificationType::DutDetails, kCommittingLine, 0);
        if (m_Steps.CommitModuleToFlash(iTarget, kBootloaderCommitModule, dutDak.key, kCommitPauseMs) != 0) {
            post(NotificationType::ErrorLine, kUpdateFailed, 2000);
            return Fail(local, ProgrammingCode::Abandoned, kUpdateFailed);
        }
    }

    // The entry looked up is the one that answered the poll.
    const std::shared_ptr<const CDevice> found =
        m_Steps.PollForDevice(iTarget, kBackPollRetries) == 0 ? m_Ports.link.FindDevice(iTarget) : nullptr;
    if (!found) {
        post(NotificationType::DutDetails, kNotBackLine, 2000);
        return Fail(local, ProgrammingCode::Abandoned, kNotBackMessage);
    }
    if (m_UpgradeLog.IsResultLogging()) {
        CDutLogRecord record(kPostEntry, found->GetMacAddr().ToString(':'),
                             m_DevicePib.ChipNamedVersion(iTarget, found->GetVersionText()));
        m_UpgradeLog.LogUpgradeResult(kPostEntry, &record);
    }
    // Back is not yet updated: a DUT that lost power comes back on its old firmware.
    if (CheckUpdatedFirmware(*found, firmware.GetLength() ? &packageFirmware : nullptr, local) != 0)
        return -1;

    const bool cycleGoesOn = m_Ports.cycle.get_RunTests() != 0 || m_Ports.cycle.get_Personalise() != 0;
    post(cycleGoesOn ? NotificationType::DutDetails : NotificationType::TestCycleReady, kUpdatedLine, 500,
         found->GetVersionText());

    const CCEncryptionKey& moduleKey = IsZero(dutDak.key) ? deviceDak.key : dutDak.key;
    if (m_UpdateSteps.WriteDeviceCustomModule(iTarget, update->GetModule(), moduleKey, 0) != 0) {
        post(NotificationType::ErrorLine, m_Record.Status().GetMessage(), 2000);
        return -1;
    }
    m_Steps.PollForDevice(iTarget, kFinalPollRetries);
    return 0;
}
