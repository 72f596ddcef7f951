// Nothing goes to the device before every field has been set in the bound image: a setter
// that refuses ends the call with the DUT untouched. The record's password reaches only the
// DAK derivation and the label data; no key or password goes into a line or the record.

#include <array>
#include <cstring>
#include <stdexcept>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/programming/device/ChipNameRule.h"
#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/programming/personalisation/MacChecks.h"
#include "Dyx/programming/personalisation/Personalisation.h"
#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/crypto/Sha256.h"
#include "common/crypto/Wiped.h"
#include "common/images/Pib.h"
#include "common/runtime/DyxError.h"
#include "common/values/Text.h"
#include "platform/dialogs/MessageBox.h"

namespace {

// Each signature goes into the CStatus of its public method, through which the failures are
// recorded. They are plain texts, so a change to a method's signature has to be repeated here.
constexpr const char* kSigPersonalize =
    "ImplementDevicePersonalization(const CMAC_ADDR& iTgtDeviceMac, UINT64 aUpdateId)";
constexpr const char* kSigMacChange =
    "SetDeviceMacAddress(const CMAC_ADDR& iTargetDevice, const CMAC_ADDR& iNewMacAddress)";


// The texts ending in "Line" are posted as lines, their partners go into the record; the two
// wordings of one failure can differ, as in kPollFailed and kPollFailedLine.
constexpr const char* kPersonalizing = "Personalizing DUT - Please wait.";
constexpr const char* kPollFailed = "Polling for Target Device Failed: The Target did not Respond within the Timeout Period";
constexpr const char* kPollFailedLine =
    "Polling for Target Device Failed: A Failure Code was Returned by the Polling Routine";
constexpr const char* kNotInMap = "Target Device not Responding: The Target did not Respond within the Timeout Period";
constexpr const char* kNoSignature = "DUT: Failed to Aquire the Firmware Version Signature";
constexpr const char* kNoDeviceDak = "The Device DAK could not be derived";
constexpr const char* kNoDeviceNmk = "No Device NMK available";
constexpr const char* kDakNotRead = "Target Update failed to Read the Device DAK";
// Serves twice: as the warning line when the first record is skipped, and as the failure text when
// the second one has the node's MAC too.
constexpr const char* kSameAsGoldenNode =
    "Warning: GN & DUT MAC address is same, Hence retrieve the next MAC address";
constexpr const char* kNoRecord = "Failed to Read the Device Personalization data from the MAC Database";
constexpr const char* kNoRecordBox = "No Records Available for Assignment from the MAC Database";
constexpr const char* kPibUpdateFailed = "ERROR: PIB Update FAILED - Aborting Update.";
constexpr const char* kCommitting = "DUT: Committing Changes to Flash - Please wait.";
constexpr const char* kUpdateFailed = "ERROR: DUT Update FAILED - Aborting Update.";
constexpr const char* kNotBack = "Error: Failed to reaquire DUT after Committing PIB to NVM.";
constexpr const char* kNotBackLine = "Error: Failed to reaquire DUT after Committing PIB to NVM";
constexpr const char* kLogEntry = "PostDevicePersonalizationParameters";

constexpr const char* kMacChanging = "DUT: Updating Device MAC Address - Please wait.";
constexpr const char* kMacVersionUnread = "Failed to Read the Target Device Version String";
constexpr const char* kMacPibWritten = "PIB Written Successfully";
constexpr const char* kMacCommitting = "Committing PIB to Flash - Please wait.";

constexpr std::uint8_t kAttenuationOff = 0;
// Held in a std::uint8_t, so a longer settling time than 255 does not fit.
constexpr std::uint8_t kAttenuationSettleMs = 232;
// Used for the poll before personalisation and for both polls that wait for a device under its new
// MAC.
constexpr std::uint32_t kPollRetries = 300;
constexpr std::uint8_t kPibModule = 2;
// The pauses are handed to CommitModuleToFlash; the MAC change allows three times as long, 12 s
// against 4 s.
constexpr std::uint32_t kPersonalizeCommitPauseMs = 4000;
constexpr std::uint32_t kMacChangeCommitPauseMs = 12000;
// Goes with an empty PACKET_DATA in place of the firmware, so the write carries the PIB alone.
constexpr std::uint32_t kPibOnly = 1;
// Firmware from this composite number on keeps the NVAK only when it is written again.
constexpr std::uint32_t kNvakComposite = 4304;

// `value` is passed on to PostStatus untouched. Without a `detail` the line keeps the state that
// Reset gave that field.
void PostPersonaLine(CProgrammingRecord& record, NotificationType type, std::uint32_t value, const std::string& text,
                     const std::string& detail = {})
{
    DYX_WM_MESSAGE line;
    line.Reset();
    line.SetText(text);
    if (!detail.empty())
        line.SetDetail(detail);
    record.PostStatus(type, &line, value);
}

// A MAC database text as a MAC; none for a text that is not one.
std::optional<CMAC_ADDR> ParseRecordMac(const std::string& text)
{
    // A malformed database text becomes none here, which TakeRecord handles like a failed read;
    // other exceptions pass through.
    try {
        return CMAC_ADDR(std::string_view(text));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

CPersonalisation::CPersonalisation(const Ports& ports, const Parts& parts) : m_Ports(ports), m_Parts(parts) {}

// ---- Helpers --------------------------------------------------------------------------------

std::optional<CCEncryptionKey> CPersonalisation::DerivedKeyOf(const std::string& passPhrase, bool nmk)
{
    // Stays empty until the whole derivation has succeeded, so a caller gets a complete key or
    // none.
    std::optional<CCEncryptionKey> key;
    try {
        CSha256 sha;
        // The NMK and the DAK have separate derivations, so `nmk` must match the PIB field the key
        // is meant for.
        if (nmk)
            sha.DeriveNmk(passPhrase.c_str());
        else
            sha.DeriveDak(passPhrase.c_str());
        std::array<std::uint8_t, CCEncryptionKey::kSize> bytes{};
        // Only the first kSize bytes of the digest become the key.
        std::memcpy(bytes.data(), sha.GetDigest().data(), bytes.size());
        key.emplace(std::span<const std::uint8_t, CCEncryptionKey::kSize>(bytes));
        // The wipe has to follow emplace, which builds the key from these bytes.
        WipeSecret(bytes.data(), bytes.size());
    } catch (const CDyxError&) {
        // A failed derivation is not recorded here; each caller turns the missing key into its own
        // failure.
        key.reset();
    }
    return key;
}

// Gives the chip name for the upgrade log. A DUT device id of 3 or 4 from the device records is
// the rule itself; otherwise a confirmed id of 5 selects rule 5, and anything else rule 0. With a
// DUT id of 3 and a confirmed id of 5, rule 3 wins.
std::string CPersonalisation::PersonalisedChipName(const std::string& text, std::uint8_t confirmDeviceId) const
{
    const std::int32_t dutId = m_Ports.records.get_DutDeviceId();
    std::int32_t rule = 0;
    if (dutId == 3 || dutId == 4)
        rule = dutId;
    else if (confirmDeviceId == 5)
        rule = 5;
    std::string named;
    // When the rule cannot be applied the device's own text is used, so the log entry still has a
    // name.
    if (programming::ApplyChipNameRule(text, rule, named) != 0)
        return text;
    return named;
}

// ---- DUT personalisation --------------------------------------------------------------------

// What the personalisation learns of the DUT and chooses for it on its way, step by step; the
// keys are wiped with it.
struct CPersonalisation::DutPersona {
    // The version confirm's text and device id, and the map entry's firmware before anything
    // changed.
    std::string versionText;
    // Taken before the write, but used only at the end, for the chip name in the log.
    std::uint8_t confirmDeviceId = 0;
    // Decides whether the TR-069 fields and the NVAK are written. It still holds after the write,
    // which replaces the PIB and not the firmware.
    CFirmwareVersion entryVersion;
    WipedKey deviceDak;
    // The PIB's NVAK as it was read, and the DAK the write and the commit take.
    unsigned char nvakLevel = 0;
    WipedKey nvak;
    // This is the DUT's present key, as opposed to newDak, which only goes into the image.
    WipedKey dutDak;
    StationSettings settings;
    // "usepib": the DUT keeps the NMK of its PIB, which is then `nmk` too.
    bool keepNmk = false;
    // Written into the image only when it was derived; the upgrade log takes it in both cases.
    WipedKey nmk;
    // The MAC-database record's MAC and DAK.
    CMAC_ADDR newMac;
    // Derived from the record's key text, not copied from it.
    WipedKey newDak;
};

// The order keeps MAC records from being spent early: the DUT is reached, its PIB read, the NMK
// chosen and the feed files checked before a record is taken. Nothing here gives a record back
// when a later step fails. Each step reports its own failure, so this method just passes -1 on.
std::int32_t CPersonalisation::ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t /*updateId*/)
{
    m_Parts.record.Clear();
    CStatus local(kProgrammingClassName, kSigPersonalize);
    // Asked once, before anything is changed. For a device that answers 1, WriteAndCommit sends no
    // separate commit.
    const bool newest = m_Ports.link.IsNewChipFamilyDevice(dut) == 1;
    DutPersona persona;

    if (ReachDut(dut, local, persona) != 0)
        return -1;
    // Needed before the PIB can be read, since ReadBoundDevicePib takes this key.
    if (auto dak = m_Parts.devicePib.DeviceDakOf(dut))
        persona.deviceDak.key = *dak;
    else
        return m_Parts.record.Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    if (!translator)
        return m_Parts.record.Fail(local, ProgrammingCode::FileFrameUnanswered, "Target Update failed to bind PIB");
    // Declared before `binding` and so destroyed after it, because the binding is made to this
    // image.
    CPib dutPib;
    CPibBinding binding(*translator);
    if (ReadDutPib(dut, *translator, local, dutPib, binding, persona) != 0)
        return -1;
    // Fetched only now, as ReadDutPib fills the binding. WriteAndCommit releases it, so the handle
    // must not be used after that call.
    void* const hPib = binding.Get();
    if (ChooseNmk(*translator, hPib, local, persona) != 0)
        return -1;

    // A feed file that cannot be written fails the device before a record is taken for it.
    if (programming::HasTr069Fields(persona.entryVersion.GetPibVersion()) && m_Parts.tr069.CheckFeedFiles(hPib) != 0)
        return -1;
    if (TakeRecord(local, persona) != 0)
        return -1;
    if (FillPib(*translator, hPib, local, persona) != 0)
        return -1;
    if (WriteAndCommit(dut, newest, binding, local, persona) != 0)
        return -1;

    // The DUT restarts under its new MAC.
    m_Ports.link.RemoveDevice(dut);
    // Filled only after an answered poll. A DUT that answers but has no map entry is treated like
    // one that never came back.
    std::shared_ptr<const CDevice> found;
    if (m_Parts.steps.PollForDevice(persona.newMac, kPollRetries) == 0)
        found = m_Ports.link.FindDevice(persona.newMac);
    if (!found) {
        PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 2000, kNotBackLine);
        return m_Parts.record.Fail(local, ProgrammingCode::Abandoned, kNotBack);
    }
    // Gets the entry found under the new MAC, so the report shows what the DUT says of itself
    // after the restart.
    ReportPersonalised(*found, persona);
    // Together with the clear at the start, this means that a return of 0 leaves no earlier
    // failure in the record.
    m_Parts.record.Clear();
    return 0;
}

std::int32_t CPersonalisation::ReachDut(const CMAC_ADDR& dut, CStatus& local, DutPersona& persona)
{
    // The step attenuator off on the channel the test suite used last.
    IAttenuator& attenuator = m_Ports.attenuator;
    // Comes before the poll, so that attenuation left over from a test does not weaken the link to
    // the DUT.
    attenuator.SetAttenuation(static_cast<std::uint8_t>(attenuator.get_ChannelSelection()),
                              attenuator.get_AttenuationWord(), kAttenuationOff, kAttenuationSettleMs);

    PostPersonaLine(m_Parts.record, NotificationType::DutMacUpdated, 200, kPersonalizing);
    // The DUT is on handler 0. The selection must precede the poll, which goes out on the selected
    // side.
    m_Ports.link.SelectPacketHandler(0);
    if (m_Parts.steps.PollForDevice(dut, kPollRetries) != 0) {
        PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 2000, kPollFailedLine);
        PostPersonaLine(m_Parts.record, NotificationType::ErrorDetail, 0, kPollFailedLine);
        return m_Parts.record.Fail(local, ProgrammingCode::Abandoned, kPollFailed);
    }

