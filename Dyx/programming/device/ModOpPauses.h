#pragma once
// How long a module-operation sequence lets the device work after an exchange, before its next
// request: the device erases or programs its flash meanwhile. Each sequence takes its pause
// once the exchange has ended (the confirm came, or none did), so the device has at least this
// long between the request and the next one.

#include <chrono>
#include <cstdint>

#include "Dyx/link/messages/ModuleOpMessages.h"
#include "platform/system/Clock.h"

namespace modop {

inline constexpr platform::Duration kCommitPause = std::chrono::seconds(6);
inline constexpr platform::Duration kSoftloaderSessionPause = std::chrono::milliseconds(900);
inline constexpr platform::Duration kSessionPause = std::chrono::milliseconds(375);
inline constexpr platform::Duration kFirmwareHeadWritePause = std::chrono::milliseconds(1500);
// The firmware's head: the pieces written below this offset take the longer pause.
inline constexpr std::uint32_t kFirmwareHeadLength = 3 * 1024;

// A session start whose first listed module is `firstModuleId` (0 when none is listed).
inline platform::Duration SessionStartPause(std::uint16_t firstModuleId)
{
    return firstModuleId == kModOpSoftloader ? kSoftloaderSessionPause : kSessionPause;
}

// A write piece of the module at `offset`.
inline platform::Duration WritePause(std::uint16_t moduleId, std::uint32_t offset)
{
    return moduleId == kModOpFirmware && offset < kFirmwareHeadLength ? kFirmwareHeadWritePause
                                                                      : platform::Duration::zero();
}

}  // namespace modop
