// The pieces every update and identity sequence shares: the chip-name rule for version
// texts, the device DAK of a MAC, and the read of a device's PIB (keyless first, keyed when
// the PIB asks for it, with the device DAK when the keyless read is refused).

#include <array>
#include <cstring>
#include <vector>

#include "Dyx/programming/device/ChipNameRule.h"
#include "Dyx/programming/device/DevicePib.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/crypto/Sha256.h"
#include "common/images/Pib.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr std::uint32_t kFailureLineValue = 2000;
constexpr std::uint32_t kPibModule = 0x7002;
constexpr std::uint32_t kModOpPibBytes = 1024;

}  // namespace

CDevicePib::CDevicePib(ICatalogue& catalogue, IDeviceRecords& records, IStationSettings& settings,
                       IDevicePibReads& reads, CProgrammingRecord& record)
    : m_Catalogue(catalogue), m_Records(records), m_Settings(settings), m_Reads(reads), m_Record(record)
{
}

// ---- Chip-name rule -----------------------------------------------------------------------

std::string CDevicePib::ChipNamedVersion(const CMAC_ADDR& target, const std::string& text) const
{
    CMAC_ADDR dut;
    m_Records.get_DutDeviceMac(dut);
    // The rule depends on the device id: the DUT's id when the address matches the DUT's, the
    // Golden Node's for every other address.
    const std::int32_t id = target == dut ? m_Records.get_DutDeviceId() : m_Records.get_GoldenNodeDeviceId();
    std::string named;
    // A refused text comes back as given, so the caller gets a usable version line either way.
    if (programming::ApplyChipNameRule(text, id, named) != 0)
        return text;
    return named;
}

// ---- Device DAK ---------------------------------------------------------------------------

std::optional<CCEncryptionKey> CDevicePib::DeviceDakOf(const CMAC_ADDR& mac) const
{
    // The key is derived from the password generated for this MAC: the first kSize bytes of the
    // digest become the DAK. A CDyxError on the way gives an empty optional, which the caller must
    // check before use.
    std::string password;
    m_Records.GenerateDevicePassword(mac, password);
    std::optional<CCEncryptionKey> dak;
    try {
        CSha256 sha;
        sha.DeriveDak(password.c_str());
        std::array<std::uint8_t, CCEncryptionKey::kSize> bytes{};
        std::memcpy(bytes.data(), sha.GetDigest().data(), bytes.size());
        dak.emplace(std::span<const std::uint8_t, CCEncryptionKey::kSize>(bytes));
        WipeSecret(bytes.data(), bytes.size());
    } catch (const CDyxError&) {
        dak.reset();
    }
    WipeSecret(password.data(), password.size());
    return dak;
}

// ---- The device-PIB read ------------------------------------------------------------------

std::int32_t CDevicePib::ReadBoundDevicePib(const CMAC_ADDR& target, const CCEncryptionKey& deviceDak,
                                            const DevicePibReadPlan& plan, CStatus& local, CPib& pib, void*& handle)
{
    // Stays null on every failure return; only the final bind sets it.
    handle = nullptr;
    CPibTranslator* translator = m_Catalogue.get_Translator();
    // A plan without a failure line posts nothing. A bind failure needs lineOnBindFailure as well,
    // while a failed read posts whenever there is a line.
    auto postFailure = [&](bool bindFailure) {
        if (!plan.failureLine || (bindFailure && !plan.lineOnBindFailure))
            return;
        DYX_WM_MESSAGE line;
        line.SetText(plan.failureLine);
        m_Record.PostStatus(NotificationType::DutDetails, &line, kFailureLineValue);
    };
    auto bindFailed = [&](const char* message) {
        postFailure(true);
        return m_Record.Fail(local, ProgrammingCode::FileFrameUnanswered, message);
    };
    if (!translator)
        return bindFailed(plan.bindMessage);

    std::int32_t read = -1;
    if (plan.moduleOperationFirstRead) {
        // The first 1024 bytes carry the PIB's length; a longer PIB is then read whole, so
        // that what is bound is the device's PIB and not its first part.
        std::vector<std::uint8_t> buffer(kModOpPibBytes);
        read = m_Reads.ModOpReadModule(target, kPibModule, 0,
                                       PACKET_DATA(buffer.data(), static_cast<std::uint32_t>(buffer.size())), 0,
                                       CCEncryptionKey());
        if (read == 0) {
            const std::uint32_t length =
                translator->GetPibLength(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
            // A length of 0 means no usable PIB came back, so it counts as a failed read and leads
            // to the keyed attempt below.
            if (length == 0) {
                read = -1;
            } else if (length > buffer.size()) {
                // Wiped before assign, which may move to new storage and free the old bytes
                // uncleared. A length of 3000, for example, grows the buffer to 3000 and reads
                // again from offset 0.
                WipeSecret(buffer.data(), buffer.size());
                buffer.assign(length, 0);
                read = m_Reads.ModOpReadModule(target, kPibModule, 0, PACKET_DATA(buffer.data(), length), 0,
                                               CCEncryptionKey());
            } else {
                // Cuts off what lies past the PIB: with a length of 600, the last 424 of the 1024
                // bytes are dropped.
                buffer.resize(length);
            }
        }
        if (read == 0)
            pib = CPib(PACKET_DATA(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
        WipeSecret(buffer.data(), buffer.size());
    } else {
        read = m_Reads.ReadDevicePib(target, pib);
    }

    if (read == 0) {
        // This first bind only serves to look up the NVAK level and the PIB's own DAK. It is
        // released before a keyed read can replace the contents of pib.
        void* first = translator->BindPib(pib);
        if (!first)
            return bindFailed(plan.firstBindMessage);
        unsigned char level = 0;
        CCEncryptionKey nvak;
        CCEncryptionKey pibDak;
        const bool levelRead = translator->GetNVAK(first, level, nvak) == 0;
        translator->GetDAK(first, pibDak);
        translator->UnbindPib(first);
        // At level 0, or when the level can't be read, the keyless PIB stands. Above 0 the keyed
        // read's result replaces the earlier success, so its failure fails the whole call.
        if (levelRead && level > 0) {
            const bool embedded = m_Settings.get_Settings().OperatingMode == OPERATING_MODE::EMBEDDED;
            // The device DAK needs both the plan's flag and embedded mode; otherwise the DAK found
            // in the PIB is used.
            CCEncryptionKey key = plan.deviceDakWhenEmbedded && embedded ? deviceDak : pibDak;
            read = m_Reads.ReadDevicePib(target, pib, key, 1);
        }
    } else {
        // A local copy, because the read takes its key by non-const reference and deviceDak is
        // const.
        CCEncryptionKey key = deviceDak;
        read = m_Reads.ReadDevicePib(target, pib, key, 1);
    }

    if (read != 0) {
        // Whatever a failed read left in pib is discarded, so the caller can't mistake it for the
        // device's PIB.
        pib = CPib();
        postFailure(false);
        return m_Record.Fail(local, ProgrammingCode::PibRead, plan.readMessage);
    }
    // Bound afresh, since the first handle is gone and pib may hold the keyed read. On success the
    // handle is still bound when it reaches the caller.
    handle = translator->BindPib(pib);
    if (!handle)
        return bindFailed(plan.bindMessage);
    return 0;
}
