/*
 * Builds module-operation and applet requests and parses their confirms. A static factory first
 * lays out an operation block, which SetOperation then copies behind the request header, adding
 * the operation's trailing bytes and setting the final length. An applet request fixes its length
 * in the constructor, and SetHeader must later be given a part of that same length. Both confirms
 * copy the fields that arrived into a zero-filled image of fixed size, so the getters can read at
 * constant offsets even after a short reply.
 */
#include "Dyx/link/messages/ModuleOpMessages.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Raises the same error as MME::Reject, which is protected and so out of reach for the block
// factories.
[[noreturn]] void RejectArgument()
{
    throw MakeDyxError(kMmeErrorClass, kMmeErrorMethod, kMmeErrorCode, kMmeErrorMessage);
}

// Fills the 8 bytes that open every block: operation at 0, block length at 2 and a zero word at 4.
// Operation fields therefore start at block offset 8.
void WriteHead(ByteWriter& w, std::uint16_t operation, std::uint16_t blockLength)
{
    w.LE16(0, operation);
    w.LE16(2, blockLength);
    w.LE32(4, 0);
}

}  // namespace

// ---- MODULE_OP_BLOCK -----------------------------------------------------------------------

MODULE_OP_BLOCK MODULE_OP_BLOCK::Read(std::uint16_t moduleId, std::uint16_t subId, std::uint16_t length,
                                      std::uint32_t offset)
{
    MODULE_OP_BLOCK b;
    ByteWriter w(b.m_Bytes);
    WriteHead(w, kModOpRead, kReadLength);
    w.LE16(8, moduleId);
    w.LE16(10, subId);
    w.LE16(12, length);
    w.LE32(14, offset);
    return b;
}

MODULE_OP_BLOCK MODULE_OP_BLOCK::StartSession(std::uint32_t sessionId, std::uint8_t moduleCount,
                                              std::span<const MODULE_OP_ENTRY> entries, std::uint16_t blockLength)
{
    // Both limits are checked before anything is written, so the entry loop stays within
    // kMaxEntries records and the stated length within the block.
    if (entries.size() > kMaxEntries || blockLength > kSize)
        RejectArgument();
    MODULE_OP_BLOCK b;
    ByteWriter w(b.m_Bytes);
    WriteHead(w, kModOpStartSession, blockLength);
    w.LE32(8, sessionId);
    // The count goes out as passed in and is not derived from entries.size(), so the caller has to
    // keep the two in step.
    w.U8(12, moduleCount);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries are 12 bytes each and packed directly behind the count byte, so they are
        // unaligned: entry 0 is at 13, entry 1 at 25, entry 2 at 37.
        const std::size_t at = 13 + 12 * i;
        w.LE16(at, entries[i].m_ModuleId);
        w.LE16(at + 2, entries[i].m_SubId);
        w.LE32(at + 4, entries[i].m_Length);
        w.LE32(at + 8, entries[i].m_Checksum);
    }
    return b;
}

MODULE_OP_BLOCK MODULE_OP_BLOCK::Write(std::uint32_t sessionId, std::uint8_t moduleIndex, std::uint16_t moduleId,
                                       std::uint16_t subId, std::uint32_t offset, std::span<const std::uint8_t> data)
{
    if (data.size() > kMaxWriteData)
        RejectArgument();
    MODULE_OP_BLOCK b;
    ByteWriter w(b.m_Bytes);
    // The block length covers the fixed fields only. The data size travels separately at offset
    // 17, and SetOperation reads it there to add the data to the message length.
    WriteHead(w, kModOpWrite, kWriteLength);
    w.LE32(8, sessionId);
    w.U8(12, moduleIndex);
    w.LE16(13, moduleId);
    w.LE16(15, subId);
    w.LE16(17, static_cast<std::uint16_t>(data.size()));
    w.LE32(19, offset);
    w.Bytes(kWriteLength, data);
    return b;
}

MODULE_OP_BLOCK MODULE_OP_BLOCK::Commit(std::uint32_t sessionId, std::uint32_t commitCode)
{
    MODULE_OP_BLOCK b;
    ByteWriter w(b.m_Bytes);
    WriteHead(w, kModOpCommit, kCommitLength);
    w.LE32(8, sessionId);
    w.LE32(12, commitCode);
    return b;
}

// ---- Module-operation request --------------------------------------------------------------

namespace {
// Message offset of the block under MMV 0: 6 header bytes, a 4-byte zero word and the count byte.
// With an FMI the block sits 2 bytes later, at 13.
constexpr std::size_t kModOpBlockAt = 11;
constexpr std::size_t kModOpBodyRoom = 1428;
}  // namespace

