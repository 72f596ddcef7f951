/*
 * Checks a pattern kind or an attenuator setting against its range and hands the same number back
 * in another integer width, with an out-of-range value going to FatalError.
 */
#include "Dyx/testing/atoms/Conversions.h"

#include <string>

#include "Dyx/testing/atoms/TestPattern.h"
#include "common/runtime/DyxError.h"

std::uint32_t CConversions::GetTestPattern(std::uint16_t value)
{
    if (value > kPatternLastKind)
        FatalError("CConversions", "GetTestPattern", static_cast<std::uint32_t>(kErrConversionInput),
                   "Invalid Input Parameter: An Invalid Directional Attribute (" + std::to_string(value)
                       + ") was Detected");
    return value;
}

std::uint8_t CConversions::GetAttenuation(std::uint32_t value)
{
    // 127 is the largest value that passes. The message prints the value as signed, so 0xFFFFFFFF
    // shows as -1.
    if (value >= 128)
        FatalError("CConversions", "GetAttenuation", static_cast<std::uint32_t>(kErrConversionInput),
                   "Invalid Input Parameter: An Invalid Attenuator (" + std::to_string(static_cast<std::int32_t>(value))
                       + ") Setting was Detected");
    return static_cast<std::uint8_t>(value);
}
