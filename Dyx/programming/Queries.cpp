#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/programming/Transaction.h"

// Placeholder bodies; the queries and polls are written here.
CResetDeviceCnf CProgrammingModule::SendResetDeviceMme(const CMAC_ADDR&) { return CResetDeviceCnf(); }

std::int32_t CProgrammingModule::PollForDevice(const CMAC_ADDR&, std::uint32_t)
{
    return NotAvailable("PollForDevice(const CMAC_ADDR& iTarget, UINT8 iRetries)");
}
