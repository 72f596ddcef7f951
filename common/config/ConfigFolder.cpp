/*
 * Locates the station's folders below the documents root and creates the configuration one on the
 * way. GetFeedFilesFolder builds on GetConfigurationFolder, which passes the root and a fixed
 * sub-path to CreateFolderPath, so asking for either folder can create directories and show a
 * message box. A failure comes back up that chain as false, then as empty text.
 */
#include "common/config/ConfigFolder.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/dialogs/MessageBox.h"
#include "platform/files/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderCaption = "VI Vuroruv";
constexpr std::string_view kConfigurationTail = "Dyx/Configuration Files";
constexpr std::string_view kFeedFilesTail = "Dyx/Feed Files";

std::string StripTrailingSeparators(std::string text)
{
    // The size test keeps a lone "/" whole, while "/srv//" becomes "/srv".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

bool CreateFolderPath(const std::string& base, const std::string& subPath)
{
    std::error_code ec;
    if (base.empty() || !fs::is_directory(base, ec)) {
        ShowMessageBox("Dyx Configuration path not exist", kFolderCaption);
        return false;
    }

    fs::path sofar = base;
    std::string rest = subPath;
    auto stripLeading = [&rest] {
        std::size_t n = rest.find_first_not_of('/');
        rest.erase(0, n == std::string::npos ? rest.size() : n);
    };
    // Stripping here and after each component means "/a//b/" yields just "a" and "b", never an
    // empty component.
    stripLeading();
    while (!rest.empty()) {
        std::size_t end = rest.find('/');
        std::string component = rest.substr(0, end);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
        stripLeading();

        sofar /= component;
        if (fs::is_directory(sofar, ec))
            continue;
        fs::create_directory(sofar, ec);
        // A separate code for this second look keeps the reason from create_directory in ec for
        // the message.
        std::error_code probe;
        if (ec || !fs::is_directory(sofar, probe)) {
            if (!ec)
                ec = std::make_error_code(std::errc::not_a_directory);
            ShowMessageBox("Dyx could not create the folder " + sofar.string() + ": " + ec.message(),
                           kFolderCaption);
            return false;
        }
    }
    return true;
}

std::string GetConfigurationFolder()
{
    std::string documents = StripTrailingSeparators(platform::DocumentsRoot().string());
    if (documents.empty())
        return documents;
    if (!CreateFolderPath(documents, kConfigurationSubPath))
        return std::string();
    return (fs::path(documents) / kConfigurationSubPath).string();
}

std::string GetFeedFilesFolder()
{
    std::string folder = GetConfigurationFolder();
    // The size test must come first: on empty text the subtraction would wrap and substr would
    // throw.
    if (folder.size() < kConfigurationTail.size()
        || std::string_view(folder).substr(folder.size() - kConfigurationTail.size()) != kConfigurationTail)
        return std::string();
    folder.replace(folder.size() - kConfigurationTail.size(), kConfigurationTail.size(), kFeedFilesTail);
    return folder;
}
