/*
 * Builds the test-traffic and auxiliary requests field by field and reads the matching confirms
 * back at fixed offsets. Where a request lays out its own body, the header comes first, because
 * writing it yields the offset b at which the body starts; room is then reserved, the fields are
 * stored and the length is set last. A confirm is made either without received data, as a default
 * answer, or from a received view whose size is checked before its fields are taken.
 */
#include "Dyx/link/messages/TestTrafficMessages.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/images/Checksum.h"

// ---- Packet generator ----------------------------------------------------------------------

namespace {
// Four fixed bytes (duration, a zero, the two-byte length) plus the longest frame of 1038 bytes.
constexpr std::size_t kGenBodyRoom = 1042;
}  // namespace

CPacketGeneratorReq::CPacketGeneratorReq(const CFrame& frame, std::uint8_t duration, const std::uint8_t oui[3],
                                         std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    Require(duration >= 1 && duration <= 60);
    // A longer frame is cut, not rejected: 1500 bytes become 1038, and the length field then
    // announces 1038 as well.
    const std::uint16_t length = std::min(frame.GetLength(), kMaxFrameBytes);
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + kGenBodyRoom);
    ByteWriter w = Writer();
    // Clearing the whole room first gives the byte at b + 1 its zero, as no later line writes it.
    w.Fill(b, kGenBodyRoom, 0);
    w.U8(b, duration);
    w.LE16(b + 2, length);
    w.Bytes(b + 4, frame.GetData(), frame.GetData() ? length : 0);
    // The message ends with the last frame byte, not with the reserved room: with the body at 6, a
    // 100-byte frame gives 6 + 4 + 100 = 110 bytes.
    SetLength(b + 4 + (frame.GetData() ? length : 0));
}

std::uint8_t CPacketGeneratorReq::GetDuration() const { return Image().U8(BodyOffset()); }
std::uint16_t CPacketGeneratorReq::GetFrameLength() const { return Image().LE16(BodyOffset() + 2); }

CPacketGeneratorCnf::CPacketGeneratorCnf()
{
    InitDefaultConfirm(10);
}

CPacketGeneratorCnf::CPacketGeneratorCnf(const PACKET_DATA& view) : MME(view)
{
    ParseWholeConfirm(view, 10);
}

std::uint8_t CPacketGeneratorCnf::GetStatus() const { return Image().U8(6); }
std::uint8_t CPacketGeneratorCnf::GetDuration() const { return Image().U8(7); }
std::uint16_t CPacketGeneratorCnf::GetFrameLength() const { return Image().LE16(8); }

// ---- Loop-back status ----------------------------------------------------------------------

CLPBKStatusReq::CLPBKStatusReq(const std::uint8_t oui[3], std::uint8_t mmv) : MME(kMmType, mmv)
{
    // There is no body, so the returned body offset is not needed.
    WriteRequestHeader(oui);
}

CLPBKStatusCnf::CLPBKStatusCnf()
{
    InitDefaultConfirm(8);
}

CLPBKStatusCnf::CLPBKStatusCnf(const PACKET_DATA& view) : MME(view)
{
    ParseWholeConfirm(view, 8);
}

std::uint8_t CLPBKStatusCnf::GetStatus() const { return Image().U8(6); }
std::uint8_t CLPBKStatusCnf::GetLoopbackState() const { return Image().U8(7); }

// ---- Link statistics -----------------------------------------------------------------------

namespace {
// Statistics start behind the status (6) and the three echoed bytes (7 to 9), so this is also the
// shortest valid confirm.
constexpr std::size_t kStatsAt = 10;
}  // namespace

CLinkStatsReq::CLinkStatsReq(std::uint8_t control, std::uint8_t direction, std::uint8_t linkId,
                             const CMAC_ADDR& peer, const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 9);
    ByteWriter w = Writer();
    w.U8(b, control);
    w.U8(b + 1, direction);
    w.U8(b + 2, linkId);
    w.Bytes(b + 3, peer.data(), 6);
    SetLength(b + 9);
}

