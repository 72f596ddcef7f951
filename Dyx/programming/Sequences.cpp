// The update, personalisation and boot-loader sequences of the module. Until a sequence is
// written here it does nothing and reports -1 with the reason in the record, so a caller
// never takes an unwritten step for a done one.

#include "Dyx/programming/ProgrammingModule.h"

std::int32_t CProgrammingModule::NotAvailable(const char* signature)
{
    CStatus local(kClassName, signature);
    return Fail(local, ProgrammingCode::Abandoned, "This Programming Sequence is not Available");
}

std::int32_t CProgrammingModule::ImplementDevicePersonalization(const CMAC_ADDR&, std::uint64_t)
{
    return NotAvailable("ImplementDevicePersonalization(const CMAC_ADDR&, UINT64)");
}