    // The text and the device id are taken from the confirm only once its status is known to be 0.
    const CSwVersionCnf version = m_Parts.steps.GetSwVersion(dut);
    if (version.GetStatus() != 0)
        return m_Parts.record.Fail(local, ProgrammingCode::NoSignature, kNoSignature);
    persona.versionText = version.GetVersionText();
    persona.confirmDeviceId = version.GetDeviceId();

    // A snapshot: what the DUT reported before anything changed.
    const std::shared_ptr<const CDevice> entry = m_Ports.link.FindDevice(dut);
    // An answered poll alone is not enough: the later steps need the entry's firmware version. The
    // code is the same as for a failed poll, and only the recorded text tells the two apart.
    if (!entry) {
        PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 2000, kNotInMap);
        PostPersonaLine(m_Parts.record, NotificationType::ErrorDetail, 0, kPollFailedLine);
        return m_Parts.record.Fail(local, ProgrammingCode::Abandoned, kNotInMap);
    }
    // Copied into the persona, because the map entry is removed before the DUT is polled under its
    // new MAC.
    persona.entryVersion = entry->GetFirmwareVersion();
    return 0;
}

std::int32_t CPersonalisation::ReadDutPib(const CMAC_ADDR& dut, CPibTranslator& translator, CStatus& local,
                                          CPib& dutPib, CPibBinding& binding, DutPersona& persona)
{
    DevicePibReadPlan plan;
    // The MAC change sets this to false. The three messages are the texts for the stages at which
    // the read can fail.
    plan.deviceDakWhenEmbedded = true;
    plan.firstBindMessage = "Target Update failed to bind PIB";
    plan.readMessage = "Failed to Read the Target Devices' PIB";
    plan.bindMessage = "Failed to Bind PIB";
    // It is given `local` and the plan's messages for its failures, so no further one is added
    // here.
    if (m_Parts.devicePib.ReadBoundDevicePib(dut, persona.deviceDak.key, plan, local, dutPib, binding.Handle()) != 0)
        return -1;
    void* const hPib = binding.Get();

    // The level is kept with the key, since FillPib hands both back to SetNVAK.
    translator.GetNVAK(hPib, persona.nvakLevel, persona.nvak.key);
    // Must be read before FillPib runs: after SetDAK the image holds the new key, and the present
    // one could no longer be taken from it.
    if (translator.GetDAK(hPib, persona.dutDak.key) != 0)
        return m_Parts.record.Fail(local, ProgrammingCode::FileFrameUnanswered, kDakNotRead);
    // Copied once, so the operating mode, the "usepib" choice and the database path all come from
    // the same state of the settings.
    persona.settings = m_Ports.settings.get_Settings();
    // In embedded mode the DAK found in the PIB is set aside, and the write and the commit take
    // the derived device DAK.
    if (persona.settings.OperatingMode == OPERATING_MODE::EMBEDDED)
        persona.dutDak.key = persona.deviceDak.key;
    return 0;
}

