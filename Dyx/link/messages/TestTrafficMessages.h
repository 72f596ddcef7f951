#pragma once
// Test-traffic messages (packet generator, loop-back status) and the auxiliary pairs that the
// confirm router knows: link statistics, data block and one-byte parameter. MMV 0, OUI at 3 to 5,
// body from 6; offsets count from the MMV byte.

#include <cstdint>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/Mme.h"
#include "common/values/MacAddr.h"

// ---- Packet generator, 0xA048 / 0xA049 -----------------------------------------------------

// 6 duration (1 to 60 s); 7 zero; 8 to 9 frame length (cut to 1038); 10.. the frame's bytes.
class CPacketGeneratorReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA048;
    static constexpr std::uint16_t kMaxFrameBytes = 1038;
    // A duration of 0 or above 60 is rejected.
    CPacketGeneratorReq(const CFrame& frame, std::uint8_t duration, const std::uint8_t oui[3], std::uint8_t mmv);
    std::uint8_t GetDuration() const;
    std::uint16_t GetFrameLength() const;
};

// 6 status; 7 duration echoed; 8 to 9 frame length echoed. Needs 10 bytes.
class CPacketGeneratorCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA049;
    CPacketGeneratorCnf();
    explicit CPacketGeneratorCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint8_t GetDuration() const;
    std::uint16_t GetFrameLength() const;
};

// ---- Loop-back status, 0xA04C / 0xA04D -----------------------------------------------------

class CLPBKStatusReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA04C;
    CLPBKStatusReq(const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 loop-back state (non-zero while the device loops traffic back). Needs 8 bytes.
class CLPBKStatusCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA04D;
    CLPBKStatusCnf();
    explicit CLPBKStatusCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint8_t GetLoopbackState() const;
};

// ---- Link statistics, 0xA030 / 0xA031 ------------------------------------------------------

// 6 control; 7 direction; 8 link id; 9 to 14 peer MAC. 15 bytes.
class CLinkStatsReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA030;
    CLinkStatsReq(std::uint8_t control, std::uint8_t direction, std::uint8_t linkId, const CMAC_ADDR& peer,
                  const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 to 9 three bytes echoed; 10.. up to 343 bytes of statistics. Views of 10 to 353 bytes.
class CLinkStatsCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA031;
    static constexpr std::size_t kMaxStatistics = 343;
    CLinkStatsCnf();
    explicit CLinkStatsCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    // Echoed byte 0 to 2 (offsets 7 to 9).
    std::uint8_t GetEchoed(std::size_t index) const;
    // The statistics as received, a view into this object; read only.
    PACKET_DATA GetStatistics() const;
};

// ---- Data block, 0xA05C / 0xA05D -----------------------------------------------------------

// 6 to 37 the block; 38 to 41 the word checksum of its 8 words. 42 bytes.
class CDataBlockReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA05C;
    // A null block is rejected.
    CDataBlockReq(const std::uint8_t block[32], const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 to 7 status (16 bits).
class CDataBlockCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA05D;
    CDataBlockCnf();
    explicit CDataBlockCnf(const PACKET_DATA& view);
    std::uint16_t GetStatus() const;
};

// ---- One-byte parameter, 0xA0F0 / 0xA0F1 ---------------------------------------------------

// 6 value. 7 bytes.
class CByteParamReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA0F0;
    CByteParamReq(std::uint8_t value, const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 value.
class CByteParamCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA0F1;
    CByteParamCnf();
    explicit CByteParamCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
    std::uint8_t GetValue() const;
};
