#pragma once
// Module operation (0xA0B0 / 0xA0B1) and write-and-execute applet (0xA098 / 0xA099) messages of
// the newer device generation. MMV 0, OUI at 3 to 5, body from 6; offsets count from the MMV byte.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "Dyx/link/messages/Mme.h"
#include "common/values/PacketData.h"

// Module ids of the module-operation message.
inline constexpr std::uint16_t kModOpFirmware = 0x7001;
inline constexpr std::uint16_t kModOpPib = 0x7002;
inline constexpr std::uint16_t kModOpSoftloader = 0x7003;
inline constexpr std::uint16_t kModOpImage7006 = 0x7006;

// Operation codes.
inline constexpr std::uint16_t kModOpRead = 0x0000;
inline constexpr std::uint16_t kModOpStartSession = 0x0010;
inline constexpr std::uint16_t kModOpWrite = 0x0011;
inline constexpr std::uint16_t kModOpCommit = 0x0012;

// One module listed by a session start: module id, sub id, length in bytes and the word checksum
// of its length / 4 words.
struct MODULE_OP_ENTRY {
    std::uint16_t m_ModuleId = 0;
    std::uint16_t m_SubId = 0;
    std::uint32_t m_Length = 0;
    std::uint32_t m_Checksum = 0;
};

// One operation block as the station builds it, offsets within the block (message offset =
// 11 + block offset):
//   common head: 0 to 1 operation; 2 to 3 block length (the bytes that go into the message);
//                4 to 7 reserved, 0
//   read   (0x0000, 18):  8 module id; 10 sub id; 12 length to read; 14 offset
//   start  (0x0010, 133): 8 session id; 12 number of modules; 13.. up to 10 entries of 12 bytes
//                         (0 module id, 2 sub id, 4 length, 8 checksum)
//   write  (0x0011, 23):  8 session id; 12 module index; 13 module id; 15 sub id; 17 data length
//                         (at most 1400); 19 offset; the data follows at block offset 23
//   commit (0x0012, 36):  8 session id; 12 commit code; 16 to 35 zero (20 to 35 the key field)
class MODULE_OP_BLOCK {
public:
    static constexpr std::size_t kSize = 1423;
    static constexpr std::uint16_t kReadLength = 18;
    static constexpr std::uint16_t kStartLength = 133;
    static constexpr std::uint16_t kWriteLength = 23;
    static constexpr std::uint16_t kCommitLength = 36;
    static constexpr std::size_t kMaxEntries = 10;
    static constexpr std::size_t kMaxWriteData = 1400;

    // All zero.
    MODULE_OP_BLOCK() = default;

    static MODULE_OP_BLOCK Read(std::uint16_t moduleId, std::uint16_t subId, std::uint16_t length,
                                std::uint32_t offset);
    // `moduleCount` is what the block announces; more than 10 entries are rejected. A block
    // length other than 133 serves a start that carries only its used entries.
    static MODULE_OP_BLOCK StartSession(std::uint32_t sessionId, std::uint8_t moduleCount,
                                        std::span<const MODULE_OP_ENTRY> entries,
                                        std::uint16_t blockLength = kStartLength);
    // More than 1400 data bytes are rejected.
    static MODULE_OP_BLOCK Write(std::uint32_t sessionId, std::uint8_t moduleIndex, std::uint16_t moduleId,
                                 std::uint16_t subId, std::uint32_t offset, std::span<const std::uint8_t> data);
    static MODULE_OP_BLOCK Commit(std::uint32_t sessionId, std::uint32_t commitCode);

    std::uint16_t GetOperation() const { return bytes::LoadLE16(m_Bytes.data()); }
    std::uint16_t GetBlockLength() const { return bytes::LoadLE16(m_Bytes.data() + 2); }
    std::span<const std::uint8_t> Bytes() const { return m_Bytes; }
    std::span<std::uint8_t> Bytes() { return m_Bytes; }

private:
    std::array<std::uint8_t, kSize> m_Bytes{};
};

// 6 to 9 reserved; 10 number of blocks; 11 the block; behind it the operation's data.
class CModuleOperationReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA0B0;
    // 11 bytes until a block is set.
    CModuleOperationReq(std::uint8_t numberOfBlocks, const std::uint8_t oui[3], std::uint8_t mmv);
    // Puts the block's first block-length bytes at offset 11, a write's data at 34 and a
    // commit's key field; a block or data length beyond the block's room is rejected.
    void SetOperation(const MODULE_OP_BLOCK& block);
};

// The start-session confirm reports one 4-byte result entry per listed module, behind the echoed
// module count: entry i at block offset 13 + 4 i (message offset 28 + 4 i), bytes 0 to 1 the
// module id and 2 to 3 the module's result (0 accepted), mirroring the order of the request's
// entries.
struct MODULE_OP_RESULT {
    std::uint16_t m_ModuleId = 0;
    std::uint16_t m_Result = 0;
};

