#pragma once
// The Golden Node's preparation before the throughput tests: the firmware and PIB of a chosen
// package written to the node under its own identity, the DUT's NMK given to the node so that
// both join one network, and the version reads of either side. The DUT is reached through
// handler 0, the node through 1.

#include <cstdint>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/programming/device/DevicePib.h"
#include "Dyx/programming/device/DeviceSteps.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"

class CFirmwareVersion;

class CGoldenNodeSync {
public:
    // The link selects the side and finds the devices, the records give the DUT entry's MAC,
    // the settings the device types, the catalogue the packages and PIB functions; the clock
    // takes the settling pause after a commit. Failures go into `record`.
    struct Ports {
        IDeviceLink& link;
        IDeviceRecords& records;
        IStationSettings& settings;
        ICatalogue& catalogue;
        platform::IClock& clock;
    };
    CGoldenNodeSync(const Ports& ports, CProgrammingRecord& record, CDevicePib& devicePib, IDeviceSteps& steps);
    CGoldenNodeSync(const CGoldenNodeSync&) = delete;
    CGoldenNodeSync& operator=(const CGoldenNodeSync&) = delete;

    // Writes the firmware and PIB of package `updateId` to the Golden Node (`target`, polled
    // on handler 1 after the DUT `source` on handler 0); the node keeps its own MAC, DAK and
    // NMK and gets no NVAK; a "Brelo" node gets the PIB only. 0 when the node is back with
    // it, and also when the catalogue holds no such package (-3020 in the record, nothing
    // written); else -1. A PIB field the package's layout refuses: -3025, nothing written.
    std::int32_t SynchronizeFirmwareVersion(const CMAC_ADDR& source, const CMAC_ADDR& target, std::uint64_t updateId);
    // Gives the Golden Node the DUT's NMK (and the network id it implies) when the two
    // differ; equal keys write nothing. 0 when the node has the DUT's NMK, else -1.
    std::int32_t UpdateDeviceOpImage(const CMAC_ADDR& dut, const CMAC_ADDR& goldenNode);
    // The firmware version of the executive's DUT (handler 0) or Golden Node (handler 1).
    std::int32_t GetDutVersion(CFirmwareVersion& version);
    std::int32_t GetGnVersion(CFirmwareVersion& version);

private:
    // Polls a device on the current side (300 retries) and looks it up: 0, or -1 with -3070
    // and the message of the failure in the record and its two lines (225, 2000; 205, 0).
    std::int32_t PollSyncDevice(const CMAC_ADDR& device, CStatus& local, const char* pollMessage,
                                const char* pollLine, const char* absentMessage, const char* absentLine,
                                const char* absentSecondLine);
    // The version read of GetDutVersion and GetGnVersion.
    std::int32_t ReadSideVersion(std::uint32_t side, const CMAC_ADDR& device, const char* failure,
                                 CFirmwareVersion& version);

    Ports m_Ports;
    CProgrammingRecord& m_Record;
    CDevicePib& m_DevicePib;
    IDeviceSteps& m_Steps;
};
