// Writes of the newest chip family outside the operational firmware: an image of the
// package's firmware into device memory in applet parts (run after the last part), the
// package's PIB the same way under the station's interim MAC, and the softloader into flash
// through a module-operation session.
//
// The applet and PIB writes clear the record and leave failures to their caller, except a
// configured interim MAC that cannot serve, which is refused before anything is sent. The
// softloader write posts a line for each failed step and leaves it in the record too.
//
// Secrets: the device password and the DAK derived from it live in local buffers that are
// wiped on every path, as is the private PIB copy that carries them; neither goes into a
// line, a record or an error.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/device/DeviceOps.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/crypto/Sha256.h"
#include "common/images/Checksum.h"
#include "common/images/Nvm.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/images/WipedPib.h"
#include "common/runtime/DyxError.h"
#include "common/values/ByteCodec.h"

namespace {

constexpr std::uint32_t kPartBytes = 1400;
constexpr int kPartResends = 10;
constexpr std::uint32_t kPartResendPauseMs = 100;
// A part the device answers with an accepted length of 0 is sent again this many times.
constexpr int kZeroEchoRepeats = 10;

constexpr std::uint32_t kModeLoad = 2;
constexpr std::uint32_t kModeRun = 3;
constexpr std::uint8_t kAppletMemoryType = 1;

constexpr std::uint32_t kSoftloaderCommitCode = 3;
constexpr std::uint32_t kAfterSoftloaderWriteMs = 2000;
constexpr std::uint32_t kAfterSoftloaderCommitMs = 1000;


constexpr const char* kSigPib = "ModOpWritePib(const CMAC_ADDR&, UINT32, UINT64)";
constexpr const char* kSigSoftloader = "WriteDeviceSoftloader(const CMAC_ADDR&, UINT64&, UINT8, UINT8)";

constexpr const char* kInvalidInterimMac = "Invalid Parameter: DUT Interm MAC Address (%s) is Invalid";
constexpr const char* kPibUpdateFailed = "ERROR: PIB Update FAILED - Aborting Update.";
constexpr const char* kUpdateNotInCatalogue = "Selected Update does not Exist in the Update Catalog";

constexpr const char* kStartSoftloaderSession = "DUT: Start a Session to write the SoftLoader.";
constexpr const char* kSessionStartFailed = "DUT: Session Start Failed.";
constexpr const char* kSessionStarted = "DUT: Session Started successfully";
constexpr const char* kWritingSoftloader = "DUT: Writing Softloader, please wait";
constexpr const char* kSoftloaderWriteFailed = "DUT: Failed to write the Softloader";
constexpr const char* kSoftloaderWritten = "DUT: Softloader is written successfully";
constexpr const char* kCommitting = "DUT: Committing Changes to Flash - Please wait.";
constexpr const char* kCommitFailed = "ERROR: Gorsk DUT Commit Failed - Aborting Update.";
constexpr const char* kCommitDone = "DUT: Commit to Flash is done successfully";

// The configured interim MAC when it can serve as a device's address: 12 hex digits (colons
// skipped), not all zero, not a group address and not one of the reserved addresses.
std::optional<CMAC_ADDR> UsableInterimMac(const std::string& text)
{
    CMAC_ADDR mac;
    try {
        mac = CMAC_ADDR(std::string_view(text));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    if (mac.IsNull() || mac.IsMulticast())
        return std::nullopt;
    std::string digits = mac.ToString(':');
    std::erase(digits, ':');
    if (IsReservedMacAddress(digits))
        return std::nullopt;
    return mac;
}

std::string InvalidInterimMacMessage(const std::string& text)
{
    std::string message = kInvalidInterimMac;
    message.replace(message.find("%s"), 2, text);
    return message;
}

// Gives the type-15 header of an NVM container the checksums of the PIB image behind it:
// the image checksum over the PIB's whole words, then the header's own checksum over its 24
// words with that word at 0. False when the container holds no whole type-15 header.
bool RepairPibHeader(std::span<std::uint8_t> container, std::span<const std::uint8_t> pib)
{
    std::optional<std::uint64_t> at;
    WalkNvmHeaders(container, false, [&](const NvmHeader& h) {
        if (h.imageType != kNvmImageTypePib)
            return true;
        at = h.offset;
        return false;
    });
    if (!at)
        return false;
    std::uint8_t* header = container.data() + *at;
    bytes::StoreLE32(header + nvm96::kImageChecksum, Checksum32(pib));
    bytes::StoreLE32(header + nvm96::kWord92, 0);
    bytes::StoreLE32(header + nvm96::kWord92, Checksum32(std::span<const std::uint8_t>(header, kNvmHeaderSize)));
    return true;
}

}  // namespace

// ---- Applet parts --------------------------------------------------------------------------

std::int32_t CDeviceOps::SendAppletParts(const CMAC_ADDR& target, APPLET_PART header,
                                         std::span<const std::uint8_t> data, std::uint32_t address,
                                         bool runOnFinalPart, bool partSizeFromEcho)
{
    const auto length = static_cast<std::uint32_t>(data.size());
    std::uint32_t offset = 0;
    // The most the device may take of a non-final part: what it took of the one before.
    std::uint32_t limit = kPartBytes;
    int resends = 0;
    int zeroEchoes = 0;
    while (offset < length) {
        const std::uint32_t remaining = length - offset;
        const bool last = remaining <= kPartBytes;
        const std::uint32_t partLength = last ? remaining : (partSizeFromEcho ? limit : kPartBytes);
        header.m_Flags = last && runOnFinalPart ? kModeRun : kModeLoad;
        header.m_PartLength = partLength;
        header.m_PartOffset = address + offset;
        header.m_Data = data.subspan(offset, partLength);

        CWriteAndExecuteAppletReq request(partLength, kVendorOui, 0);
        request.SetHeader(header);
        std::unique_ptr<MME> reply;
        if (TransactRaw(target, request, reply) != 0) {
            if (resends >= kPartResends)
                return -1;
            ++resends;
            SleepMs(kPartResendPauseMs);
            continue;
        }
        resends = 0;
        const auto* confirm = dynamic_cast<const CWriteAndExecuteAppletCnf*>(reply.get());
        if (!confirm || confirm->GetStatus() != 0)
            return -1;
        const std::uint32_t taken = confirm->GetPartLength();
        if (taken > (last ? remaining : limit))
            return -1;
        if (taken == 0) {
            // Nothing taken: the same part again, but not for ever; the limit stays, so that a
            // part size of 0 never follows.
            if (++zeroEchoes > kZeroEchoRepeats)
                return -1;
            continue;
        }
        zeroEchoes = 0;
        limit = taken;
        // A final part taken short leaves its rest to go again, so that the image has no hole.
        offset += taken;
    }
    // Nothing to send (an image of length 0) is no image written.
    return length > 0 ? 0 : -1;
}

std::int32_t CDeviceOps::ModOpWriteAndExecuteApplet(const CMAC_ADDR& device, std::int32_t imageType,
                                                    std::uint64_t updateId)
{
    ClearError();
    const CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* update = translator ? translator->Find(updateId) : nullptr;
    if (!update || imageType < 0)
        return -1;
    const CFirmware& firmware = update->GetFirmware();
    const std::optional<NvmHeaderRecord> record = firmware.FindImageHeader(static_cast<std::uint32_t>(imageType));
    if (!record)
        return -1;
    // The record knows where the data lies in either header layout.
    const std::span<const std::uint8_t> image = firmware.GetImage();
    const std::uint32_t length = record->GetImageLength();
    const std::uint64_t dataOffset = record->GetDataOffset();
    if (dataOffset > image.size() || image.size() - dataOffset < length)
        return -1;

    APPLET_PART header;
    header.m_AllowedMemoryTypes[0] = kAppletMemoryType;
    header.m_TotalLength = length;
    header.m_StartAddress = record->GetStartAddress();
    header.m_Checksum = record->GetImageChecksum();
    return SendAppletParts(device, header, image.subspan(static_cast<std::size_t>(dataOffset), length),
                           record->GetLoadAddress(), true, false);
}

// ---- PIB under the interim MAC -----------------------------------------------------------

std::int32_t CDeviceOps::ModOpWritePib(const CMAC_ADDR& device, std::int32_t imageType,
                                       std::uint64_t updateId)
{
    CStatus local(kClassName, kSigPib);
    ClearError();
    CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* update = translator ? translator->Find(updateId) : nullptr;
    if (!update || imageType < 0)
        return -1;
    const std::optional<NvmHeaderRecord> record =
        update->GetPackagePib().FindImageHeader(static_cast<std::uint32_t>(imageType));
    if (!record)
        return -1;

    // An empty or unusable setting would give every such DUT the same bogus address.
    const std::string interimText = Settings().DutIntermMacAddr;
    const std::optional<CMAC_ADDR> interim = UsableInterimMac(interimText);
    if (!interim)
        return Fail(local, ProgrammingCode::NoAnswer, InvalidInterimMacMessage(interimText));

    // A private copy: the catalogue's package stays as it was loaded for the rest of the run.
    CPib pib(update->GetPackagePib());
    const CWipedPib wipeCopy(pib);
    if (void* handle = translator->BindPib(pib)) {
        std::string password;
        m_Ports.records.GenerateDevicePassword(*interim, password);
        std::array<std::uint8_t, CCEncryptionKey::kSize> dakBytes{};
        bool derived = false;
        try {
            CSha256 sha;
            sha.DeriveDak(password.c_str());
            std::memcpy(dakBytes.data(), sha.GetDigest().data(), dakBytes.size());
            derived = true;
        } catch (const CDyxError&) {
            // A refused password gives no key; the PIB is not sent half changed.
        }
        WipeSecret(password.data(), password.size());
        CCEncryptionKey dak(dakBytes);
        WipeSecret(dakBytes.data(), dakBytes.size());
        const bool changed = derived && translator->SetMacAddress(handle, CCMACAddress(*interim)) == 0 &&
                             translator->SetDAK(handle, dak) == 0 &&
                             translator->UpdateCheckSumForDownload(handle) == 0;
        WipeSecret(&dak, sizeof dak);
        translator->UnbindPib(handle);
        if (!changed)
            return Fail(local, ProgrammingCode::PibRead, kPibUpdateFailed);
    }
    // An image the library does not bind goes out as it is.

    std::span<const std::uint8_t> data;
    if (pib.IsInContainer()) {
        RepairPibHeader(pib.Container(), pib.PibImage());
        data = pib.Container();
    } else {
        data = pib.PibImage();
    }

    APPLET_PART header;
    header.m_TotalLength = static_cast<std::uint32_t>(data.size());
    header.m_Checksum = Checksum32(data);
    return SendAppletParts(device, header, data, record->GetLoadAddress(), false, true);
}

// ---- Softloader into flash -----------------------------------------------------------------

std::int32_t CDeviceOps::SoftloaderStepFailed(CStatus& local, NotificationType type, std::uint32_t value,
                                              const char* line)
{
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText(line);
    PostStatus(type, &record, value);
    return Fail(local, ProgrammingCode::Abandoned, line);
}

void CDeviceOps::SoftloaderProgress(const char* line, std::uint32_t value)
{
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText(line);
    PostStatus(NotificationType::DutDetails, &record, value);
}

std::int32_t CDeviceOps::WriteDeviceSoftloader(const CMAC_ADDR& device, std::uint64_t& updateId,
                                               std::uint8_t /*a*/, std::uint8_t /*b*/)
{
    CStatus local(kClassName, kSigSoftloader);
    ClearError();
    const CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* update = translator ? translator->Find(updateId) : nullptr;
    if (!update)
        return Fail(local, ProgrammingCode::NoData, kUpdateNotInCatalogue);
    const std::span<const std::uint8_t> packaged = update->GetSoftloader().GetImage();
    if (packaged.empty())
        return Fail(local, ProgrammingCode::Abandoned, kSoftloaderWriteFailed);
    std::vector<std::uint8_t> softloader(packaged.begin(), packaged.end());
    const PACKET_DATA image(softloader.data(), static_cast<std::uint32_t>(softloader.size()));

    SoftloaderProgress(kStartSoftloaderSession, 2000);
    // A device that answers none of the session's exchanges has not taken the softloader,
    // although every primitive counts its silence as done.
    const std::uint64_t confirmedBefore = m_ModOp.ConfirmedSessionExchanges();
    std::uint32_t sessionId = 0;
    if (StartModuleWriteSession(device, 0, nullptr, nullptr, nullptr, &image, &sessionId) != 0)
        return SoftloaderStepFailed(local, NotificationType::ErrorLine, 2000, kSessionStartFailed);
    SoftloaderProgress(kSessionStarted, 2000);
    SoftloaderProgress(kWritingSoftloader, 2000);

    if (ModOpWriteModule(device, kModOpSoftloader, 0, image, &sessionId) != 0 ||
        m_ModOp.ConfirmedSessionExchanges() == confirmedBefore)
        return SoftloaderStepFailed(local, NotificationType::ErrorLine, 2000, kSoftloaderWriteFailed);
    SleepMs(kAfterSoftloaderWriteMs);
    SoftloaderProgress(kSoftloaderWritten, 2000);

    SoftloaderProgress(kCommitting, 200);
    const CCEncryptionKey zeroKey;
    const std::uint32_t commitCode = kSoftloaderCommitCode;
    if (ModOpCommitSession(device, &sessionId, zeroKey, &commitCode) != 0)
        return SoftloaderStepFailed(local, NotificationType::ErrorLine, 200, kCommitFailed);
    SoftloaderProgress(kCommitDone, 200);
    SleepMs(kAfterSoftloaderCommitMs);
    return 0;
}

std::int32_t CDeviceOps::WriteMissingSoftloader(const CMAC_ADDR& target)
{
    std::uint64_t updateId = m_Ports.cycle.get_DutUpdateId();
    return WriteDeviceSoftloader(target, updateId, 0, 0);
}
