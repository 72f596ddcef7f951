// These primitives keep no status of their own (the read alone clears the record and reports
// its give-up there); their callers report failures. Only a confirm that was received is
// judged: a missing answer and an answer without a module-operation confirm are outcomes of
// their own, never a default confirm read as status 0.

#include <algorithm>
#include <chrono>
#include <array>
#include <random>

#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/programming/device/ModOpPauses.h"
#include "Dyx/programming/device/ModOpSession.h"
#include "common/images/Checksum.h"
#include "common/images/Module.h"
#include "common/values/ByteCodec.h"
#include "platform/system/Random.h"

namespace {

// Both image writers cut an image into slices of this size, so 3000 bytes go out as 1400, 1400 and
// 200. WriteModule also refuses a confirm that claims more than this was taken.
constexpr std::uint32_t kFrameBytes = 1400;
// The size asked for is narrowed to 16 bits in ReadModule, so this must stay below 65536.
constexpr std::uint32_t kReadFrameBytes = 1024;
// Upper end of the draw in NextSessionId, which keeps the top bit of an id clear.
constexpr std::uint32_t kMaxSessionId = 0x7FFFFFFF;

// Start tries.
constexpr int kStartNoAnswerRetries = 3;
// Counted apart from the unanswered tries, and neither count resets the other, so one
// StartWriteSession call makes at most 1 + 3 + 3 = 7 starts of its own.
constexpr int kStartRefusalRetries = 3;
constexpr std::uint32_t kStartNoAnswerPauseMs = 200;
constexpr std::uint32_t kStartRefusalPauseMs = 1000;
constexpr std::uint16_t kMissingSoftloader = 0x71;
// A start made while the softloader asked for is being written does not ask again.
constexpr int kMaxSoftloaderWriteDepth = 1;

// Write frames.
constexpr int kMaxResendsInARow = 10;
// One budget for three kinds of trouble in WriteModule: a full run of missed answers, an answer of
// another kind, and a confirm that took nothing. Only a frame that makes progress clears it.
constexpr int kMaxBadExchangesRetried = 10;
constexpr std::uint32_t kSoftloaderFramePauseMs = 20;

// Reads.
constexpr int kReadNoAnswerRetries = 5;
constexpr std::uint32_t kReadNoAnswerPauseMs = 200;
constexpr int kReadMaxRepeats = 10;

// Custom-module session.
constexpr std::uint16_t kCustomStartLength = 13 + 12;
// Retries after the first refusal, so a custom session is started at most six times.
constexpr int kCustomStartRetries = 5;
constexpr std::uint32_t kCustomStartPauseMs = 1000;

// The flash-erase variant.
constexpr std::uint8_t kEraseModule = 12;
constexpr int kEraseStartTries = 4;
constexpr std::uint8_t kEraseCount = 3;

constexpr const char* kMissingSoftloaderLine = "Start session failed with error code 0x71(Missing Softloader)";
constexpr const char* kWritingCustomModuleLine = "DUT: Writing Custom Module";

constexpr const char* kReadSignature =
    "ModOpReadModule(const CMAC_ADDR&, UINT32, UINT32, const PACKET_DATA&, UINT8, CCEncryptionKey)";

// The refusals a device answers a module read with; the read ends at once.
bool IsReadRefusal(std::uint16_t status)
{
    // Any other non-zero status is not final: ReadModule asks for the same piece again until its
    // repeats are used up.
    switch (status) {
    case 10: case 12: case 14: case 20: case 50: case 58: return true;
    default: return false;
    }
}

// Lets callers of WriteModule name the firmware as 1 and the PIB as 2. Any other number is taken
// as a wire id already and is cut to 16 bits.
std::uint16_t WireModuleId(std::uint32_t module)
{
    if (module == 1)
        return kModOpFirmware;
    if (module == 2)
        return kModOpPib;
    return static_cast<std::uint16_t>(module);
}

// A null pointer and an empty image mean the same here: the module is left out of the session.
bool IsListed(const PACKET_DATA* image) { return image && !image->IsEmpty(); }

MODULE_OP_ENTRY EntryOf(std::uint16_t moduleId, std::uint16_t subId, std::span<const std::uint8_t> image)
{
    // The checksum covers the image's whole 32-bit words.
    return MODULE_OP_ENTRY{moduleId, subId, static_cast<std::uint32_t>(image.size()), Checksum32(image)};
}

// A start confirm with status 0 that accepted every listed module: the echoed count is the
// one sent and the result entry of each listed module arrived and reads 0.
bool StartAccepted(const CModuleOperationCnf& c, std::uint8_t count, std::size_t listed)
{
    // The count sent can be one higher than the number of listed entries, when StartWriteSession
    // gets a non-zero `extra`. That is why both numbers are passed in.
    if (c.GetModuleCount() != count)
        return false;
    // The length is checked before any result is read, so that a short confirm cannot pass with
    // entries that did not arrive. With two listed modules at least 13 + 8 = 21 bytes are needed.
    if (c.GetBlockBytesReceived() < 13 + 4 * listed)
        return false;
    for (std::size_t i = 0; i < listed; ++i) {
        if (c.GetModuleResult(i).m_Result != 0)
            return false;
    }
    return true;
}

}  // namespace