CModuleOperationReq::CModuleOperationReq(std::uint8_t numberOfBlocks, const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    const std::size_t b = WriteRequestHeader(oui);
    // The full body room is taken here because SetOperation does not grow the image, it only
    // checks that the block fits.
    Reserve(b + kModOpBodyRoom);
    ByteWriter w = Writer();
    w.Fill(b, kModOpBodyRoom, 0);
    w.LE32(b, 0);
    w.U8(b + 4, numberOfBlocks);
    // Until SetOperation runs, the message counts just the header, the zero word and the block
    // count: 11 bytes for MMV 0, 13 for MMV 1.
    SetLength(b + 5);
}

// Places one block at a fixed position, so a second call replaces the first block instead of
// appending to it. The checks come before the first write, so a rejected block leaves the message
// as it was.
void CModuleOperationReq::SetOperation(const MODULE_OP_BLOCK& block)
{
    const std::size_t at = BodyOffset() + 5;  // behind the reserved word and the count
    const ByteView src(block.Bytes());
    const std::size_t blockLength = block.GetBlockLength();
    Require(blockLength <= MODULE_OP_BLOCK::kSize);

    std::size_t dataLength = 0;
    if (block.GetOperation() == kModOpWrite) {
        // The data size is taken from the block's own field, so it is checked against both the
        // data limit and the space behind the fixed part before it is used to copy.
        dataLength = src.LE16(17);
        Require(dataLength <= MODULE_OP_BLOCK::kMaxWriteData &&
                bytes::Fits(MODULE_OP_BLOCK::kSize, MODULE_OP_BLOCK::kWriteLength, dataLength));
    }
    const std::size_t base = at - kModOpBlockAt;  // 0, or 2 behind an FMI
    ByteWriter w = Writer();
    Require(bytes::Fits(Room(), at, MODULE_OP_BLOCK::kSize));
    // Clears the whole block area first, so a shorter block leaves no bytes of an earlier, longer
    // one behind.
    w.Fill(at, MODULE_OP_BLOCK::kSize, 0);
    w.Bytes(at, src.Bytes(0, blockLength));
    std::size_t length = at + blockLength;
    if (block.GetOperation() == kModOpWrite) {
        // base + 34 is block offset 23, right behind the 4-byte offset field at 19. With MMV 0, a
        // block length of 23 and 100 data bytes, the message length becomes 11 + 23 + 100 = 134.
        w.Bytes(base + 34, src.Bytes(MODULE_OP_BLOCK::kWriteLength, dataLength));
        length += dataLength;
    } else if (block.GetOperation() == kModOpCommit) {
        // The key field: block offsets 20 to 35, already in place from the copy above.
        w.Bytes(base + 31, src.Bytes(20, 16));
        // These 16 bytes are not part of the stated block length, so they are counted on top of
        // it.
        length += 16;
    }
    SetLength(length);
}

// ---- Module-operation confirm --------------------------------------------------------------

namespace {
constexpr std::size_t kMocStatus = 6;
constexpr std::size_t kMocError = 8;
constexpr std::size_t kMocCount = 14;
constexpr std::size_t kMocBlock = 15;
constexpr std::size_t kMocRoom = kMocBlock + CModuleOperationCnf::kBlockLength;
// Read data begins at block offset 18 (15 + 18 = 33), right behind the echoed offset field at 14
// to 17.
constexpr std::size_t kMocReadData = 33;
}  // namespace

CModuleOperationCnf::CModuleOperationCnf()
{
    WriteDefaultOui();
    Reserve(kMocRoom);
    SetLength(kMocRoom);
}

CModuleOperationCnf::CModuleOperationCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // The base constructor accepts 3 bytes, but this confirm needs 8 so that the 16-bit status
        // is complete. That also guarantees that the OUI at 3 to 5 arrived.
        Require(v.Has(kMocStatus, 2));
        WriteDefaultOui();
        Reserve(kMocRoom);
        TakeField(v, 3, 3);
        TakeField(v, kMocStatus, 2);
        TakeField(v, kMocError, 2);
        TakeField(v, kMocCount, 1);
        // The echoed block as far as it arrived; the rest stays zero.
        const std::size_t blockHeld = std::min(CModuleOperationCnf::kBlockLength, BytesBehind(v, kMocBlock));
        TakeField(v, kMocBlock, blockHeld);
        // Remembered because the image always has full size; without it, GetCommitModuleResults
        // could not tell received records from zero fill.
        m_BlockHeld = blockHeld;
        SetLength(kMocRoom);

        // These getters read the image, so this test has to follow the TakeField calls above. For
        // a failed status or another operation the read data stays empty.
        if (GetStatus() == 0 && GetOperation() == kModOpRead) {
            // The buffer holds what arrived, never more than the echoed length asks for.
            const std::size_t n = std::min(std::size_t{GetReadLength()}, BytesBehind(v, kMocReadData));
            // The bytes come from the view, not the image, so kBlockLength does not limit them. An
            // echoed length of 512 in a 433-byte view yields 433 - 33 = 400 bytes. For a view
            // ending before 33, the start is clamped to its end and n is 0.
            const auto data = v.Bytes(std::min(kMocReadData, v.size()), n);
            m_ReadData.assign(data.begin(), data.end());
        }
    });
}

