#pragma once
// The processes running on this machine, as the station's sibling-program checks see them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
    int m_Pid = 0;
    // The kernel's short name of the process (at most 15 characters).
    std::string m_Comm;
    // The first word of its command line as the program was started (may be a Windows path
    // under Wine); empty for kernel threads and processes that have ended.
    std::string m_Argv0;
};

class IProcessSource {
public:
    virtual ~IProcessSource() = default;
    // Every process that could be read; none when the process list itself cannot be read.
    virtual std::optional<std::vector<ProcessEntry>> List() = 0;
};

// Reads the process list from a proc file system (normally "/proc"). Processes that end while
// they are read are left out.
class CProcProcessSource final : public IProcessSource {
public:
    explicit CProcProcessSource(std::string root = "/proc") : m_Root(std::move(root)) {}
    std::optional<std::vector<ProcessEntry>> List() override;

private:
    std::string m_Root;
};

}  // namespace platform
