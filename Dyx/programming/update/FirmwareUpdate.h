#pragma once
// The update of a DUT that runs its operational firmware to the firmware and PIB of its update
// package, the variants of it no flow calls (identity carried over unchanged, the first PIB read
// through a module operation), the update of a DUT in its softloader, the write to flash after
// the boot-loader load, the boot-loader load itself and the flash erase.

#include <cstdint>
#include <optional>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/programming/device/DeviceExchange.h"
#include "Dyx/programming/device/DevicePib.h"
#include "Dyx/programming/device/DeviceSteps.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/programming/personalisation/Personalisation.h"
#include "Dyx/programming/personalisation/Tr069Feed.h"
#include "common/crypto/EncryptionKey.h"
#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"

class CDevice;
class CFirmware;
class CModule;

class CFirmwareUpdate {
public:
    // The link selects the DUT's side, finds it again and forgets its old entry (and carries the
    // boot-loader load's own frames), the records give the DUT entry's MAC, the cycle the device
    // NMK and what follows the update, the catalogue the packages and PIB functions, the
    // settings the device types, mode, NMK choice and interim MAC; the clock takes the pause
    // before the version read and the boot-loader load's pauses. Failures go into `record`.
    struct Ports {
        IDeviceLink& link;
        IDeviceRecords& records;
        ICycleRequest& cycle;
        ICatalogue& catalogue;
        IStationSettings& settings;
        platform::IClock& clock;
    };
    struct Parts {
        CProgrammingRecord& record;
        CDevicePib& devicePib;
        CTr069Feed& tr069;
        IDeviceSteps& steps;
        IUpdateSteps& updateSteps;
        IUpgradeLog& upgradeLog;
    };
    CFirmwareUpdate(const Ports& ports, const Parts& parts);
    CFirmwareUpdate(const CFirmwareUpdate&) = delete;
    CFirmwareUpdate& operator=(const CFirmwareUpdate&) = delete;

    // The DUT's PIB read, the package's PIB given the DUT's MAC (an interim one for a local or
    // default address), DAK and the station's NMK, written with the package's firmware (none
    // for a hybrid device), committed with `commit` (older families), the DUT polled back and
    // its firmware checked, then the package's custom module. Nothing is written before every
    // check that can refuse has passed. 0 once done, else -1.
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                      std::int32_t writeOption);
    // The same with the first PIB read through a module operation, no hybrid rule and the
    // long poll.
    std::int32_t UpdateDeviceFirmwareModOp(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                           std::int32_t writeOption);
    // The update with the DUT's MAC, DAK and NMK carried over unchanged, the default DAK as key.
    std::int32_t UpdateDeviceFirmwareBasic(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit);
    // A DUT in its softloader gets the package's firmware and a copy of its PIB under the DUT's
    // MAC, committed (older families), is found again by the DUT polls and gets the package's
    // custom module. 0 once done, else -1.
    std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& iTgtDeviceMac, std::uint64_t iUpdateId);
    // After the boot-loader load: the package's firmware and PIB under the running DUT's MAC
    // and DAK, committed as module 0x13 (older families), the DUT polled back and checked,
    // then the package's custom module. 0 once done, else -1.
    std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& iTarget, std::uint64_t iUpdateId);
    // Erases the device's flash: 0, the erase's failure result, or -1.
    std::int32_t EraseDeviceFlash(const CMAC_ADDR& device);
    // The older families' boot-loader load: the package's firmware image and a load PIB (the
    // configured interim MAC, the device DAK of that MAC, the NMK of a fresh random GUID) put
    // into the DUT's memory and started; 0 once the DUT answers under the interim MAC, else -1.
    std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& device, std::uint64_t updateId);

private:
    // Proof that an update took: 0 when no firmware was written (`written` null), when the
    // package firmware's version is unknown, or when the device's entry reports operational
    // firmware with that version's major, minor, build number and build date; otherwise -1
    // with -3070 in the record and the device's version text as the line's detail.
    std::int32_t CheckUpdatedFirmware(const CDevice& entry, const CFirmware* written, CStatus& local);
    // What the update variants change in the common body.
    enum class UpdateVariant { Live, ModOp };
    std::int32_t RunDeviceFirmwareUpdate(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                         std::int32_t writeOption, UpdateVariant variant);
    // The default DAK of the station settings; none while it cannot be read.
    std::optional<CCEncryptionKey> DefaultDakSetting(CStatus& local);
    void PostLine(NotificationType type, std::uint32_t value, const std::string& text,
                  const std::string& detail = {});
    std::int32_t Fail(CStatus& local, std::int32_t code, std::string message)
    {
        return m_Record.Fail(local, code, std::move(message));
    }

    Ports m_Ports;
    CProgrammingRecord& m_Record;
    CDevicePib& m_DevicePib;
    CTr069Feed& m_Tr069;
    IDeviceSteps& m_Steps;
    IUpdateSteps& m_UpdateSteps;
    IUpgradeLog& m_UpgradeLog;
    // The boot-loader load's own frames (the load PIB's applet parts, the run request).
    CDeviceExchange m_Exchange;
};
