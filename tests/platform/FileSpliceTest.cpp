// Changing a file in place behind a rollback journal: the change itself, a change refused or
// cut short, and the roll-back of every state a crash can leave.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileSplice.h"

namespace fs = std::filesystem;
using platform::RollBackStatus;
using platform::SpliceStatus;

namespace {

// Gives each test a folder of its own with the path of a file and of its journal. Neither exists
// until the test writes it.
class FileSplice : public ::testing::Test {
protected:
    FileSplice()
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-splice-XXXXXX").string();
        // ASSERT macros cannot be used in a constructor; throwing keeps the test body from running
        // without its folder.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Folder = pattern;
        m_File = m_Folder / "log.xml";
        m_Journal = platform::SpliceJournalPath(m_File);
    }
    ~FileSplice() override
    {
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }

    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const fs::path& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    std::unique_ptr<platform::EditableFile> Open() const
    {
        std::string reason;
        auto file = platform::EditableFile::Open(m_File, reason);
        EXPECT_TRUE(file) << reason;
        return file;
    }
    // Journals the change of `before` at `offset` to `after` (the same up to the offset).
    void Journal(const std::string& before, std::size_t offset, const std::string& after)
    {
        // The file is written before its stamp is taken, so the journal describes this very file.
        // It records the offset, the new total size and the old bytes from the offset on. The file
        // itself is not changed here: the caller then puts it in the state a crash would leave.
        Write(m_File, before);
        const std::optional<platform::FileStamp> stamp = Open()->Stamp();
        ASSERT_TRUE(stamp);
        ASSERT_EQ(platform::WriteSpliceJournal(m_Journal, *stamp, offset, after.size(), before.substr(offset)).m_Status,
                  SpliceStatus::Done);
    }

    fs::path m_Folder;
    fs::path m_File;
    fs::path m_Journal;
};

TEST_F(FileSplice, JournalBesideTheFile)
{
    EXPECT_EQ(platform::SpliceJournalPath("/var/lib/dyx/TestResultLog.xml"), "/var/lib/dyx/.TestResultLog.xml.journal");
    EXPECT_EQ(platform::SpliceJournalPath("TestResultLog.xml"), ".TestResultLog.xml.journal");
}

TEST_F(FileSplice, ReplacesTheBytesThereAndMovesTheRest)
{
    // The expected bytes must stand at the offset; the replacement takes their place and what
    // follows moves. In "an empty element opened", the 2 bytes at 13 become 9, so the closing </r>
    // moves from 15 to 22. A replacement shorter than the expected bytes is refused as Failed, not
    // as a mismatch.
    struct Case {
        const char* m_What;
        std::uint64_t m_Offset;
        const char* m_Expected;
        const char* m_Replacement;
        SpliceStatus m_Status;
        const char* m_After;  // null: unchanged
    } cases[] = {
        {"before an end tag", 7, "</a>", "<c/></a>", SpliceStatus::Done, "<r><a>x<c/></a><b/></r>"},
        {"an empty element opened", 13, "/>", "><c/></b>", SpliceStatus::Done, "<r><a>x</a><b><c/></b></r>"},
        {"at the end", 19, "", "!", SpliceStatus::Done, "<r><a>x</a><b/></r>!"},
        {"other bytes there", 7, "</b>", "<c/></b>", SpliceStatus::Mismatch, nullptr},
        {"past the end", 16, "</r>!", "</r>!", SpliceStatus::Mismatch, nullptr},
        {"far past the end", 1000, "", "x", SpliceStatus::Mismatch, nullptr},
        {"shorter", 7, "</a>", "</", SpliceStatus::Failed, nullptr},
    };
    const std::string before = "<r><a>x</a><b/></r>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        Write(m_File, before);
        auto file = Open();
        const platform::SpliceResult r = file->Splice(c.m_Offset, c.m_Expected, c.m_Replacement);
        EXPECT_EQ(r.m_Status, c.m_Status) << r.m_Message;
        EXPECT_EQ(Read(m_File), c.m_After ? c.m_After : before);
        // No journal may remain after any outcome, as a later roll-back would take it for an
        // unfinished change.
        EXPECT_FALSE(fs::exists(m_Journal));
    }
}