CLinkStatsCnf::CLinkStatsCnf()
{
    WriteDefaultOui();
    Reserve(kStatsAt + kMaxStatistics);
    Writer().U8(6, 0xFF);
    // Room for the statistics is reserved but not counted, so GetStatistics gives a length of 0 on
    // a default confirm.
    SetLength(kStatsAt);
}

CLinkStatsCnf::CLinkStatsCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // The upper bound of 353 keeps the copy within the room reserved below; the lower bound
        // keeps the subtraction in GetStatistics from going under zero.
        Require(v.size() >= kStatsAt && v.size() <= kStatsAt + kMaxStatistics);
        WriteDefaultOui();
        Reserve(kStatsAt + kMaxStatistics);
        // One copy takes the OUI, status, echoed bytes and statistics together, so it must follow
        // WriteDefaultOui for the received OUI to stay.
        TakeField(v, 3, v.size() - 3);
        SetLength(v.size());
    });
}

std::uint8_t CLinkStatsCnf::GetStatus() const { return Image().U8(6); }

std::uint8_t CLinkStatsCnf::GetEchoed(std::size_t index) const
{
    if (index >= 3)
        throw std::out_of_range("echoed byte " + std::to_string(index) + " beyond 3");
    return Image().U8(7 + index);
}

PACKET_DATA CLinkStatsCnf::GetStatistics() const
{
    // The cast only serves the view's pointer type; the bytes still belong to this confirm, so the
    // view must not outlive it. A confirm of 50 bytes gives 40 bytes of statistics.
    return PACKET_DATA(const_cast<std::uint8_t*>(GetData()) + kStatsAt,
                       static_cast<std::uint32_t>(GetLength() - kStatsAt));
}

// ---- Data block ----------------------------------------------------------------------------

CDataBlockReq::CDataBlockReq(const std::uint8_t block[32], const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    Require(block != nullptr);
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 36);
    ByteWriter w = Writer();
    w.Bytes(b, block, 32);
    // The checksum covers the 32 block bytes alone and follows them at b + 32, which is message
    // offset 38.
    w.LE32(b + 32, Checksum32(std::span<const std::uint8_t>(block, 32)));
    SetLength(b + 36);
}

CDataBlockCnf::CDataBlockCnf()
{
    WriteDefaultOui();
    Reserve(8);
    Writer().LE16(6, 0xFFFF);
    SetLength(8);
}

CDataBlockCnf::CDataBlockCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        Require(v.Has(6, 2));
        WriteDefaultOui();
        Reserve(8);
        // Five bytes from 3 cover the OUI (3 to 5) and the status (6 to 7); anything the view
        // holds beyond them is dropped.
        TakeField(v, 3, 5);
        SetLength(8);
    });
}

std::uint16_t CDataBlockCnf::GetStatus() const { return Image().LE16(6); }

// ---- One-byte parameter --------------------------------------------------------------------

CByteParamReq::CByteParamReq(std::uint8_t value, const std::uint8_t oui[3], std::uint8_t mmv) : MME(kMmType, mmv)
{
    WriteByteRequest(oui, value);
}

CByteParamCnf::CByteParamCnf()
{
    WriteDefaultOui();
    Reserve(8);
    Writer().Fill(6, 2, 0xFF);
    SetLength(8);
}

CByteParamCnf::CByteParamCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        Require(v.Has(6, 1));
        WriteDefaultOui();
        Reserve(8);
        // Only the status is required, so a 7-byte view is accepted; the value is preset to 0xFF
        // before byte 7 is asked for.
        Writer().U8(7, 0xFF);
        TakeField(v, 3, 3);
        TakeField(v, 6, 1);
        TakeField(v, 7, 1);
        // The length is 8 even for a 7-byte view, so that GetValue has its byte.
        SetLength(8);
    });
}

std::uint8_t CByteParamCnf::GetStatus() const { return Image().U8(6); }
std::uint8_t CByteParamCnf::GetValue() const { return Image().U8(7); }
