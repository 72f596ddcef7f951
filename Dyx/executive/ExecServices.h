#pragma once
// The executive's services as the device-programming and throughput-test modules and the
// main form use them. CDyxExec implements it; tests stand in a test executive of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Dyx/executive/LabelData.h"
#include "Dyx/executive/NotificationType.h"
#include "Dyx/link/EngineOwner.h"
#include "common/MacAddr.h"
#include "common/Status.h"
#include "common/WmMessage.h"

class CDevice;
class CFrame;
class CPibTranslator;
class CTestAtom;
class CTestSuite;
class CUpdate;
class MME;

class IDyxExecServices {
public:
    virtual ~IDyxExecServices() = default;

    // --- Run state, cancel word, executive state -------------------------------------------
    virtual bool IsRunning() const = 0;
    virtual std::uint32_t get_CancelWord() const = 0;
    virtual void set_CancelWord(std::uint32_t word) = 0;
    virtual std::uint32_t get_ExecState() const = 0;
    virtual void set_ExecState(std::uint32_t state) = 0;

    // --- The test cycle --------------------------------------------------------------------
    // -1 unless running (or the power state is neither on nor off). Otherwise 0, and the
    // executive thread does the rest: with the DUT unpowered it only switches the power on;
    // else it takes the stored request, and for a test run first switches the power on and
    // checks the serial cable, refusing the run when nothing was read (a box, then
    // NotificationType::StartRefused to the window). The caller waits for none of it.
    virtual std::int32_t StartTestCycle(std::uint64_t updateId, std::uint32_t update, std::uint32_t personalise,
                                        std::uint32_t runTests, std::uint32_t goldenNodeIdLow,
                                        std::uint32_t goldenNodeIdHigh) = 0;
    // The Golden Node update id of the stored request (its two words, low first).
    virtual std::uint64_t get_GoldenNodeUpdateId() const = 0;
    virtual std::uint32_t get_RunTests() const = 0;
    // The update and personalise flags of the stored request.
    virtual std::uint32_t get_Update() const = 0;
    virtual std::uint32_t get_Personalise() const = 0;
    // The test-suite executor clears the run-tests flag when no suite with atoms is loaded.
    virtual void ClearRunTests() = 0;
    // Channel selection: 0 line-neutral, 1 line-ground.
    virtual std::uint32_t get_ChannelSelection() const = 0;
    virtual void set_ChannelSelection(std::uint32_t channel) = 0;
    // Switch mode: 0 none, 1 SPI, 2 UART.
    virtual std::uint32_t get_SwitchMode() const = 0;
    virtual void set_SwitchMode(std::uint32_t mode) = 0;
    // The attenuation word (the second argument of SetAttenuation).
    virtual std::uint32_t get_AttenuationWord() const = 0;
    virtual void set_AttenuationWord(std::uint32_t word) = 0;
    virtual std::int32_t UpdateBootloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) = 0;
    // The update id of the current cycle request (the package chosen for the DUT).
    virtual std::uint64_t get_DutUpdateId() const = 0;
    // The device NMK text of the main form, every '-' removed; none until the form stored one.
    virtual std::optional<std::string> get_DeviceNmk() const = 0;
    virtual void set_DeviceNmk(const std::string& text) = 0;

    // --- Device link -----------------------------------------------------------------------
    // 1: the Golden Node's handler; 0: the DUT side (by the operating mode).
    virtual void SelectPacketHandler(std::uint32_t selector) = 0;
    // Through the current handler: 0 with the confirm (the caller's), or a negative result.
    virtual std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>* reply) = 0;
    virtual CMAC_ADDR get_GoldenNodeMacAddress() const = 0;
    virtual CMAC_ADDR get_DutMacAddress() const = 0;
    // The DUT MAC as the programming module's poll sets it (to broadcast, before it asks).
    virtual void set_DutMacAddress(const CMAC_ADDR& mac) = 0;
    // The current handler's device map: a snapshot of the entry (none when absent), and the
    // removal of an entry (the removal is notified as the map's own removals are).
    virtual std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR& mac) const = 0;
    virtual void RemoveDevice(const CMAC_ADDR& mac) = 0;

    // --- Devices ---------------------------------------------------------------------------
    // A snapshot of the DUT's and the Golden Node's entry; none while not seen.
    virtual std::shared_ptr<const CDevice> get_DutEntry() const = 0;
    virtual std::shared_ptr<const CDevice> get_GoldenNodeEntry() const = 0;
    virtual std::uint32_t IsTestableDevice(const CDevice* device) const = 0;
    virtual std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) const = 0;
    virtual std::int32_t get_DutFirmwareMode() const = 0;
    virtual void get_DutDeviceMac(CMAC_ADDR& mac) const = 0;
    virtual std::int32_t get_DutDeviceId() const = 0;
    virtual std::int32_t get_GoldenNodeDeviceId() const = 0;
    virtual std::uint32_t get_DutChipId() const = 0;
    virtual std::uint32_t get_GoldenNodeChipId() const = 0;
    virtual void get_DutFirmwareVersion(std::string& text) const = 0;
    virtual void get_GoldenNodeFirmwareVersion(std::string& text) const = 0;
    // The device password of a MAC; a secret.
    virtual void GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const = 0;

    // --- Serial I/O board and DUT power ----------------------------------------------------
    virtual std::int32_t SetDutPowerState(std::uint32_t state) = 0;
    virtual std::uint32_t GetDutPowerState() const = 0;
    virtual std::uint8_t SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value,
                                        std::uint8_t delayMs) = 0;
    virtual std::string GetAttenuatorLog() const = 0;

    // --- Modules and catalogue -------------------------------------------------------------
    virtual CTestSuite* get_TestSuite() const = 0;
    virtual CTestAtom* GetFirstTestAtom() = 0;
    virtual CTestAtom* GetNextTestAtom() = 0;
    virtual std::string get_TestSuiteName() const = 0;
    virtual void CancelTest() = 0;
    virtual void set_TestLimitsFile(const std::string& path) = 0;
    virtual CPibTranslator* get_Translator() const = 0;
    virtual CUpdate* GetFirstUpdate() = 0;
    virtual CUpdate* GetNextUpdate() = 0;

    // --- MAC database ----------------------------------------------------------------------
    // The next free record: 0 with its MAC and password texts, else -2005 with both empty and
    // the reason in get_DatabaseErrorMessage.
    virtual std::int32_t GetNextRecord(CLabelData& record, const std::string& path, std::uint32_t mark) = 0;
    virtual std::string get_DatabaseErrorMessage() const = 0;
    virtual void ResetDatabaseModule() = 0;

    // --- Notifications ---------------------------------------------------------------------
    virtual void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) = 0;
    virtual void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) = 0;
    virtual std::int32_t PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) = 0;

    // --- Settings --------------------------------------------------------------------------
    virtual OPERATING_MODE get_OperatingMode() const = 0;
    virtual std::string get_TestDefinitionFile() const = 0;
    virtual std::string get_GoldenNodeDeviceType() const = 0;
    virtual std::string get_DutDeviceType() const = 0;
    virtual std::string get_DutIntermMacAddr() const = 0;
    virtual std::string get_DefaultPassword() const = 0;
    virtual std::uint8_t get_PasswordAutoGeneration() const = 0;
    virtual std::string get_AcsManufacturingFileName() const = 0;
    virtual std::string get_MacDbFile() const = 0;
    virtual void set_MacDbFile(const std::string& path) = 0;
    virtual std::string get_LogFile() const = 0;
    virtual std::uint32_t get_ResultLogging() const = 0;
    virtual std::uint8_t get_SynchronizeGnFwToDut() const = 0;
    virtual void set_SynchronizeGnFwToDut(std::uint32_t flag) = 0;
    virtual std::int32_t get_AvlnJoinTimeout() const = 0;
    virtual std::uint8_t get_Kztw() const = 0;
    virtual std::uint8_t get_ValidatePowerLineZeroCross() const = 0;
    virtual std::string get_AttenuatorComPort() const = 0;
    virtual std::int32_t get_AttenuatorCommandDelay() const = 0;
    virtual std::string get_PrinterName() const = 0;
    virtual std::int32_t ReloadConfiguration() = 0;
    virtual CStatus ReloadPrintTemplate(const std::string& path) = 0;
};
