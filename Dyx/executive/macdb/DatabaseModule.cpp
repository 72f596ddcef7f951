#include "Dyx/executive/macdb/DatabaseModule.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "Dyx/executive/macdb/MacDbLine.h"
#include "common/config/ConfigFolder.h"
#include "common/runtime/DyxError.h"
#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"

namespace {

constexpr const char* kClass = "CDatabaseModule";
constexpr const char* kNoRecords = "No Records Available for Assignment";
constexpr const char* kFormatInvalid = "The MAC Database Record Format is Invalid";
constexpr std::size_t kMaxMessage = 511;

// A search's read covers a few records, a whole-file check's many; a line may grow to
// kMaxLine bytes before it counts as broken.
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kCheckChunk = 256 * 1024;
constexpr std::size_t kMaxLine = 64 * 1024;

// Lines of the file read at byte offsets, a chunk at a time. The offsets come from the
// bytes read, whatever the line ending.
class LineReader {
public:
    enum class Kind { Line, End, TooLong, Error };
    struct Line {
        Kind m_Kind = Kind::End;
        // Without its line feed.
        std::string_view m_Text;
        // Bytes up to and including the line feed.
        std::uint64_t m_Length = 0;
        int m_Error = 0;
    };

    explicit LineReader(platform::IRecordFile& file, std::size_t chunk = kChunk) : m_File(file), m_Chunk(chunk) {}

    // The byte at `offset`, or none at the end of the file; `error` set when the read failed.
    std::optional<char> ByteAt(std::uint64_t offset, int& error)
    {
        error = Refill(offset, m_Chunk);
        if (error != 0 || m_Buffer.empty())
            return std::nullopt;
        return m_Buffer[0];
    }

    Line At(std::uint64_t offset)
    {
        std::size_t want = m_Chunk;
        for (;;) {
            if (offset >= m_Start && offset - m_Start <= m_Buffer.size()) {
                const std::size_t pos = static_cast<std::size_t>(offset - m_Start);
                const std::size_t lf = m_Buffer.find('\n', pos);
                const std::size_t have = (lf == std::string::npos ? m_Buffer.size() : lf) - pos;
                if (have > kMaxLine)
                    return Line{Kind::TooLong, {}, 0, 0};
                if (lf != std::string::npos)
                    return Line{Kind::Line, std::string_view(m_Buffer).substr(pos, have), have + 1, 0};
                if (m_AtEnd) {
                    if (have == 0)
                        return Line{};
                    return Line{Kind::Line, std::string_view(m_Buffer).substr(pos, have), have, 0};
                }
                want = std::max(want, have * 2);
            }
            if (int error = Refill(offset, want))
                return Line{Kind::Error, {}, 0, error};
        }
    }

private:
    int Refill(std::uint64_t offset, std::size_t size)
    {
        m_Buffer.resize(size);
        platform::FileIoResult r = m_File.ReadAt(offset, m_Buffer.data(), size);
        m_Buffer.resize(r.m_Count);
        m_Start = offset;
        m_AtEnd = r.m_Count < size;
        if (!r)
            m_Buffer.clear();
        return r.m_Error;
    }