std::uint16_t CModuleOperationCnf::GetStatus() const { return Image().LE16(kMocStatus); }
std::uint16_t CModuleOperationCnf::GetErrorCode() const { return Image().LE16(kMocError); }
std::uint8_t CModuleOperationCnf::GetNumberOfBlocks() const { return Image().U8(kMocCount); }
// The span points into this object's image and always has the full block length; bytes that did
// not arrive read as zero.
std::span<const std::uint8_t> CModuleOperationCnf::GetBlock() const { return Image().Bytes(kMocBlock, kBlockLength); }
std::uint16_t CModuleOperationCnf::GetOperation() const { return Image().LE16(kMocBlock); }
// Block offsets from 8 on mean different things per operation: this session id overlaps the module
// id of a read, and the module count at 12 overlaps the read length. The getters do not check, so
// look at GetOperation() first.
std::uint32_t CModuleOperationCnf::GetSessionId() const { return Image().LE32(kMocBlock + 8); }
std::uint8_t CModuleOperationCnf::GetModuleCount() const { return Image().U8(kMocBlock + 12); }

// Result records are two 16-bit words from block offset 13, so index 2 is read at 15 + 13 + 8 =
// 36. The index is checked against the maximum, not against GetModuleCount(), and a record that
// did not arrive reads as zeros.
MODULE_OP_RESULT CModuleOperationCnf::GetModuleResult(std::size_t index) const
{
    if (index >= MODULE_OP_BLOCK::kMaxEntries)
        throw std::out_of_range("module result " + std::to_string(index) + " beyond 10");
    const std::size_t at = kMocBlock + 13 + 4 * index;
    return MODULE_OP_RESULT{Image().LE16(at), Image().LE16(at + 2)};
}

std::uint8_t CModuleOperationCnf::GetCommitModuleCount() const { return Image().U8(kMocBlock + 16); }

std::vector<MODULE_OP_RESULT> CModuleOperationCnf::GetCommitModuleResults() const
{
    constexpr std::size_t kFirst = 17;
    std::vector<MODULE_OP_RESULT> results;
    // This also protects the unsigned subtraction below, which would wrap to a huge count if fewer
    // than 17 bytes were held.
    if (m_BlockHeld <= 16)
        return results;  // not even the count arrived
    // Only complete 4-byte records count. With 30 block bytes held, (30 - 17) / 4 gives 3, so a
    // reply announcing 5 modules returns 3 results.
    const std::size_t whole = (m_BlockHeld - kFirst) / 4;
    const std::size_t n = std::min({std::size_t{GetCommitModuleCount()}, whole, MODULE_OP_BLOCK::kMaxEntries});
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = kMocBlock + kFirst + 4 * i;
        results.push_back(MODULE_OP_RESULT{Image().LE16(at), Image().LE16(at + 2)});
    }
    return results;
}

std::uint16_t CModuleOperationCnf::GetWriteLength() const { return Image().LE16(kMocBlock + 17); }
std::uint32_t CModuleOperationCnf::GetWriteOffset() const { return Image().LE32(kMocBlock + 19); }
std::uint16_t CModuleOperationCnf::GetReadModuleId() const { return Image().LE16(kMocBlock + 8); }
std::uint16_t CModuleOperationCnf::GetReadLength() const { return Image().LE16(kMocBlock + 12); }
std::uint32_t CModuleOperationCnf::GetReadOffset() const { return Image().LE32(kMocBlock + 14); }

PACKET_DATA CModuleOperationCnf::GetReadData() const
{
    // The pointer is to m_ReadData's own storage with const cast away, so treat the result as read
    // only and do not use it after this object is gone.
    return PACKET_DATA(const_cast<std::uint8_t*>(m_ReadData.data()), static_cast<std::uint32_t>(m_ReadData.size()));
}

// ---- Applet request ------------------------------------------------------------------------

namespace {
constexpr std::size_t kAppletBodyRoom = 1448;
constexpr std::size_t kAppletHeader = 48;  // body bytes before the part's data
}  // namespace

