#pragma once
// How the station reaches the DUT, and the executive's state word: both the executive's own,
// read by its modules and by the form.

#include <cstdint>

// How the station reaches the DUT.
enum class OPERATING_MODE : std::uint32_t {
    UNKNOWN = 0,   // before the adapters are opened
    HOST = 1,      // a separate DUT adapter and DUT packet handler
    EMBEDDED = 2,  // only the Golden Node adapter; the DUT is reached through it
};

// The executive state word.
namespace ExecState {
inline constexpr std::uint32_t GoldenNodeNotFound = 0;
inline constexpr std::uint32_t DutRemoved = 1;
inline constexpr std::uint32_t Idle = 3;
// While a test cycle runs the executive holds the ageing of its device maps.
inline constexpr std::uint32_t CycleRunning = 4;
inline constexpr std::uint32_t Started = 5;
inline constexpr std::uint32_t Constructed = 6;
}  // namespace ExecState
