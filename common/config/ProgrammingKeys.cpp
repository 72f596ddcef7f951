/*
 * Builds the pair of programming keys, either from built-in values or from a small text file in
 * the configuration folder. The loader asks for the file's size, reads it into a buffer, and walks
 * it line by line as views into that buffer, so key text is not copied on the way. Parsing fills a
 * local pair that starts at the defaults, and the result receives it only after the last line has
 * passed. A failure therefore yields an error text and no keys, while a missing file counts as
 * success.
 */
#include "common/config/ProgrammingKeys.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/config/ConfigFolder.h"
#include "common/crypto/Hmac.h"
#include "common/crypto/Wiped.h"
#include "platform/files/SecretFile.h"

namespace {

// First byte first.
constexpr std::array<std::uint8_t, 16> kDefaultFallbackAccessKey{0x5c, 0x31, 0xe8, 0xd0, 0x4a, 0x6f, 0x92, 0xb7,
                                                                 0xc3, 0xd1, 0x5e, 0x08, 0xf6, 0xa2, 0xb9, 0x4d};
constexpr std::array<std::uint8_t, 16> kDefaultDak{0xa7, 0xc4, 0x19, 0xe2, 0xd6, 0xb0, 0x8f, 0x53,
                                                   0xe1, 0x94, 0x2a, 0xc6, 0x07, 0x3d, 0xb5, 0xe8};

// Far more than two key lines need: a larger file is not this file.
constexpr std::uint64_t kMaxFileSize = 4096;

// Gives the second half of the sentence that Error starts, so each text must read on after the
// file name. WrongSize can be worded as a change because the loader handles that status itself on
// its first, size-finding read.
std::string Describe(const platform::SecretFileResult& r)
{
    using platform::SecretFileStatus;
    switch (r.m_Status) {
    case SecretFileStatus::Ok: break;
    case SecretFileStatus::Missing: return "is missing";
    case SecretFileStatus::Unreadable: return std::string("cannot be read: ") + std::strerror(r.m_SystemError);
    case SecretFileStatus::NotRegular: return "is not a regular file";
    case SecretFileStatus::NotPrivate:
        return "can be read by other users; it must be readable by its owner only (mode 0600)";
    case SecretFileStatus::WrongSize: return "changed while it was read";
    }
    return "cannot be used";
}

// Accepts both cases and returns -1 for other characters, so callers must test the sign before
// combining digits: 'b' gives 11, 'g' gives -1.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Returns a narrower view of the same characters. The '\r' is dropped at the end only, which lets
// files with CRLF line ends parse like those with LF.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Leaves the key untouched on failure, and wipes the local bytes on both ways out of the loop.
bool ParseKey(std::string_view text, CCEncryptionKey& key)
{
    // The loop reads two characters per byte without further bounds checks, so the length must be
    // exact first.
    if (text.size() != 2 * CCEncryptionKey::kSize)
        return false;
    std::array<std::uint8_t, CCEncryptionKey::kSize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            WipeSecret(bytes.data(), bytes.size());
            return false;
        }
        // The shift binds tighter than the or: "3F" gives 3 << 4 | 15, which is 63.
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    key.Set(bytes);
    WipeSecret(bytes.data(), bytes.size());
    return true;
}

// Leaves the keys empty, which is what makes the result test as false. Callers pass the line
// number and key name in the text, not the value.
ProgrammingKeysResult Error(const std::filesystem::path& file, const std::string& what)
{
    ProgrammingKeysResult r;
    r.error = "The programming keys file " + file.string() + " " + what;
    return r;
}

}  // namespace

ProgrammingKeys::ProgrammingKeys()
    : fallbackAccessKey(std::span<const std::uint8_t, 16>(kDefaultFallbackAccessKey)),
      defaultDak(std::span<const std::uint8_t, 16>(kDefaultDak))
{
}

