// Single-message queries and controls, and the polls built on them.

#include <algorithm>
#include <cstring>
#include <string>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "Dyx/programming/device/DeviceOps.h"

namespace {

// Durations the device's packet generator takes, in seconds.
constexpr std::uint8_t kMinGeneratorSeconds = 1;
// Both limits are inclusive: EnablePacketGenerator accepts 1 and 60 and refuses 0 and 61.
constexpr std::uint8_t kMaxGeneratorSeconds = 60;

// The version requests of the offline wait and the power cycle.
constexpr std::uint32_t kOfflineRequests = 200;
// With 200 requests and no pause after the last, the pauses of a failed offline wait add up to 199
// * 20 ms, just under 4 s, plus the exchanges themselves.
constexpr platform::Duration kOfflinePause = std::chrono::milliseconds(20);
constexpr platform::Duration kPowerOffPause = std::chrono::milliseconds(2000);
constexpr platform::Duration kPowerCyclePause = std::chrono::milliseconds(100);
constexpr std::uint8_t kPowerCycleSettleMs = 232;
constexpr std::uint32_t kDutPowerOff = 0;
constexpr std::uint32_t kDutPowerOn = 16;

// ResetDevice reads this reset status as silence. That relies on a default-built CResetDeviceCnf
// carrying it, because SendResetDeviceMme returns one when no confirm came.
constexpr std::uint8_t kNoConfirm = 0xFF;

}  // namespace

// ---- Software version, reset, network information -------------------------------------------

CSwVersionCnf CDeviceOps::GetSwVersion(const CMAC_ADDR& target)
{
    CStatus local(kClassName, "GetSwVersion(const CMAC_ADDR&)");
    ClearError();
    std::unique_ptr<CSwVersionCnf> confirm = Transact<CSwVersionCnf>(target, CSwVersionReq(kVendorOui, 0));
    // Answered or not: every version exchange is followed by the same pause.
    Sleep(kVersionPause);
    // Silence shows in two ways: the record holds NoAnswer and the caller gets a default-built
    // confirm. The polls below ignore the confirm or look at its status, and clear the record once
    // they succeed.
    if (!confirm) {
        Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        return CSwVersionCnf();
    }
    return CSwVersionCnf(*confirm);
}

// Sends the reset and reports silence as a failure in the record. Whether silence is acceptable is
// left to ResetDevice, which overrides that verdict.
CResetDeviceCnf CDeviceOps::SendResetDeviceMme(const CMAC_ADDR& target)
{
    CStatus local(kClassName, "SendResetDeviceMme(const CMAC_ADDR&)");
    ClearError();
    std::unique_ptr<CResetDeviceCnf> confirm = Transact<CResetDeviceCnf>(target, CResetDeviceReq(kVendorOui, 0));
    if (!confirm) {
        Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        return CResetDeviceCnf();
    }
    return CResetDeviceCnf(*confirm);
}

std::int32_t CDeviceOps::ResetDevice(const CMAC_ADDR& target)
{
    CStatus local(kClassName, "ResetDevice(const CMAC_ADDR&, UINT32)");
    ClearError();
    const std::uint8_t status = SendResetDeviceMme(target).GetStatus();
    // A device may reset before its confirm leaves: no answer counts as done.
    if (status == 0 || status == kNoConfirm) {
        // SendResetDeviceMme has recorded a failure if the device stayed silent. Without this
        // clear, a return of 0 would leave that error for whoever reads the record next.
        ClearError();
        return 0;
    }
    // Reached when the device did answer, with a status other than 0 or 0xFF; a status of 1, for
    // example, ends here as -1.
    return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::ResetFailed);
}

CNwInfoCnf CDeviceOps::GetNwInfo(const CMAC_ADDR& target)
{
    CStatus local(kClassName, "GetNwInfo(const CMAC_ADDR&)");
    ClearError();
    // The one request in management message version 1 (FMI 0, a zero body byte).
    std::unique_ptr<CNwInfoCnf> confirm = Transact<CNwInfoCnf>(target, CNwInfoReq(kVendorOui, 1, 0, 0));
    if (!confirm) {
        Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        return CNwInfoCnf();
    }
    return CNwInfoCnf(*confirm);
}

