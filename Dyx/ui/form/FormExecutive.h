#pragma once
// The executive as the main form uses it: the services the form calls, and the factory that
// makes one at the first START. The station's is CDyxExec; tests stand in their own. Nothing
// here does device work on the form's thread: the power, the cable check and the host-interface
// switch are requests that the executive thread carries out and answers by notification.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"

class CPibTranslator;
class CTestSuite;
class INotificationSink;

class IFormExecutive {
public:
    virtual ~IFormExecutive() = default;

    // --- Creation, window, run state -------------------------------------------------------
    virtual void set_ExecState(std::uint32_t state) = 0;
    // The id every notification envelope then carries; 0 when none could be registered.
    virtual std::uint32_t RegisterNotificationWindow(INotificationSink* window) = 0;
    // The executive thread's run state word (3 running).
    virtual void SetRunState(std::uint32_t state) = 0;
    // The operator's STOP: the cancel word of the cycle handed over. False when no cycle is
    // waiting to begin or running.
    virtual bool CancelCycle() = 0;
    // A cycle handed over by StartTestCycle has not ended yet: every write to a device that
    // it makes (the DUT's update and personalisation, the Golden Node's synchronisation) lies
    // inside it.
    virtual bool IsCycleUnderWay() const = 0;
    // Also switches the DUT's power off.
    virtual void Stop(std::uint32_t code) = 0;

    // --- The cycle -------------------------------------------------------------------------
    virtual std::int32_t ReloadConfiguration() = 0;
    // Stores the request and wakes the executive thread: -1 only when it cannot take one. A
    // test run whose serial cable check then fails is answered with
    // NotificationType::StartRefused.
    virtual std::int32_t StartTestCycle(std::uint64_t updateId, std::uint32_t update, std::uint32_t personalise,
                                        std::uint32_t runTests, std::uint64_t goldenNodeUpdateId) = 0;
    virtual void set_SynchronizeGnFwToDut(std::uint32_t flag) = 0;
    virtual void set_DeviceNmk(const std::string& text) = 0;
    // Loads the test definition at the path into the test module; the path is not empty.
    virtual void set_TestLimitsFile(const std::string& path) = 0;
    virtual CTestSuite* get_TestSuite() const = 0;

    // --- DUT power and the host-interface switch ---------------------------------------------
    // Switched by the executive thread (16 on, 0 off), with its own notifications.
    virtual void RequestDutPowerState(std::uint32_t state) = 0;
    virtual std::uint32_t GetDutPowerState() const = 0;
    // The switch board set to `mode` (1 SPI, 2 UART) by the executive thread, answered with
    // NotificationType::HostInterfaceSwitched.
    virtual void RequestHostInterface(std::int32_t mode) = 0;

    // --- Devices ---------------------------------------------------------------------------
    virtual void get_GoldenNodeFirmwareVersion(std::string& text) const = 0;
    virtual void get_DutFirmwareVersion(std::string& text) const = 0;
    virtual CMAC_ADDR get_GoldenNodeMacAddress() const = 0;
    virtual void get_DutDeviceMac(CMAC_ADDR& mac) const = 0;
    virtual std::int32_t get_GoldenNodeDeviceId() const = 0;
    virtual std::int32_t get_DutDeviceId() const = 0;
    virtual std::uint32_t get_GoldenNodeChipId() const = 0;
    virtual std::uint32_t get_DutChipId() const = 0;
    // A version text as the device labels show it for a device of `deviceId` (the chip-name
    // rule; "BootLoader" and an empty text as they stand).
    virtual std::string DisplayVersionText(const std::string& text, std::int32_t deviceId) const = 0;

    // --- Settings --------------------------------------------------------------------------
    virtual std::string get_DutIntermMacAddr() const = 0;
    virtual std::uint8_t get_PasswordAutoGeneration() const = 0;
    // 16 when the configured DutDefaultPowerState is on, else 0.
    virtual std::uint32_t get_DutDefaultPowerState() const = 0;

    // --- After the editors -----------------------------------------------------------------
    virtual void ResetDatabaseModule() = 0;
    // The outcome of the load: when it failed, its message names the file, the reason and the
    // template kept in use.
    virtual CStatus ReloadPrintTemplate(const std::string& path) = 0;
};

// Makes the executive from the configuration at `configurationPath` with the form's
// translator (which holds the catalogue); none when it could not be started. A setting that
// the operator mends in Dyx Setup (a network adapter this computer does not have) throws
// CDyxError with the message for the operator, and nothing is left running.
using FormExecutiveFactory =
    std::function<std::unique_ptr<IFormExecutive>(const std::string& configurationPath, CPibTranslator* translator)>;

namespace platform {
class ICaptureBackend;
class IClock;
}

// The station's executive, CDyxExec with its programming and test modules, on `clock`, which
// the executive and its modules wait and sleep on; the clock outlives every executive made. Its adapters capture through `capture` (null: libpcap).
FormExecutiveFactory StationExecutiveFactory(platform::IClock& clock,
                                             std::shared_ptr<platform::ICaptureBackend> capture = nullptr);