// Seeds the session-id generator from 32 bytes of system entropy, taken as eight little-endian
// words, so that the ids of one object do not follow from those of another.
CModOpSession::CModOpSession(const Ports& ports, CProgrammingRecord& record, IModOpCallbacks& module)
    : m_Exchange(ports.link), m_Clock(ports.clock), m_Record(record), m_Module(module)
{
    std::array<std::uint8_t, 32> entropy{};
    platform::FillFromEntropy(entropy);
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = bytes::LoadLE32(entropy.data() + 4 * i);
    std::seed_seq seed(words.begin(), words.end());
    m_SessionIds.seed(seed);
}

void CModOpSession::SleepMs(std::uint32_t ms) { m_Clock.SleepFor(std::chrono::milliseconds(ms)); }

// ---- Session ids and the exchange --------------------------------------------------------

std::uint32_t CModOpSession::NextSessionId()
{
    // 0 would make the image writers leave the session, and a repeat would mix two sessions'
    // frames on the device.
    std::uniform_int_distribution<std::uint32_t> draw(1, kMaxSessionId);
    // Only the id drawn just before is excluded; an older one may come up again, which is unlikely
    // in a range this wide.
    std::uint32_t id = draw(m_SessionIds);
    while (id == m_LastSessionId)
        id = draw(m_SessionIds);
    m_LastSessionId = id;
    return id;
}

// The single path for every module-operation block: it sends the block, waits, and sorts the
// outcome into no answer, an answer of another kind, or a confirm. `confirm` is set only with
// Reply::Confirm, so callers must look at the reply before they use it. The status inside the
// confirm is left for them to judge.
CModOpSession::Reply CModOpSession::Transact(const CMAC_ADDR& target, const MODULE_OP_BLOCK& block,
                                             std::unique_ptr<CModuleOperationCnf>& confirm,
                                             platform::Duration pause)
{
    confirm.reset();
    CModuleOperationReq request(1, kVendorOui, 0);
    request.SetOperation(block);
    std::unique_ptr<MME> reply;
    const std::int32_t result = m_Exchange.TransactRaw(target, request, reply);
    // Placed ahead of the result check so that the early return for a missing answer cannot skip
    // the wait.
    if (pause > platform::Duration::zero())
        m_Clock.SleepFor(pause);
    if (result != 0)
        return Reply::NoAnswer;
    // A reply of another class is an answer without the confirm asked for.
    auto* c = dynamic_cast<CModuleOperationCnf*>(reply.get());
    if (!c)
        return Reply::NoConfirm;
    // Ownership passes from the base pointer to the typed one. The release must come first, or
    // both pointers would delete the same object.
    reply.release();
    confirm.reset(c);
    NoteSessionConfirm(block, *c);
    return Reply::Confirm;
}

