#pragma once
// How many processors this process may run on.

namespace platform {

// The processors in the process's affinity mask (taskset, a container's CPU set); 1 when the
// mask cannot be read.
unsigned ProcessorsOfProcess();

}  // namespace platform