// 6 to 7 status (16 bits); 8 to 9 error code; 10 to 13 reserved; 14 number of blocks; 15 to 71 the
// block echoed (57 bytes). For a successful read the data (from 33, as long as the echoed length at
// 27) is kept in a buffer of the object, cut to the bytes received.
class CModuleOperationCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA0B1;
    static constexpr std::size_t kBlockLength = 57;

    // Status, error code, count and block zero; no read data.
    CModuleOperationCnf();
    // Fixed fields the view does not hold stay zero.
    explicit CModuleOperationCnf(const PACKET_DATA& view);

    std::uint16_t GetStatus() const;
    std::uint16_t GetErrorCode() const;
    std::uint8_t GetNumberOfBlocks() const;
    // The echoed block, 57 bytes.
    std::span<const std::uint8_t> GetBlock() const;
    std::uint16_t GetOperation() const;
    // Start, write and commit: the echoed session id (message 23 to 26).
    std::uint32_t GetSessionId() const;
    // Start: the echoed module count (27) and result entry `index` (0 to 9).
    std::uint8_t GetModuleCount() const;
    MODULE_OP_RESULT GetModuleResult(std::size_t index) const;
    // Write: the accepted data length (32 to 33) and the echoed offset (34 to 37).
    std::uint16_t GetWriteLength() const;
    std::uint32_t GetWriteOffset() const;
    // Commit: the module count the device reports (message 31) and its {module id, result}
    // entries from message 32, 4 bytes each. Only entries that arrived whole are given, at
    // most the count and 10: a missing entry never reads as a zero result.
    std::uint8_t GetCommitModuleCount() const;
    std::vector<MODULE_OP_RESULT> GetCommitModuleResults() const;
    // How many bytes of the echoed block arrived (0 to 57); the rest reads as zero.
    std::size_t GetBlockBytesReceived() const { return m_BlockHeld; }
    // Read: the echoed module id (23 to 24), length (27 to 28) and offset (29 to 32), and the data.
    std::uint16_t GetReadModuleId() const;
    std::uint16_t GetReadLength() const;
    std::uint32_t GetReadOffset() const;
    // The read data kept, a view into this object (empty when there is none); read only.
    PACKET_DATA GetReadData() const;

private:
    std::vector<std::uint8_t> m_ReadData;
    std::size_t m_BlockHeld = 0;
};

// The caller's record from which an applet request is filled.
struct APPLET_PART {
    std::uint32_t m_ClientSessionId = 0;
    std::uint32_t m_ServerSessionId = 0;
    std::uint32_t m_Flags = 0;
    std::array<std::uint8_t, 8> m_AllowedMemoryTypes{};
    std::uint32_t m_TotalLength = 0;
    std::uint32_t m_PartLength = 0;
    std::uint32_t m_PartOffset = 0;
    std::uint32_t m_StartAddress = 0;
    std::uint32_t m_Checksum = 0;
    std::array<std::uint8_t, 8> m_Unused{};
    // The part's bytes, at least m_PartLength of them.
    std::span<const std::uint8_t> m_Data;
};

// 6 client session id; 10 server session id; 14 flags; 18 to 25 allowed memory types; 26 total
// length; 30 part length (at most 1400); 34 part offset; 38 start address; 42 checksum; 46 to 53
// reserved; 54.. the part's data.
class CWriteAndExecuteAppletReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA098;
    static constexpr std::uint32_t kMaxPartLength = 1400;
    // The message is 54 + part length bytes; a part over 1400 bytes is rejected.
    CWriteAndExecuteAppletReq(std::uint32_t partLength, const std::uint8_t oui[3], std::uint8_t mmv);
    // The record's part length must be the constructor's and its data must hold that many bytes.
    void SetHeader(const APPLET_PART& part);
};

// 6 status (32 bits); 10 client session id; 14 server session id; 18 flags; 22 to 29 allowed
// memory types; 30 total length; 34 part length; 38 part offset; 42 start address; 46 checksum;
// 50 to 57 reserved; 58 absolute data address; 62 absolute data address of this part.
class CWriteAndExecuteAppletCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA099;
    // Status 0xFFFFFFFF, the other fields zero.
    CWriteAndExecuteAppletCnf();
    // Fixed fields the view does not hold stay zero.
    explicit CWriteAndExecuteAppletCnf(const PACKET_DATA& view);

    std::uint32_t GetStatus() const;
    std::uint32_t GetClientSessionId() const;
    std::uint32_t GetServerSessionId() const;
    std::uint32_t GetFlags() const;
    std::array<std::uint8_t, 8> GetAllowedMemoryTypes() const;
    std::uint32_t GetTotalLength() const;
    std::uint32_t GetPartLength() const;
    std::uint32_t GetPartOffset() const;
    std::uint32_t GetStartAddress() const;
    std::uint32_t GetChecksum() const;
    std::uint32_t GetAbsoluteDataAddress() const;
    std::uint32_t GetAbsolutePartAddress() const;
};