// Counts the exchanges in which the device confirmed the very session it was sent. Other
// operations are filtered out first, because the id is read from a fixed place in the block.
void CModOpSession::NoteSessionConfirm(const MODULE_OP_BLOCK& block, const CModuleOperationCnf& confirm)
{
    const std::uint16_t operation = block.GetOperation();
    if (operation != kModOpStartSession && operation != kModOpWrite && operation != kModOpCommit)
        return;
    // The session id sits at block offset 8 in the request and in the echo.
    const std::uint32_t session = bytes::LoadLE32(block.Bytes().data() + 8);
    // The id fills bytes 8 to 11, so a confirm with fewer than 12 bytes received carries no whole
    // id and is not counted.
    if (confirm.GetStatus() == 0 && confirm.GetBlockBytesReceived() >= 12 && confirm.GetSessionId() == session)
        ++m_ConfirmedSessionExchanges;
}

// ---- Write session -----------------------------------------------------------------------

std::int32_t CModOpSession::StartWriteSession(const CMAC_ADDR& target, std::uint32_t extra,
                                              const PACKET_DATA* firmware, const PACKET_DATA* pib,
                                              const PACKET_DATA* image7006, const PACKET_DATA* softloader,
                                              std::uint32_t* sessionId)
{
    // Opens a session listing the given images and leaves its id in `*sessionId` for the writes
    // and the commit that follow. Each try overwrites the id, so only the value after a return of
    // 0 is of use. The result is 0, -1, or the device's own positive status when it kept refusing;
    // callers must therefore test for non-zero, not just for -1.
    if (!sessionId)
        return -1;

    // The order of these pushes is the order on the wire, and the first entry also decides the
    // pause after the start.
    std::vector<MODULE_OP_ENTRY> entries;
    if (IsListed(image7006))
        entries.push_back(EntryOf(kModOpImage7006, 0, image7006->Span()));
    if (IsListed(pib))
        entries.push_back(EntryOf(kModOpPib, 0, pib->Span()));
    if (IsListed(firmware))
        entries.push_back(EntryOf(kModOpFirmware, 0, firmware->Span()));
    if (IsListed(softloader))
        entries.push_back(EntryOf(kModOpSoftloader, 0, softloader->Span()));
    // `extra` adds one to the count without adding an entry: a PIB and a firmware with `extra` set
    // give a count of 3 with 2 entries.
    const auto count = static_cast<std::uint8_t>(entries.size() + (extra != 0 ? 1 : 0));
    // The softloader is pushed last, so it can stand in front only when nothing else is listed.
    const bool softloaderAlone = !entries.empty() && entries.front().m_ModuleId == kModOpSoftloader;

    int noAnswerRetries = 0;
    int refusalRetries = 0;
    for (;;) {
        // Each try gets a new id, so a late answer to an earlier start does not match the current
        // session.
        const std::uint32_t id = NextSessionId();
        *sessionId = id;
        const MODULE_OP_BLOCK block = MODULE_OP_BLOCK::StartSession(id, count, entries);
        std::unique_ptr<CModuleOperationCnf> confirm;
        const Reply reply =
            Transact(target, block, confirm, modop::SessionStartPause(entries.empty() ? 0 : entries.front().m_ModuleId));

        if (reply == Reply::NoAnswer) {
            // A device taking its softloader restarts before it answers.
            if (softloaderAlone)
                return 0;
            // The first miss and three more are allowed for; the fourth returns -1.
            if (noAnswerRetries < kStartNoAnswerRetries) {
                ++noAnswerRetries;
                SleepMs(kStartNoAnswerPauseMs);
                continue;
            }
            return -1;
        }
        if (reply == Reply::NoConfirm)
            return -1;

        const std::uint16_t status = confirm->GetStatus();
        // A status of 0 whose count or module results do not fit ends the start at once, without
        // another try.
        if (status == 0)
            return StartAccepted(*confirm, count, entries.size()) ? 0 : -1;

        if (status == kMissingSoftloader) {
            if (m_SoftloaderWriteDepth >= kMaxSoftloaderWriteDepth)
                return status;  // the softloader's own start: no second softloader write
            DYX_WM_MESSAGE line;
            line.Reset();
            line.SetText(kMissingSoftloaderLine);
            m_Record.PostStatus(NotificationType::ErrorLine, &line, 2000);
            // The depth is a member because the callback may start the softloader's session on
            // this same object. That inner call then sees the raised depth and returns the status
            // instead of calling back again.
            ++m_SoftloaderWriteDepth;
            std::int32_t written = -1;
            try {
                written = m_Module.WriteMissingSoftloader(target);
            } catch (...) {
                // The depth must come down on this way out too. Left raised, it would make every
                // later start that lacks a softloader return the status without writing one.
                --m_SoftloaderWriteDepth;
                throw;
            }
            --m_SoftloaderWriteDepth;
            // Only -1 stops here. After any other result the start is tried again, and that try
            // uses up one of the refusal retries.
            if (written == -1)
                return -1;
        }
        if (refusalRetries < kStartRefusalRetries) {
            ++refusalRetries;
            SleepMs(kStartRefusalPauseMs);
            continue;
        }
        // Still refused: the session did not start, whatever a softloader write gave.
        return status;
    }
}

