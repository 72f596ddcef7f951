/*
 * Builds the identity and status requests and parses the confirms, keeping each message as a byte
 * image in wire layout. A request constructor writes the header, then any body fields behind it,
 * and sets the message length. A parsing constructor works inside ParseGuarded: it requires the
 * bytes it cannot do without, copies received fields out of the view and sets the length to what
 * it kept, which leaves frame padding behind. Unknown markers for fields that may be absent go in
 * before the copying, since writing them later would wipe out received data. The getters here
 * decode the image at the same offsets.
 */
#include "Dyx/link/messages/IdentityMessages.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// ---- Software version ----------------------------------------------------------------------

namespace {
constexpr std::size_t kSwStatus = 6;
constexpr std::size_t kSwDeviceId = 7;
constexpr std::size_t kSwTextLength = 8;
constexpr std::size_t kSwText = 9;
// The room is one byte larger than the longest text kept, 128 against 127, so a full text still
// has a zero byte behind it: 9 + 128 = 137 bytes.
constexpr std::size_t kSwRoom = kSwText + CSwVersionCnf::kTextRoom;
}  // namespace

CSwVersionReq::CSwVersionReq(const std::uint8_t oui[3], std::uint8_t mmv) : MME(kMmType, mmv)
{
    WriteRequestHeader(oui);
}

CSwVersionCnf::CSwVersionCnf()
{
    WriteDefaultOui();
    Reserve(kSwRoom);
    ByteWriter w = Writer();
    w.U8(kSwStatus, 0xFF);
    w.U8(kSwDeviceId, 0xFF);
    // The length byte reads 0xFF although the message ends before the text. GetVersionText caps
    // the count at 127, so this marker cannot lead it past the 128-byte text room.
    w.U8(kSwTextLength, 0xFF);
    SetLength(kSwText);
}

CSwVersionCnf::CSwVersionCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // Status is the one field a view must hold. A 7-byte view is accepted and gives device id
        // 0xFF and an empty text.
        Require(v.Has(kSwStatus, 1));
        WriteDefaultOui();
        Reserve(kSwRoom);
        // The device id needs a marker because the view may end before it. Status is assured by
        // the check above and the text length is written below in any case, so neither gets one.
        Writer().U8(kSwDeviceId, 0xFF);
        TakeField(v, 3, 3);
        TakeField(v, kSwStatus, 1);
        TakeField(v, kSwDeviceId, 1);
        // The text kept is the smallest of the length byte, 127 and the bytes received behind
        // offset 9. A length byte of 200 in a 60-byte view gives min(200, 127, 51) = 51, and the
        // message then ends at 60. Without a length byte nothing is kept.
        std::size_t kept = 0;
        if (v.Has(kSwTextLength, 1))
            kept = std::min({std::size_t{v.U8(kSwTextLength)}, kMaxTextLength, BytesBehind(v, kSwText)});
        ByteWriter w = Writer();
        w.U8(kSwTextLength, static_cast<std::uint8_t>(kept));
        // A view may end before offset 9. Clamping the start to the view's size keeps the empty
        // range from beginning beyond its end.
        w.Bytes(kSwText, v.Bytes(std::min(kSwText, v.size()), kept));
        // The text area was zero-filled, so a terminator follows the kept characters.
        SetLength(kSwText + kept);
    });
}

std::uint8_t CSwVersionCnf::GetStatus() const { return Image().U8(kSwStatus); }
std::uint8_t CSwVersionCnf::GetDeviceId() const { return Image().U8(kSwDeviceId); }
std::uint8_t CSwVersionCnf::GetVersionLength() const { return Image().U8(kSwTextLength); }

// Stops at the first zero byte, so the string can be shorter than GetVersionLength says: three
// characters followed by two zeros under a length of 5 give a string of 3.
std::string CSwVersionCnf::GetVersionText() const
{
    const std::size_t n = std::min(std::size_t{GetVersionLength()}, kMaxTextLength);
    const auto text = Image().Bytes(kSwText, n);
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    return std::string(text.begin(), end);
}

