#pragma once
// The checks a MAC passes before a sequence writes it into a device's PIB.

#include <string>

#include "Dyx/programming/device/ProgrammingRecord.h"
#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"

namespace programming {

// The MAC's 12 upper-case hex digits, as the reserved-address check takes them.
std::string UpperHex12(const CMAC_ADDR& mac);

// 0 with `mac` set, or -1 with -1005 in the record (through `local`) for a text that is no
// MAC, or one that is zero, a group address or reserved.
std::int32_t CheckInterimMac(CProgrammingRecord& record, const std::string& text, CMAC_ADDR& mac, CStatus& local);

}  // namespace programming
