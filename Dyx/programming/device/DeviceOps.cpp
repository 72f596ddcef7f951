/*
 * Wires exchange and sessions from the ports, clock and record members, which must be declared
 * before them.
 */
#include "Dyx/programming/device/DeviceOps.h"

CDeviceOps::CDeviceOps(const ProgrammingPorts& ports, platform::IClock& clock, CProgrammingRecord& record)
    : m_Ports(ports),
      m_Clock(clock),
      m_Record(record),
      m_Exchange(m_Ports.link),
      m_ModOp({.link = m_Ports.link, .clock = m_Clock}, m_Record, *this)
{
}