// The base constructor has already parsed the short form from the same view. The two extra words
// are read from the view itself, because the image kept by the base ends with the version text.
CSwVersionCnfEx::CSwVersionCnfEx(const PACKET_DATA& view) : CSwVersionCnf(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // The exact size selects the layout, so a 282-byte view is still read at 138. Both words
        // must be present together: at offset 138 that takes 146 bytes, and a 142-byte view,
        // though it holds the first word, sets neither.
        const std::size_t at = v.size() == 283 ? 263 : 138;
        if (v.Has(at, 8)) {
            m_ChipId = v.LE32(at);
            m_SecondWord = v.LE32(at + 4);
        }
    });
}

// ---- Reset ---------------------------------------------------------------------------------

CResetDeviceReq::CResetDeviceReq(const std::uint8_t oui[3], std::uint8_t mmv) : MME(kMmType, mmv)
{
    WriteRequestHeader(oui);
}

CResetDeviceCnf::CResetDeviceCnf()
{
    InitDefaultConfirm(7);
}

CResetDeviceCnf::CResetDeviceCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        Require(v.Has(6, 1));
        TakeField(v, 3, 3);
        TakeField(v, 6, 1);
        SetLength(7);
    });
}

std::uint8_t CResetDeviceCnf::GetStatus() const { return Image().U8(6); }

// ---- Device attributes ---------------------------------------------------------------------

namespace {
constexpr std::size_t kAttrStatus = 6;
constexpr std::size_t kAttrCookie = 8;
constexpr std::size_t kAttrReportType = 12;
constexpr std::size_t kAttrDataLength = 13;
constexpr std::size_t kAttrData = 15;
constexpr std::size_t kAttrRoom = kAttrData + CDeviceAttributesCnf::kDataRoom;
}  // namespace

CDeviceAttributesReq::CDeviceAttributesReq(std::uint8_t reportType, std::uint32_t cookie,
                                           const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 5);
    ByteWriter w = Writer();
    w.LE32(b, cookie);
    w.U8(b + 4, reportType);
    SetLength(b + 5);
}

CDeviceAttributesReq::CDeviceAttributesReq(std::uint8_t reportType, const std::uint8_t oui[3],
                                           std::uint8_t mmv)
    : CDeviceAttributesReq(reportType, 0, oui, mmv)
{
    // The delegated constructor wrote a cookie of 0, which is replaced here. The body is 5 bytes
    // long and starts with the cookie, so it lies 5 back from the end: 11 - 5 = 6. Where pointers
    // have 64 bits the upper half is dropped, so two objects could share a cookie.
    const auto cookie = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
    Writer().LE32(GetLength() - 5, cookie);
}

CDeviceAttributesCnf::CDeviceAttributesCnf()
{
    WriteDefaultOui();
    Reserve(kAttrRoom);
    ByteWriter w = Writer();
    w.LE16(kAttrStatus, 0xFFFF);
    w.LE32(kAttrCookie, 0xFFFFFFFF);
    w.U8(kAttrReportType, 0xFF);
    w.LE16(kAttrDataLength, 0);
    SetLength(kAttrData);
}

CDeviceAttributesCnf::CDeviceAttributesCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        Require(v.Has(kAttrStatus, 2));
        WriteDefaultOui();
        Reserve(kAttrRoom);
        ByteWriter w = Writer();
        // Cookie and report type may be missing from a short view and then read as unknown. The
        // data length needs no marker, since the kept count is written over it below.
        w.LE32(kAttrCookie, 0xFFFFFFFF);
        w.U8(kAttrReportType, 0xFF);
        TakeField(v, 3, 3);
        TakeField(v, kAttrStatus, 2);
        TakeField(v, kAttrCookie, 4);
        TakeField(v, kAttrReportType, 1);
        // The length field separates data from padding, and the received size guards against a
        // field that claims too much. In a 60-byte view 45 bytes lie behind offset 15: a field of
        // 20 keeps 20, a field of 2000 keeps 45.
        std::size_t kept = 0;
        if (v.Has(kAttrDataLength, 2))
            kept = std::min({std::size_t{v.LE16(kAttrDataLength)}, kMaxDataLength, BytesBehind(v, kAttrData)});
        w.LE16(kAttrDataLength, static_cast<std::uint16_t>(kept));
        w.Bytes(kAttrData, v.Bytes(std::min(kAttrData, v.size()), kept));
        SetLength(kAttrData + kept);
    });
}

