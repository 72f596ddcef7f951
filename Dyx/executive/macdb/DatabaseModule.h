#pragma once
// The MAC database: hands out the next free record of MacDB.db (MAC address and device
// password) and marks it used in the file itself, so that no record goes out twice, across
// restarts, power loss and other stations sharing the file.
//
// Each GetNextRecord opens the file, takes its exclusive lock, refuses a file that holds a
// MAC on two record lines, reads from where the last search stopped, writes "1" over the
// free record's status, waits until that byte is on the disk and only then hands the record
// out; then it closes the file. Processes that rewrite the file take the same lock (flock)
// and replace it by rename. A lock that another program keeps is waited for a few seconds
// on the module's clock, or until the operator's STOP, and then the take fails: nothing is
// marked.
//
// The whole file is read for duplicates once per file and stamp (its identity, size and
// times), which every module and check of the process share: a file that is as this process
// checked it, or as its own last take left it, is not read again, and a search passes the
// used records at its top without reading them. Any change by another program (another
// station's take included) gives the file another stamp, and the next take or check reads it
// in full again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/RecordFile.h"
#include "platform/system/Clock.h"

// The database file's name in the configuration folder.
inline constexpr const char* kMacDatabaseFileName = "MacDB.db";
// The code of the two fatal Open failures.
inline constexpr std::uint32_t kErrDatabaseOpen = 0x80042305;

// The database file that a configured path stands for: that file when it is one, else
// MacDB.db in the configuration folder (empty when there is no configuration folder). The
// start checks look for the file by the same rule.
std::string ChooseMacDatabasePath(const std::string& configured, platform::IRecordFiles& files);

// Why the station refuses a free record's MAC text: "BROADCAST Address", "MULTICAST Address",
// "NULL Address", or "INVALID Address" for a text that is no MAC; null when it takes it.
// The database builder builds no record that this refuses.
const char* RefusedRecordMac(std::string_view macText);

// The duplicate check of a take, for the checks START runs: the message naming the first
// line whose MAC an earlier record line holds, and that line ("Duplicate MAC Address Detected
// ( %s ) at Line: %d and Line: %d"), or why the file could not be opened, locked or read; none
// for a file without duplicates, and none while another program holds its lock (the take
// waits for the lock and checks the file then). The lock is only tried, never waited for.
std::optional<std::string> FindDuplicateMacs(const std::string& path, platform::IRecordFiles& files);

class CDatabaseModule {
public:
    // How long a take waits for a lock that another program holds, and how often it tries.
    static constexpr std::chrono::seconds kLockWait{5};
    static constexpr std::chrono::milliseconds kLockRetry{50};

    // With the files it reads and writes (the machine's, or those a test stands in for), the
    // clock the lock wait runs on, and what ends that wait at once (the operator's STOP); an
    // empty `stopped` never does.
    explicit CDatabaseModule(std::shared_ptr<platform::IRecordFiles> files,
                             platform::IClock& clock, std::function<bool()> stopped = {});
    ~CDatabaseModule();
    CDatabaseModule(const CDatabaseModule&) = delete;
    CDatabaseModule& operator=(const CDatabaseModule&) = delete;

    // Finds the next free record of the file at `path` (or, when that names no file, of
    // MacDB.db in the configuration folder). Success: result[0] := its MAC text,
    // result[1] := its password, and 0; with mark not 0 the record is marked used on disk
    // before this returns. Failure: both empty, −2005, and the error message says why.
    std::int32_t GetNextRecord(std::string (&result)[2], const std::string& path, std::uint32_t mark);

    // Opens the file for reading and writing; an empty path or a file that cannot be opened
    // ends the process (fatal error). A file still open is closed first.
    void Open(const std::string& path);
    // Closes the file if open and starts the next search at the top of the file.
    void Close();

    std::int32_t GetErrorCode() const { return m_ErrorCode; }
    const std::string& GetErrorMessage() const { return m_ErrorMessage; }
    bool IsClosed() const { return m_Closed != 0; }
    // Where the next search starts, and the number of lines before it.
    std::uint64_t GetResumeOffset() const { return m_ResumeOffset; }
    std::uint32_t GetLineNumber() const { return m_LineNumber; }

private:
    std::int32_t ReadRecords();
    // 0 once the lock is held, else the errno of the try that failed: EWOULDBLOCK when the
    // wait ran out, ECANCELED when STOP ended it.
    int WaitForLock();
    std::int32_t Fail(std::string message);
    void CloseFile();

    std::shared_ptr<platform::IRecordFiles> m_Files;
    platform::IClock& m_Clock;
    std::function<bool()> m_StopRequested;
    std::uint32_t m_Closed = 1;
    // Lines before the resume offset: the search has passed them all, so the line at the
    // resume offset is line m_LineNumber + 1 of the file.
    std::uint32_t m_LineNumber = 0;
    std::string m_Path;
    std::unique_ptr<platform::IRecordFile> m_File;
    std::string m_MacText;
    std::string m_PasswordText;
    std::uint64_t m_ResumeOffset = 0;
    // The file the resume offset belongs to; another file is searched from its top.
    platform::FileIdentity m_ResumeFile;
    std::int32_t m_ErrorCode = 0;
    std::string m_ErrorMessage;
    std::uint32_t m_Mark = 0;
};
