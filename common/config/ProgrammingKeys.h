#pragma once
// The keys the programming sequences fall back on: the access key offered when a device
// refuses the one it was given, and the DAK taken for a device that reports none.
//
// They are settings, not constants of the program: the file ProgrammingKeys.txt in the
// configuration folder, readable by its owner only (mode 0600), may hold the lines
//     FallbackAccessKey=<32 hex digits>
//     DefaultDak=<32 hex digits>
// (first byte first, either case). A key without its line keeps its default; a missing file
// keeps both. Any other line, a value that is not 32 hex digits or a key given twice makes
// the whole file unusable: the error names the file, the line number and the key's name,
// never a value. The keys never go into a log, a status line, a record or an error.

#include <filesystem>
#include <optional>
#include <string>

#include "common/crypto/EncryptionKey.h"

inline constexpr const char* kProgrammingKeysFileName = "ProgrammingKeys.txt";
inline constexpr const char* kFallbackAccessKeyName = "FallbackAccessKey";
inline constexpr const char* kDefaultDakName = "DefaultDak";

// Both keys; wiped when the object goes.
struct ProgrammingKeys {
    ProgrammingKeys();
    ProgrammingKeys(const ProgrammingKeys&) = default;
    ProgrammingKeys& operator=(const ProgrammingKeys&) = default;
    ~ProgrammingKeys();

    CCEncryptionKey fallbackAccessKey;
    CCEncryptionKey defaultDak;
};

// The keys, or the reason the file cannot be used.
struct ProgrammingKeysResult {
    std::optional<ProgrammingKeys> keys;
    std::string error;
    explicit operator bool() const { return keys.has_value(); }
};

// The built-in defaults, as a station without the file uses them.
ProgrammingKeys DefaultProgrammingKeys();

// ProgrammingKeys.txt in the configuration folder; empty when there is no folder.
std::filesystem::path ProgrammingKeysPath();

// Reads `file` (see above).
ProgrammingKeysResult LoadProgrammingKeys(const std::filesystem::path& file);
// Reads the configuration folder's file; an error when there is no configuration folder.
ProgrammingKeysResult LoadProgrammingKeys();