std::uint16_t CDeviceAttributesCnf::GetStatus() const { return Image().LE16(kAttrStatus); }
std::uint32_t CDeviceAttributesCnf::GetCookie() const { return Image().LE32(kAttrCookie); }
std::uint8_t CDeviceAttributesCnf::GetReportType() const { return Image().U8(kAttrReportType); }
std::uint16_t CDeviceAttributesCnf::GetDataLength() const { return Image().LE16(kAttrDataLength); }

// The result points into this object's image, so it must not be used after the object is gone.
PACKET_DATA CDeviceAttributesCnf::GetAttributeData() const
{
    const std::size_t n = std::min(std::size_t{GetDataLength()}, kDataRoom);
    // PACKET_DATA carries a mutable pointer; callers only read through it.
    return PACKET_DATA(const_cast<std::uint8_t*>(GetData()) + kAttrData, static_cast<std::uint32_t>(n));
}

// ---- Device action -------------------------------------------------------------------------

CDeviceActionInd::CDeviceActionInd(std::uint8_t actionCode, const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    WriteByteRequest(oui, actionCode);
}

CDeviceActionInd::CDeviceActionInd(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        Require(v.Has(6, 1));
        TakeField(v, 3, 3);
        TakeField(v, 6, 1);
        SetLength(7);
    });
}

// Reads the last byte of the message, which both constructors leave as the action code. The
// parsing one cuts the length to 7 for this reason; with the padding of a 60-byte frame kept, this
// would read offset 59.
std::uint8_t CDeviceActionInd::GetActionCode() const { return Image().U8(GetLength() - 1); }

CDeviceActionRsp::CDeviceActionRsp(std::uint8_t actionCode, const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    WriteByteRequest(oui, actionCode);
}

// ---- Network information -------------------------------------------------------------------

namespace {
constexpr std::size_t kNwOui = 5;
constexpr std::size_t kNwBodyVersion = 8;
constexpr std::size_t kNwBodyLength = 10;
constexpr std::size_t kNwNetworks = 13;
constexpr std::size_t kNwNid = 14;
constexpr std::size_t kNwSnid = 23;
constexpr std::size_t kNwTei = 24;
constexpr std::size_t kNwRole = 29;
constexpr std::size_t kNwCcoMac = 30;
constexpr std::size_t kNwCcoTei = 36;
constexpr std::size_t kNwStations = 40;
constexpr std::size_t kNwRecords = 46;
// Room for the full 92 records: 46 + 92 * 24 = 2254 bytes, reserved however many arrive.
constexpr std::size_t kNwRoom = kNwRecords + CNwInfoCnf::kMaxStations * STATION_INFO::kSize;
}  // namespace

CNwInfoReq::CNwInfoReq(const std::uint8_t oui[3], std::uint8_t mmv, std::uint16_t fmi, std::uint8_t firstBodyByte)
    : MME(kMmType, mmv)
{
    WriteByteRequest(oui, firstBodyByte, fmi);
}

CNwInfoCnf::CNwInfoCnf()
{
    Reserve(kNwRoom);
    // The OUI sits at 5 here, not at 3, because the 2-byte FMI comes before it.
    WriteDefaultOui(kNwOui);
    SetLength(kNwRecords);
}