TEST_F(FileSplice, AWriteCutShortLeavesTheFileAsItWas)
{
    std::string before = "<r>";
    for (int i = 0; i < 200; ++i)
        before += "<a>entry</a>";
    before += "</r>";
    Write(m_File, before);
    auto file = Open();

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit; ignored, the write
    // fails with EFBIG instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again.
    rlimit limited = saved;
    // The file has 3 + 200 * 12 + 4 = 2407 bytes, so the limit is 2417. The change starts at 2403
    // and would end at 2507: at most 14 of its 104 bytes can be written before the error.
    limited.rlim_cur = before.size() + 10;  // the journal fits, the grown file does not
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const platform::SpliceResult r = file->Splice(before.size() - 4, "</r>", std::string(100, 'x') + "</r>");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(r.m_Status, SpliceStatus::Failed);
    // The error of the failed write must come through, even though the file was put back after it.
    EXPECT_EQ(r.m_SystemError, EFBIG);
    EXPECT_EQ(Read(m_File), before);
    EXPECT_FALSE(fs::exists(m_Journal));
    // With the limit lifted, the same open file takes a change again, so the failure left nothing
    // behind in it.
    EXPECT_EQ(file->Splice(before.size() - 4, "</r>", "<a/></r>").m_Status, SpliceStatus::Done);
}

// Every state a crash can leave the file in while its journal is whole: untouched, partly or
// wholly written, grown or not: put back as it was.
TEST_F(FileSplice, RollBackPutsBackTheFileAsItWas)
{
    const std::string before = "<r><a>x</a><b/></r>";
    const std::size_t offset = 11;
    const std::string after = before.substr(0, offset) + "<c>inserted</c>" + before.substr(offset);
    // The new file has 34 bytes, 23 of them from the offset on; the crash is tried after 0, 3 and
    // so on up to 21 of these.
    for (std::size_t written = 0; written <= after.size() - offset; written += 3) {
        SCOPED_TRACE("bytes written " + std::to_string(written));
        Journal(before, offset, after);
        // The new bytes up to `written` over the old ones.
        std::string torn = after.substr(0, offset + written);
        // Until the writing passes the old end, the old bytes behind it are still there. With 6
        // written, torn has 17 bytes and gets the last 2 of the old 19; from 9 on the file has
        // grown.
        if (torn.size() < before.size())
            torn += before.substr(torn.size());
        // Rewriting in place keeps the same file under the name but changes its time and perhaps
        // its size; the journal must still apply.
        Write(m_File, torn);
        const platform::RollBackResult r = platform::RollBackSplice(m_File);
        EXPECT_EQ(r.m_Status, RollBackStatus::RolledBack) << r.m_Message;
        EXPECT_EQ(Read(m_File), before);
        EXPECT_FALSE(fs::exists(m_Journal));
        EXPECT_EQ(platform::RollBackSplice(m_File).m_Status, RollBackStatus::Nothing);
    }
}