// Sends an image frame by frame in a session that StartWriteSession opened. The device's confirmed
// length, not the length sent, moves the position: if it takes 1000 of 1400 bytes, the next frame
// begins at 1000. Frames before the last may be resent, while the last is sent once. An empty
// image returns 0 without any exchange.
std::int32_t CModOpSession::WriteModule(const CMAC_ADDR& target, std::uint32_t module, const PACKET_DATA& data,
                                        const std::uint32_t* sessionId)
{
    if (!sessionId)
        return -1;
    const std::uint16_t moduleId = WireModuleId(module);
    // Depends on the module id alone. In a session that lists a PIB and a firmware, the start puts
    // them at 0 and 1.
    const std::uint8_t moduleIndex = moduleId == kModOpFirmware ? 1 : 0;
    const std::span<const std::uint8_t> image = data.Span();
    const std::uint32_t length = static_cast<std::uint32_t>(image.size());

    // `position` indexes the image, `dataOffset` goes on the wire and `accepted` feeds the final
    // check. All three must move by the same amount at each step.
    std::uint32_t position = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t accepted = 0;
    int missesInARow = 0;
    int badExchanges = 0;
    while (position < length) {
        const std::uint32_t rest = length - position;
        // An image of exactly 2800 bytes has one ordinary frame and one last frame of 1400; no
        // empty frame follows.
        const bool last = rest <= kFrameBytes;
        const std::uint32_t frame = last ? rest : kFrameBytes;
        const MODULE_OP_BLOCK block = MODULE_OP_BLOCK::Write(*sessionId, moduleIndex, moduleId, 0, dataOffset,
                                                             image.subspan(position, frame));
        std::unique_ptr<CModuleOperationCnf> confirm;
        // With whole frames taken, firmware offsets 0, 1400 and 2800 lie below 3072 and get the
        // longer pause; 4200 does not.
        const Reply reply = Transact(target, block, confirm, modop::WritePause(moduleId, dataOffset));

        if (last) {
            // The device applies the last frame and may restart before it answers.
            if (reply == Reply::NoAnswer)
                return 0;
            if (reply == Reply::NoConfirm)
                return -1;
            const CModuleOperationCnf& c = *confirm;
            // The last frame must be taken whole, since there is no resend here: a shorter length,
            // another session or another offset fails the write.
            if (c.GetStatus() != 0 || c.GetSessionId() != *sessionId || c.GetWriteLength() != rest ||
                c.GetWriteOffset() != dataOffset)
                return -1;
            position += rest;
            dataOffset += rest;
            accepted += rest;
            break;
        }

        if (reply == Reply::NoAnswer) {
            if (moduleId == kModOpSoftloader) {
                // A softloader frame counts as taken: the device stops answering while it
                // writes.
                SleepMs(kSoftloaderFramePauseMs);
                // A whole frame can be added without passing the end, because this branch is
                // reached only when more than one frame's worth is left.
                position += kFrameBytes;
                dataOffset += kFrameBytes;
                accepted += kFrameBytes;
                continue;
            }
            // Ten misses in a row just resend the frame. The eleventh starts a new run and costs
            // one bad exchange, and the eleventh bad exchange gives up. A frame that is never
            // answered is thus sent 11 * 11 = 121 times.
            if (++missesInARow <= kMaxResendsInARow)
                continue;
            missesInARow = 0;
            if (++badExchanges > kMaxBadExchangesRetried)
                return -1;
            continue;
        }
        missesInARow = 0;
        // The frame's fate is unknown after such an answer, so nothing moves on and the same frame
        // is sent again.
        if (reply == Reply::NoConfirm) {
            if (++badExchanges > kMaxBadExchangesRetried)
                return -1;
            continue;
        }
        const CModuleOperationCnf& c = *confirm;
        const std::uint32_t taken = c.GetWriteLength();
        // A confirm that contradicts the request is not retried: the position on the device would
        // no longer be certain. The limit on `taken` also keeps the position inside the image, as
        // this frame was a full one.
        if (c.GetStatus() != 0 || c.GetSessionId() != *sessionId || taken > kFrameBytes ||
            c.GetWriteOffset() != dataOffset)
            return -1;
        if (taken == 0) {
            // Nothing taken: the same frame again, but not for ever.
            if (++badExchanges > kMaxBadExchangesRetried)
                return -1;
            continue;
        }
        // The budget covers the time since the last progress, not the whole image, so a long write
        // is not failed by scattered trouble.
        badExchanges = 0;
        position += taken;
        dataOffset += taken;
        accepted += taken;
    }
    return accepted == length ? 0 : -1;
}