std::int32_t CPersonalisation::ChooseNmk(CPibTranslator& translator, void* hPib, CStatus& local, DutPersona& persona)
{
    // The NMK of the empty pass phrase is public: without a device NMK no record is taken and
    // nothing goes out.
    persona.keepNmk = EqualsIgnoreCase(persona.settings.DefaultPassword, "usepib");
    // The comparison ignores case, so "UsePib" counts as well. The key is read although FillPib
    // will not write it, because the upgrade log needs it.
    if (persona.keepNmk) {
        if (translator.GetNMK(hPib, persona.nmk.key) != 0)
            return m_Parts.record.Fail(local, ProgrammingCode::PibRead, "Failed to Read the Target Devices' PIB");
        return 0;
    }
    std::optional<std::string> passPhrase = m_Ports.cycle.get_DeviceNmk();
    if (!passPhrase)
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, kNoDeviceNmk);
    std::optional<CCEncryptionKey> derived = DerivedKeyOf(*passPhrase, true);
    // Wiped before the result is tested, so the failing path clears the pass phrase too.
    WipeSecret(passPhrase->data(), passPhrase->size());
    if (!derived)
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, kNoDeviceNmk);
    persona.nmk.key = *derived;
    // The optional holds a second copy, which is wiped by hand once persona.nmk has the key.
    WipeSecret(&*derived, sizeof *derived);
    return 0;
}

