#pragma once
// What a kill halfway through an in-place append to a result log leaves: half an entry inside
// the log, and the rollback journal that gives the log back as it was.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/files/FileSplice.h"

// Cuts an append short in `log` (which must hold `</TestResults>`); returns the log as it was.
inline std::string LeaveCutAppend(const std::filesystem::path& log)
{
    std::string before;
    {
        std::ifstream in(log, std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t at = before.find("</TestResults>");
    if (at == std::string::npos)
        throw std::runtime_error("no </TestResults> in " + log.string());
    const std::string cut = "<TestResult>half writ";
    std::string reason;
    const std::optional<platform::FileStamp> stamp = platform::EditableFile::Open(log, reason)->Stamp();
    if (!stamp || platform::WriteSpliceJournal(platform::SpliceJournalPath(log), *stamp, at, before.size() + 64,
                                               before.substr(at))
                          .m_Status != platform::SpliceStatus::Done)
        throw std::runtime_error("no journal for " + log.string());
    std::ofstream(log, std::ios::binary | std::ios::trunc) << before.substr(0, at) << cut << before.substr(at);
    return before;
}