// Asks the device to apply the modules written in the session, and waits out the commit pause
// whether or not an answer comes. Silence counts as success here, unlike in CommitCustomSession.
std::int32_t CModOpSession::CommitSession(const CMAC_ADDR& target, const std::uint32_t* sessionId,
                                          const std::uint32_t* commitCode)
{
    if (!sessionId || !commitCode)
        return -1;
    // The key field stays zero: the key never goes on the wire in a session commit.
    std::unique_ptr<CModuleOperationCnf> confirm;
    switch (Transact(target, MODULE_OP_BLOCK::Commit(*sessionId, *commitCode), confirm, modop::kCommitPause)) {
    case Reply::NoAnswer: return 0;  // the device restarts to apply the modules
    case Reply::NoConfirm: return -1;
    case Reply::Confirm: break;
    }
    // The confirm must report at least one block; the results of the single modules are not looked
    // at.
    if (confirm->GetStatus() != 0 || confirm->GetNumberOfBlocks() == 0)
        return -1;
    return 0;
}

// ---- Module read -------------------------------------------------------------------------

std::int32_t CModOpSession::ReadModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                                       const PACKET_DATA& buffer)
{
    // Done before the buffer check, so even a call that reads nothing drops an earlier failure
    // from the record.
    m_Record.Clear();
    if (buffer.IsEmpty())
        return -1;
    // The number goes out as given, without the mapping of 1 and 2 that WriteModule applies.
    const auto moduleId = static_cast<std::uint16_t>(module);
    // The buffer's length sets how much is read, and its bytes are filled in place although the
    // reference is const.
    const std::uint32_t length = buffer.GetLength();
    std::uint8_t* out = buffer.GetData();

    std::uint32_t position = 0;
    std::uint32_t readOffset = offset;
    int missesInARow = 0;
    int repeats = 0;
    while (position < length) {
        const std::uint32_t rest = length - position;
        const bool last = rest <= kReadFrameBytes;
        // The cast loses nothing, as a piece is at most 1024 bytes. A buffer of 2500 bytes is
        // asked for as 1024, 1024 and 452.
        const auto ask = static_cast<std::uint16_t>(last ? rest : kReadFrameBytes);
        std::unique_ptr<CModuleOperationCnf> confirm;
        const Reply reply = Transact(target, MODULE_OP_BLOCK::Read(moduleId, 0, ask, readOffset), confirm,
                                     platform::Duration::zero());

        if (reply == Reply::NoAnswer) {
            // The sixth miss in a row ends the read with -1. Any answer at all clears this count.
            if (missesInARow < kReadNoAnswerRetries) {
                ++missesInARow;
                SleepMs(kReadNoAnswerPauseMs);
                continue;
            }
            return -1;
        }
        missesInARow = 0;
        if (reply == Reply::NoConfirm)
            return -1;

        const CModuleOperationCnf& c = *confirm;
        const std::uint16_t status = c.GetStatus();
        if (IsReadRefusal(status))
            return -1;
        const PACKET_DATA got = c.GetReadData();
        const std::uint16_t returned = c.GetReadLength();
        // These checks also guard the copy below: `returned` is no more than was asked for, so it
        // fits the buffer, and the data that arrived is as long as the confirm says.
        const bool expected = status == 0 && c.GetOperation() == kModOpRead && c.GetReadModuleId() == moduleId &&
                              returned <= ask && c.GetReadOffset() == readOffset && got.GetLength() == returned;
        if (!expected) {
            // The same frame again; a device that keeps answering so fails the read.
            if (++repeats > kReadMaxRepeats) {
                CStatus local(kProgrammingClassName, kReadSignature);
                return m_Record.Fail(local, ProgrammingCode::Communication, ProgrammingText::InvalidResponse);
            }
            continue;
        }
        repeats = 0;
        if (returned > 0)
            std::copy_n(got.GetData(), returned, out + position);
        // A short frame means the module ended.
        if (last || returned < ask)
            return 0;
        // Reached only when the piece came back whole, so adding `ask` equals adding what was
        // copied. After a short frame the method has already returned 0, and the rest of the
        // buffer keeps what it held.
        position += ask;
        readOffset += ask;
    }
    return 0;
}

