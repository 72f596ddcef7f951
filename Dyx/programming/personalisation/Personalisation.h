#pragma once
// A DUT's own identity from the MAC database (MAC, DAK from the record's password, the
// station's NMK, its NVAK kept, the ACS access data), the label data of the record it took,
// and the MAC change that moves a device to another address with everything else of its PIB
// kept.

#include <cstdint>
#include <optional>
#include <string>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/executive/ports/LabelData.h"
#include "Dyx/programming/device/DevicePib.h"
#include "Dyx/programming/device/DeviceSteps.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/programming/personalisation/Tr069Feed.h"
#include "common/crypto/EncryptionKey.h"
#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"

class CDevice;
class CPib;
class CPibBinding;
class CPibTranslator;

class CPersonalisation {
public:
    // The link reaches the DUT and its map, the attenuator is switched off first, the cycle
    // gives the device NMK and the cancel word, the database the next record, the catalogue
    // the PIB functions, the settings the mode, the NMK choice and the database path; the
    // clock stamps the log entry.
    struct Ports {
        IDeviceLink& link;
        IDeviceRecords& records;
        ICycleRequest& cycle;
        IAttenuator& attenuator;
        ICatalogue& catalogue;
        IMacDatabase& database;
        IStationSettings& settings;
        platform::IClock& clock;
    };
    struct Parts {
        CProgrammingRecord& record;
        CDevicePib& devicePib;
        CTr069Feed& tr069;
        IDeviceSteps& steps;
        IUpgradeLog& upgradeLog;
    };
    CPersonalisation(const Ports& ports, const Parts& parts);
    CPersonalisation(const CPersonalisation&) = delete;
    CPersonalisation& operator=(const CPersonalisation&) = delete;

    // The DUT polled, its PIB read and given the next MAC-database record's MAC and DAK, the
    // station's NMK (or its own with "usepib"), its NVAK kept, the ACS data (TR-069 PIBs),
    // written, committed (older families) and polled under the new MAC. 0 with the record's
    // texts kept as the label data.
    std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t updateId);
    // Moves the device to `newMac`: its PIB read, the MAC field rewritten (every other field
    // kept), written, committed (older families) and the device polled under the new MAC. 0
    // once it answers there. A zero, group or reserved new MAC is refused (-1005) before
    // anything is read.
    std::int32_t SetDeviceMacAddress(const CMAC_ADDR& target, const CMAC_ADDR& newMac);
    // The label data of the last record taken; empty before any.
    const CLabelData& GetLabelData() const { return m_LabelData; }

private:
    // The steps of ImplementDevicePersonalization, in their order, and what they gather of the
    // DUT (Personalisation.cpp). Each gives 0, or -1 with its failure in the record and its
    // lines posted; nothing is written to the device before FillPib has set every field.
    struct DutPersona;
    // The attenuator off, the DUT polled on handler 0, its version read and its map entry's
    // firmware kept.
    std::int32_t ReachDut(const CMAC_ADDR& dut, CStatus& local, DutPersona& persona);
    // The DUT's PIB read and bound under `binding`, its NVAK kept, and the DAK the write takes
    // (the device DAK in EMBEDDED mode, else the PIB's).
    std::int32_t ReadDutPib(const CMAC_ADDR& dut, CPibTranslator& translator, CStatus& local, CPib& dutPib,
                            CPibBinding& binding, DutPersona& persona);
    // The NMK the DUT gets: its PIB's own with "usepib", else that of the station's device NMK.
    std::int32_t ChooseNmk(CPibTranslator& translator, void* hPib, CStatus& local, DutPersona& persona);
    // The next MAC-database record that is neither the Golden Node's MAC nor a reserved one,
    // and the DAK of its password.
    std::int32_t TakeRecord(CStatus& local, DutPersona& persona);
    // The NMK, the record's MAC and DAK, the ACS data (TR-069 PIBs) and the NVAK into the bound
    // image, and its checksum.
    std::int32_t FillPib(CPibTranslator& translator, void* hPib, CStatus& local, const DutPersona& persona);
    // The PIB written (the binding released after it), then committed (older families).
    std::int32_t WriteAndCommit(const CMAC_ADDR& dut, bool newest, CPibBinding& binding, CStatus& local,
                                const DutPersona& persona);
    // The upgrade-log entry, when entries are written, and the success lines.
    void ReportPersonalised(const CDevice& found, const DutPersona& persona);

    // The NMK (`nmk`) or DAK of a pass phrase; none for one the derivation refuses.
    static std::optional<CCEncryptionKey> DerivedKeyOf(const std::string& passPhrase, bool nmk);
    // The personalisation's chip-name rule: the DUT entry's device id 3 or 4, else the version
    // confirm's id 5; a text too short for the rule stays as it is.
    std::string PersonalisedChipName(const std::string& text, std::uint8_t confirmDeviceId) const;

    Ports m_Ports;
    Parts m_Parts;
    CLabelData m_LabelData;
};
