// The two writers that put a whole file in place through a temporary one: on every failure the
// target is as it was and no temporary file is left beside it.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/resource.h>

#include "platform/files/NewFile.h"
#include "platform/files/ReplaceFile.h"
#include "platform/files/TemporaryFile.h"
#include "support/files/ReadOnlyFolder.h"

namespace fs = std::filesystem;

namespace {

// Replace puts the new contents over an existing file; Create refuses a target that is already
// there.
enum class Writer { Replace, Create };

// What the target holds before the write.
enum class Before { Nothing, AFile, AFolder, NoFolder, EmptyPath };

// The folder's limits during the write.
enum class Limit { None, FileSize, ReadOnly };

// The results of both writers in one shape, so that one table can check them. m_Status stays empty
// for Replace, which reports no status.
struct Outcome {
    int m_Error = 0;
    std::string m_Message;
    std::optional<platform::NewFileStatus> m_Status;
};

class WholeFileWriters : public ::testing::Test {
protected:
    WholeFileWriters()
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-writers-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Folder = pattern;
    }
    ~WholeFileWriters() override
    {
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static Outcome Write(Writer writer, const fs::path& target, const std::string& contents)
    {
        Outcome o;
        if (writer == Writer::Replace) {
            const platform::ReplaceFileResult r = platform::ReplaceFileContents(target, contents, 0600);
            // The result's truth value and its error number must tell the same story.
            EXPECT_EQ(static_cast<bool>(r), r.m_SystemError == 0);
            o.m_Error = r.m_SystemError;
            o.m_Message = r.m_Message;
        } else {
            const platform::NewFileResult r = platform::CreateNewFile(target, contents, 0600);
            o.m_Error = r.m_SystemError;
            o.m_Message = r.m_Message;
            o.m_Status = r.m_Status;
        }
        return o;
    }
    // Does one write under the given limit and lifts the limit before returning. The file-size
    // limit and the signal setting hold for the whole process, so leaving them in place would
    // upset the cases that follow.
    static Outcome Limited(Limit limit, const fs::path& folder, Writer writer, const fs::path& target,
                           const std::string& contents)
    {
        if (limit == Limit::ReadOnly) {
            // Lives until the return below has done its write, so the folder is read-only
            // throughout.
            CReadOnlyFolder readOnly(folder);
            return Write(writer, target, contents);
        }
        if (limit == Limit::None)
            return Write(writer, target, contents);
        rlimit saved{};
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write fails with EFBIG instead.
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Half the contents fit, 2048 bytes of 4096, so the write breaks off midway and not at its
        // start. Only the soft limit is lowered; a process may raise that again up to the hard one
        // without privileges.
        limited.rlim_cur = contents.size() / 2;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        Outcome o = Write(writer, target, contents);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Comes after the limit is lifted, so that no write can meet the limit while the signal is
        // fatal again.
        std::signal(SIGXFSZ, previousHandler);
        return o;
    }
    // The station's temporary files in the folder.
    static int TemporaryFiles(const fs::path& folder)
    {
        int count = 0;
        // With an error code the iteration does not throw on a folder it cannot open; the count is
        // then 0.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            count += platform::TemporaryFileTarget(entry.path().filename().string()).has_value();
        return count;
    }

    fs::path m_Folder;
};

TEST_F(WholeFileWriters, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    const std::string contents(4096, 'n');
    struct Case {
        const char* m_What;
        Writer m_Writer;
        Before m_Before;
        Limit m_Limit;
        int m_Error;
        // How the message starts, before the target's name.
        const char* m_Message;
    };
    // Most situations appear once for each writer. They part where the target exists: Replace
    // succeeds over a file and gives EISDIR for a folder, while Create gives EEXIST for both. An
    // empty path is refused with EINVAL.
    const Case cases[] = {
        {"a new file", Writer::Replace, Before::Nothing, Limit::None, 0, ""},
        {"a new file", Writer::Create, Before::Nothing, Limit::None, 0, ""},
        {"over a file", Writer::Replace, Before::AFile, Limit::None, 0, ""},
        {"over a file", Writer::Create, Before::AFile, Limit::None, EEXIST, "Cannot create "},
        {"over a folder", Writer::Replace, Before::AFolder, Limit::None, EISDIR, "Cannot replace "},
        {"over a folder", Writer::Create, Before::AFolder, Limit::None, EEXIST, "Cannot create "},
        {"in a missing folder", Writer::Replace, Before::NoFolder, Limit::None, ENOENT,
         "Cannot create a temporary file beside "},
        {"in a missing folder", Writer::Create, Before::NoFolder, Limit::None, ENOENT,
         "Cannot create a temporary file beside "},
        {"no name", Writer::Replace, Before::EmptyPath, Limit::None, EINVAL, "Cannot write the file "},
        {"no name", Writer::Create, Before::EmptyPath, Limit::None, EINVAL, "Cannot write the file "},
        {"cut short over a file", Writer::Replace, Before::AFile, Limit::FileSize, EFBIG,
         "Cannot write the new contents of "},
        {"cut short", Writer::Create, Before::Nothing, Limit::FileSize, EFBIG, "Cannot write the contents of "},
        {"in a read-only folder", Writer::Replace, Before::AFile, Limit::ReadOnly, EACCES,
         "Cannot create a temporary file beside "},
        {"in a read-only folder", Writer::Create, Before::Nothing, Limit::ReadOnly, EACCES,
         "Cannot create a temporary file beside "},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.m_Writer == Writer::Replace ? "replace " : "create ") + c.m_What);
        // Each case has a numbered folder of its own, so what one leaves cannot be counted against
        // the next.
        const fs::path folder = m_Folder / std::to_string(index++);
        fs::create_directory(folder);
        fs::path target = folder / "target";
        switch (c.m_Before) {
        case Before::Nothing: break;
        case Before::AFile: std::ofstream(target) << "old"; break;
        // The file inside would show if the folder had been emptied or swapped for another.
        case Before::AFolder:
            fs::create_directory(target);
            std::ofstream(target / "inside") << "kept";
            break;
        // Only "absent" is missing; the case's own folder exists and can still be searched for
        // temporary files.
        case Before::NoFolder: target = folder / "absent" / "target"; break;
        case Before::EmptyPath: target.clear(); break;
        }

