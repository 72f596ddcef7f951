#pragma once
// The PIB content validator: before an image is bound, its contents must lie in the ranges
// the device firmware accepts, so that a damaged or foreign file is refused before it is
// edited or written to a device.
//
// The check is a fixed tree of range tests over sections of the image; it only reads. Every
// value is read through the bounded byte reader: a test that would read beyond the image's
// length refuses the image, as does a table count larger than its table.

#include <cstdint>

#include "Lorvane/pib/PibLayout.h"

namespace lorvane {

// 0 valid, 2 content out of range, 5 no image; the accessor's valid flag is set exactly when
// the result is 0. Uses the accessor's image, length and layout.
std::int32_t ValidatePib(CPibAccessor& accessor);

}  // namespace lorvane
