#pragma once
// How the update, identity and synchronisation sequences read a device's PIB and derive the
// device DAK of a MAC, and the chip-name rule of a device's lines.

#include <cstdint>
#include <optional>
#include <string>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/programming/device/DeviceSteps.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "common/crypto/EncryptionKey.h"
#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"

class CPib;

// How a sequence reads a device's PIB: which key the second read takes after a level byte
// above 0, how the first read is made, and the texts of its failures.
struct DevicePibReadPlan {
    // The second read's key: the device DAK in EMBEDDED mode (else the PIB's DAK), or always
    // the PIB's DAK.
    bool deviceDakWhenEmbedded = false;
    // The first read is a module-operation read of module 2 with an all-zero key.
    bool moduleOperationFirstRead = false;
    const char* firstBindMessage = "Target Update failed to bind PIB";
    const char* readMessage = "Failed to Read the Target Devices' PIB";
    const char* bindMessage = "Target Update failed to bind PIB";
    // Posted (type 225, value 2000) when the PIB is not readable, and also when it does not
    // bind if `lineOnBindFailure`; none: no line.
    const char* failureLine = nullptr;
    bool lineOnBindFailure = false;
};

class CDevicePib {
public:
    // The catalogue gives the PIB functions, the records the device passwords and ids, the
    // settings the operating mode; failures go into `record`.
    CDevicePib(ICatalogue& catalogue, IDeviceRecords& records, IStationSettings& settings, IDevicePibReads& reads,
               CProgrammingRecord& record);
    CDevicePib(const CDevicePib&) = delete;
    CDevicePib& operator=(const CDevicePib&) = delete;

    // Reads a device's PIB: keyless, then keyed when its level byte is above 0; with the
    // device DAK when the keyless read fails. 0 with `pib` bound under `handle` (the caller
    // unbinds it); -1 with the plan's code and message in the record and nothing bound.
    std::int32_t ReadBoundDevicePib(const CMAC_ADDR& target, const CCEncryptionKey& deviceDak,
                                    const DevicePibReadPlan& plan, CStatus& local, CPib& pib, void*& handle);
    // The DAK of a MAC's device password; a password the derivation refuses gives none.
    std::optional<CCEncryptionKey> DeviceDakOf(const CMAC_ADDR& mac) const;
    // The chip-name rule by the target's device id (the DUT's when the target is the DUT
    // entry, else the Golden Node's), for lines and log entries: a text too short for it
    // stays as it is.
    std::string ChipNamedVersion(const CMAC_ADDR& target, const std::string& text) const;

private:
    ICatalogue& m_Catalogue;
    IDeviceRecords& m_Records;
    IStationSettings& m_Settings;
    IDevicePibReads& m_Reads;
    CProgrammingRecord& m_Record;
};