        const Outcome o = Limited(c.m_Limit, folder, c.m_Writer, target, contents);
        EXPECT_EQ(o.m_Error, c.m_Error) << o.m_Message;
        if (c.m_Error == 0) {
            EXPECT_EQ(o.m_Message, "");
        } else {
            // The message must begin with the row's text followed at once by the target's path.
            // With an empty path that is the row's text alone.
            EXPECT_EQ(o.m_Message.rfind(c.m_Message + target.string(), 0), 0u) << o.m_Message;
        }
        if (o.m_Status) {
            // A target that already exists has a status of its own; other errors, such as ENOENT
            // or EFBIG, come under Failed.
            const platform::NewFileStatus expected = c.m_Error == 0        ? platform::NewFileStatus::Ok
                                                     : c.m_Error == EEXIST ? platform::NewFileStatus::Exists
                                                                           : platform::NewFileStatus::Failed;
            EXPECT_EQ(*o.m_Status, expected);
        }

        // Success is asked first, because a replaced file also began as AFile and must now hold
        // the new contents, not "old".
        if (c.m_Error == 0) {
            EXPECT_EQ(Read(target), contents);
        } else if (c.m_Before == Before::AFile) {
            EXPECT_EQ(Read(target), "old");
        } else if (c.m_Before == Before::AFolder) {
            EXPECT_EQ(Read(target / "inside"), "kept");
        } else if (c.m_Before == Before::Nothing) {
            // A write that was cut short must not leave a partial file under the target's name.
            EXPECT_FALSE(fs::exists(target));
        }
        // Holds after success as well as failure: the temporary file has either taken the target's
        // place or been removed.
        EXPECT_EQ(TemporaryFiles(folder), 0);
    }
}

}  // namespace
