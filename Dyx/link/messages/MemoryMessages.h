#pragma once
// Memory, module and NVM messages: write and read memory, run an image, NVM parameters, write
// and read module data, commit (plain and keyed) and the access level. MMV 0, OUI at 3 to 5,
// body from 6; offsets count from the MMV byte. Data blocks carry the word checksum
// (Checksum32 over their first length / 4 whole words).

#include <cstdint>

#include "Dyx/link/messages/Mme.h"
#include "common/values/PacketData.h"

// The module byte of the run-image, write, read and commit messages.
enum MODULE_ID : std::uint8_t {
    MODULE_ID_FIRMWARE = 1,
    MODULE_ID_PIB = 2,
};

// The most data a write or read message carries.
inline constexpr std::uint32_t kMaxMemoryChunk = 1024;

// ---- Write memory, 0xA004 / 0xA005 ---------------------------------------------------------

// 6 to 9 address; 10 to 13 data length; 14.. data (1 to 1024 bytes).
class CWriteMemoryReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA004;
    // Empty data, or more than 1024 bytes, is rejected.
    CWriteMemoryReq(std::uint32_t address, const PACKET_DATA& data, const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 to 10 address echoed; 11 to 12 length echoed.
class CWriteMemoryCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA005;
    CWriteMemoryCnf();
    explicit CWriteMemoryCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint32_t GetAddress() const;
    std::uint16_t GetDataLength() const;
};

// ---- Read memory, 0xA008 / 0xA009 ----------------------------------------------------------

// 6 to 9 address; 10 to 11 length.
class CReadMemoryReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA008;
    CReadMemoryReq(std::uint32_t address, std::uint16_t length, const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 to 10 address; 11 to 12 length; 13.. data. The view must hold 13 to 1037 bytes
// and exactly `length` data bytes.
class CReadMemoryCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA009;
    CReadMemoryCnf();
    explicit CReadMemoryCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint32_t GetAddress() const;
    std::uint16_t GetDataLength() const;
    // The data read, a view into this object; read only.
    PACKET_DATA GetReadData() const;
};

// ---- Run image, 0xA00C / 0xA00D ------------------------------------------------------------

// 6 module; 7 to 9 zero; 10 load address; 14 image length; 18 image checksum; 22 start address.
class CRunImageReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA00C;
    CRunImageReq(std::uint8_t module, std::uint32_t loadAddress, std::uint32_t imageLength,
                 std::uint32_t imageChecksum, std::uint32_t startAddress, const std::uint8_t oui[3],
                 std::uint8_t mmv);
};

// 6 status; 7 module.
class CRunImageCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA00D;
    CRunImageCnf();
    explicit CRunImageCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint8_t GetModule() const;
};

// ---- NVM parameters, 0xA010 / 0xA011 -------------------------------------------------------

class CNVMParametersReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA010;
    CNVMParametersReq(const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 to 22 four 32-bit parameters. Needs 23 bytes.
class CNVMParametersCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA011;
    CNVMParametersCnf();
    explicit CNVMParametersCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    // Parameter 0 to 3; throws std::out_of_range beyond.
    std::uint32_t GetParameter(std::size_t index) const;
};

// ---- Write module data, 0xA020 / 0xA021 ----------------------------------------------------

// 6 module; 7 zero; 8 to 9 chunk length; 10 to 13 offset; 14 to 17 checksum; 18.. chunk.
class CWriteModuleDataReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA020;
    // An empty chunk, or one over 1024 bytes, is rejected.
    CWriteModuleDataReq(std::uint8_t module, std::uint32_t offset, const PACKET_DATA& chunk,
                        const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 module; 8 reserved; 9 to 10 length echoed; 11 to 14 offset echoed. Needs 15 bytes.
class CWriteModuleDataCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA021;
    CWriteModuleDataCnf();
    explicit CWriteModuleDataCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint8_t GetModule() const;
    std::uint16_t GetDataLength() const;
    std::uint32_t GetOffset() const;
};

// ---- Read module data, 0xA024 / 0xA025 -----------------------------------------------------

// 6 module; 7 access; 8 to 9 length; 10 to 13 offset; 14 to 29 key (four 32-bit words).
class CReadModuleDataReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA024;
    // A null key is rejected.
    CReadModuleDataReq(std::uint8_t module, std::uint16_t length, std::uint32_t offset, std::uint8_t access,
                       const std::uint32_t key[4], const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 to 9 reserved; 10 module; 11 reserved; 12 to 13 length; 14 to 17 offset; 18 to 21
// checksum of the data; 22.. data. The view must hold 22 to 1046 bytes, the length may not exceed
// 1024 nor the bytes received, and the data must match the checksum.
class CReadModuleDataCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA025;
    CReadModuleDataCnf();
    explicit CReadModuleDataCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint8_t GetModule() const;
    std::uint16_t GetDataLength() const;
    std::uint32_t GetOffset() const;
    std::uint32_t GetChecksum() const;
    // The data read, a view into this object; read only.
    PACKET_DATA GetReadData() const;
};

// ---- Commit, 0xA028 / 0xA029, and keyed commit, 0xA080 / 0xA081 ----------------------------

// 6 module.
class CCommitModuleReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA028;
    CCommitModuleReq(std::uint8_t module, const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 module; 7 zero; 8 to 23 key.
class CKeyedCommitModuleReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA080;
    // A null key is rejected.
    CKeyedCommitModuleReq(std::uint8_t module, const std::uint8_t key[16], const std::uint8_t oui[3],
                          std::uint8_t mmv);
};

// 6 status; 7 module echoed. Needs 8 bytes. The reply to either commit request.
class CCommitModuleCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA029;
    static constexpr std::uint16_t kKeyedMmType = 0xA081;
    CCommitModuleCnf();
    explicit CCommitModuleCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint8_t GetModule() const;
};

// Both commit replies share one layout, so one class holds either.
using CKeyedCommitModuleCnf = CCommitModuleCnf;

// ---- Access level, 0xA148 / 0xA149 ---------------------------------------------------------

// 6 to 9 zero; 10 the value 1; 13 access level; 16 to 17 key length; 18 to 33 key. Counts only
// the 6 header bytes until SetKey.
class CSetAccessLevelReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA148;
    CSetAccessLevelReq();
    // Writes the level, key length 16 and the key, and extends the message to 34 bytes. A null
    // key is rejected.
    void SetKey(const std::uint8_t& level, const std::uint8_t key[16]);
};

// 6 to 7 a first word; 8 to 9 the result (0 granted). A view without the result is rejected.
class CSetAccessLevelCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA149;
    explicit CSetAccessLevelCnf(const PACKET_DATA& view);
    std::uint16_t GetResult() const;
};
