#pragma once
// The executive as its worker modules reach it: one small interface per role, each as wide as
// what one module calls of that role (another may call less of it). CDyxExec implements them
// all; a module is handed only the ones it calls, and tests hand it fakes.
//
// Every member may be called on the executive's thread; the device link also on the test
// module's sending thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Dyx/executive/ports/LabelData.h"
#include "Dyx/executive/ports/NotificationType.h"
#include "Dyx/executive/ports/StationSettings.h"
#include "common/runtime/WmMessage.h"
#include "common/values/MacAddr.h"

class CDevice;
class CFrame;
class CPibTranslator;
class MME;

// The way to the devices: the packet handler the next transactions go through, the
// transaction, the current handler's device map and the two MACs the executive keeps.
class IDeviceLink {
public:
    virtual ~IDeviceLink() = default;

    // 1: the Golden Node's handler; 0: the DUT side (by the operating mode).
    virtual void SelectPacketHandler(std::uint32_t selector) = 0;
    // Through the current handler: 0 with the confirm (the caller's), or a negative result.
    virtual std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>* reply) = 0;
    // The current handler's device map: a snapshot of the entry (none when absent), and the
    // removal of an entry (the removal is notified as the map's own removals are).
    virtual std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR& mac) const = 0;
    virtual void RemoveDevice(const CMAC_ADDR& mac) = 0;
    // 1 when the current handler's map holds the MAC and the entry belongs to the newest chip
    // family, else 0.
    virtual std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) const = 0;
    virtual CMAC_ADDR get_GoldenNodeMacAddress() const = 0;
    virtual CMAC_ADDR get_DutMacAddress() const = 0;
    // The DUT MAC as the programming module's poll sets it (to broadcast, before it asks).
    virtual void set_DutMacAddress(const CMAC_ADDR& mac) = 0;
};

// What the executive keeps of the devices it found: the DUT's entry as last seen, the two
// device ids, and the device password of a MAC.
class IDeviceRecords {
public:
    virtual ~IDeviceRecords() = default;

    // A snapshot of the DUT's entry; none while not seen.
    virtual std::shared_ptr<const CDevice> get_DutEntry() const = 0;
    // The DUT entry's MAC, all zero without an entry.
    virtual void get_DutDeviceMac(CMAC_ADDR& mac) const = 0;
    // The entries' device type ids, 0 without an entry.
    virtual std::int32_t get_DutDeviceId() const = 0;
    virtual std::int32_t get_GoldenNodeDeviceId() const = 0;
    // The device password of a MAC; a secret.
    virtual void GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const = 0;
};

// The cycle that StartTestCycle handed over, as its update and personalisation read it.
class ICycleRequest {
public:
    virtual ~ICycleRequest() = default;

    // The update, personalise and run-tests flags of the stored request.
    virtual std::uint32_t get_Update() const = 0;
    virtual std::uint32_t get_Personalise() const = 0;
    virtual std::uint32_t get_RunTests() const = 0;
    // The update id of the request (the package chosen for the DUT).
    virtual std::uint64_t get_DutUpdateId() const = 0;
    // The device NMK text of the main form, every '-' removed; none until the form stored one.
    virtual std::optional<std::string> get_DeviceNmk() const = 0;
    // 1 once the operator pressed STOP.
    virtual std::uint32_t get_CancelWord() const = 0;
};

// The cycle as the test-suite executor reads and ends it.
class ISuiteCycle {
public:
    virtual ~ISuiteCycle() = default;

    // The Golden Node update id of the stored request (its two words, low first).
    virtual std::uint64_t get_GoldenNodeUpdateId() const = 0;
    // 1 from the operator's STOP until the next START; no module clears it.
    virtual std::uint32_t get_CancelWord() const = 0;
    // Cleared by the executor when no suite with atoms is loaded.
    virtual void ClearRunTests() = 0;
};

// The DUT's power on the serial I/O board.
class IDutPower {
public:
    virtual ~IDutPower() = default;

    // 16 on, 0 off (any other state is refused with -1), with its notifications; the board's
    // result.
    virtual std::int32_t SetDutPowerState(std::uint32_t state) = 0;
};

// The board's step attenuator, and the words of the signal path that the test suite sets and
// every attenuation command reads.
class IAttenuator {
public:
    virtual ~IAttenuator() = default;

    // The board's attenuation command (select, the attenuation word, dB), then `delayMs` of
    // settling when it succeeded; the board's result, low byte.
    virtual std::uint8_t SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value,
                                        std::uint8_t delayMs) = 0;
    // The board's last command log.
    virtual std::string GetAttenuatorLog() const = 0;
    // Channel selection: 0 line-neutral, 1 line-ground.
    virtual std::uint32_t get_ChannelSelection() const = 0;
    virtual void set_ChannelSelection(std::uint32_t channel) = 0;
    // The attenuation word (the second argument of SetAttenuation).
    virtual std::uint32_t get_AttenuationWord() const = 0;
    virtual void set_AttenuationWord(std::uint32_t word) = 0;
    // The host-interface switch mode: 0 none, 1 SPI, 2 UART.
    virtual std::uint32_t get_SwitchMode() const = 0;
    virtual void set_SwitchMode(std::uint32_t mode) = 0;
};

// The way to the operator's window: posted at once (after a pause for a record with a value),
// queued for the notification thread's next flush, or posted at once only while the window is
// there (0, else -1); and the queue dropped or flushed first.
class INotices {
public:
    virtual ~INotices() = default;

    virtual void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) = 0;
    virtual void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) = 0;
    virtual std::int32_t PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) = 0;
    virtual void ClearGuiQueue() = 0;
    virtual void FlushGuiQueue() = 0;
};

// The update catalogue and the PIB functions, on the main form's translator.
class ICatalogue {
public:
    virtual ~ICatalogue() = default;

    // None until the form installed its translator.
    virtual CPibTranslator* get_Translator() const = 0;
};

// The MAC database.
class IMacDatabase {
public:
    virtual ~IMacDatabase() = default;

    // The next free record: 0 with its MAC and password texts, else -2005 with both empty and
    // the reason in get_DatabaseErrorMessage.
    virtual std::int32_t GetNextRecord(CLabelData& record, const std::string& path, std::uint32_t mark) = 0;
    virtual std::string get_DatabaseErrorMessage() const = 0;
};

// The station settings in use.
class IStationSettings {
public:
    virtual ~IStationSettings() = default;

    // One copy of them, taken at the call.
    virtual StationSettings get_Settings() const = 0;
};
