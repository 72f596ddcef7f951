/*
 * Assembles the programming module: the constructor builds one status record, one upgrade log and
 * one device-exchange object and passes them to the collaborators that do the actual work. The few
 * methods here only read or clear that shared record, forward to a collaborator or do a small
 * calculation.
 */
#include "Dyx/programming/ProgrammingModule.h"

#include "Lorvane/PibTranslator.h"

// Members are initialised in the order the class declares them, and each collaborator is given
// members declared before it, so moving a declaration could hand out an object that is not yet
// constructed. The same m_Ops serves the firmware update as both steps and updateSteps.
CProgrammingModule::CProgrammingModule(const ProgrammingPorts& ports, platform::IClock& clock)
    : m_Ports(ports),
      m_Clock(clock),
      m_Record(m_Ports.notices),
      m_UpgradeLog(m_Ports.settings, m_Ports.notices),
      m_Ops(m_Ports, m_Clock, m_Record),
      m_Tr069(m_Ports.catalogue, m_Ports.records, m_Ports.settings, m_Clock, m_Record),
      m_DevicePib(m_Ports.catalogue, m_Ports.records, m_Ports.settings, m_Ops, m_Record),
      m_GoldenNode({.link = m_Ports.link,
                    .records = m_Ports.records,
                    .settings = m_Ports.settings,
                    .catalogue = m_Ports.catalogue,
                    .clock = m_Clock},
                   m_Record, m_DevicePib, m_Ops),
      m_Personalisation({.link = m_Ports.link,
                         .records = m_Ports.records,
                         .cycle = m_Ports.cycle,
                         .attenuator = m_Ports.attenuator,
                         .catalogue = m_Ports.catalogue,
                         .database = m_Ports.database,
                         .settings = m_Ports.settings,
                         .clock = m_Clock},
                        {.record = m_Record,
                         .devicePib = m_DevicePib,
                         .tr069 = m_Tr069,
                         .steps = m_Ops,
                         .upgradeLog = m_UpgradeLog}),
      m_FirmwareUpdate({.link = m_Ports.link,
                        .records = m_Ports.records,
                        .cycle = m_Ports.cycle,
                        .catalogue = m_Ports.catalogue,
                        .settings = m_Ports.settings,
                        .clock = m_Clock},
                       {.record = m_Record,
                        .devicePib = m_DevicePib,
                        .tr069 = m_Tr069,
                        .steps = m_Ops,
                        .updateSteps = m_Ops,
                        .upgradeLog = m_UpgradeLog})
{
}

// Destruction runs in reverse order of declaration, so the collaborators go before the m_Ops and
// m_Record they were given.
CProgrammingModule::~CProgrammingModule() = default;

CStatus CProgrammingModule::GetStatus() const { return m_Record.Status(); }

// WriteDeviceCustomModule also calls this right after its reset, so that a reset error does not
// linger in the record.
void CProgrammingModule::ClearError() { m_Record.Clear(); }

CLabelData CProgrammingModule::GetLabelData() const { return m_Personalisation.GetLabelData(); }

// Multiplies before dividing, in 32 bits: 7 gives 3500 / 50 = 70. The result is ten times the
// value up to 8589934, the largest value whose product with 500 still fits.
std::uint32_t CProgrammingModule::ScaleValue(std::uint32_t value) { return value * 500 / 50; }

std::int32_t CProgrammingModule::PersonalizeTr069(void* hPib, const CMAC_ADDR& mac, const char* versionText,
                                                  std::int32_t writeFeed)
{
    return m_Tr069.PersonalizeTr069(hPib, CCMACAddress(mac), versionText, writeFeed);
}
