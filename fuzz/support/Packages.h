#pragma once
// Comparing update packages field by field, for the round trips through the catalogue.

#include <string>

#include "common/images/Update.h"

namespace fuzz {

// major.minor/chip word
std::string VersionText(const CPibVersion& version);

// What differs between two packages, empty when nothing does. The firmware's third composite
// character is left out: the catalogue does not hold it.
std::string PackageDifference(const CUpdate& a, const CUpdate& b);

}  // namespace fuzz