std::int32_t CPersonalisation::TakeRecord(CStatus& local, DutPersona& persona)
{
    // The next free record; one more when it carries the Golden Node's MAC (the first stays
    // used: it must never reach a DUT).
    const std::string database = persona.settings.MacDbFilePath;
    // Fills m_LabelData, from which both the MAC and the key text are taken below. A second read
    // overwrites the first, so the two belong to the same record.
    std::int32_t read = m_Ports.database.GetNextRecord(m_LabelData, database, 1);
    if (read == 0) {
        // A text that does not parse is not skipped for the next record; it ends below as no
        // record.
        const std::optional<CMAC_ADDR> first = ParseRecordMac(m_LabelData.m_MacText);
        if (first && *first == m_Ports.link.get_GoldenNodeMacAddress()) {
            PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 2000, kSameAsGoldenNode);
            // One retry only. If the node's MAC ends in 05 and the next records end in 05 and 06,
            // the first is passed over and the DUT gets 06. If both end in 05, the call fails
            // below.
            read = m_Ports.database.GetNextRecord(m_LabelData, database, 1);
        }
    }
    // Parsed from m_LabelData afresh, since the second read may have replaced the text that
    // `first` came from.
    std::optional<CMAC_ADDR> newMac;
    if (read == 0)
        newMac = ParseRecordMac(m_LabelData.m_MacText);
    // A second record with the node's MAC too: two devices would share it on the line.
    if (newMac && *newMac == m_Ports.link.get_GoldenNodeMacAddress())
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, kSameAsGoldenNode);
    // Unlike the Golden Node's MAC, a reserved one is not passed over for the next record: the
    // call fails at once.
    if (newMac && IsReservedMacAddress(programming::UpperHex12(*newMac))) {
        // Database texts may carry colons: the check takes the MAC's 12 digits.
        const std::string line = "Error: Reserved MAC address(" + m_LabelData.m_MacText + ") can't be updated";
        PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 2000, line);
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, line);
    }
    // Reached when a read failed, the first or the second, and also when the read succeeded but
    // its text is no MAC.
    if (!newMac) {
        // The box says the same whatever went wrong; two detail lines say what it was, and in
        // which file. A wait for the file that STOP ended shows no box: the operator stopped
        // the cycle, and it ends at once.
        const std::string reason = m_Ports.database.get_DatabaseErrorMessage();
        if (!reason.empty())
            m_Parts.record.PostReasonAndFile(reason, "MAC Database: ", database);
        // Recorded before the box and whether or not it is shown, so the failure reaches the
        // caller even when a cancel word of 1 suppresses the box.
        m_Parts.record.Fail(local, ProgrammingCode::PibRead, kNoRecord);
        if (m_Ports.cycle.get_CancelWord() != 1)
            ShowMessageBox(kNoRecordBox, "Dyx", MessageButtons::Ok, MessageIcon::Error);
        return -1;
    }
    // Set only after the Golden Node and reserved-address checks have passed.
    persona.newMac = *newMac;

    // m_KeyText is treated as a pass phrase and goes through the DAK derivation. If that fails,
    // the record has already been taken.
    if (auto dak = DerivedKeyOf(m_LabelData.m_KeyText, false))
        persona.newDak.key = *dak;
    else
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, kNoRecord);
    return 0;
}

