#pragma once
// One Ethernet frame as the station sends or receives it, and its views.
//
//   0   6  destination MAC
//   6   6  source MAC (zero when built; the adapter stamps its own address when it sends)
//  12   2  EtherType, big-endian, or the 802.1Q tag protocol identifier 0x8100
//  14   2  tagged frames only: tag control information, big-endian
//  16   2  tagged frames only: EtherType, big-endian
//  14/18   management message or raw payload
//
// A frame is at least 60 bytes (shorter contents are followed by zeros) and at most 1514
// bytes, 1518 tagged. CBuffer owns the bytes; CMacHeader, CMmeHeader and CPacketData are views
// into them and own nothing. Failures of these classes are fatal.

#include <cstdint>

#include "Dyx/link/messages/Mme.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"

inline constexpr std::uint16_t kEtherTypeMme = 0x88E1;
inline constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr std::uint16_t kEtherTypeVlan = 0x8100;

inline constexpr std::uint16_t kMacHeaderLength = 14;
inline constexpr std::uint16_t kTaggedMacHeaderLength = 18;
inline constexpr std::uint16_t kMinFrameLength = 60;
inline constexpr std::uint16_t kMaxFrameLength = 1514;
inline constexpr std::uint16_t kMaxTaggedFrameLength = 1518;
inline constexpr std::uint16_t kMaxPayloadLength = 1500;

// An 802.1Q tag in host order; written and read big-endian.
struct VLAN_TAG {
    std::uint16_t tpid = 0;
    std::uint16_t tci = 0;
};

// One 16-bit value, given or read big-endian from two bytes.
class CWordValue {
public:
    explicit CWordValue(std::uint16_t value = 0) : m_Value(value) {}
    explicit CWordValue(const std::uint8_t bytes[2]) : m_Value(bytes::LoadBE16(bytes)) {}
    std::uint16_t Get() const { return m_Value; }

private:
    std::uint16_t m_Value;
};

// Owns the frame's bytes.
class CBuffer {
public:
    CBuffer() = default;
    // A frame being built: `length` zero bytes.
    explicit CBuffer(std::uint16_t length);
    // A received frame: copies the bytes when the pointer is set and 60 <= length <= 1518;
    // otherwise the buffer holds no bytes.
    CBuffer(const std::uint8_t* bytes, std::uint16_t length);
    ~CBuffer();
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    std::uint16_t GetLength() const { return m_Length; }
    std::uint8_t* GetData() const { return m_Data; }

    // The size of a frame built from a header and `contentLength` bytes behind it, at least
    // 60; a content over 1500 bytes is fatal.
    static std::uint16_t BuiltLength(std::uint32_t headerLength, std::uint32_t contentLength);

protected:
    std::uint16_t m_Length = 0;
    std::uint8_t* m_Data = nullptr;
};

// View of the MAC header: 14 bytes, 18 with a tag, 0 when the frame holds no bytes.
class CMacHeader {
public:
    // The EtherType behind the addresses (behind the tag in a tagged header).
    std::uint16_t EtherType() const;
    // The tag at offsets 12 to 15; all zero for an untagged header.
    VLAN_TAG GetVLanTag() const;
    CMAC_ADDR GetDstMacAddr() const;
    CMAC_ADDR GetSrcMacAddr() const;
    void SetDstMacAddr(const CMAC_ADDR& mac);
    void SetSrcMacAddr(const CMAC_ADDR& mac);

    std::uint16_t GetLength() const { return m_Length; }
    std::uint8_t* GetData() const { return m_Data; }

protected:
    CMacHeader() = default;
    // Writes an untagged header at `frame`: destination, zero source, EtherType.
    void Build(std::uint8_t* frame, const CMAC_ADDR& dst, std::uint16_t etherType);
    // Writes a tagged header: destination, zero source, tag at 12, EtherType at 16.
    void Build(std::uint8_t* frame, const CMAC_ADDR& dst, const VLAN_TAG& tag, std::uint16_t etherType);
    // Takes the header of a received frame; a frame without bytes gives an empty header.
    void Attach(std::uint8_t* frame, std::uint16_t frameLength);

    std::uint16_t m_Length = 0;
    std::uint8_t* m_Data = nullptr;
};

// View of the management message, from its MMV byte. In a built frame it covers the message's
// own bytes; in a received frame it runs to the end of the frame, padding included.
class CMmeHeader {
public:
    // The MMTYPE behind the MMV byte; 0 for an empty view.
    CWordValue GetMmType() const;

    std::uint16_t GetLength() const { return m_Length; }
    std::uint8_t* GetData() const { return m_Data; }

protected:
    CMmeHeader() = default;
    // Copies the message's bytes to `at` and views them.
    void Copy(std::uint8_t* at, const MME& message);
    void Attach(std::uint8_t* at, std::uint16_t length);

    std::uint16_t m_Length = 0;
    std::uint8_t* m_Data = nullptr;
};

// View of a raw payload; empty for management messages.
class CPacketData {
public:
    std::uint16_t GetLength() const { return m_Length; }
    std::uint8_t* GetData() const { return m_Data; }

protected:
    CPacketData() = default;
    void Attach(std::uint8_t* at, std::uint16_t length);

    std::uint16_t m_Length = 0;
    std::uint8_t* m_Data = nullptr;
};

class CFrame : public CBuffer, public CMacHeader, public CMmeHeader, public CPacketData {
public:
    // A management-message frame: the header, then the message's bytes.
    CFrame(const CMAC_ADDR& dst, const MME& message, std::uint16_t etherType);
    // A raw frame. With a payload pointer the bytes are copied behind the header; without one
    // the zeroed payload area of the given length stays and its address is written back into
    // `payload`, for the caller to fill in place.
    CFrame(const CMAC_ADDR& dst, std::uint16_t etherType, PACKET_DATA& payload);
    // As above with an 802.1Q tag.
    CFrame(const CMAC_ADDR& dst, const VLAN_TAG& tag, std::uint16_t etherType, PACKET_DATA& payload);
    // A received frame; one outside 60 to 1518 bytes, or without bytes, holds no bytes.
    CFrame(std::uint16_t length, const std::uint8_t* bytes);
    virtual ~CFrame();
    CFrame(const CFrame&) = delete;
    CFrame& operator=(const CFrame&) = delete;

    // The frame's total length and bytes.
    using CBuffer::GetData;
    using CBuffer::GetLength;

    std::uint16_t GetEtherType() const { return EtherType(); }
    // The message's MMTYPE; 0 when the frame is no management message.
    std::uint16_t GetMmType() const { return CMmeHeader::GetMmType().Get(); }
    // The message view {length, pointer to the MMV byte}, as every confirm parser takes it.
    PACKET_DATA GetMme() const { return PACKET_DATA(CMmeHeader::m_Data, CMmeHeader::m_Length); }

private:
    void AttachRaw(std::uint16_t headerLength, std::uint16_t etherType, PACKET_DATA& payload);
};
