#pragma once
// Checks of atom values that end the program when a value is out of range.

#include <cstdint>

// Code of the fatal errors below.
inline constexpr std::int32_t kErrConversionInput = -8000;

class CConversions {
public:
    // The pattern kind 0 to 4, unchanged; any other value is a fatal error.
    static std::uint32_t GetTestPattern(std::uint16_t value);
    // The value as an attenuator setting when below 128; 128 or more is a fatal error.
    static std::uint8_t GetAttenuation(std::uint32_t value);
};
