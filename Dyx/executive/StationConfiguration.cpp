/*
 * Parses the station's configuration and, when that fails, sorts the failure into no folder, no
 * file, a file that cannot be opened or one the reader rejected. The returned struct carries these
 * facts, and Problem turns them into one sentence on demand.
 */
#include "Dyx/executive/StationConfiguration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Lorvane/PibTranslator.h"
#include "common/ConfigFolder.h"
#include "common/ConfigRecords.h"
#include "platform/RecordFile.h"

std::string StationConfiguration::Problem() const
{
    if (m_Params || !m_Present)
        return {};
    // The reader says no more than "cannot be opened" where the system knows why.
    if (m_OpenError != 0)
        return "The station configuration " + m_Path + " cannot be opened: " + std::strerror(m_OpenError);
    return m_Reason.empty() ? "The station configuration " + m_Path + " cannot be read" : m_Reason;
}

StationConfiguration ReadStationConfiguration(const std::string& folder)
{
    StationConfiguration read;
    if (folder.empty())
        return read;
    read.m_Path = folder + "/" + kConfigurationFileName;
    {
        CPibTranslator translator;
        read.m_Params = translator.ParseConfigurationXml(read.m_Path);
        if (read.m_Params) {
            read.m_Present = true;
            return read;
        }
        // Taken while the translator that owns the error record still exists; it is destroyed at
        // the end of this block.
        read.m_Reason = translator.GetErrorRecord().GetMessage();
    }
    read.m_Present = platform::SystemRecordFiles()->IsRegularFile(read.m_Path);
    if (read.m_Present) {
        // Opened only to learn the system's error number. A file that opens leaves 0, so Problem
        // falls back on the reader's reason.
        errno = 0;
        if (std::FILE* file = std::fopen(read.m_Path.c_str(), "rb"))
            std::fclose(file);
        else
            read.m_OpenError = errno;
    }
    return read;
}

StationConfiguration ReadStationConfiguration() { return ReadStationConfiguration(GetConfigurationFolder()); }