// ---- Custom module -----------------------------------------------------------------------

std::int32_t CModOpSession::StartCustomSession(const CMAC_ADDR& target, const CModule& module,
                                               const std::uint32_t* sessionId)
{
    // Opens a session for one module under an id the caller has chosen. The block is built once,
    // so every retry repeats the same id, whereas StartWriteSession draws a new one. Only a
    // refusal is retried; a missing answer fails at once.
    if (!sessionId)
        return -1;
    const MODULE_OP_ENTRY entry = EntryOf(module.GetModuleId(), module.GetSubId(), module.GetImage());
    const MODULE_OP_BLOCK block =
        MODULE_OP_BLOCK::StartSession(*sessionId, 1, std::span(&entry, 1), kCustomStartLength);
    for (int retries = 0;; ++retries) {
        std::unique_ptr<CModuleOperationCnf> confirm;
        if (Transact(target, block, confirm, modop::SessionStartPause(entry.m_ModuleId)) != Reply::Confirm)
            return -1;
        if (confirm->GetStatus() == 0)
            return StartAccepted(*confirm, 1, 1) ? 0 : -1;
        if (retries >= kCustomStartRetries)
            return -1;
        SleepMs(kCustomStartPauseMs);
    }
}

std::int32_t CModOpSession::WriteCustomData(const CMAC_ADDR& target, const CModule& module,
                                            const std::uint32_t* sessionId)
{
    DYX_WM_MESSAGE line;
    line.Reset();
    line.SetText(kWritingCustomModuleLine);
    // Posted before the id is checked, so the line appears even when the call then fails.
    m_Record.PostStatus(NotificationType::DutDetails, &line, 500);
    if (!sessionId)
        return -1;

    const std::span<const std::uint8_t> image = module.GetImage();
    const auto length = static_cast<std::uint32_t>(image.size());
    // The position moves only after a confirm has been checked, so the loop header has no step.
    // Nothing is resent here: the first missing, unfit or partial confirm fails the write, and the
    // caller would have to begin a new session.
    for (std::uint32_t position = 0; position < length;) {
        const std::uint32_t frame = std::min(kFrameBytes, length - position);
        // The index is 0 because StartCustomSession lists just one module.
        const MODULE_OP_BLOCK block = MODULE_OP_BLOCK::Write(*sessionId, 0, module.GetModuleId(), module.GetSubId(),
                                                             position, image.subspan(position, frame));
        std::unique_ptr<CModuleOperationCnf> confirm;
        if (Transact(target, block, confirm, modop::WritePause(module.GetModuleId(), position)) != Reply::Confirm)
            return -1;
        const CModuleOperationCnf& c = *confirm;
        // Every frame must be taken whole.
        if (c.GetStatus() != 0 || c.GetSessionId() != *sessionId || c.GetWriteLength() != frame ||
            c.GetWriteOffset() != position)
            return -1;
        position += frame;
    }
    return 0;
}