    platform::IRecordFile& m_File;
    const std::size_t m_Chunk;
    std::string m_Buffer;
    std::uint64_t m_Start = 0;
    bool m_AtEnd = false;
};

std::string IllegalMacMessage(const char* check, std::uint32_t line)
{
    char text[kMaxMessage + 1];
    std::snprintf(text, sizeof text, "Illegal MAC Address Detected ( %s ) at Line: %u", check, line);
    return text;
}

std::optional<CMAC_ADDR> ParsedMac(std::string_view text)
{
    try {
        return CMAC_ADDR(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// The file's own name: the detail line that carries it is short, the line after it names
// the whole path.
std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string DuplicateMacMessage(const CMAC_ADDR& mac, std::uint32_t first, std::uint32_t second)
{
    std::string text = mac.ToString(':');
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return "Duplicate MAC Address Detected ( " + text + " ) at Line: " + std::to_string(first) +
           " and Line: " + std::to_string(second);
}

std::string ReadFailure(const std::string& path, int error)
{
    return "The MAC Database File could not be Read (" + path + "): " + std::strerror(error);
}

// Where a search from the top of a file stops: its first line that is not a used record (a
// free record, a line that is no record, or the end of the file). Every line before it is a
// used record, which a search passes.
struct SearchStop {
    std::uint64_t m_Offset = 0;
    std::uint32_t m_LinesBefore = 0;
};

struct WholeFileCheck {
    // The duplicate's message or a read failure's; none when the file may be used.
    std::optional<std::string> m_Refusal;
    SearchStop m_Stop;
};

// A MAC on two record lines would go to two devices (the second once the first is used, or
// after an older copy of the file was restored): refused, naming the first line whose MAC an
// earlier line holds, and that earlier line. Every line of the file that splits into a record
// with a MAC counts, used or free, up to the end of the file or a line too long to read past.
// The same pass finds where a search from the top stops.
WholeFileCheck CheckWholeFile(platform::IRecordFile& file, const std::string& path)
{
    struct Seen {
        std::uint64_t m_Mac;
        std::uint32_t m_Line;
        bool operator<(const Seen& o) const { return m_Mac != o.m_Mac ? m_Mac < o.m_Mac : m_Line < o.m_Line; }
    };
    WholeFileCheck check;
    std::vector<Seen> seen;
    LineReader reader(file, kCheckChunk);
    std::uint64_t offset = 0;
    bool stopFound = false;
    std::uint32_t number = 1;
    for (;; ++number) {
        const LineReader::Line line = reader.At(offset);
        if (line.m_Kind == LineReader::Kind::Error) {
            check.m_Refusal = ReadFailure(path, line.m_Error);
            return check;
        }
        if (line.m_Kind != LineReader::Kind::Line) {
            if (!stopFound)
                check.m_Stop = SearchStop{offset, number - 1};
            break;
        }
        const MacDbLine record = ParseMacDbLine(line.m_Text);
        if (!stopFound && (record.m_Kind != MacDbLine::Kind::Record || record.m_Status == "0")) {
            check.m_Stop = SearchStop{offset, number - 1};
            stopFound = true;
        }
        offset += line.m_Length;
        if (record.m_Kind != MacDbLine::Kind::Record)
            continue;
        const std::optional<CMAC_ADDR> mac = ParsedMac(record.m_MacText);
        if (!mac)
            continue;
        std::uint64_t key = 0;
        for (std::uint8_t byte : mac->bytes())
            key = key << 8 | byte;
        seen.push_back(Seen{key, number});
    }

    // Sorted by MAC and line, each run of one MAC starts with its first line and its second.
    std::sort(seen.begin(), seen.end());
    const Seen* first = nullptr;
    const Seen* second = nullptr;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].m_Mac == seen[i - 1].m_Mac && (i < 2 || seen[i - 2].m_Mac != seen[i].m_Mac) &&
            (!second || seen[i].m_Line < second->m_Line)) {
            first = &seen[i - 1];
            second = &seen[i];
        }
    }
    if (second) {
        std::uint8_t bytes[6];
        for (int i = 0; i < 6; ++i)
            bytes[i] = static_cast<std::uint8_t>(second->m_Mac >> (8 * (5 - i)));
        check.m_Refusal = DuplicateMacMessage(CMAC_ADDR(bytes), first->m_Line, second->m_Line);
    }
    return check;
}

// The files this process found free of duplicates, by their stamps, with where a search from
// the top stops in each. A stamp stands for the bytes as this process checked them, or as its
// own take left them (a status mark changes no MAC): a file whose stamp is still one of these
// is not read again. Another program's change gives the file another stamp (its own writes
// leave a modification time that no later write gives, MarkLastWrite).
class CheckedFiles {
public:
    std::optional<SearchStop> Find(const platform::FileStamp& stamp)
    {
        const std::lock_guard lock(m_Lock);
        for (const auto& [checked, stop] : m_Files)
            if (checked == stamp)
                return stop;
        return std::nullopt;
    }

    void Remember(const platform::FileStamp& stamp, SearchStop stop)
    {
        const std::lock_guard lock(m_Lock);
        EraseFile(stamp);
        if (m_Files.size() == kKept)
            m_Files.pop_back();
        m_Files.insert(m_Files.begin(), {stamp, stop});
    }

    // The file of this identity is checked again in full.
    void Forget(const platform::FileIdentity& file)
    {
        const std::lock_guard lock(m_Lock);
        EraseFile(platform::FileStamp{file.m_Device, file.m_Inode});
    }

private:
    // The station has one database; a test or a builder's copies may add a few.
    static constexpr std::size_t kKept = 4;

    void EraseFile(const platform::FileStamp& file)
    {
        std::erase_if(m_Files, [&](const auto& entry) {
            return entry.first.m_Device == file.m_Device && entry.first.m_Inode == file.m_Inode;
        });
    }

