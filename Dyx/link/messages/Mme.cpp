/*
 * Keeps a message as a growable byte image plus a separate count of the bytes in use, and supplies
 * the shared steps for building and parsing it. Room is reserved first, bytes are then written
 * through the codec, and the length is set last, because SetLength refuses a count beyond the
 * room.
 */
#include "Dyx/link/messages/Mme.h"

#include <limits>

MME::MME() : m_Bytes{0xFF, 0xFF, 0xFF} {}

MME::MME(std::uint16_t mmType, std::uint8_t mmv) : m_Bytes(3)
{
    ByteWriter w = Writer();
    w.U8(0, mmv);
    w.LE16(1, mmType);
}

MME::MME(const PACKET_DATA& view) : m_Bytes(3)
{
    Require(view.GetData() != nullptr && view.GetLength() >= 3);
    ByteView v = ViewOf(view);
    v.CopyTo(0, m_Bytes.data(), 3);
}

MME::~MME() = default;

std::uint16_t MME::GetMmType() const { return Image().LE16(1); }

void MME::Reject()
{
    throw MakeDyxError(kMmeErrorClass, kMmeErrorMethod, kMmeErrorCode, kMmeErrorMessage);
}

void MME::Reserve(std::size_t room)
{
    if (room > m_Bytes.size())
        m_Bytes.resize(room, 0);
}

void MME::SetLength(std::size_t length)
{
    if (length > m_Bytes.size() || length > std::numeric_limits<std::uint16_t>::max())
        throw ByteRangeError("message length " + std::to_string(length) + " beyond its room");
    m_Length = static_cast<std::uint16_t>(length);
}

std::size_t MME::WriteRequestHeader(const std::uint8_t oui[3], std::uint16_t fmi)
{
    Require(oui != nullptr);
    std::size_t at = 3;
    if (GetMmv() == 1) {
        // Growing the image can move its storage, so a new Writer() is taken after each Reserve;
        // one made earlier could point at freed bytes.
        Reserve(at + 2);
        Writer().LE16(at, fmi);
        at += 2;
    }
    Reserve(at + 3);
    Writer().Bytes(at, oui, 3);
    at += 3;
    SetLength(at);
    // Returns 6 for MMV 0 (OUI at 3 to 5) and 8 for MMV 1 (FMI at 3 to 4, OUI at 5 to 7), matching
    // BodyOffset().
    return at;
}

void MME::WriteByteRequest(const std::uint8_t oui[3], std::uint8_t value, std::uint16_t fmi)
{
    const std::size_t b = WriteRequestHeader(oui, fmi);
    Reserve(b + 1);
    Writer().U8(b, value);
    SetLength(b + 1);
}

void MME::WriteDefaultOui(std::size_t offset)
{
    Reserve(offset + 3);
    Writer().Bytes(offset, kVendorOui, 3);
}

bool MME::TakeField(const ByteView& view, std::size_t offset, std::size_t count)
{
    if (!view.Has(offset, count))
        return false;
    // Reached only when the whole field arrived, so a field cut short changes neither the image
    // nor its room.
    Reserve(offset + count);
    view.CopyTo(offset, m_Bytes.data() + offset, count);
    return true;
}

void MME::InitDefaultConfirm(std::size_t length)
{
    WriteDefaultOui();
    Reserve(length);
    Writer().U8(6, 0xFF);
    SetLength(length);
}

void MME::ParseWholeConfirm(const PACKET_DATA& view, std::size_t length)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        Require(v.size() >= length);
        TakeField(v, 3, length - 3);
        SetLength(length);
    });
}