// ---- Polls ----------------------------------------------------------------------------------

std::int32_t CDeviceOps::PollForDevice(const CMAC_ADDR& target, std::uint32_t retries)
{
    CStatus local(kClassName, "PollForDevice(const CMAC_ADDR& iTarget, UINT8 iRetries)");
    ClearError();
    // An entry from before counts for nothing: the device has to answer again.
    m_Ports.link.RemoveDevice(target);
    // 64-bit so that the largest count cannot wrap the loop.
    for (std::uint64_t attempt = 0; attempt <= retries; ++attempt) {
        // The returned version is ignored. Success is judged by the link's device table, from
        // which the target was removed above, so an entry found now was made after this poll
        // began.
        GetSwVersion(target);
        if (m_Ports.link.FindDevice(target)) {
            // The last version request may have recorded NoAnswer although the device is now in
            // the table, so the record is cleared before reporting success.
            ClearError();
            return 0;
        }
        Sleep(kPollPause);
    }
    // The count in the message is the retries, not the requests: with retries at 3, four requests
    // went out, and a pause followed the fourth too.
    return Fail(local, ProgrammingCode::NoResponse,
                "Device (" + target.ToString(':') + ") failed to respond after " + std::to_string(retries) +
                    " retries");
}

std::int32_t CDeviceOps::PollForDut(std::uint32_t retries)
{
    CStatus local(kClassName, "PollForDut(UINT32)");
    ClearError();
    // The old entry has to go before the address is overwritten, since the link's DUT address is
    // the key for removing it.
    m_Ports.link.RemoveDevice(m_Ports.link.get_DutMacAddress());
    // Broadcast doubles as the mark for "no DUT yet", which the loop tests. When the poll fails,
    // the link is left with this address and the former DUT address is gone.
    m_Ports.link.set_DutMacAddress(CMAC_ADDR::Broadcast());
    for (std::uint64_t attempt = 0; attempt <= retries; ++attempt) {
        // The broadcast address until a DUT has answered; the engine then sets its MAC.
        GetSwVersion(m_Ports.link.get_DutMacAddress());
        if (!m_Ports.link.get_DutMacAddress().IsBroadcast()) {
            ClearError();
            return 0;
        }
        Sleep(kPollPause);
    }
    return Fail(local, ProgrammingCode::NoResponse,
                "The DUT Failed to Respond after " + std::to_string(retries) + " retries");
}

// Waits until the device reports loop-back state 0. A round in which the device is missing from
// the link's table sends nothing and just pauses, while a status other than 0 ends the wait at
// once. The count is of rounds, one more than `seconds`: 2 gives three rounds, each but a final
// one followed by kLoopbackPause.
std::int32_t CDeviceOps::WaitForLoopback(const CMAC_ADDR& target, std::uint32_t seconds)
{
    for (std::uint64_t attempt = 0; attempt <= seconds; ++attempt) {
        if (m_Ports.link.FindDevice(target)) {
            // An unanswered request also comes back as a confirm, a default-built one, so its
            // status decides here whether the wait goes on. The call rewrites the record as well,
            // and this method does not clear it afterwards.
            const CLPBKStatusCnf status = GetLPBKStatus(target);
            if (status.GetStatus() != 0)
                return -1;
            if (status.GetLoopbackState() == 0)
                return 0;
        }
        Sleep(kLoopbackPause);
    }
    return -1;
}