std::int32_t CPersonalisation::FillPib(CPibTranslator& translator, void* hPib, CStatus& local,
                                       const DutPersona& persona)
{
    // Every field into the bound image first; a refused one leaves the DUT as it is.
    if (!persona.keepNmk && translator.SetNMK(hPib, persona.nmk.key) != 0)
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, kPibUpdateFailed);
    // The restarted DUT is polled under this same persona.newMac, so the image and the poll must
    // not take different addresses.
    if (translator.SetMacAddress(hPib, CCMACAddress(persona.newMac)) != 0)
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, kPibUpdateFailed);
    // The same version test stands before CheckFeedFiles, so the fields are filled only for a DUT
    // whose feed files were checked. No failure is added here when PersonalizeTr069 refuses.
    if (programming::HasTr069Fields(persona.entryVersion.GetPibVersion()) &&
        m_Parts.tr069.PersonalizeTr069(hPib, CCMACAddress(persona.newMac), persona.versionText.c_str(), 1) != 0)
        return -1;
    // Changes the image only; persona.dutDak still holds the earlier key for the write.
    if (translator.SetDAK(hPib, persona.newDak.key) != 0)
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, kPibUpdateFailed);
    // The limit is inclusive: at 4304 the NVAK is written again, at 4303 the image keeps the field
    // as it was read.
    if (persona.entryVersion.GetCompositeVersion() >= kNvakComposite)
        translator.SetNVAK(hPib, persona.nvakLevel, persona.nvak.key);
    // Has to follow the last setter, because a field changed afterwards would no longer match the
    // checksum.
    translator.UpdateCheckSumForDownload(hPib);
    return 0;
}

