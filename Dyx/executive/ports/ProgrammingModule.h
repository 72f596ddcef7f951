#pragma once
// What the executive calls of the device-programming module. Every call that talks to a
// device runs its transactions on the calling thread through the executive's TransactFrame
// and, on failure, fills the module's status record before it returns; 0 means success.

#include <cstdint>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/executive/ports/LabelData.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"

class ISuiteDevices;

// What the executive hands its programming module: the roles of the executive the module's
// operations call. Each outlives the module.
struct ProgrammingPorts {
    IDeviceLink& link;
    IDeviceRecords& records;
    ICycleRequest& cycle;
    IDutPower& power;
    IAttenuator& attenuator;
    INotices& notices;
    ICatalogue& catalogue;
    IMacDatabase& database;
    IStationSettings& settings;
};

// The ports of one object that plays every role: the executive, or a test's stand-in.
template <class Roles>
ProgrammingPorts ProgrammingPortsOf(Roles& roles)
{
    return {.link = roles,
            .records = roles,
            .cycle = roles,
            .power = roles,
            .attenuator = roles,
            .notices = roles,
            .catalogue = roles,
            .database = roles,
            .settings = roles};
}

class IProgrammingModule {
public:
    virtual ~IProgrammingModule() = default;

    // The module's port for the test suite; none for a module that offers none.
    virtual ISuiteDevices* GetSuiteDevices() = 0;

    // A copy of the status record of the last operation.
    virtual CStatus GetStatus() const = 0;
    // The label data kept after the last successful personalisation; empty before any.
    virtual CLabelData GetLabelData() const = 0;

    virtual std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) = 0;
    virtual std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                              std::int32_t writeOption) = 0;
    virtual std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t updateId) = 0;
    virtual std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& device, std::int32_t imageType,
                                                    std::uint64_t updateId) = 0;
    virtual std::int32_t ModOpWritePib(const CMAC_ADDR& device, std::int32_t imageType, std::uint64_t updateId) = 0;
    virtual std::int32_t PollForDevice(const CMAC_ADDR& device, std::uint32_t retries) = 0;
    virtual std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& device, std::uint64_t& updateId, std::uint8_t a,
                                               std::uint8_t b) = 0;
    // The reset confirm; status 0xFF when none came.
    virtual CResetDeviceCnf SendResetDeviceMme(const CMAC_ADDR& device) = 0;
    virtual std::int32_t WriteAndExecuteApplet(const CMAC_ADDR& device, std::int32_t imageType,
                                               std::uint64_t updateId) = 0;
    virtual std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& device, std::uint64_t updateId) = 0;
    virtual std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& device, std::uint64_t updateId) = 0;
};
