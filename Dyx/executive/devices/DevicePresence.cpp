/*
 * Checks between test cycles whether the Golden Node and the DUT answer, and whether their power
 * line is good. A pass runs from the Golden Node to the DUT: the first poll hands on a frequency,
 * which the second compares with the DUT's own, or nothing, which ends the pass. Presence is
 * judged by looking the device up in the map after a version request, not by the result of that
 * request. Most findings go out through the shared record m_Record, and the entries looked up are
 * stored for other users.
 */
#include "Dyx/executive/devices/DevicePresence.h"

#include "Dyx/executive/devices/DeviceRecords.h"
#include "Dyx/executive/devices/DutBoard.h"
#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/messages/FirmwareCapabilities.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/Mme.h"
#include "common/values/Text.h"

namespace {

constexpr const char* kHelpText =
    "Help:\n1) Check Dyx System Power.\n2) Verify Golden Node Network Connection.\n"
    "3) Verify Reference node MAC Address matches with configuration file.";

}  // namespace

CDevicePresence::CDevicePresence(IDeviceLink& link, IPresenceHost& host, IDeviceEntries& entries,
                                 IDutPowerSwitch& power, INotices& notices, const IStationSettings& settings,
                                 platform::IClock& clock, DYX_WM_MESSAGE& record)
    : m_Link(link),
      m_Host(host),
      m_Entries(entries),
      m_Power(power),
      m_Notices(notices),
      m_Settings(settings),
      m_Clock(clock),
      m_Record(record)
{
}