// Success is the reverse of the other polls: the first request without a confirm counts as
// offline, so one lost answer is enough. -1 means that all 200 were answered.
std::int32_t CDeviceOps::WaitForDeviceOffline(const CMAC_ADDR& target)
{
    for (std::uint32_t request = 0; request < kOfflineRequests; ++request) {
        // Uses the bare exchange instead of GetSwVersion, so that the expected silence is not
        // recorded as a failure and kVersionPause does not stretch the interval.
        if (!Transact<CSwVersionCnf>(target, CSwVersionReq(kVendorOui, 0)))
            return 0;
        if (request + 1 < kOfflineRequests)
            Sleep(kOfflinePause);
    }
    return -1;
}

std::int32_t CDeviceOps::PowerCycleDut(std::uint8_t seconds)
{
    ClearError();
    IAttenuator& attenuator = m_Ports.attenuator;
    // Channel and attenuation word are read back from the attenuator and sent again, before the
    // power is cut.
    attenuator.SetAttenuation(static_cast<std::uint8_t>(attenuator.get_ChannelSelection()),
                              attenuator.get_AttenuationWord(), 0, kPowerCycleSettleMs);
    m_Ports.power.SetDutPowerState(kDutPowerOff);
    Sleep(kPowerOffPause);
    m_Ports.power.SetDutPowerState(kDutPowerOn);
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText("DUT: Restarting.");
    // A value of 0 means that the line is posted without the short pause PostStatus otherwise
    // adds.
    PostStatus(NotificationType::DutDetails, &record, 0);
    // Ten attempts a second, counted in 32 bits: 255 s give 2551 attempts.
    const std::uint32_t last = std::uint32_t{seconds} * 10;
    // Even 0 seconds gives one attempt. The wait runs longer than `seconds`, because each attempt
    // adds the version exchange and its own pause to the 100 ms.
    for (std::uint32_t attempt = 0; attempt <= last; ++attempt) {
        Sleep(kPowerCyclePause);
        // The DUT address is read anew for each attempt, and the answer must have status 0; here,
        // unlike in PollForDevice, a table entry is not consulted.
        if (GetSwVersion(m_Ports.link.get_DutMacAddress()).GetStatus() == 0) {
            ClearError();
            return 0;
        }
    }
    // No failure of its own is recorded: the record keeps what the last GetSwVersion left.
    return -1;
}

// ---- Loop-back, packet generator, access level ------------------------------------------------

CLPBKStatusCnf CDeviceOps::GetLPBKStatus(const CMAC_ADDR& target)
{
    CStatus local(kClassName, "GetLPBKStatus(const CMAC_ADDR&)");
    ClearError();
    std::unique_ptr<CLPBKStatusCnf> confirm = Transact<CLPBKStatusCnf>(target, CLPBKStatusReq(kVendorOui, 0));
    // Silence is recorded as NoData here, not as the NoAnswer used by the version, reset and
    // network queries.
    if (!confirm) {
        Fail(local, ProgrammingCode::NoData, ProgrammingText::InvalidResponse);
        return CLPBKStatusCnf();
    }
    return CLPBKStatusCnf(*confirm);
}

// The record tells the failures apart: NoAnswer for a duration out of range, with nothing sent;
// NoData for silence; Communication for a refusal or a wrong echo.
std::int32_t CDeviceOps::EnablePacketGenerator(const CMAC_ADDR& target, const CFrame& frame,
                                               std::uint8_t seconds)
{
    CStatus local(kClassName, "EnablePacketGenerator(const CMAC_ADDR&, const CFrame&, UINT8)");
    ClearError();
    // The duration comes from the test definition: one the device cannot run is refused here
    // rather than by the request, whose refusal would end the program.
    if (seconds < kMinGeneratorSeconds || seconds > kMaxGeneratorSeconds)
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::InvalidInput);
    const CPacketGeneratorReq request(frame, seconds, kVendorOui, 0);
    std::unique_ptr<CPacketGeneratorCnf> confirm = Transact<CPacketGeneratorCnf>(target, request);
    if (!confirm)
        return Fail(local, ProgrammingCode::NoData, ProgrammingText::InvalidResponse);
    // Status 0 alone is not enough: the device must echo the frame length and duration of the
    // request, which shows that it runs the test asked for.
    if (confirm->GetStatus() != 0 || confirm->GetFrameLength() != request.GetFrameLength() ||
        confirm->GetDuration() != request.GetDuration())
        return Fail(local, ProgrammingCode::Communication, ProgrammingText::InvalidResponse);
    return 0;
}

