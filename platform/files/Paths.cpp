/*
 * Works out the documents folder afresh from the environment at each call; nothing is cached. Both
 * public functions read the setting through the same helper, so the folder in use and the refusal
 * reported go by one rule.
 */
#include "platform/files/Paths.h"

#include <cstdlib>

#include "platform/system/SecureExecution.h"

namespace platform {
namespace {

// DYX_DOCUMENTS when set and not empty.
std::optional<std::filesystem::path> DocumentsSetting()
{
    const char* env = std::getenv("DYX_DOCUMENTS");
    if (!env || !*env)
        return std::nullopt;
    return std::filesystem::path(env);
}

// The setting names the default folder itself ("/var/lib/dyx/" and "/var/lib//dyx" as well).
bool IsDefaultFolder(const std::filesystem::path& folder)
{
    std::filesystem::path normal = folder.lexically_normal();
    // "/var/lib//dyx/" normalises to "/var/lib/dyx/", whose file name is empty; its parent path
    // drops the last slash. Only the text is compared, so a link to the default folder counts as
    // another folder.
    if (!normal.has_filename() && normal.has_parent_path())
        normal = normal.parent_path();
    return normal == std::filesystem::path(kDefaultDocumentsRoot);
}

}  // namespace

std::filesystem::path DocumentsRoot()
{
    const std::optional<std::filesystem::path> setting = DocumentsSetting();
    if (setting && !IsSecureExecution())
        return *setting;
    return std::filesystem::path(kDefaultDocumentsRoot);
}

std::optional<std::string> RefusedDocumentsSetting()
{
    const std::optional<std::filesystem::path> setting = DocumentsSetting();
    // Naming the default folder changes nothing, so it does not count as refused.
    if (!setting || !IsSecureExecution() || IsDefaultFolder(*setting))
        return std::nullopt;
    return "Dyx runs with raised privileges (file capabilities, or a set-user-ID or set-group-ID bit), so it "
           "uses only its own documents folder " + std::string(kDefaultDocumentsRoot) + ": DYX_DOCUMENTS=" +
           setting->string() + " is not followed. Unset DYX_DOCUMENTS, or start a copy of the station that has no "
           "raised privileges.";
}

}  // namespace platform
