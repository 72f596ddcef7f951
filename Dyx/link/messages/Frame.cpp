/*
 * Builds Ethernet frames for sending and opens received ones, each over a single heap buffer.
 * CBuffer allocates and frees the bytes; the MAC header, the management message and the packet
 * data are views that point into them and must not be used after the frame is gone. A building
 * constructor first gets its size from BuiltLength, then writes the header and places the content
 * behind it. The receiving constructor copies the bytes, attaches the header and lets its
 * EtherType choose which content view is set.
 */
#include "Dyx/link/messages/Frame.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kErrFrameSize = 0x80049015;
constexpr std::uint32_t kErrReceivedAlloc = 0x80049005;
constexpr std::uint32_t kErrHeader = 0x80042005;

constexpr const char* kHeaderInvalid = "Header Object is Invalid";

[[noreturn]] void HeaderFatal(const char* method)
{
    FatalError("CMacHeader", method, kErrHeader, kHeaderInvalid);
}

}  // namespace

// ---- CBuffer -----------------------------------------------------------------------------

CBuffer::CBuffer(std::uint16_t length)
{
    // The empty parentheses zero the buffer, so the padding behind short content goes out as
    // zeros.
    m_Data = new (std::nothrow) std::uint8_t[length]();
    if (m_Data == nullptr)
        FatalError("CBuffer", "CBuffer", kErrFrameSize, "Could not create an instance of CBuffer");
    m_Length = length;
}

CBuffer::CBuffer(const std::uint8_t* bytes, std::uint16_t length)
{
    // A null pointer or a length out of range is not fatal, unlike a failed allocation: no buffer
    // is made, and the frame ends up without header or content views.
    if (bytes == nullptr || length < kMinFrameLength || length > kMaxTaggedFrameLength)
        return;
    m_Data = new (std::nothrow) std::uint8_t[length];
    if (m_Data == nullptr)
        FatalError("CBuffer", "CBuffer", kErrReceivedAlloc, "Could not create an instance of CBuffer");
    std::memcpy(m_Data, bytes, length);
    m_Length = length;
}

CBuffer::~CBuffer() { delete[] m_Data; }

// Runs in the constructors' initializer lists, before anything is allocated. The limit applies to
// the content alone: 1500 bytes behind an 18-byte tagged header give 1518, which also keeps the
// cast to 16 bits from cutting anything off. Short content is raised to kMinFrameLength.
std::uint16_t CBuffer::BuiltLength(std::uint32_t headerLength, std::uint32_t contentLength)
{
    if (contentLength > kMaxPayloadLength)
        FatalError("CBuffer", "CBuffer", kErrFrameSize,
                   "Packet data length exceeds the maximum framesize supported by this Media");
    return static_cast<std::uint16_t>(std::max<std::uint32_t>(kMinFrameLength, headerLength + contentLength));
}

// ---- CMacHeader --------------------------------------------------------------------------

void CMacHeader::Build(std::uint8_t* frame, const CMAC_ADDR& dst, std::uint16_t etherType)
{
    if (frame == nullptr)
        HeaderFatal("CMacHeader");
    m_Data = frame;
    m_Length = kMacHeaderLength;
    ByteWriter w(m_Data, m_Length);
    w.Bytes(0, dst.data(), 6);
    // The source address stays zero until SetSrcMacAddr writes it.
    w.Fill(6, 6, 0);
    w.BE16(12, etherType);
}

void CMacHeader::Build(std::uint8_t* frame, const CMAC_ADDR& dst, const VLAN_TAG& tag,
                       std::uint16_t etherType)
{
    if (frame == nullptr)
        HeaderFatal("CMacHeader");
    m_Data = frame;
    m_Length = kTaggedMacHeaderLength;
    ByteWriter w(m_Data, m_Length);
    w.Bytes(0, dst.data(), 6);
    w.Fill(6, 6, 0);
    // The tag sits between the addresses and the EtherType, which moves from offset 12 to 16; the
    // address offsets are the same in both layouts.
    w.BE16(12, tag.tpid);
    w.BE16(14, tag.tci);
    w.BE16(16, etherType);
}