CNwInfoCnf::CNwInfoCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        Require(v.size() >= kMinView && v.size() <= kMaxView);
        Reserve(kNwRoom);

        // Everything the message may not carry starts as unknown.
        ByteWriter w = Writer();
        for (std::size_t at : {kNwNetworks, kNwSnid, kNwTei, kNwRole, kNwCcoTei, kNwStations})
            w.U8(at, 0xFF);
        // Record slots that receive no data keep TEI 0xFF and both rates at 0xFFFF, so they differ
        // from a station that reported zeros.
        for (std::size_t i = 0; i < kMaxStations; ++i) {
            const std::size_t r = kNwRecords + i * STATION_INFO::kSize;
            w.U8(r + 6, 0xFF);
            w.LE16(r + 16, 0xFFFF);
            w.LE16(r + 20, 0xFFFF);
        }

        TakeField(v, 3, 2);
        TakeField(v, kNwOui, 3);
        TakeField(v, kNwBodyVersion, 1);
        TakeField(v, kNwBodyLength, 2);
        TakeField(v, kNwNetworks, 1);
        TakeField(v, kNwNid, 7);
        TakeField(v, kNwSnid, 1);
        TakeField(v, kNwTei, 1);
        TakeField(v, kNwRole, 1);
        TakeField(v, kNwCcoMac, 6);
        TakeField(v, kNwCcoTei, 1);
        // This copy must come before the count is worked out below, which reads the station number
        // from this object's image and not from the view.
        TakeField(v, kNwStations, 1);

        // Only whole records that arrived, and no more than there is room for.
        const std::size_t kept = std::min({std::size_t{Image().U8(kNwStations)}, kMaxStations,
                                           BytesBehind(v, kNwRecords) / STATION_INFO::kSize});
        TakeField(v, kNwRecords, kept * STATION_INFO::kSize);
        // Replaces the wire count with the number of records really held. A count of 30 in a
        // 500-byte view leaves 454 bytes for records, so 454 / 24 = 18 are kept, the 22 bytes over
        // are dropped and the message ends at 46 + 18 * 24 = 478.
        w.U8(kNwStations, static_cast<std::uint8_t>(kept));
        SetLength(kNwRecords + kept * STATION_INFO::kSize);
    });
}

std::uint8_t CNwInfoCnf::GetBodyVersion() const { return Image().U8(kNwBodyVersion); }
std::uint16_t CNwInfoCnf::GetBodyDataLength() const { return Image().LE16(kNwBodyLength); }
std::uint8_t CNwInfoCnf::GetNumNetworks() const { return Image().U8(kNwNetworks); }

std::array<std::uint8_t, 7> CNwInfoCnf::GetNid() const
{
    std::array<std::uint8_t, 7> nid{};
    Image().CopyTo(kNwNid, nid.data(), nid.size());
    return nid;
}

std::uint8_t CNwInfoCnf::GetSnid() const { return Image().U8(kNwSnid); }
std::uint8_t CNwInfoCnf::GetTei() const { return Image().U8(kNwTei); }
std::uint8_t CNwInfoCnf::GetRole() const { return Image().U8(kNwRole); }
CMAC_ADDR CNwInfoCnf::GetCcoMacAddr() const { return CMAC_ADDR(Image().Bytes(kNwCcoMac, 6).data()); }
std::uint8_t CNwInfoCnf::GetCcoTei() const { return Image().U8(kNwCcoTei); }
std::uint8_t CNwInfoCnf::GetNumStations() const { return Image().U8(kNwStations); }

STATION_INFO CNwInfoCnf::GetStation(std::size_t index) const
{
    // The limit is the room, not the number of stations received, so callers should stay below
    // GetNumStations to get records that arrived.
    if (index >= kMaxStations)
        throw std::out_of_range("station record " + std::to_string(index) + " beyond 92");
    // Offsets from here on count from the start of the record; record 2 starts at 46 + 2 * 24 =
    // 94.
    const ByteView r = Image().From(kNwRecords + index * STATION_INFO::kSize);
    STATION_INFO s;
    s.m_MacAddr = CMAC_ADDR(r.Bytes(0, 6).data());
    s.m_Tei = r.U8(6);
    s.m_BridgedMacAddr = CMAC_ADDR(r.Bytes(10, 6).data());
    s.m_AvgTxPhyRate = r.LE16(16);
    s.m_AvgRxPhyRate = r.LE16(20);
    return s;
}