std::int32_t CPersonalisation::WriteAndCommit(const CMAC_ADDR& dut, bool newest, CPibBinding& binding, CStatus& local,
                                              const DutPersona& persona)
{
    // There are three outcomes: 0 is a completed write, -1 returns at once without another
    // message, and any other value runs on to the failure below.
    const std::int32_t written =
        m_Parts.steps.WriteDeviceFirmwareAndPibx(dut, PACKET_DATA(), binding.Get(), persona.dutDak.key, kPibOnly);
    if (written == -1)
        return -1;
    // The write was the last use of the image, so the handle is given up before the commit and its
    // pause.
    binding.Release();

    bool committed = written == 0;
    // For a device of the new chip family a write result of 0 is enough; the others must also
    // commit the PIB module to flash.
    if (!newest && committed) {
        PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 200, kCommitting);
        // Takes the same DAK as the write, not the one from the record.
        committed =
            m_Parts.steps.CommitModuleToFlash(dut, kPibModule, persona.dutDak.key, kPersonalizeCommitPauseMs) == 0;
    }
    // Covers a commit that failed and a write that returned neither 0 nor -1; both get the same
    // line and code.
    if (!committed) {
        PostPersonaLine(m_Parts.record, NotificationType::ErrorLine, 200, kUpdateFailed);
        return m_Parts.record.Fail(local, ProgrammingCode::Abandoned, kUpdateFailed);
    }
    return 0;
}

// Called only when the DUT is back and in the map, so neither the log nor the success lines can
// speak of a device that was lost after the commit.
void CPersonalisation::ReportPersonalised(const CDevice& found, const DutPersona& persona)
{
    if (m_Parts.upgradeLog.IsResultLogging()) {
        // With "usepib" the NMK logged is the one the DUT already had. The chip name combines the
        // version text of the restarted DUT with the device id confirmed before the write.
        CDutLogRecord record(kLogEntry, CDutLogRecord::FormatTimeStamp(m_Ports.clock.SystemNow()),
                             found.GetMacAddr().ToString(':'), CDutLogRecord::FormatKey(persona.newDak.key),
                             CDutLogRecord::FormatKey(persona.nmk.key),
                             PersonalisedChipName(found.GetVersionText(), persona.confirmDeviceId));
        m_Parts.upgradeLog.LogUpgradeResult(kLogEntry, &record);
    }

    // Both lines use this display form, while the log entry takes the MAC with colons.
    const std::string macText = MacDisplayText(found.GetMacAddr());
    PostPersonaLine(m_Parts.record, NotificationType::Personalized, 200,
                    "The DUT was Successfully Personalized with MAC Address : " + macText, found.GetVersionText());
    PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 500,
                    "DUT: " + found.GetFirmwarePrefix() + " at " + macText, found.GetVersionText());
}

// ---- MAC change -----------------------------------------------------------------------------

