#pragma once
// The feed files of the Feed Files folder as the station leaves them: each "<name>_<14-digit
// local time>.txt" with its MD5 file "<name>_<14-digit local time>.md5" beside it.

#include <filesystem>

#include "platform/files/TemporaryFile.h"

// Removes every feed file of `folder` whose MD5 file is missing: the writer removes a feed
// file whose MD5 file it could not write, and its road stops before the PIB reaches the
// device, so such a file (left by a station killed between the two) names no device. Files of
// other names stay.
platform::RemovedFiles RemoveUnpairedFeedFiles(const std::filesystem::path& folder);