// Sends one attributes request and decodes zero cross and frequency from the reply. The two
// outputs are written only when the result is true; on false the caller's values stay as they
// were.
bool CDevicePresence::ReadPowerLine(const CMAC_ADDR& mac, std::optional<std::vector<std::uint8_t>>& copy,
                                    std::int8_t& zeroCross, std::int8_t& frequency)
{
    CDeviceAttributesReq request(0, kVendorOui, 0);
    CFrame frame(mac, request, kEtherTypeMme);
    std::unique_ptr<MME> reply;
    if (m_Link.TransactFrame(&frame, &reply) != 0 || !reply)
        return false;
    auto* confirm = dynamic_cast<CDeviceAttributesCnf*>(reply.get());
    if (!confirm)
        return false;
    if (confirm->GetStatus() == 0) {
        const PACKET_DATA data = confirm->GetAttributeData();
        const auto view = data.Span();
        copy.emplace(view.begin(), view.end());
    }
    // Decoded from the stored copy, not from the reply: after a refused confirm the values are
    // those of the last accepted one, and the result is still true. If none was ever accepted, the
    // decoder gets zero bytes.
    std::vector<std::uint8_t> bytes = copy.value_or(std::vector<std::uint8_t>{});
    const CFirmwareCapabilities capabilities(PACKET_DATA(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    zeroCross = capabilities.GetZeroCrossStatus();
    frequency = capabilities.GetLineFrequency();
    return true;
}

void CDevicePresence::IdlePass()
{
    m_Notices.FlushGuiQueue();
    // Taken once, so both devices are judged by the same settings even if these change during the
    // pass.
    const StationSettings settings = m_Settings.get_Settings();
    const bool validation = static_cast<std::uint8_t>(settings.ValidatePowerLineZeroCross) != 0;
    const std::optional<std::uint8_t> goldenNodeFrequency =
        PollGoldenNode(OperatingModeName(settings.OperatingMode), validation);
    // The power state is read after the Golden Node poll because that poll can cut the power on a
    // bad line and still return a frequency. A returned 0 does not stop the pass; it means that
    // there is no frequency to compare with.
    if (!goldenNodeFrequency || m_Power.GetDutPowerState() == StationSettings::kDutPowerOff)
        return;
    PollDut(validation, settings.DutDefaultPowerState, *goldenNodeFrequency);
}

// Gives none only when the node is not in the map. It gives 0 when validation is off, the
// attributes could not be read or no zero cross was seen, and otherwise the frequency read, even
// one that is neither 50 nor 60.
std::optional<std::uint8_t> CDevicePresence::PollGoldenNode(const std::string& mode, bool validation)
{
    std::uint8_t goldenNodeFrequency = 0;
    m_Link.SelectPacketHandler(1);
    // Addressed to the node as now known: a confirm from the Golden Node completes a version
    // request to it, never one to the local-device address, which would only expire.
    CFrame frame(m_Link.get_GoldenNodeMacAddress(), CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
    // The result is ignored: the map lookup that follows decides whether the node is there.
    m_Link.TransactFrame(&frame, nullptr);
    const auto goldenNode = m_Link.FindDevice(m_Link.get_GoldenNodeMacAddress());
    // Stored before the test, so a missing node also clears the entry left by an earlier pass.
    m_Entries.set_GoldenNodeEntry(goldenNode);
    if (!goldenNode) {
        m_Host.set_ExecState(ExecState::GoldenNodeNotFound);
        m_Power.CutDutPower();
        if (const auto fault = m_Host.GoldenNodeCaptureFault()) {
            // Without capture no node can ever be found: say why instead.
            m_Record.SetText("Dyx ERROR: The Golden Node adapter " + fault->adapter + " cannot capture.");
            m_Record.SetDetail(fault->reason);
        } else {
            m_Record.SetText("Golden Node Not Found.");
            m_Record.SetDetail(kHelpText);
        }
        m_Notices.QueueGuiMessage(NotificationType::TestError, m_Record, 500);
        return std::nullopt;
    }
    // Without validation the 0 returned here also switches off the frequency comparison in
    // PollDut.
    if (!validation) {
        m_Record.SetText(FormatText("Dyx Online: %s Mode.", mode.c_str()));
        m_Record.SetDetail(goldenNode->GetVersionText());
        m_Notices.QueueGuiMessage(NotificationType::StatusLine, m_Record, 0);
        return goldenNodeFrequency;
    }
    std::int8_t zeroCross = 0;
    std::int8_t frequency = 0;
    // A failed read posts nothing and cuts nothing; the DUT is still polled, with 0 as the
    // frequency.
    if (!ReadPowerLine(m_Link.get_GoldenNodeMacAddress(), m_GoldenNodeAttributes, zeroCross, frequency))
        return goldenNodeFrequency;
    // The signed byte is taken as unsigned, so -56 is checked and shown as 200.
    const auto hz = static_cast<std::uint8_t>(frequency);
    if (zeroCross == 1 && (hz == 50 || hz == 60)) {
        goldenNodeFrequency = hz;
        if (m_Host.HasWindow()) {
            // A record of its own, so the online line leaves the fields of the shared m_Record
            // untouched. Without a window both the message and the pause are skipped.
            DYX_WM_MESSAGE fresh;
            fresh.Reset();
            fresh.Value = 0;
            fresh.SetText(FormatText("Dyx Online: %s Mode at %dHz.", mode.c_str(), static_cast<int>(hz)));
            fresh.SetDetail("");
            m_Notices.PostGuiMessage(NotificationType::StatusLine, fresh, 0);
            m_Clock.SleepFor(kOnlinePause);
        }
    } else if (zeroCross == 1) {
        // A bad value such as 55 is returned too, so it is the power check in IdlePass, not this
        // result, that decides whether the DUT is polled.
        goldenNodeFrequency = hz;
        m_Power.CutDutPower();
        m_Record.SetText("Dyx ERROR");
        m_Record.SetDetail(FormatText("Golden Node: The Power Line Frequency is invalid (error: %u)", unsigned{hz}));
        m_Notices.QueueGuiMessage(NotificationType::TestError, m_Record, 50);
    } else {
        // Reached when zero cross is anything but 1, whatever the frequency says; the result stays
        // 0.
        m_Power.CutDutPower();
        m_Record.SetText("Dyx ERROR");
        m_Record.SetDetail(FormatText("Golden Node: The Power Line Zero Cross was not detected (%u)",
                                      unsigned{static_cast<std::uint8_t>(zeroCross)}));
        m_Notices.QueueGuiMessage(NotificationType::TestError, m_Record, 50);
    }
    return goldenNodeFrequency;
}

// Asks the DUT for its version, then checks its line. Each finding about the line ends the poll,
// so a pass posts either one error or the status line for the DUT, not both.
void CDevicePresence::PollDut(bool validation, std::uint32_t defaultPower, std::uint8_t goldenNodeFrequency)
{
    // The Golden Node poll left handler 1 selected; the DUT is reached through handler 0.
    m_Link.SelectPacketHandler(0);
    CFrame frame(m_Link.get_DutMacAddress(), CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
    m_Link.TransactFrame(&frame, nullptr);
    // The DUT MAC is read again after the transaction, since a confirm may have made another
    // address the DUT's.
    const auto dut = m_Link.FindDevice(m_Link.get_DutMacAddress());
    m_Entries.set_DutEntry(dut);
    if (!dut) {
        // Both conditions are needed: with a default of off, a DUT silent for exactly 20 s keeps
        // its power and loses it just after. No message tells of it.
        if (defaultPower == StationSettings::kDutPowerOff && m_Power.SincePowerOn() > kDutWaitLimit)
            m_Power.SetDutPowerState(StationSettings::kDutPowerOff);
        return;
    }
    if (validation) {
        std::int8_t zeroCross = 0;
        std::int8_t frequency = 0;
        // An unread line gives no verdict, so neither an error nor the status line is posted in
        // this pass.
        if (!ReadPowerLine(dut->GetMacAddr(), m_DutAttributes, zeroCross, frequency))
            return;
        const auto hz = static_cast<std::uint8_t>(frequency);
        // A detected zero cross with a frequency of 0 also ends here.
        if (zeroCross == 1 && hz != 50 && hz != 60) {
            m_Record.SetText("DUT ERROR: The Power Line Frequency is not Valid");
            m_Record.SetDetail("");
            m_Notices.PostGuiMessageNow(NotificationType::DutPowerLineError, m_Record, 0);
            return;
        }
        // Both values are 50 or 60 by now unless the Golden Node's is 0, which skips the test; 50
        // against 60 is the mismatch.
        if (zeroCross == 1 && goldenNodeFrequency != 0 && goldenNodeFrequency != hz) {
            m_Record.SetText("DUT ERROR: GN and DUT's freq mismatch on Zero Cross Detection");
            m_Record.SetDetail("");
            m_Notices.PostGuiMessageNow(NotificationType::DutPowerLineError, m_Record, 0);
            return;
        }
        // Of the three line errors, this one alone also clears the request flags.
        if (zeroCross != 1) {
            m_Host.ClearRequestFlags();
            m_Record.SetText("DUT ERROR: The Power Line Zero Cross was not detected");
            m_Record.SetDetail("");
            m_Notices.PostGuiMessageNow(NotificationType::ZeroCrossError, m_Record, 0);
            return;
        }
    }
    PostDutStatusLine(*dut, validation, goldenNodeFrequency);
}

// Selects no packet handler itself: the request goes out through the one that is current. Each
// failure returns the snapshot and leaves the stored DUT entry alone.
std::shared_ptr<const CDevice> CDevicePresence::FindDepartedDut(const std::shared_ptr<const CDevice>& snapshot)
{
    // Asked under its own MAC, a DUT that is still there answers, and its confirm brings it
    // back into the map and makes it the DUT again.
    CFrame frame(snapshot->GetMacAddr(), CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
    if (m_Link.TransactFrame(&frame, nullptr) != 0)
        return snapshot;
    // Looked up under the link's DUT MAC, not the snapshot's, because the confirm is what sets it
    // again.
    auto found = m_Link.FindDevice(m_Link.get_DutMacAddress());
    if (!found)
        return snapshot;
    m_Entries.set_DutEntry(found);
    return found;
}

// Builds the line from chip, image type and MAC according to the firmware mode. The Golden Node's
// frequency matters only for a validated boot loader: with 50 the line names the chip, with 0 the
// image type.
void CDevicePresence::PostDutStatusLine(const CDevice& dut, bool validation, std::uint8_t goldenNodeFrequency)
{
    const FirmwareMode mode = dut.GetMode();
    const std::string chip = dut.GetFirmwarePrefix();
    const std::string image = dut.GetFirmwareVersion().GetType();
    const std::string mac = dut.GetMacAddr().ToString(':');
    std::string text;
    switch (mode) {
    case FirmwareMode::BootLoader:
        if (!validation)
            text = FormatText("DUT: %s (%s) at %s", chip.c_str(), image.c_str(), mac.c_str());
        else if (goldenNodeFrequency != 0)
            text = FormatText("DUT: %s at %s", chip.c_str(), mac.c_str());
        else
            text = FormatText("DUT: %s at %s", image.c_str(), mac.c_str());
        break;
    case FirmwareMode::Softloader:
        text = validation ? FormatText("DUT: %s (%s at %s)", chip.c_str(), image.c_str(), mac.c_str())
                          : FormatText("DUT: %s (%s) at %s", chip.c_str(), image.c_str(), mac.c_str());
        break;
    default:
        text = FormatText("DUT: %s at %s", chip.c_str(), mac.c_str());
        break;
    }
    // The row field: 0 boot loader, 1 softloader, 2 for every other mode.
    m_Record.Param = mode == FirmwareMode::BootLoader   ? kImageBootLoader
                     : mode == FirmwareMode::Softloader ? kImageSoftloader
                                                        : kImageOperational;
    m_Record.SetText(text);
    m_Record.SetDetail(dut.GetVersionText());
    m_Notices.PostGuiMessageNow(NotificationType::DutDetails, m_Record, 0);
}
