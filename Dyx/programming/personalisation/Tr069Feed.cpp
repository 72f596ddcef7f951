// TR-069 personalisation: the ACS access data in a DUT's PIB and the feed file that hands the
// device to the ACS operator.
//
// The feed file carries the ACS password twice (its format), so it and its MD5 file are
// owner-only and their folder too; the password goes nowhere else (no line, no record text).
// Feed files are written before the PIB reaches the device: a failed write stops the road, so
// no device ships with credentials its ACS lacks, while an extra record is harmless.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "Dyx/programming/device/ChipNameRule.h"
#include "Dyx/programming/personalisation/FeedFiles.h"
#include "Dyx/programming/personalisation/Tr069Feed.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigFolder.h"
#include "common/crypto/Md5.h"
#include "common/images/Versions.h"
#include "platform/files/NewFile.h"
#include "platform/system/Guid.h"
#include "platform/system/LocalTime.h"

namespace {

// Puts ACS access data into a bound PIB image and records the device in a feed file with a
// matching MD5 file. TakeTr069Flags reads a package PIB and sets the two flags that later decide
// whether PersonalizeTr069 replaces the user name and the password. PersonalizeTr069 changes the
// image first, then builds the feed line and passes it to WriteFeedFile. CheckFeedFiles and
// WriteFeedFile share PrepareFeedFiles, so the early check and the real write apply the same rules
// to the name setting and the folder. Failures go through the programming record.
constexpr const char* kPersonalizeSignature = "PersonalizeTr069(void*, CCMACAddress&, const char*, BOOL)";
constexpr const char* kWriteFeedSignature = "WriteFeedFile(CString)";
constexpr const char* kCheckFeedSignature = "CheckFeedFiles(void*)";
// What the second detail line of a feed-file failure names.
constexpr const char* kFileLabel = "Feed File: ";
constexpr const char* kFolderLabel = "Feed Files: ";
constexpr const char* kSettingLabel = "ACSDeviceManufacturingFileName: ";

// The model field of the feed line is cut to this many characters; a shorter name stays as it is,
// without padding.
constexpr std::size_t kModelLength = 20;
constexpr std::size_t kPasswordLength = 16;
constexpr std::size_t kLineLength = 511;
// Feed files and their folder hold ACS passwords.
constexpr unsigned kFeedFileMode = 0600;
// The owner's execute bit is needed to enter the folder, so 0600 would not do here.
constexpr unsigned kFeedFolderMode = 0700;
// How many seconds a feed file waits for a free name before it gives up.
constexpr int kNameAttempts = 60;
// A file name holds 255 bytes; the temporary file of a feed file's MD5 file adds 41 to the
// base name: ".", "_", the 14-digit time stamp, ".md5", ".", 16 digits and ".tmp".
constexpr std::size_t kMaxBaseName = 255 - 41;

// DEL (0x7F) counts as a control character; bytes from 0x80 up do not, so UTF-8 text passes.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// strerror may reuse its buffer on the next call, so the text is copied into a string at once.
std::string SystemReason(int error) { return std::strerror(error); }

// A text that the device reported, made safe for a "|"-separated line.
std::string LineField(std::string text)
{
    // Each bad character is replaced one for one, so the length stays the same: "a|b" becomes
    // "a_b".
    for (char& c : text)
        if (c == '|' || IsControl(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

// The configured base name becomes part of a path: only a plain file name is taken.
bool IsPlainFileName(std::string_view name)
{
    // Two dots are refused anywhere, so "a..b" fails as well as "..". An empty name would pass
    // here; PrepareFeedFiles handles that case before it asks.
    if (name.find("..") != std::string_view::npos)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == '\0' || IsControl(static_cast<unsigned char>(c));
    });
}

// Zero padding keeps the stamp at 14 digits for a four-digit year. IsFeedFileStem and kMaxBaseName
// both count on that length, so a change of format must be made in all three places.
std::string TimeStamp(const platform::LocalTimeFields& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", static_cast<unsigned>(t.m_Year),
                  static_cast<unsigned>(t.m_Month), static_cast<unsigned>(t.m_Day),
                  static_cast<unsigned>(t.m_Hour), static_cast<unsigned>(t.m_Minute),
                  static_cast<unsigned>(t.m_Second));
    return text;
}

// The stem of a feed file's name: the base name, "_" and the 14 digits of its time stamp.
bool IsFeedFileStem(std::string_view stem)
{
    constexpr std::size_t kStamp = 14;
    // The size test comes first because it keeps the index from wrapping below zero. The shortest
    // stem that passes has 16 characters: one of base name, "_" and 14 digits, with the "_" found
    // at index 16 - 14 - 1 = 1.
    if (stem.size() < kStamp + 2 || stem[stem.size() - kStamp - 1] != '_')
        return false;
    const std::string_view digits = stem.substr(stem.size() - kStamp);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string UpperHex(const std::uint8_t* bytes, std::size_t count)
{
    // The high half of the byte goes first: 0x3F gives "3F".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

bool programming::HasTr069Fields(const CPibVersion& v)
{
    const std::uint32_t major = v.GetMajorVersion();
    const std::uint32_t minor = v.GetMinorVersion();
    // The minor version counts for majors 4 to 6 and is ignored from 7 on: 4.4, 5.3 and 6.3 pass,
    // 4.3, 5.2 and 6.2 do not, 7.0 does.
    return major >= 7 || (major >= 5 && minor >= 3) || (major >= 4 && minor >= 4);
}

CTr069Feed::CTr069Feed(ICatalogue& catalogue, IDeviceRecords& records, IStationSettings& settings,
                       platform::IClock& clock, CProgrammingRecord& record)
    : m_Catalogue(catalogue), m_Records(records), m_Settings(settings), m_Clock(clock), m_Record(record)
{
}

// The bound image is changed before the version text and the feed file are checked, so a failure
// can leave new ACS fields in it. A caller must not write the image to a device after a non-zero
// result.
std::int32_t CTr069Feed::PersonalizeTr069(void* hPib, const CCMACAddress& mac, const char* versionText,
                                          std::int32_t writeFeed)
{
    CStatus local(kProgrammingClassName, kPersonalizeSignature);
    CPibTranslator* translator = m_Catalogue.get_Translator();
    if (!translator)
        return 0;

    // A failed query counts as TR-069 off. The MAC text of an earlier call then stays in place.
    bool enabled = false;
    if (translator->GetTR069Enabled(hPib, enabled) != 0 || !enabled)
        return 0;

    std::int32_t result = 0;
    const char* refused = nullptr;
    const std::uint8_t* b = mac.data();
    if (m_AcsUserNameFromMac) {
        char userName[24];
        // The first three MAC bytes, a hyphen, then the whole MAC: 00 11 22 33 44 55 gives
        // "001122-001122334455". That is 19 characters and the terminator, which fits the 24-byte
        // buffer.
        std::snprintf(userName, sizeof userName, "%02X%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[0],
                      b[1], b[2], b[3], b[4], b[5]);
        result = translator->SetACSUserName(hPib, userName);
        refused = result != 0 ? "PIB Error: the ACS User Name could not be Set" : nullptr;
    }

    const std::string macText = UpperHex(b, 6);
    std::copy(macText.begin(), macText.end(), m_MacText);
    m_MacText[12] = '\0';

    std::string guid = platform::NewGuidText();
    // Without its hyphens the GUID yields a password of plain characters that needs no check for
    // "|".
    guid.erase(std::remove(guid.begin(), guid.end(), '-'), guid.end());
    const char* present = nullptr;
    std::string password;
    // The image's own password is read even when a new one is due. With the flag at 0 it is what
    // the feed line carries, so the file and the device agree.
    if (translator->GetACSPassword(hPib, &present) == 0 && present)
        password = present;
    if (m_NewAcsPassword) {
        password = guid.substr(0, kPasswordLength);
        result = translator->SetACSPassword(hPib, password.c_str());
        refused = result != 0 ? "PIB Error: the ACS Password could not be Set" : nullptr;
    }

    if (!versionText)
        return m_Record.Fail(local, ProgrammingCode::NoSignature, "TR-069: The DUT's Firmware Version is not Known");
    std::string model;
    if (programming::ApplyChipNameRule(versionText, m_Records.get_DutDeviceId(), model) != 0)
        return m_Record.Fail(local, ProgrammingCode::NoSignature,
                             "TR-069: The DUT's Firmware Version is too Short for its Chip Name");
    model = LineField(model.substr(0, std::min(model.size(), kModelLength)));

    // The check on the password is skipped when no feed-file name is configured, because
    // WriteFeedFile then writes nothing and returns 0.
    if (writeFeed) {
        // A password the line cannot carry would reach the ACS as another one.
        if (!m_Settings.get_Settings().AcsManufacturingFileName.empty()
            && std::any_of(password.begin(), password.end(),
                        [](char c) { return c == '|' || IsControl(static_cast<unsigned char>(c)); }))
            return m_Record.Fail(local, ProgrammingCode::PibRead,
                                 "TR-069: The PIB's ACS Password holds a Character a Feed File cannot Carry");
        // Six fields: MAC, model, password, "1.0", the password again and "000000". The separators
        // are not escaped, which is why the model went through LineField and the password was
        // checked above.
        const std::string line = macText + "|" + model + "|" + password + "|1.0|" + password + "|000000";
        if (WriteFeedFile(line) != 0)
            return -1;
    }

    if (result != 0 && refused)
        return m_Record.Fail(local, ProgrammingCode::PibRead, refused);
    return result;
}

// Call this on the package's PIB before PersonalizeTr069 fills the same image. Afterwards the
// fields hold text and both flags would be read as 0.
void CTr069Feed::TakeTr069Flags(void* hPackagePib)
{
    CPibTranslator* translator = m_Catalogue.get_Translator();
    if (!translator)
        return;
    const char* text = nullptr;
    if (translator->GetACSUserName(hPackagePib, &text) == 0 && text)
        m_AcsUserNameFromMac = *text == '\0' ? 1 : 0;
    // The pointer is cleared so that the user name's text cannot be taken for the password's.
    text = nullptr;
    if (translator->GetACSPassword(hPackagePib, &text) == 0 && text)
        m_NewAcsPassword = *text == '\0' ? 1 : 0;
}

std::int32_t CTr069Feed::FeedFileFailed(const char* signature, std::int32_t code, std::string reason,
                                        const std::string& label, const std::string& path)
{
    // The reason is posted before Fail takes it, because the move below leaves the string
    // unspecified.
    m_Record.PostReasonAndFile(reason, label, path);
    CStatus local(kProgrammingClassName, signature);
    return m_Record.Fail(local, code, std::move(reason));
}

// The name is judged before the folder is touched, so a bad setting creates nothing on disk. An
// empty name returns 0 with an empty folder, and WriteFeedFile must test for it before building a
// path.
std::int32_t CTr069Feed::PrepareFeedFiles(const char* signature, std::string& base, std::string& folder)
{
    base = m_Settings.get_Settings().AcsManufacturingFileName;
    folder.clear();
    if (base.empty())
        return 0;
    if (!IsPlainFileName(base))
        return FeedFileFailed(signature, ProgrammingCode::NoAnswer,
                              "Invalid Setting: ACSDeviceManufacturingFileName must be a Plain File Name",
                              kSettingLabel, LineField(base));
    if (base.size() > kMaxBaseName)
        return FeedFileFailed(signature, ProgrammingCode::NoAnswer,
                              "Invalid Setting: ACSDeviceManufacturingFileName is Longer than " +
                                  std::to_string(kMaxBaseName) + " Characters",
                              kSettingLabel, LineField(base));

    folder = GetFeedFilesFolder();
    if (folder.empty())
        return FeedFileFailed(signature, ProgrammingCode::Abandoned, "TR-069: There is no Feed Files Folder", {}, {});
    if (platform::FolderResult made = platform::EnsurePrivateFolder(folder, kFeedFolderMode); !made)
        return FeedFileFailed(signature, ProgrammingCode::Abandoned,
                              "TR-069: The Feed Files Folder cannot be Used: " + SystemReason(made.m_SystemError),
                              kFolderLabel, folder);
    if (platform::FolderResult writable = platform::CheckFolderWritable(folder); !writable)
        return FeedFileFailed(signature, ProgrammingCode::Abandoned,
                              "TR-069: The Feed Files Folder cannot be Written: " +
                                  SystemReason(writable.m_SystemError),
                              kFolderLabel, folder);
    return 0;
}

// This can create the folder but writes no feed file. The folder may change afterwards, so
// WriteFeedFile runs the same checks again.
std::int32_t CTr069Feed::CheckFeedFiles(void* hPib)
{
    CPibTranslator* translator = m_Catalogue.get_Translator();
    bool enabled = false;
    if (!translator || translator->GetTR069Enabled(hPib, enabled) != 0 || !enabled)
        return 0;
    std::string base;
    std::string folder;
    return PrepareFeedFiles(kCheckFeedSignature, base, folder);
}

std::int32_t CTr069Feed::WriteFeedFile(const std::string& line)
{
    namespace fs = std::filesystem;
    std::string base;
    std::string folderText;
    if (PrepareFeedFiles(kWriteFeedSignature, base, folderText) != 0)
        return -1;
    if (base.empty())
        return 0;
    const fs::path folder(folderText);

    // The clock is read again on each pass, since the stamp is what makes the next name differ.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const platform::SystemTime now = m_Clock.SystemNow();
        const std::string stem = base + "_" + TimeStamp(platform::ToLocalTime(now));
        const std::string feedName = stem + ".txt";
        const fs::path feedPath = folder / feedName;
        const fs::path md5Path = folder / (stem + ".md5");

        std::error_code ec;
        // symlink_status does not follow links, so even a dangling link counts as taken. So does a
        // status that cannot be read, as its type is not not_found.
        const bool md5Taken = fs::symlink_status(md5Path, ec).type() != fs::file_type::not_found;
        platform::NewFileResult feed;
        if (!md5Taken)
            feed = platform::CreateNewFile(feedPath, line, kFeedFileMode);
        if (md5Taken || feed.m_Status == platform::NewFileStatus::Exists) {
            // An earlier feed file has this second's name: wait for the next second.
            const auto intoSecond = now - std::chrono::floor<std::chrono::seconds>(now);
            // Sleeps just to the next full second: at 5.3 s into the minute it waits 0.7 s, and
            // the next stamp ends in 06.
            m_Clock.SleepFor(std::chrono::duration_cast<platform::Duration>(std::chrono::seconds(1) - intoSecond));
            continue;
        }
        if (!feed)
            return FeedFileFailed(kWriteFeedSignature, ProgrammingCode::Abandoned,
                                  "TR-069: The Feed File cannot be Written: " + SystemReason(feed.m_SystemError),
                                  kFileLabel, feedPath.string());

        // The digest of what is on disk, not of what was meant to be.
        const std::string digest = GetFileMd5(feedPath.c_str());
        platform::NewFileResult md5;
        // Digest, two spaces and the bare file name is the layout that md5sum checks. With no
        // folder in it, the pair can be moved together. For an empty digest md5 keeps its default
        // value, which has to test as failed below.
        if (!digest.empty())
            md5 = platform::CreateNewFile(md5Path, digest + "  " + feedName, kFeedFileMode);
        if (!md5) {
            // No feed file without its MD5 file: the ACS would take it unchecked.
            fs::remove(feedPath, ec);
            if (digest.empty())
                return FeedFileFailed(kWriteFeedSignature, ProgrammingCode::Abandoned,
                                      "TR-069: The Feed File cannot be Read Back", kFileLabel, feedPath.string());
            return FeedFileFailed(kWriteFeedSignature, ProgrammingCode::Abandoned,
                                  "TR-069: The Feed File's MD5 File cannot be Written: " +
                                      SystemReason(md5.m_SystemError),
                                  kFileLabel, md5Path.string());
        }
        return 0;
    }
    return FeedFileFailed(kWriteFeedSignature, ProgrammingCode::Abandoned, "TR-069: No Free Feed File Name for " + base,
                          kFolderLabel, folderText);
}

// Finds feed files whose MD5 file never followed, for example after a stop between the two writes.
// It must not run while WriteFeedFile is between them, as the new file would match too. A status
// that cannot be read keeps the file.
platform::RemovedFiles RemoveUnpairedFeedFiles(const std::filesystem::path& folder)
{
    return platform::RemoveFilesIn(folder, [&](const std::string& name) {
        if (!name.ends_with(".txt"))
            return false;
        const std::string stem = name.substr(0, name.size() - 4);
        std::error_code ec;
        return IsFeedFileStem(stem) &&
               std::filesystem::symlink_status(folder / (stem + ".md5"), ec).type() ==
                   std::filesystem::file_type::not_found;
    });
}

std::string CTr069Feed::GetFileMd5(const char* path)
{
    if (!path || !*path)
        return std::string();
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return std::string();
    CMd5 md5;
    unsigned char block[2048];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        md5.Update(block, static_cast<std::uint32_t>(n));
    // fread gives 0 both at the end and on an error, so ferror tells them apart. It has to be
    // asked before fclose ends the stream.
    const bool complete = std::ferror(file) == 0;
    std::fclose(file);
    if (!complete)
        return std::string();
    md5.Final();
    return md5.GetHexDigest();
}

// The search starts at the file's current position and neither rewinds nor closes it; after a hit
// the position is just behind the matching piece.
std::int32_t CTr069Feed::IsTokenInFile(std::FILE* file, const char* text)
{
    if (!file || !text || !*text)
        return 0;
    const std::string_view token(text);
    std::string line;
    for (;;) {
        // One piece: up to 511 characters, ending after a line feed.
        line.clear();
        int c = EOF;
        // A line longer than 511 characters is compared piece by piece, so a field that crosses
        // the cut is seen as two shorter ones.
        while (line.size() < kLineLength && (c = std::getc(file)) != EOF) {
            line += static_cast<char>(c);
            if (c == '\n')
                break;
        }
        // Only the end of the file or a read error gives an empty piece; a blank line still holds
        // its line feed.
        if (line.empty())
            return 0;
        std::string_view rest(line);
        if (!rest.empty() && rest.back() == '\n')
            rest.remove_suffix(1);
        if (!rest.empty() && rest.back() == '\r')
            rest.remove_suffix(1);
        for (;;) {
            const std::size_t bar = rest.find('|');
            // Whole fields are compared: "AB" matches in "x|AB|y" but not in "x|ABC|y". Without
            // another bar, substr takes the rest of the line, so the last field is tested too.
            if (rest.substr(0, bar) == token)
                return 1;
            if (bar == std::string_view::npos)
                break;
            rest.remove_prefix(bar + 1);
        }
    }
}