ProgrammingKeys::~ProgrammingKeys()
{
    // The keys' bytes are their own: wipe them through a copy-free view.
    WipeSecret(const_cast<std::uint8_t*>(fallbackAccessKey.data()), CCEncryptionKey::kSize);
    WipeSecret(const_cast<std::uint8_t*>(defaultDak.data()), CCEncryptionKey::kSize);
}

ProgrammingKeys DefaultProgrammingKeys()
{
    return ProgrammingKeys();
}

std::filesystem::path ProgrammingKeysPath()
{
    const std::string folder = GetConfigurationFolder();
    // Without this check an empty folder would leave the bare file name, a path relative to the
    // working directory.
    if (folder.empty())
        return {};
    return std::filesystem::path(folder) / kProgrammingKeysFileName;
}

ProgrammingKeysResult LoadProgrammingKeys(const std::filesystem::path& file)
{
    // The reader takes a file of a known size: ask for none first to learn it.
    platform::SecretFileResult probe = platform::ReadSecretFile(file, {});
    if (probe.m_Status == platform::SecretFileStatus::Missing) {
        ProgrammingKeysResult r;
        r.keys.emplace();
        return r;
    }
    std::uint64_t size = 0;
    // Asking for zero bytes makes WrongSize the normal answer for a file with content, and m_Size
    // then tells its length. A plain success means the file is empty, and size stays 0.
    if (probe.m_Status == platform::SecretFileStatus::WrongSize)
        size = probe.m_Size;
    else if (!probe)
        return Error(file, Describe(probe));
    // Tested before the buffer is allocated, so a huge file costs no memory. Exactly 4096 bytes
    // still pass.
    if (size > kMaxFileSize)
        return Error(file, "holds " + std::to_string(size) + " bytes; it may hold no more than " +
                               std::to_string(kMaxFileSize));

    WipedBytes text(static_cast<std::size_t>(size));
    if (size != 0) {
        const platform::SecretFileResult read = platform::ReadSecretFile(file, text.bytes);
        if (!read)
            return Error(file, Describe(read));
    }

    ProgrammingKeys keys;
    bool seenFallback = false;
    bool seenDak = false;
    const std::string_view all(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size());
    std::size_t lineNo = 0;
    for (std::size_t at = 0; at < all.size();) {
        // The last line may lack its newline: find then returns npos and min cuts it to the text's
        // size. For "A=1\nB=2" the ends are 3 and 7, and the next start, 8, stops the loop.
        const std::size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view line = Trim(all.substr(at, end - at));
        at = end + 1;
        // Counted before blank lines are skipped, so the number in an error matches what an editor
        // shows.
        ++lineNo;
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(lineNo);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return Error(file, where + " is not of the form Name=<32 hex digits>");
        const std::string_view name = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        CCEncryptionKey* key = nullptr;
        bool* seen = nullptr;
        if (name == kFallbackAccessKeyName) {
            key = &keys.fallbackAccessKey;
            seen = &seenFallback;
        } else if (name == kDefaultDakName) {
            key = &keys.defaultDak;
            seen = &seenDak;
        } else {
            return Error(file, where + " names no known key; the keys are " + kFallbackAccessKeyName + " and " +
                                   kDefaultDakName);
        }
        // Tested before the value is parsed, so a repeated key is reported as such even when its
        // second value is malformed.
        if (*seen)
            return Error(file, where + ": " + std::string(name) + " is given twice");
        if (!ParseKey(value, *key))
            return Error(file, where + ": " + std::string(name) + " must be 32 hex digits");
        *seen = true;
    }
    ProgrammingKeysResult r;
    r.keys = keys;
    return r;
}

ProgrammingKeysResult LoadProgrammingKeys()
{
    const std::filesystem::path file = ProgrammingKeysPath();
    // No folder is an error, unlike a folder without the file, which gives the defaults.
    if (file.empty()) {
        ProgrammingKeysResult r;
        r.error = std::string("The programming keys file ") + kProgrammingKeysFileName +
                  " cannot be read: the configuration folder is not available";
        return r;
    }
    return LoadProgrammingKeys(file);
}