    std::mutex m_Lock;
    // The latest first.
    std::vector<std::pair<platform::FileStamp, SearchStop>> m_Files;
};

CheckedFiles& Checked()
{
    static CheckedFiles files;
    return files;
}

// The file, locked, checked for duplicates unless this process knows it as it is; where a
// search from the top stops, or the refusal. A file found free of them is marked (its time
// moved past what another program's write within the same tick would give it) before it is
// remembered; one whose time cannot be set is checked again at every take.
WholeFileCheck CheckLockedFile(platform::IRecordFile& file, const std::string& path)
{
    if (const std::optional<platform::FileStamp> stamp = file.Stamp())
        if (const std::optional<SearchStop> known = Checked().Find(*stamp))
            return WholeFileCheck{std::nullopt, *known};
    WholeFileCheck check = CheckWholeFile(file, path);
    if (!check.m_Refusal)
        if (const std::optional<platform::FileStamp> marked = file.MarkLastWrite())
            Checked().Remember(*marked, check.m_Stop);
    return check;
}

std::string DefaultDatabasePath()
{
    std::string folder = GetConfigurationFolder();
    // No folder, no path: Open then reports the invalid path.
    if (folder.empty())
        return folder;
    return folder + "/" + kMacDatabaseFileName;
}

}  // namespace

std::string ChooseMacDatabasePath(const std::string& configured, platform::IRecordFiles& files)
{
    return !configured.empty() && files.IsRegularFile(configured) ? configured : DefaultDatabasePath();
}

const char* RefusedRecordMac(std::string_view macText)
{
    const std::optional<CMAC_ADDR> mac = ParsedMac(macText);
    if (!mac)
        return "INVALID Address";
    if (mac->IsBroadcast())
        return "BROADCAST Address";
    if (mac->IsMulticast())
        return "MULTICAST Address";
    if (mac->IsNull())
        return "NULL Address";
    return nullptr;
}

std::optional<std::string> FindDuplicateMacs(const std::string& path, platform::IRecordFiles& files)
{
    int error = 0;
    const std::unique_ptr<platform::IRecordFile> file = files.OpenReadWrite(path, error);
    if (!file)
        return "The Personalization Data File is Invalid (" + path + "): " + std::strerror(error);
    switch (error = file->TryLockExclusive()) {
    case 0: break;
    case EWOULDBLOCK: return std::nullopt;
    default: return "The MAC Database File could not be Locked (" + path + "): " + std::strerror(error);
    }
    return CheckLockedFile(*file, path).m_Refusal;
}

CDatabaseModule::CDatabaseModule(std::shared_ptr<platform::IRecordFiles> files, platform::IClock& clock,
                                 std::function<bool()> stopped)
    : m_Files(std::move(files)), m_Clock(clock), m_StopRequested(std::move(stopped))
{
}

CDatabaseModule::~CDatabaseModule()
{
    m_ErrorCode = 0;
    m_ErrorMessage.clear();
    CloseFile();
}

std::int32_t CDatabaseModule::GetNextRecord(std::string (&result)[2], const std::string& path, std::uint32_t mark)
{
    result[0].clear();
    result[1].clear();
    m_Mark = mark;
    const std::string chosen = ChooseMacDatabasePath(path, *m_Files);

    m_ErrorCode = 0;
    m_ErrorMessage.clear();
    if (m_Closed != 0)
        Open(chosen);

    const std::int32_t code = ReadRecords();
    if (code == 0) {
        result[0] = m_MacText;
        result[1] = m_PasswordText;
    }
    CloseFile();
    return code;
}

void CDatabaseModule::Open(const std::string& path)
{
    m_ErrorCode = 0;
    m_ErrorMessage.clear();
    if (m_File)
        Close();
    if (path.empty())
        FatalError(kClass, "Open", kErrDatabaseOpen, "An Invalid Data File Path was Detected");
    int error = 0;
    std::unique_ptr<platform::IRecordFile> file = m_Files->OpenReadWrite(path, error);
    if (!file)
        FatalError(kClass, "Open", kErrDatabaseOpen,
                   "The Personalization Data File is Invalid (" + path + "): " + std::strerror(error),
                   static_cast<std::uint32_t>(error));
    m_File = std::move(file);
    m_Path = path;
    m_Closed = 0;
}

void CDatabaseModule::Close()
{
    CloseFile();
    m_ResumeOffset = 0;
    m_LineNumber = 0;
    m_ResumeFile = {};
    m_ErrorCode = 0;
    m_ErrorMessage.clear();
}

void CDatabaseModule::CloseFile()
{
    m_File.reset();
    m_Closed = 1;
}

