#include "Dyx/ui/station/StartupCleanup.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include "Dyx/programming/personalisation/FeedFiles.h"
#include "Dyx/ui/form/StartChecks.h"
#include "common/config/ConfigFolder.h"
#include "common/config/ConfigRecords.h"
#include "platform/files/Paths.h"
#include "platform/files/RecordFile.h"
#include "platform/files/TemporaryFile.h"

namespace fs = std::filesystem;

namespace {

bool SameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The temporary files of one file, beside it (as its writer made them).
platform::RemovedFiles RemoveTemporariesOf(const fs::path& file)
{
    if (!file.has_filename())
        return {};
    const std::string name = file.filename().string();
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    return platform::RemoveTemporaryFiles(folder, [&](const std::string& target) { return target == name; });
}

// The MAC database's temporary files, while its lock is free; none when another program
// holds it.
platform::RemovedFiles RemoveDatabaseTemporaries(const fs::path& database)
{
    const std::shared_ptr<platform::IRecordFiles> files = platform::SystemRecordFiles();
    std::unique_ptr<platform::IRecordFile> held;
    if (files->IsRegularFile(database.string())) {
        int error = 0;
        held = files->OpenReadWrite(database.string(), error);
        if (held && held->TryLockExclusive() == EWOULDBLOCK)
            return {};
    }
    return RemoveTemporariesOf(database);
}

fs::path ConfigurationFolder() { return platform::DocumentsRoot() / kConfigurationSubPath; }

// The files the configuration names; a configuration that does not read names no files of
// its own: the fixed ones stand.
ConfiguredFiles StationFiles(const fs::path& folder)
{
    const std::unique_ptr<COperationParameters> params = ReadStationConfiguration(folder.string()).m_Params;
    return ResolveConfiguredFiles(params.get(), folder.string());
}

}  // namespace

std::vector<std::string> CleanUpAfterKilledStation()
{
    const fs::path folder = ConfigurationFolder();
    std::error_code ec;
    // No configuration folder: this station has written nothing yet.
    if (!fs::is_directory(folder, ec))
        return {};

    const ConfiguredFiles configured = StationFiles(folder);
    const fs::path database = configured.m_MacDatabase;
    const fs::path log = configured.m_ResultLog;
    const fs::path feeds = GetFeedFilesFolder();

    // The station's own folders: all its temporary files, the MAC database's apart.
    const auto allBut = [&](const fs::path& in) {
        const bool holdsDatabase = SameFolder(in, database.parent_path());
        const std::string name = database.filename().string();
        return [holdsDatabase, name](const std::string& target) { return !holdsDatabase || target != name; };
    };
    platform::RemovedFiles removed = platform::RemoveTemporaryFiles(folder, allBut(folder));
    if (!feeds.empty()) {
        removed.Add(platform::RemoveTemporaryFiles(feeds, allBut(feeds)));
        removed.Add(RemoveUnpairedFeedFiles(feeds));
    }
    // Elsewhere, beside each file the configuration names: that file's own.
    for (const fs::path& file : {fs::path(configured.m_Catalogue), fs::path(configured.m_TestDefinition), log})
        removed.Add(RemoveTemporariesOf(file));
    removed.Add(RemoveDatabaseTemporaries(database));
    return removed.m_Failures;
}

std::optional<std::string> RecoverResultLogAfterKilledStation()
{
    const fs::path folder = ConfigurationFolder();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return std::nullopt;
    return RecoverResultLogJournal(StationFiles(folder).m_ResultLog);
}
