#pragma once
// What the notification generator hands to the main window, and the window as the generator
// sees it.
//
// Every notification travels as an envelope that owns its own copy of the record; whoever
// holds the envelope releases both. The window registers the notification message once and
// then takes envelopes from any thread without waiting for them to be handled.

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/runtime/WmMessage.h"

// The registered message that names the station's notifications.
inline constexpr std::string_view kStatusUpdateNotification = "ZEV2KAVDYX_STATUS_UPDATE_NOTIFICATION";
// The window message that carries an envelope (WM_USER + 2).
inline constexpr std::uint32_t kNotificationWindowMessage = 0x402;

struct DYX_WM_ENVELOPE {
    // The id of the registered notification message.
    std::uint32_t ClientId = 0;
    // The size of the record, 1,244 bytes.
    std::uint32_t RecordSize = sizeof(DYX_WM_MESSAGE);
    // The notification; the envelope owns it.
    std::unique_ptr<DYX_WM_MESSAGE> Record;
};

class INotificationSink {
public:
    virtual ~INotificationSink() = default;

    // Registers the message name with the window system: its id, or 0 when it could not be
    // registered.
    virtual std::uint32_t RegisterMessage(std::string_view name) = 0;

    // Hands one notification to the window and returns without waiting for it to be
    // handled; callable from any thread. True when the window took the envelope; an envelope
    // it refuses is released with the call, so a refused post leaves nothing behind.
    virtual bool Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope) = 0;
};