std::int32_t CDatabaseModule::Fail(std::string message)
{
    m_MacText.clear();
    m_PasswordText.clear();
    m_ErrorCode = DyxCode::State;
    m_ErrorMessage = std::move(message);
    return m_ErrorCode;
}

int CDatabaseModule::WaitForLock()
{
    const platform::SteadyTime deadline = m_Clock.Now() + kLockWait;
    for (;;) {
        const int error = m_File->TryLockExclusive();
        if (error != EWOULDBLOCK)
            return error;
        if (m_StopRequested && m_StopRequested())
            return ECANCELED;
        if (m_Clock.Now() >= deadline)
            return EWOULDBLOCK;
        m_Clock.SleepFor(kLockRetry);
    }
}

std::int32_t CDatabaseModule::ReadRecords()
{
    switch (const int error = WaitForLock()) {
    case 0:
        break;
    case EWOULDBLOCK:
        return Fail("The MAC Database File " + FileName(m_Path) + " is Held by Another Program");
    case ECANCELED:
        return Fail("The Wait for the MAC Database File " + FileName(m_Path) + " was Stopped");
    default:
        return Fail("The MAC Database File could not be Locked (" + m_Path + "): " + std::strerror(error));
    }
    const platform::FileIdentity file = m_File->Identity();
    WholeFileCheck whole = CheckLockedFile(*m_File, m_Path);
    if (whole.m_Refusal)
        return Fail(std::move(*whole.m_Refusal));
    const SearchStop stop = whole.m_Stop;
    LineReader reader(*m_File);

    // The search starts at the resume offset, which holds only for the file it was found in,
    // at the start of a line; otherwise (the file was rebuilt, or changed under us) it starts
    // at the top. The used records before the first line a search from the top stops at are
    // passed at once: a resume offset before that line, or none, leads there.
    std::uint64_t offset = m_ResumeOffset;
    std::uint32_t linesBefore = m_LineNumber;
    bool keep = offset > stop.m_Offset && file == m_ResumeFile;
    if (keep) {
        int error = 0;
        std::optional<char> before = reader.ByteAt(offset - 1, error);
        if (error != 0)
            return Fail(ReadFailure(m_Path, error));
        keep = before == '\n';
    }
    if (!keep) {
        offset = stop.m_Offset;
        linesBefore = stop.m_LinesBefore;
    }
    m_ResumeFile = file;
    auto end = [&](std::int32_t code) {
        m_ResumeOffset = offset;
        m_LineNumber = linesBefore;
        return code;
    };

    for (;;) {
        const LineReader::Line line = reader.At(offset);
        switch (line.m_Kind) {
        case LineReader::Kind::Error:
            return end(Fail(ReadFailure(m_Path, line.m_Error)));
        case LineReader::Kind::End:
            return end(Fail(kNoRecords));
        case LineReader::Kind::TooLong:
            return end(Fail(kFormatInvalid));
        case LineReader::Kind::Line:
            break;
        }
        const MacDbLine record = ParseMacDbLine(line.m_Text);
        if (record.m_Kind == MacDbLine::Kind::Blank)
            return end(Fail(kNoRecords));
        if (record.m_Kind == MacDbLine::Kind::Invalid)
            return end(Fail(kFormatInvalid));
        if (record.m_Status != "0") {
            offset += line.m_Length;
            ++linesBefore;
            continue;
        }

        const std::uint32_t lineNumber = linesBefore + 1;
        if (const char* check = RefusedRecordMac(record.m_MacText))
            return end(Fail(IllegalMacMessage(check, lineNumber)));
        m_MacText = record.m_MacText;
        m_PasswordText = record.m_Password;

        if (m_Mark != 0) {
            // The record goes out only once its mark is on the disk: after a crash or power
            // loss it is then never handed out again.
            const std::uint64_t status = offset + record.m_StatusOffset;
            int error = m_File->WriteAt(status, "1", 1).m_Error;
            if (error == 0)
                error = m_File->Sync();
            if (error != 0)
                return end(Fail("The MAC Database Record at Line: " + std::to_string(lineNumber) +
                                " could not be Marked as Used (" + m_Path + "): " + std::strerror(error)));
            // The file as this take left it is still checked; unless its time cannot be set
            // past what another program's write would give it, it is checked again in full.
            const bool wasStop = offset == stop.m_Offset;
            offset += line.m_Length;
            ++linesBefore;
            if (const std::optional<platform::FileStamp> marked = m_File->MarkLastWrite())
                Checked().Remember(*marked, wasStop ? SearchStop{offset, linesBefore} : stop);
            else
                Checked().Forget(file);
        }
        return end(0);
    }
}
