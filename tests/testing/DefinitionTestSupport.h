/*
 * Gives each test throwaway configuration files and puts the process back as it was. SetUp makes
 * the folder, redirects the environment variable and installs the message box recorder; TearDown
 * undoes these in reverse order, so a derived fixture that overrides either must call the base
 * one. The variable belongs to the whole process, so these tests cannot overlap within one
 * process.
 */
#pragma once
// What the test-definition tests share: a fresh documents folder of the test's own, with
// DYX_DOCUMENTS pointing at it and message boxes recorded, and whole-file reads and writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigRecords.h"
#include "platform/dialogs/MessageBox.h"

namespace testdef {

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A fatal assertion returns from this helper only; the calling test runs on unless it checks
    // for the failure.
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DocumentsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("DYX_DOCUMENTS"))
            m_OldDocuments = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "dyx-testdef-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, hence the mutable string, which then
        // holds the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Folder = pattern;
        ::setenv("DYX_DOCUMENTS", m_Folder.c_str(), 1);
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        m_ScopedBoxes.emplace(m_Boxes);
    }

    void TearDown() override
    {
        m_ScopedBoxes.reset();
        if (m_OldDocuments)
            ::setenv("DYX_DOCUMENTS", m_OldDocuments->c_str(), 1);
        else
            ::unsetenv("DYX_DOCUMENTS");
        std::error_code ec;
        // A test may have taken away rights on the folder, which would block its removal. Only the
        // top folder is changed, and errors land in ec instead of throwing.
        std::filesystem::permissions(m_Folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_Folder, ec);
    }

    std::filesystem::path ConfigurationFolder() const { return m_Folder / "Varrow Kelmin/Dyx/Configuration Files"; }

    // Configuration.xml with the DUT's device type and description.
    void WriteConfiguration(const std::string& deviceType, const std::string& description)
    {
        std::filesystem::create_directories(ConfigurationFolder());
        COperationParameters params;
        params.DutDeviceType = deviceType;
        params.DutDeviceDescription = description;
        CPibTranslator translator;
        ASSERT_EQ(translator.CreateConfigurationXml(&params, (ConfigurationFolder() / "Configuration.xml").string()), 1);
    }

    std::filesystem::path m_Folder;
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes;

private:
    // Empty when the variable was unset before the test, so TearDown unsets it again.
    std::optional<std::string> m_OldDocuments;
    std::optional<CScopedMessageBoxes> m_ScopedBoxes;
};

}  // namespace testdef
