#pragma once
// How the main form reads the executive's notifications: which ones are its own, the table that
// hands each to the handler of its type, and the text rules of the device labels and result
// cells. The handlers themselves are the form model's (FormModel.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Dyx/executive/ports/NotificationSink.h"
#include "Dyx/executive/ports/NotificationType.h"
#include "common/devices/DeviceFamilies.h"

// The notification types the form knows, 1 to 232.
inline constexpr std::int32_t kFirstNotificationType = 1;
inline constexpr std::int32_t kLastNotificationType = 232;

// One row of the form's dispatch table: a notification type and the handler that shows it.
template <class Handler>
struct NotificationRoute {
    NotificationType type;
    Handler handler;
};

// The handler of a record's type, none for a type the table does not hold.
template <class Handler, std::size_t N>
constexpr const Handler* FindRoute(const std::array<NotificationRoute<Handler>, N>& table, std::int32_t type)
{
    for (const NotificationRoute<Handler>& route : table)
        if (TypeValue(route.type) == type)
            return &route.handler;
    return nullptr;
}

// True when no type has two rows (the second would never be reached).
template <class Handler, std::size_t N>
constexpr bool HasDistinctTypes(const std::array<NotificationRoute<Handler>, N>& table)
{
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (table[i].type == table[j].type)
                return false;
    return true;
}

enum class EnvelopeVerdict {
    // Not the form's: a foreign client id (or no id registered yet), or a type outside 1-232.
    PassOn,
    // The form's id without a record: the station cannot go on.
    NoRecord,
    Handle,
};

EnvelopeVerdict ClassifyEnvelope(const DYX_WM_ENVELOPE& envelope, std::uint32_t clientId);

// The handlers of the notifications the form shows; one that serves several types tells them
// apart by the record's type.
class IFormNotificationHandlers {
public:
    virtual ~IFormNotificationHandlers() = default;
    virtual void OnTestSuiteStart(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestCycleReady(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestSuitePassed(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestSuiteFailed(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestAtomStatus(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnDutConnected(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnDutRemoved(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestError(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestCycleStopped(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestAtomTesting(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnGnOnline(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnBusy(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnDutMacUpdated(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestAtomResult(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnTestResultCell(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnErrorDetail(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnPowerPrompt(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnDeviceDetails(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnHostInterfaceAnswer(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnStatusText(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnStartRefused(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnStatusLine(const DYX_WM_MESSAGE& record) = 0;
    virtual void OnStartStopText(const DYX_WM_MESSAGE& record) = 0;
    // An envelope of the form's id without a record: the station cannot go on.
    virtual void OnMissingRecord() = 0;
};

// The form's envelopes to their handlers: each of its own (ClassifyEnvelope) to the handler of
// its type. Types of 1 to 232 that the table does not hold are ignored: ErrorLine and
// ProgressStep are sent but not shown, PowerApplied changes nothing the form shows.
class CFormNotificationTable {
public:
    explicit CFormNotificationTable(IFormNotificationHandlers& handlers) : m_Handlers(handlers) {}

    void Dispatch(const DYX_WM_ENVELOPE& envelope, std::uint32_t clientId) const;

private:
    IFormNotificationHandlers& m_Handlers;
};

// Type 225's text: the DUT's MAC with which the line ends, "... at xx:xx:xx:xx:xx:xx" (in
// either letter case, or closed by a parenthesis as in "DUT: chip (image at MAC)"), in upper
// case. Read from the end, so that no " at" of a device's own text takes its place. None for a
// line that does not end so (the text then goes to the status list).
std::optional<std::string> DutMacFromDetailsText(std::string_view text);

// Type 230's detail is shown as GoldenNodeFirmwareLabel (common/devices/DeviceFamilies.h) gives it.

// Type 174's status cell for a result code.
std::string ResultCellText(std::int32_t code);

// ASCII upper case.
std::string UpperText(std::string_view text);
