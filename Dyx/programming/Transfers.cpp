#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/programming/Transaction.h"

// Placeholder body; the module data transfers and commits are written here.
std::int32_t CProgrammingModule::WriteAndExecuteApplet(const CMAC_ADDR&, std::int32_t, std::uint64_t)
{
    return NotAvailable("WriteAndExecuteApplet(const CMAC_ADDR&, UINT64)");
}
