#pragma once
// A folder (or a file) nobody may write to, for the life of the object: its mode becomes 0555
// and, since the tests also run as root, the calling thread gives up the capabilities that
// pass over file permissions (CWithoutFileCapabilities). Both come back at the end.
// Capabilities are per thread: make the object on the thread that does the writing (the GUI
// thread for the editors).

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

// The calling thread without the capabilities that pass over file permissions and owners
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) in its effective set, for the life of
// the object: even root then meets a file's mode and owner as any user does.
class CWithoutFileCapabilities {
public:
    CWithoutFileCapabilities()
    {
        if (::syscall(SYS_capget, &m_Header, m_Saved) != 0)
            throw std::runtime_error("capget failed");
        __user_cap_data_struct lowered[2] = {m_Saved[0], m_Saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        if (::syscall(SYS_capset, &m_Header, lowered) != 0)
            throw std::runtime_error("capset failed");
    }
    ~CWithoutFileCapabilities() { ::syscall(SYS_capset, &m_Header, m_Saved); }
    CWithoutFileCapabilities(const CWithoutFileCapabilities&) = delete;
    CWithoutFileCapabilities& operator=(const CWithoutFileCapabilities&) = delete;

private:
    __user_cap_header_struct m_Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_Saved[2]{};
};

class CReadOnlyFolder {
public:
    explicit CReadOnlyFolder(std::filesystem::path folder) : m_Folder(std::move(folder))
    {
        m_Mode = std::filesystem::status(m_Folder).permissions();
        std::filesystem::permissions(m_Folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                   std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
        m_Rights.emplace();
    }
    ~CReadOnlyFolder()
    {
        m_Rights.reset();
        std::error_code ec;
        std::filesystem::permissions(m_Folder, m_Mode, ec);
    }
    CReadOnlyFolder(const CReadOnlyFolder&) = delete;
    CReadOnlyFolder& operator=(const CReadOnlyFolder&) = delete;

private:
    std::filesystem::path m_Folder;
    std::filesystem::perms m_Mode{};
    std::optional<CWithoutFileCapabilities> m_Rights;
};