std::int32_t CModOpSession::CommitCustomSession(const CMAC_ADDR& target, const std::uint32_t* sessionId,
                                                const std::uint32_t* commitCode)
{
    if (!sessionId || !commitCode)
        return -1;
    std::unique_ptr<CModuleOperationCnf> confirm;
    // A missing answer is a failure here, since success needs the module's own result from the
    // confirm.
    if (Transact(target, MODULE_OP_BLOCK::Commit(*sessionId, *commitCode), confirm, modop::kCommitPause) !=
        Reply::Confirm)
        return -1;
    if (confirm->GetStatus() != 0 || confirm->GetNumberOfBlocks() != 1)
        return -1;
    // The one module's result must have arrived and read 0.
    const std::vector<MODULE_OP_RESULT> results = confirm->GetCommitModuleResults();
    // Both the reported count and the entries really received must be one. Testing the size before
    // `front()` also keeps an empty list from being read.
    if (confirm->GetCommitModuleCount() != 1 || results.size() != 1 || results.front().m_Result != 0)
        return -1;
    return 0;
}

// ---- Flash-erase variant -----------------------------------------------------------------

std::int32_t CModOpSession::KeyedCommitEraseModule(const CMAC_ADDR& target, const CCEncryptionKey& key)
{
    // This is a message of its own, not a block of a session. It goes straight through the
    // exchange, so it takes no pause and does not add to the confirmed session exchanges.
    const CKeyedCommitModuleReq request(kEraseModule, key.data(), kVendorOui, 0);
    const std::unique_ptr<CKeyedCommitModuleCnf> confirm = m_Exchange.Transact<CKeyedCommitModuleCnf>(target, request);
    // No confirm and a confirm with a non-zero status both give -1, so the device's status does
    // not reach the caller.
    return confirm && confirm->GetStatus() == 0 ? 0 : -1;
}

std::int32_t CModOpSession::StartEraseSession(const CMAC_ADDR& target, std::uint32_t* sessionId)
{
    if (!sessionId)
        return -1;
    // The entries carry length 0 and checksum 0, as no image stands behind them. kEraseCount must
    // equal the size of this array, because the count goes on the wire while the array's size sets
    // how many results are checked.
    const std::array<MODULE_OP_ENTRY, 3> entries = {
        MODULE_OP_ENTRY{kModOpPib, 0, 0, 0},
        MODULE_OP_ENTRY{kModOpFirmware, 0, 0, 0},
        MODULE_OP_ENTRY{kModOpSoftloader, 0, 0, 0},
    };
    // Only silence is retried, under a new id each time, for four starts in all. A refusal is
    // handed back as the device's status at once, with no softloader write as in
    // StartWriteSession.
    for (int tries = 1;; ++tries) {
        const std::uint32_t id = NextSessionId();
        *sessionId = id;
        std::unique_ptr<CModuleOperationCnf> confirm;
        const Reply reply =
            Transact(target, MODULE_OP_BLOCK::StartSession(id, kEraseCount, entries), confirm,
                     modop::SessionStartPause(entries.front().m_ModuleId));
        if (reply == Reply::NoAnswer) {
            if (tries >= kEraseStartTries)
                return -1;
            SleepMs(kStartNoAnswerPauseMs);
            continue;
        }
        if (reply == Reply::NoConfirm)
            return -1;
        if (confirm->GetStatus() != 0)
            return confirm->GetStatus();
        // All three results must have arrived and read 0, which takes a confirm of at least 13 +
        // 12 = 25 bytes.
        return StartAccepted(*confirm, kEraseCount, entries.size()) ? 0 : -1;
    }
}
