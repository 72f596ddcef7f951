#include "Dyx/programming/ProgrammingModule.h"


CProgrammingModule::CProgrammingModule(const ProgrammingPorts& ports, platform::IClock* clock)
    : m_Ports(ports),
      m_Clock(clock ? clock : &platform::DefaultClock()),
      m_Record(m_Ports.notices),
      m_Exchange(m_Ports.link)
{
    SeedSessionIds();
    // Fixed for the module's life: upgrade entries are written only when a log is configured.
    if (const StationSettings settings = Settings(); !settings.LogFile.empty())
        m_ResultLogging = settings.ResultLogging ? 1 : 0;
}

CProgrammingModule::~CProgrammingModule() = default;

CStatus CProgrammingModule::GetStatus() const { return m_Record.Status(); }

void CProgrammingModule::ClearError() { m_Record.Clear(); }

CLabelData CProgrammingModule::GetLabelData() const { return m_LabelData; }

std::uint32_t CProgrammingModule::ScaleValue(std::uint32_t value) { return value * 500 / 50; }
