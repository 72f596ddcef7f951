#pragma once
// The chip-name rule of a device id's family on a version text, as the update, personalisation
// and TR-069 steps apply it to their lines, log entries and feed files.

#include <cstdint>
#include <string>

#include "common/devices/DeviceFamilies.h"

namespace programming {

// 0 with `out` set; -1 (`out` unchanged) for a text too short for the rule of its id. Throws
// nothing.
inline std::int32_t ApplyChipNameRule(const std::string& text, std::int32_t deviceId, std::string& out) noexcept
{
    try {
        // A text too short for the rule is refused whole: no half-renamed chip in a log or feed.
        ChipNamedText named = ApplyChipName(text, deviceId);
        if (!named.whole)
            return -1;
        out.swap(named.text);
        return 0;
    } catch (...) {
        // Only allocation can fail here; the caller keeps its text.
        return -1;
    }
}

}  // namespace programming
