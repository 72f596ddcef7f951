#pragma once
// Shared by the MAC database and device password tests: a fresh documents folder of the
// test's own, file helpers and a MacDB.db builder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/process/FatalCleanup.h"

namespace macdbtest {

class TempDocuments {
public:
    TempDocuments()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dyx-macdb-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_Path = pattern;
        ::setenv("DYX_DOCUMENTS", m_Path.c_str(), 1);
        testsupport::RemoveAtFatalExit(m_Path);
    }
    ~TempDocuments()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
        testsupport::ForgetAtFatalExit(m_Path);
        ::unsetenv("DYX_DOCUMENTS");
    }
    TempDocuments(const TempDocuments&) = delete;
    TempDocuments& operator=(const TempDocuments&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return (m_Path / name).string(); }
    // The configuration folder below it, created.
    std::filesystem::path ConfigurationFolder() const
    {
        std::filesystem::path folder = m_Path / "Varrow Kelmin/Dyx/Configuration Files";
        std::filesystem::create_directories(folder);
        return folder;
    }

private:
    std::filesystem::path m_Path;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The MAC text of record i of a generated database: 02:E3:D7 followed by i + 0x100.
inline std::string RecordMac(unsigned i)
{
    char text[18];
    std::snprintf(text, sizeof text, "02:E3:D7:%02X:%02X:%02X", (i + 0x100) >> 16 & 0xFF, (i + 0x100) >> 8 & 0xFF,
                  (i + 0x100) & 0xFF);
    return text;
}

// A database of `count` free records, CR LF line ends, as the builder writes it.
inline std::string GeneratedDatabase(unsigned count)
{
    std::string text;
    text.reserve(count * 42u);
    for (unsigned i = 0; i < count; ++i)
        text += "0\t" + RecordMac(i) + "\tPASS-WORD-" + std::to_string(100000 + i) + "\r\n";
    return text;
}

}  // namespace macdbtest
