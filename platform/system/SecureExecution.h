#pragma once
// Whether the program runs with more privileges than the user who started it, and keeping the
// memory of such a process, or of one that holds a key, from that user.

namespace platform {

// True when the kernel started this program in secure-execution mode: it gained file
// capabilities (the station's cap_net_raw,cap_net_admin) or a set-user-ID or set-group-ID bit
// changed its ids. The user's environment then must not choose code or files for it.
bool IsSecureExecution();

// Makes the process non-dumpable: no core file, and no other process of the same user may
// trace it or read its memory. Once done it stays so; done again it changes nothing.
void MakeNonDumpable();

// Whether the process is dumpable now.
bool IsDumpable();

}  // namespace platform