// Leaves the record untouched on every path. -1 stands for a null argument or no confirm;
// otherwise the caller gets the device's own result code.
std::int32_t CDeviceOps::SetAccessLevel(const CMAC_ADDR& target, const std::uint8_t* level,
                                        const std::uint8_t key[16])
{
    if (!level || !key)
        return -1;
    CSetAccessLevelReq request;
    request.SetKey(*level, key);
    std::unique_ptr<CSetAccessLevelCnf> confirm = Transact<CSetAccessLevelCnf>(target, request);
    if (!confirm)
        return -1;
    return confirm->GetResult();
}

// ---- Operations no flow calls -----------------------------------------------------------------

CNVMParametersCnf CDeviceOps::GetNVMParameters(const CMAC_ADDR& target)
{
    CStatus local(kClassName, "GetNVMParameters(const CMAC_ADDR&)");
    ClearError();
    std::unique_ptr<CNVMParametersCnf> confirm =
        Transact<CNVMParametersCnf>(target, CNVMParametersReq(kVendorOui, 0));
    if (!confirm) {
        Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        return CNVMParametersCnf();
    }
    // A refusal gives the same default-built confirm as silence, but leaves the record clear; the
    // record is what tells the two apart.
    return confirm->GetStatus() == 0 ? CNVMParametersCnf(*confirm) : CNVMParametersCnf();
}

CLinkStatsCnf CDeviceOps::GetLinkStats(const CMAC_ADDR& target, std::uint8_t control, std::uint8_t direction,
                                       std::uint8_t linkId, CMAC_ADDR peer)
{
    CStatus local(kClassName, "GetLinkStats(const CMAC_ADDR&, UINT8, UINT8, UINT8, CMAC_ADDR)");
    ClearError();
    std::unique_ptr<CLinkStatsCnf> confirm =
        Transact<CLinkStatsCnf>(target, CLinkStatsReq(control, direction, linkId, peer, kVendorOui, 0));
    if (!confirm) {
        Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        return CLinkStatsCnf();
    }
    // As in GetNVMParameters, data from a refused request is dropped and the refusal is not
    // recorded.
    return confirm->GetStatus() == 0 ? CLinkStatsCnf(*confirm) : CLinkStatsCnf();
}

std::int32_t CDeviceOps::ReadMemory(const CMAC_ADDR& target, std::uint32_t address, std::uint16_t length,
                                    PACKET_DATA* out)
{
    CStatus local(kClassName, "ReadMemory(const CMAC_ADDR&, UINT32, UINT16, PACKET_DATA*)");
    ClearError();
    // Refused before anything is sent, under the same code and text as a failed read.
    if (!out)
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
    // `out` is written only after all checks pass, so a failed read leaves the caller's packet as
    // it was. For a request of 256 bytes, a confirm that states 256 but carries 200 is refused;
    // one that carries 260 passes and its first 256 are copied.
    std::unique_ptr<CReadMemoryCnf> confirm =
        Transact<CReadMemoryCnf>(target, CReadMemoryReq(address, length, kVendorOui, 0));
    // Only the data asked for, all of it received, is handed out.
    if (!confirm || confirm->GetStatus() != 0 || confirm->GetAddress() != address ||
        confirm->GetDataLength() != length || confirm->GetReadData().GetLength() < length)
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
    // Length 0 still gets a one-byte block, handed out with length 0. The block comes from new[],
    // so whatever releases it has to use delete[].
    auto* buffer = new std::uint8_t[length == 0 ? 1 : length];
    if (length != 0)
        std::memcpy(buffer, confirm->GetReadData().GetData(), length);
    *out = PACKET_DATA(buffer, length);
    return 0;
}
