/*
 * Reads the kernel's AT_SECURE mark through getauxval, and reads or clears the process's dumpable
 * flag through prctl.
 */
#include "platform/system/SecureExecution.h"

#include <sys/auxv.h>
#include <sys/prctl.h>

namespace platform {

bool IsSecureExecution() { return ::getauxval(AT_SECURE) != 0; }

void MakeNonDumpable() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// The kernel can also report 2, a dump readable by root only, which counts as not dumpable here.
bool IsDumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1; }

}  // namespace platform