// A journal that is not whole was cut short before the file was touched; one that does not fit
// the file belongs to another file or state of it. Either is removed and the file left alone.
TEST_F(FileSplice, AJournalThatDoesNotApplyIsRemoved)
{
    const std::string before = "<r><a>x</a><b/></r>";
    const std::size_t offset = 11;
    const std::string after = before.substr(0, offset) + "<c/>" + before.substr(offset);
    struct Case {
        const char* m_What;
        // Run once file and journal are both in place; it damages one of them.
        std::function<void()> m_Spoil;
        std::string m_File;  // what the file holds before and after
    };
    // The length is captured by value, as the returned function runs long after this call has
    // ended.
    auto cutJournal = [this](std::size_t length) {
        return [this, length] { fs::resize_file(m_Journal, length); };
    };
    auto flipJournalByte = [this](std::size_t at) {
        return [this, at] {
            std::string j = Read(m_Journal);
            // Flipping one bit always gives a different byte, whatever the journal holds there.
            j[at] = static_cast<char>(j[at] ^ 0x20);
            Write(m_Journal, j);
        };
    };
    // The positions follow the journal's layout: 48 bytes of header, the 8 old bytes from the
    // offset on at 48 to 55, then the checksum. So 52 cuts inside the tail and 60 inside the
    // checksum. The last two cases have sizes no cut-short change could leave: 27 bytes where the
    // change ends at 23, and 4 where the file had 19.
    const Case cases[] = {
        {"cut after the magic", cutJournal(8), before},
        {"cut inside the tail", cutJournal(52), before},
        {"the checksum cut short", cutJournal(48 + before.size() - offset + 4), before},
        {"empty", cutJournal(0), before},
        {"a changed tail byte", flipJournalByte(50), before},
        {"a changed length", flipJournalByte(40), before},
        {"another magic", flipJournalByte(0), before},
        {"the file replaced since",
         [&] {
             // The bytes are the same as before, so only the file's identity can show that the
             // journal belongs to another one.
             Write(m_Folder / "new", before);
             fs::rename(m_Folder / "new", m_File);
         },
         before},
        {"the file grown past the change", [&] { Write(m_File, after + "more"); }, after + "more"},
        {"the file shorter than before it", [&] { Write(m_File, "<r/>"); }, "<r/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        // Writes both file and journal anew, so no case sees the damage of the one before.
        Journal(before, offset, after);
        c.m_Spoil();
        const platform::RollBackResult r = platform::RollBackSplice(m_File);
        EXPECT_EQ(r.m_Status, RollBackStatus::Discarded) << r.m_Message;
        EXPECT_EQ(Read(m_File), c.m_File);
        EXPECT_FALSE(fs::exists(m_Journal));
    }

    // Without its file.
    Journal(before, offset, after);
    fs::remove(m_File);
    EXPECT_EQ(platform::RollBackSplice(m_File).m_Status, RollBackStatus::Discarded);
    EXPECT_FALSE(fs::exists(m_Journal));

    // A link under the journal's name is removed, never followed.
    Write(m_File, before);
    const fs::path target = m_Folder / "target";
    Write(target, "kept");
    fs::create_symlink(target, m_Journal);
    EXPECT_EQ(platform::RollBackSplice(m_File).m_Status, RollBackStatus::Discarded);
    EXPECT_FALSE(fs::is_symlink(m_Journal));
    EXPECT_EQ(Read(target), "kept");
    EXPECT_EQ(Read(m_File), before);
}

TEST_F(FileSplice, AJournalThatCannotBeReadStaysAndSaysWhy)
{
    Write(m_File, "<r/>");
    // A folder cannot be read as a file by any user, root included, whom permission bits would not
    // stop.
    fs::create_directory(m_Journal);
    const platform::RollBackResult r = platform::RollBackSplice(m_File);
    EXPECT_EQ(r.m_Status, RollBackStatus::Failed);
    EXPECT_EQ(r.m_Message, "The journal " + m_Journal.string() + " is not a file");
    EXPECT_TRUE(fs::is_directory(m_Journal));
    EXPECT_EQ(Read(m_File), "<r/>");

    // A change is refused while it is there.
    auto file = Open();
    EXPECT_EQ(file->Splice(2, "/>", "></r>").m_Status, SpliceStatus::Failed);
    EXPECT_EQ(Read(m_File), "<r/>");
}

// A later write by another program within the same clock tick still changes the stamp.
TEST_F(FileSplice, TheLastWriteIsMarked)
{
    Write(m_File, "<r/>");
    auto file = Open();
    const std::optional<platform::FileStamp> before = file->Stamp();
    const std::optional<platform::FileStamp> marked = file->MarkLastWrite();
    ASSERT_TRUE(before && marked);
    // The mark moves the modification time on by one nanosecond. A write in the same clock tick
    // would set the unmarked time again, which now differs from the stamp.
    EXPECT_EQ(marked->m_ModifiedNs, before->m_ModifiedNs + 1);
    EXPECT_EQ(file->Stamp(), marked);

    Write(m_File, "<x/>");
    // The new text has the same length and sits in the same file, so the time alone tells the two
    // states apart.
    EXPECT_NE(file->Stamp(), marked);
    EXPECT_TRUE(file->IsAt(m_File));
    // The open file follows the move: IsAt fails for the old name, while reading below still gets
    // the bytes.
    fs::rename(m_File, m_Folder / "moved");
    EXPECT_FALSE(file->IsAt(m_File));
    EXPECT_EQ(file->ReadAt(1, 2), "x/");
    // Bytes 3 and 4 are asked of a 4-byte file: a short read gives nothing, not the one byte there
    // is.
    EXPECT_FALSE(file->ReadAt(3, 2));
}

TEST_F(FileSplice, OpensOnlyARegularFileItself)
{
    std::string reason;
    EXPECT_FALSE(platform::EditableFile::Open(m_File, reason));
    EXPECT_EQ(reason, "No such file or directory");
    fs::create_directory(m_File);
    EXPECT_FALSE(platform::EditableFile::Open(m_File, reason));
    fs::remove(m_File);
    Write(m_Folder / "real", "<r/>");
    // The target is a regular file that could be opened, so it is the link itself that is refused.
    fs::create_symlink(m_Folder / "real", m_File);
    EXPECT_FALSE(platform::EditableFile::Open(m_File, reason));
}

}  // namespace
