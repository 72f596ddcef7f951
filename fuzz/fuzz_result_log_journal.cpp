// The roll-back of an interrupted in-place append, given a log and the journal beside it: the
// journal as raw bytes, or made whole for that log from the input's offset, new size and tail,
// then maybe cut short or changed in one byte, the log maybe grown or shrunk after it. A journal
// is always removed; the log is put back as the journal says only when the journal is whole,
// fits the log (its tail the rest of the log from the offset, or the bytes an overwrite of the
// same size replaced) and the log's size lies between its old and new sizes, and is otherwise
// left as it is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Dyx/programming/logs/ResultLogFile.h"
#include "platform/files/FileSplice.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.U8();
    const fuzz::Bytes log = in.Take(in.U16() % 1024);
    const std::filesystem::path path = fuzz::WriteScratchFile("TestResultLog.xml", log);
    const std::filesystem::path journal = platform::SpliceJournalPath(path);
    std::filesystem::remove(journal);

    // What the log should hold afterwards; none: as it is then.
    std::optional<fuzz::Bytes> restored;
    if (mode % 2 == 0) {
        fuzz::WriteScratchFile(journal.filename().string(), in.Rest());
    } else {
        std::string reason;
        const std::optional<platform::FileStamp> stamp = platform::EditableFile::Open(path, reason)->Stamp();
        fuzz::Check(stamp.has_value(), "the log has a stamp");
        const std::uint64_t offset = in.U16() % (log.size() + 2);
        const std::uint64_t newSize = log.size() + in.U8() % 64 - (in.Bool() ? 1 : 0);
        const bool tailOfTheLog = in.Bool();
        const fuzz::Bytes other = in.Block();
        const fuzz::Bytes tail = tailOfTheLog && offset <= log.size()
            ? fuzz::Bytes(log.begin() + static_cast<std::ptrdiff_t>(offset), log.end())
            : other;
        const std::string tailText(tail.begin(), tail.end());
        fuzz::Check(platform::WriteSpliceJournal(journal, *stamp, offset, newSize, tailText).m_Status
                        == platform::SpliceStatus::Done,
                    "the journal is written");
        // Spoilt afterwards: cut short, one byte changed, or the log's size changed.
        const std::uint8_t spoil = in.U8() % 4;
        const std::uint16_t where = in.U16();
        fuzz::Bytes bytes = fuzz::ReadWholeFile(journal);
        if (spoil == 1)
            bytes.resize(where % bytes.size());
        if (spoil == 2)
            bytes[where % bytes.size()] ^= static_cast<std::uint8_t>(1u << (where >> 13));
        fuzz::WriteScratchFile(journal.filename().string(), bytes);
        fuzz::Bytes torn = log;
        if (spoil == 3)
            torn.resize(where % (log.size() + 80), 'x');
        else
            torn.insert(torn.end(), where % 80, 'y');
        // Truncating and writing keeps the inode the journal names.
        fuzz::WriteScratchFile(path.filename().string(), torn);
        const bool fits = spoil < 1 || spoil > 2;
        // The rest of the log from the offset, or the bytes an overwrite of the same length
        // replaced.
        const bool rest = offset <= log.size() && tail.size() == log.size() - offset && newSize >= log.size();
        const bool overwritten = offset <= log.size() && tail.size() < log.size() - offset && newSize == log.size();
        if (fits && (rest || overwritten) && torn.size() >= log.size() && torn.size() <= newSize) {
            fuzz::Bytes back(torn.begin(), torn.begin() + static_cast<std::ptrdiff_t>(offset));
            back.insert(back.end(), tail.begin(), tail.end());
            if (overwritten)
                back.insert(back.end(), torn.begin() + static_cast<std::ptrdiff_t>(offset + tail.size()), torn.end());
            restored = back;
        }
    }

    const fuzz::Bytes before = fuzz::ReadWholeFile(path);
    const platform::RollBackResult undone = RecoverResultLog(path);
    fuzz::Check(undone.m_Status != platform::RollBackStatus::Failed, "a journal file is always dealt with");
    fuzz::Check(!std::filesystem::exists(journal), "no journal stays");
    const fuzz::Bytes after = fuzz::ReadWholeFile(path);
    if (restored) {
        fuzz::Check(undone.m_Status == platform::RollBackStatus::RolledBack, "a whole journal is rolled back");
        fuzz::Check(after == *restored, "the log is as the journal says");
    } else {
        fuzz::Check(undone.m_Status != platform::RollBackStatus::RolledBack || mode % 2 == 0,
                    "a journal that does not fit is not applied");
        if (undone.m_Status != platform::RollBackStatus::RolledBack)
            fuzz::Check(after == before, "a journal not applied leaves the log alone");
    }
    return 0;
}
