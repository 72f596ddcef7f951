/*
 * Looks up the root folder in the environment anew on each call, keeping no copy.
 */
#include "platform/Paths.h"

#include <cstdlib>

namespace platform {

std::filesystem::path DocumentsRoot()
{
    const char* env = std::getenv("DYX_DOCUMENTS");
    if (env && *env)
        return std::filesystem::path(env);
    return std::filesystem::path("/var/lib/dyx");
}

}  // namespace platform