void CMacHeader::Attach(std::uint8_t* frame, std::uint16_t frameLength)
{
    // Cleared first, so a refused frame leaves no view of an earlier one.
    m_Data = nullptr;
    m_Length = 0;
    // Asks for the tagged length even of an untagged frame, since the layout is known only after
    // offset 12 has been read.
    if (frame == nullptr || frameLength < kTaggedMacHeaderLength)
        return;
    m_Data = frame;
    m_Length = ByteView(frame, frameLength).BE16(12) == kEtherTypeVlan ? kTaggedMacHeaderLength
                                                                       : kMacHeaderLength;
}

std::uint16_t CMacHeader::EtherType() const
{
    if (m_Data == nullptr || (m_Length != kMacHeaderLength && m_Length != kTaggedMacHeaderLength))
        FatalError("CMacHeader", "EtherType", kErrHeader, "Invalid Header Length");
    // The EtherType is the last field of either header: offset 12 when the length is 14, offset 16
    // when it is 18.
    return ByteView(m_Data, m_Length).BE16(m_Length - 2);
}

VLAN_TAG CMacHeader::GetVLanTag() const
{
    if (m_Data == nullptr || (m_Length != kMacHeaderLength && m_Length != kTaggedMacHeaderLength))
        FatalError("CMacHeader", "GetVLanTag", kErrHeader, "Invalid Header Length");
    VLAN_TAG tag;
    // An untagged header returns the tag as VLAN_TAG's default construction leaves it.
    if (m_Length == kTaggedMacHeaderLength) {
        ByteView v(m_Data, m_Length);
        tag.tpid = v.BE16(12);
        tag.tci = v.BE16(14);
    }
    return tag;
}

// Like the other address accessors, ends the program when no header is attached, as with a
// received frame that was refused.
CMAC_ADDR CMacHeader::GetDstMacAddr() const
{
    if (m_Data == nullptr || m_Length < kMacHeaderLength)
        HeaderFatal("GetDstMacAddr");
    return CMAC_ADDR(ByteView(m_Data, m_Length).Bytes(0, 6).data());
}

CMAC_ADDR CMacHeader::GetSrcMacAddr() const
{
    if (m_Data == nullptr || m_Length < kMacHeaderLength)
        HeaderFatal("GetSrcMacAddr");
    return CMAC_ADDR(ByteView(m_Data, m_Length).Bytes(6, 6).data());
}

void CMacHeader::SetDstMacAddr(const CMAC_ADDR& mac)
{
    if (m_Data == nullptr || m_Length < kMacHeaderLength)
        HeaderFatal("SetDstMacAddr");
    ByteWriter(m_Data, m_Length).Bytes(0, mac.data(), 6);
}

void CMacHeader::SetSrcMacAddr(const CMAC_ADDR& mac)
{
    if (m_Data == nullptr || m_Length < kMacHeaderLength)
        HeaderFatal("SetSrcMacAddr");
    ByteWriter(m_Data, m_Length).Bytes(6, mac.data(), 6);
}

// ---- CMmeHeader --------------------------------------------------------------------------

void CMmeHeader::Copy(std::uint8_t* at, const MME& message)
{
    if (at == nullptr)
        FatalError("CMmeHeader", "CMmeHeader", kErrFrameSize, "An Invalid (NULL) Pointer was Detected");
    m_Data = at;
    // The message's own length, without padding. Nothing here checks the room behind the pointer:
    // the copy fits because BuiltLength sized the buffer from the same message.
    m_Length = message.GetLength();
    if (m_Length)
        std::memcpy(m_Data, message.GetData(), m_Length);
}

