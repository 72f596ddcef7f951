#pragma once
// What a station killed while it wrote leaves behind, removed when the next one starts (the
// application's start, once it holds the single-instance lock and before any file is
// written): the temporary files of its replace and new-file writes (each a whole copy of what
// was being written: a result log with its DAKs, a feed file with an ACS password) beside the
// files it writes, and feed files without their MD5 files. Only names of the station's own
// temporary-file pattern and feed files are touched.

#include <optional>
#include <string>
#include <vector>

// Cleans the configuration folder, the Feed Files folder, and beside the result log, the MAC
// database, the catalogue and the test definition that Configuration.xml names (their own
// temporary files only there). The MAC database's are removed only while its lock is free: a
// builder replacing it holds the lock. Returns one text per file that could not be removed,
// none in the usual case.
std::vector<std::string> CleanUpAfterKilledStation();

// Rolls back the result-log append a killed station cut short, by its journal beside the log
// that Configuration.xml names (RecoverResultLogJournal), before anything reads the log; the
// text that names a journal that cannot be applied and what to do with it, none otherwise.
std::optional<std::string> RecoverResultLogAfterKilledStation();
