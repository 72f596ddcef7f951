#pragma once
// Configuration.xml, read the one way every part of the station reads it from disk: parsed on a
// translator of the call's own (the form's translator holds the catalogue that the executive's
// thread reads), with what went wrong kept apart for each caller's own words.

#include <memory>
#include <string>

class COperationParameters;

inline constexpr const char* kConfigurationFileName = "Configuration.xml";

struct StationConfiguration {
    // The parsed file; none when it is not there or did not read.
    std::unique_ptr<COperationParameters> m_Params;
    // The file's path; empty when there is no configuration folder (nothing is read then).
    std::string m_Path;
    // A regular file is at the path.
    bool m_Present = false;
    // Without parameters from a path: the reader's reason, which names the file.
    std::string m_Reason;
    // A file that is there but could not even be opened: the system's error number; else 0.
    int m_OpenError = 0;

    // Why a configuration that is there cannot be used, naming the file: empty when it read or
    // is not there.
    std::string Problem() const;
};

// Configuration.xml in `folder`; nothing is read for an empty folder.
StationConfiguration ReadStationConfiguration(const std::string& folder);
// The same in the configuration folder (GetConfigurationFolder).
StationConfiguration ReadStationConfiguration();