void CMmeHeader::Attach(std::uint8_t* at, std::uint16_t length)
{
    // Pointer and length are set or cleared together, so a view never has one without the other.
    m_Data = (at != nullptr && length != 0) ? at : nullptr;
    m_Length = m_Data ? length : 0;
}

CWordValue CMmeHeader::GetMmType() const
{
    ByteView v(m_Data, m_Length);
    // The type is little-endian behind one leading byte: 0x34, 0x12 at offsets 1 and 2 give
    // 0x1234. With no message, or fewer than three bytes, it is 0.
    return CWordValue(v.Has(1, 2) ? v.LE16(1) : std::uint16_t{0});
}

// ---- CPacketData -------------------------------------------------------------------------

void CPacketData::Attach(std::uint8_t* at, std::uint16_t length)
{
    m_Data = (at != nullptr && length != 0) ? at : nullptr;
    m_Length = m_Data ? length : 0;
}

// ---- CFrame ------------------------------------------------------------------------------

CFrame::CFrame(const CMAC_ADDR& dst, const MME& message, std::uint16_t etherType)
    : CBuffer(BuiltLength(kMacHeaderLength, message.GetLength()))
{
    CMacHeader::Build(CBuffer::m_Data, dst, etherType);
    CMmeHeader::Copy(CBuffer::m_Data ? CBuffer::m_Data + kMacHeaderLength : nullptr, message);
}

CFrame::CFrame(const CMAC_ADDR& dst, std::uint16_t etherType, PACKET_DATA& payload)
    : CBuffer(BuiltLength(kMacHeaderLength, payload.GetLength()))
{
    CMacHeader::Build(CBuffer::m_Data, dst, etherType);
    AttachRaw(kMacHeaderLength, etherType, payload);
}

CFrame::CFrame(const CMAC_ADDR& dst, const VLAN_TAG& tag, std::uint16_t etherType, PACKET_DATA& payload)
    : CBuffer(BuiltLength(kTaggedMacHeaderLength, payload.GetLength()))
{
    CMacHeader::Build(CBuffer::m_Data, dst, tag, etherType);
    AttachRaw(kTaggedMacHeaderLength, etherType, payload);
}

CFrame::CFrame(std::uint16_t length, const std::uint8_t* bytes) : CBuffer(bytes, length)
{
    CMacHeader::Attach(CBuffer::m_Data, CBuffer::m_Length);
    // Without a header there is nothing to attach, and the EtherType call below would end the
    // program.
    if (CMacHeader::m_Data == nullptr)
        return;
    const std::uint16_t header = CMacHeader::m_Length;
    std::uint8_t* behind = CBuffer::m_Data + header;
    // Covers everything behind the header, padding included: a 100-byte frame leaves 86 bytes
    // untagged and 82 tagged.
    const auto rest = static_cast<std::uint16_t>(CBuffer::m_Length - header);
    if (EtherType() == kEtherTypeMme)
        CMmeHeader::Attach(behind, rest);
    else
        CPacketData::Attach(behind, rest);
}

CFrame::~CFrame() = default;

// Places the payload behind the header and sets the matching view. A payload with data is copied
// into the frame; one with a length but no data is given the address of the frame's own area
// instead, which is why the parameter is not const.
void CFrame::AttachRaw(std::uint16_t headerLength, std::uint16_t etherType, PACKET_DATA& payload)
{
    std::uint8_t* area = CBuffer::m_Data + headerLength;
    // BuiltLength has bounded the payload to 1500 bytes.
    const auto length = static_cast<std::uint16_t>(payload.GetLength());
    if (payload.GetData() != nullptr)
        ByteWriter(area, CBuffer::m_Length - headerLength).Bytes(0, payload.GetData(), length);
    else if (length != 0)
        payload.SetData(area);
    // The view takes the payload's length, not the padded one: a 10-byte payload gives a 10-byte
    // view even though the frame is longer. A zero length leaves the view empty.
    if (etherType == kEtherTypeMme)
        CMmeHeader::Attach(area, length);
    else
        CPacketData::Attach(area, length);
}
