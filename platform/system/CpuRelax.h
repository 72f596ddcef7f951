#pragma once
// The pause between the looks of a short spin.

#include <thread>

namespace platform {

// Tells the core this is a spin: the sibling hyperthread gets the pipeline, and leaving the
// loop does not pay for a mispredicted memory order.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

}  // namespace platform
