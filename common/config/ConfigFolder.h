#pragma once
// The station's configuration folder: "Varrow Kelmin/Dyx/Configuration Files" below the
// all-users documents folder (platform::DocumentsRoot). Its sibling folders, such as the
// feed-file folder, share the "Varrow Kelmin/Dyx" part.

#include <string>

// The folder below the documents folder, without a leading separator.
inline constexpr const char* kConfigurationSubPath = "Varrow Kelmin/Dyx/Configuration Files";

// The configuration folder, created level by level where missing, without a trailing
// separator. When the documents folder does not exist or a level cannot be created, the
// operator is told (message box) and the result is the empty text: callers then have no
// folder to write to and must not build a file path from it.
std::string GetConfigurationFolder();

// The feed-file folder, the configuration folder's sibling ".../Dyx/Feed Files", without a
// trailing separator; the empty text when there is no configuration folder. It is not
// created here: the feed-file writer creates it when it writes.
std::string GetFeedFilesFolder();

// Creates each missing level of `subPath` ('/'-separated, relative) below `base`. When `base`
// does not exist the operator is told "Dyx Configuration path not exist" and nothing is
// created. Returns true when every level exists afterwards; a level that cannot be created is
// reported to the operator with the folder's name and the system's reason.
bool CreateFolderPath(const std::string& base, const std::string& subPath);