CWriteAndExecuteAppletReq::CWriteAndExecuteAppletReq(std::uint32_t partLength, const std::uint8_t oui[3],
                                                     std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    Require(partLength <= kMaxPartLength);
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + kAppletBodyRoom);
    Writer().Fill(b, kAppletBodyRoom, 0);
    // The length already includes the part's data, although the bytes are still zero. For MMV 0
    // and a part of 100 bytes it is 6 + 48 + 100 = 154.
    SetLength(b + kAppletHeader + partLength);
}

void CWriteAndExecuteAppletReq::SetHeader(const APPLET_PART& part)
{
    const std::size_t b = BodyOffset();
    // The part must have exactly the length given to the constructor, since the message length is
    // not changed here.
    Require(b + kAppletHeader + part.m_PartLength == GetLength());
    // The buffer may be longer than the part; only its first m_PartLength bytes are sent.
    Require(part.m_Data.size() >= part.m_PartLength);
    ByteWriter w = Writer();
    w.LE32(b + 0, part.m_ClientSessionId);
    w.LE32(b + 4, part.m_ServerSessionId);
    w.LE32(b + 8, part.m_Flags);
    w.Bytes(b + 12, part.m_AllowedMemoryTypes.data(), 8);
    w.LE32(b + 20, part.m_TotalLength);
    w.LE32(b + 24, part.m_PartLength);
    w.LE32(b + 28, part.m_PartOffset);
    w.LE32(b + 32, part.m_StartAddress);
    w.LE32(b + 36, part.m_Checksum);
    w.Fill(b + 40, 8, 0);
    w.Bytes(b + kAppletHeader, part.m_Data.first(part.m_PartLength));
}

// ---- Applet confirm ------------------------------------------------------------------------

namespace {
constexpr std::size_t kAppletCnfRoom = 66;
}  // namespace

CWriteAndExecuteAppletCnf::CWriteAndExecuteAppletCnf()
{
    WriteDefaultOui();
    Reserve(kAppletCnfRoom);
    // The status starts as all ones, so a default object does not read as status 0 before a reply
    // is copied in.
    Writer().LE32(6, 0xFFFFFFFF);
    SetLength(kAppletCnfRoom);
}

CWriteAndExecuteAppletCnf::CWriteAndExecuteAppletCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // The status here is 32 bits wide, so at least 10 bytes are needed.
        Require(v.Has(6, 4));
        WriteDefaultOui();
        Reserve(kAppletCnfRoom);
        TakeField(v, 3, 3);
        // 50 to 57 are reserved and not kept.
        for (std::size_t at : {6, 10, 14, 18})
            TakeField(v, at, 4);
        TakeField(v, 22, 8);
        // Each field is taken whole or left zero. A 40-byte view still supplies the part length at
        // 34 to 37, but the part offset at 38 to 41 is incomplete and stays 0.
        for (std::size_t at : {30, 34, 38, 42, 46, 58, 62})
            TakeField(v, at, 4);
        // The length is the full 66 bytes however short the received view was, so it does not tell
        // how much arrived.
        SetLength(kAppletCnfRoom);
    });
}

std::uint32_t CWriteAndExecuteAppletCnf::GetStatus() const { return Image().LE32(6); }
std::uint32_t CWriteAndExecuteAppletCnf::GetClientSessionId() const { return Image().LE32(10); }
std::uint32_t CWriteAndExecuteAppletCnf::GetServerSessionId() const { return Image().LE32(14); }
std::uint32_t CWriteAndExecuteAppletCnf::GetFlags() const { return Image().LE32(18); }

std::array<std::uint8_t, 8> CWriteAndExecuteAppletCnf::GetAllowedMemoryTypes() const
{
    std::array<std::uint8_t, 8> types{};
    Image().CopyTo(22, types.data(), types.size());
    return types;
}

std::uint32_t CWriteAndExecuteAppletCnf::GetTotalLength() const { return Image().LE32(30); }
std::uint32_t CWriteAndExecuteAppletCnf::GetPartLength() const { return Image().LE32(34); }
std::uint32_t CWriteAndExecuteAppletCnf::GetPartOffset() const { return Image().LE32(38); }
std::uint32_t CWriteAndExecuteAppletCnf::GetStartAddress() const { return Image().LE32(42); }
std::uint32_t CWriteAndExecuteAppletCnf::GetChecksum() const { return Image().LE32(46); }
std::uint32_t CWriteAndExecuteAppletCnf::GetAbsoluteDataAddress() const { return Image().LE32(58); }
std::uint32_t CWriteAndExecuteAppletCnf::GetAbsolutePartAddress() const { return Image().LE32(62); }
