/*
 * Sorts an incoming envelope by client, record and type, and hands its record to the handler the
 * route table names for that type. Dispatch relies on ClassifyEnvelope for the order of the
 * checks, so a handler gets a record only after the client, the pointer and the type range have
 * been tested. The text helpers beside it take the DUT's MAC out of a details text and turn a
 * result code into the words of a results cell.
 */
#include "Dyx/ui/form/NotificationDispatch.h"

#include <algorithm>

#include "common/values/MacAddr.h"

namespace {

// Changes a to z only, whatever the locale; other bytes stay as they are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string UpperText(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Upper);
    return out;
}

EnvelopeVerdict ClassifyEnvelope(const DYX_WM_ENVELOPE& envelope, std::uint32_t clientId)
{
    // An id of 0 matches nothing, not even an envelope that carries 0 itself.
    if (clientId == 0 || envelope.ClientId != clientId)
        return EnvelopeVerdict::PassOn;
    // Tested after the client, so another client's envelope without a record is passed on instead
    // of reported, and before the type is read through the pointer.
    if (!envelope.Record)
        return EnvelopeVerdict::NoRecord;
    const std::int32_t type = envelope.Record->Type;
    if (type < kFirstNotificationType || type > kLastNotificationType)
        return EnvelopeVerdict::PassOn;
    return EnvelopeVerdict::Handle;
}

void CFormNotificationTable::Dispatch(const DYX_WM_ENVELOPE& envelope, std::uint32_t clientId) const
{
    using Handler = void (IFormNotificationHandlers::*)(const DYX_WM_MESSAGE& record);
    // Several types may share one handler, which gets the whole record and can still tell them
    // apart by its Type.
    static constexpr auto kRoutes = std::to_array<NotificationRoute<Handler>>({
        {NotificationType::TestSuiteStart, &IFormNotificationHandlers::OnTestSuiteStart},
        {NotificationType::TestCycleReady, &IFormNotificationHandlers::OnTestCycleReady},
        {NotificationType::TestSuitePassed, &IFormNotificationHandlers::OnTestSuitePassed},
        {NotificationType::TestSuiteFailed, &IFormNotificationHandlers::OnTestSuiteFailed},
        {NotificationType::TestingCancelled, &IFormNotificationHandlers::OnTestAtomStatus},
        {NotificationType::TestCycleAborted, &IFormNotificationHandlers::OnTestAtomStatus},
        {NotificationType::DutConnected, &IFormNotificationHandlers::OnDutConnected},
        {NotificationType::DutRemoved, &IFormNotificationHandlers::OnDutRemoved},
        {NotificationType::TestError, &IFormNotificationHandlers::OnTestError},
        {NotificationType::DutPowerLineError, &IFormNotificationHandlers::OnTestCycleStopped},
        {NotificationType::TestAtomTesting, &IFormNotificationHandlers::OnTestAtomTesting},
        {NotificationType::GnOnline, &IFormNotificationHandlers::OnGnOnline},
        {NotificationType::Busy, &IFormNotificationHandlers::OnBusy},
        {NotificationType::DutMacUpdated, &IFormNotificationHandlers::OnDutMacUpdated},
        {NotificationType::Personalized, &IFormNotificationHandlers::OnTestCycleReady},
        {NotificationType::TestCycleStopped, &IFormNotificationHandlers::OnTestCycleStopped},
        {NotificationType::TestAtomPassed, &IFormNotificationHandlers::OnTestAtomResult},
        {NotificationType::TestAtomFailed, &IFormNotificationHandlers::OnTestAtomResult},
        {NotificationType::TestAtomPretest, &IFormNotificationHandlers::OnTestAtomStatus},
        {NotificationType::TestResultCell, &IFormNotificationHandlers::OnTestResultCell},
        {NotificationType::ErrorDetail, &IFormNotificationHandlers::OnErrorDetail},
        {NotificationType::PowerPrompt, &IFormNotificationHandlers::OnPowerPrompt},
        {NotificationType::DeviceDetails, &IFormNotificationHandlers::OnDeviceDetails},
        {NotificationType::DutDetails, &IFormNotificationHandlers::OnDeviceDetails},
        {NotificationType::HostInterfaceSwitched, &IFormNotificationHandlers::OnHostInterfaceAnswer},
        {NotificationType::StatusText, &IFormNotificationHandlers::OnStatusText},
        {NotificationType::StartRefused, &IFormNotificationHandlers::OnStartRefused},
        {NotificationType::StatusLine, &IFormNotificationHandlers::OnStatusLine},
        {NotificationType::GnFirmware, &IFormNotificationHandlers::OnDeviceDetails},
        {NotificationType::StartStopText, &IFormNotificationHandlers::OnStartStopText},
        {NotificationType::ZeroCrossError, &IFormNotificationHandlers::OnTestError},
    });
    static_assert(HasDistinctTypes(kRoutes));

    switch (ClassifyEnvelope(envelope, clientId)) {
    case EnvelopeVerdict::PassOn:
        return;
    case EnvelopeVerdict::NoRecord:
        m_Handlers.OnMissingRecord();
        return;
    case EnvelopeVerdict::Handle:
        // A type inside the range but without a route gives null here and is dropped silently. The
        // route holds a member pointer and FindRoute returns a pointer to it, hence the double
        // dereference.
        if (const Handler* handler = FindRoute(kRoutes, envelope.Record->Type))
            (m_Handlers.**handler)(*envelope.Record);
        return;
    }
}

std::optional<std::string> DutMacFromDetailsText(std::string_view text)
{
    constexpr std::string_view kBefore = " at ";
    constexpr std::size_t kMacLength = 17;
    if (text.ends_with(')'))
        text.remove_suffix(1);
    // At least 21 characters must be left, or the subtractions below would wrap round.
    if (text.size() < kBefore.size() + kMacLength)
        return std::nullopt;
    const std::string_view mac = text.substr(text.size() - kMacLength);
    // For 25 characters ending in ")", 24 remain: the MAC starts at offset 7 and " at " must fill
    // offsets 3 to 6. Text that merely ends in a MAC, without " at " before it, gives none.
    if (!text.substr(0, text.size() - kMacLength).ends_with(kBefore) || CheckMacAddressText(mac) != 1)
        return std::nullopt;
    return UpperText(mac);
}

// A code outside 0 to 4, negative ones included, reads as still testing. The spaces round PASS and
// FAIL belong to the text, so a comparison with a cell must include them.
std::string ResultCellText(std::int32_t code)
{
    switch (code) {
    case 0:
        return " PASS ";
    case 3:
        return "DISABLED";
    case 1:
    case 2:
    case 4:
        return " FAIL ";
    default:
        return "TESTING";
    }
}
