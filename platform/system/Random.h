#pragma once
// Unpredictable bytes from the system's entropy pool, for seeding generators whose values
// must differ between runs and between calls made within the same second.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Fills `out` from getrandom; where that call is not available (an old kernel or a seccomp
// filter answering ENOSYS or EPERM), from /dev/urandom. Throws std::system_error when
// neither source gives the bytes: a caller must not go on with a predictable seed.
void FillFromEntropy(std::span<std::uint8_t> out);

// One 32-bit word from FillFromEntropy.
std::uint32_t EntropyWord();

}  // namespace platform