std::int32_t CPersonalisation::SetDeviceMacAddress(const CMAC_ADDR& target, const CMAC_ADDR& newMac)
{
    // Follows the same course as the personalisation but sets only the MAC: the image goes back
    // with the keys it was read with, and no database record is taken.
    m_Parts.record.Clear();
    CStatus local(kProgrammingClassName, kSigMacChange);
    const bool newest = m_Ports.link.IsNewChipFamilyDevice(target) == 1;

    // A zero, group or reserved address would leave the device unreachable or shared.
    CMAC_ADDR checked;
    // Runs before any request to the device. The MAC is turned into text because the check takes
    // one; `checked` merely receives the parsed result, and the code below goes on with newMac.
    if (programming::CheckInterimMac(m_Parts.record, newMac.ToString(':'), checked, local) != 0)
        return -1;

    PostPersonaLine(m_Parts.record, NotificationType::Busy, 500, kMacChanging);
    // Must come before the version read, the first request to the device here. There is no poll
    // before it, so a device that does not answer fails with the version message.
    m_Ports.link.SelectPacketHandler(0);
    if (m_Parts.steps.GetSwVersion(target).GetStatus() != 0)
        return m_Parts.record.Fail(local, ProgrammingCode::NoSignature, kMacVersionUnread);

    WipedKey deviceDak;
    if (auto dak = m_Parts.devicePib.DeviceDakOf(target))
        deviceDak.key = *dak;
    else
        return m_Parts.record.Fail(local, ProgrammingCode::DakRead, kNoDeviceDak);

    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    if (!translator)
        return m_Parts.record.Fail(local, ProgrammingCode::FileFrameUnanswered, "Target Update failed to bind PIB");
    DevicePibReadPlan plan;
    // The opposite of the choice in ReadDutPib; this method does not look at the operating mode
    // itself.
    plan.deviceDakWhenEmbedded = false;
    plan.firstBindMessage = "Target Update failed to bind PIB";
    plan.readMessage = "Failed to Read the Target Device PIB";
    plan.bindMessage = "Failed to bind the Target Device PIB";
    CPib pib;
    CPibBinding binding(*translator);
    // Takes the derived device DAK, whereas the write and the commit below take the one from the
    // PIB.
    if (m_Parts.devicePib.ReadBoundDevicePib(target, deviceDak.key, plan, local, pib, binding.Handle()) != 0)
        return -1;
    void* const hPib = binding.Get();

    WipedKey pibDak;
    translator->GetDAK(hPib, pibDak.key);
    if (translator->SetMacAddress(hPib, CCMACAddress(newMac)) != 0)
        return m_Parts.record.Fail(local, ProgrammingCode::PibRead, kPibUpdateFailed);
    // Comes after the MAC is set, as the checksum must match the image that is sent.
    translator->UpdateCheckSumForDownload(hPib);

    // The handle has to stay bound until this call returns, so the release comes after it.
    const std::int32_t written =
        m_Parts.steps.WriteDeviceFirmwareAndPibx(target, PACKET_DATA(), hPib, pibDak.key, kPibOnly);
    if (written == -1)
        return -1;
    binding.Release();
    PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 500, kMacPibWritten);

    bool committed = written == 0;
    // The same rule as in WriteAndCommit: only a device outside the new chip family needs the
    // commit, and only after a write that returned 0.
    if (!newest && committed) {
        PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 0, kMacCommitting);
        committed = m_Parts.steps.CommitModuleToFlash(target, kPibModule, pibDak.key, kMacChangeCommitPauseMs) == 0;
    }
    if (!committed) {
        PostPersonaLine(m_Parts.record, NotificationType::ErrorLine, 2000, kUpdateFailed);
        return m_Parts.record.Fail(local, ProgrammingCode::Abandoned, kUpdateFailed);
    }

    // The device comes back under newMac, so its entry under the old address would be stale.
    m_Ports.link.RemoveDevice(target);
    // An answered poll is enough here. The personalisation also looks the device up, because it
    // reports the entry's details.
    if (m_Parts.steps.PollForDevice(newMac, kPollRetries) != 0) {
        PostPersonaLine(m_Parts.record, NotificationType::DutDetails, 2000, kNotBackLine);
        return m_Parts.record.Fail(local, ProgrammingCode::Abandoned, kNotBack);
    }
    m_Parts.record.Clear();
    return 0;
}
