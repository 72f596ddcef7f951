#pragma once
// New random GUIDs (version 4, from the system's entropy; never time-based, so that no
// GUID tells when or where it was made).

#include <string>

namespace platform {

// A new random GUID in its standard text form: 36 characters, lower-case hex digits in groups
// of 8, 4, 4, 4 and 12 joined by "-".
std::string NewGuidText();

}  // namespace platform
