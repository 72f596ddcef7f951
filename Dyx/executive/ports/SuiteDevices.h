#pragma once
// What the test-suite executor calls of the device-programming module: the set-up of the two
// devices before the atoms (firmware and key synchronisation, the DUT's MAC), the PIB
// adjustments between them (coupling, host interface), the resets, polls and traffic of an
// atom and its evaluation. Each call runs its transactions on the calling thread through the
// packet handler the caller selected, and on failure fills the module's status record, which
// GetStatus copies; 0 means success. The programming module implements it; the executive hands
// it to the test module once both are made.

#include <cstdint>

#include "Dyx/link/messages/IdentityMessages.h"
#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"

class CFrame;

class ISuiteDevices {
public:
    virtual ~ISuiteDevices() = default;

    // A copy of the status record of the last operation.
    virtual CStatus GetStatus() const = 0;

    // The Golden Node (`target`) brought to the firmware and PIB of package `updateId`, after
    // the DUT (`source`) was polled: 0 when it is back with it, or when the catalogue holds no
    // such package; else non-zero.
    virtual std::int32_t SynchronizeFirmwareVersion(const CMAC_ADDR& source, const CMAC_ADDR& target,
                                                    std::uint64_t updateId) = 0;
    // The device moved to `newMac`: 0 once it answers there.
    virtual std::int32_t SetDeviceMacAddress(const CMAC_ADDR& target, const CMAC_ADDR& newMac) = 0;
    // The Golden Node given the DUT's NMK when the two differ: 0 when it has it.
    virtual std::int32_t UpdateDeviceOpImage(const CMAC_ADDR& dut, const CMAC_ADDR& goldenNode) = 0;

    // The PIB's hardware coupling state (`isDut` non-zero: the DUT side, else the Golden
    // Node's): 0 with `state` set.
    virtual std::int32_t GetSmartCouplingState(const CMAC_ADDR& target, std::int32_t isDut, bool& state) = 0;
    // The coupling set to line-ground, line-neutral or (`toDefault`, which wins) the default,
    // and the PIB written back: 0 once written.
    virtual std::int32_t SetSmartCouplingState(const CMAC_ADDR& target, std::int32_t isDut, std::int32_t lineGround,
                                               std::int32_t toDefault) = 0;
    // Exactly one host interface enabled: 1 SPI slave, 2 UART, any other mode Ethernet.
    virtual std::int32_t SetPibHostInterface(const CMAC_ADDR& target, std::uint8_t mode) = 0;

    virtual std::int32_t ResetDevice(const CMAC_ADDR& target) = 0;
    // 0 once the device answers, within `retries` polls.
    virtual std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) = 0;
    // The device's packet generator sends `frame` for `seconds`.
    virtual std::int32_t EnablePacketGenerator(const CMAC_ADDR& target, const CFrame& frame,
                                               std::uint8_t seconds) = 0;
    // 0 once the device reports its loopback done, within `seconds`.
    virtual std::int32_t WaitForLoopback(const CMAC_ADDR& target, std::uint32_t seconds) = 0;
    // The network information confirm; a default confirm (no networks) when none came, with
    // the failure in the status record.
    virtual CNwInfoCnf GetNwInfo(const CMAC_ADDR& target) = 0;
};
