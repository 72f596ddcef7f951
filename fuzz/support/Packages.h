#pragma once
// Comparing update packages field by field, for the round trips through the catalogue.

#include <string>

#include "common/Update.h"

namespace fuzz {

// major.minor/chip word
std::string VersionText(const CPibVersion& version);

// True when the firmware's version numbers come back from the catalogue as they are: none is
// above 2147483647, the most its signed reading gives.
bool FirmwareNumbersReadBack(const CUpdate& update);

// What differs between two packages, empty when nothing does. The firmware's third composite
// character is left out: the catalogue does not hold it.
std::string PackageDifference(const CUpdate& a, const CUpdate& b);

}  // namespace fuzz
