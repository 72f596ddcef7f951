#pragma once
// Reading a small secret of a fixed size (a key) from a file that only its owner may read.

#include <cstdint>
#include <filesystem>
#include <span>

namespace platform {

enum class SecretFileStatus {
    Ok,
    // The file does not exist.
    Missing,
    // It exists but cannot be opened or read; the system error says why.
    Unreadable,
    // Not a regular file.
    NotRegular,
    // Group or other users have some access to it.
    NotPrivate,
    // Its size is not the size asked for.
    WrongSize,
};

struct SecretFileResult {
    SecretFileStatus m_Status = SecretFileStatus::Ok;
    // errno for Missing and Unreadable, else 0.
    int m_SystemError = 0;
    // The file's size in bytes, when it could be found.
    std::uint64_t m_Size = 0;

    explicit operator bool() const { return m_Status == SecretFileStatus::Ok; }
};

// Fills `out` with the whole file, which must hold exactly out.size() bytes and be closed to
// group and others. On any failure `out` is left zeroed. Once a secret is in memory the process
// is made non-dumpable: a core file or a tracer of the same user would otherwise read it.
SecretFileResult ReadSecretFile(const std::filesystem::path& file, std::span<std::uint8_t> out);

}  // namespace platform
