#pragma once
// Base of the HomePlug AV management messages (MMEs) that the station builds and parses.
//
// A message object keeps its wire image: MMV (1 byte), MMTYPE (2 bytes, little-endian), the FMI
// (2 bytes, only when the MMV is 1), the vendor OUI (3 bytes) and the body. The image from
// GetData() for GetLength() bytes is exactly the message on the wire; a class with a variable
// part keeps room for its maximum in the image but counts only the bytes in use.
//
// Requests are built from their body fields followed by the OUI and the MMV. Confirms have a
// default constructor (the place a caller copies a received reply into), a parse constructor
// from the received message view (CFrame::GetMme) and a copy constructor. Every field is read
// and written through the byte codec at its wire offset; nothing is cast to a packed structure.
//
// Parsing rules shared by every confirm: a view that does not hold the confirm's status field
// is rejected (a reply without its status cannot be judged); any other fixed field the view does
// not hold keeps its default value; counted parts (texts, data blocks, records) are cut to the
// bytes actually received.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/runtime/DyxError.h"
#include "common/values/ByteCodec.h"
#include "common/values/PacketData.h"

// The maker's OUI, carried by every vendor-specific message.
inline constexpr std::uint8_t kVendorOui[3] = {0x02, 0xE3, 0xD7};

// What every rejection of the message layer carries.
inline constexpr const char* kMmeErrorClass = "MME";
inline constexpr const char* kMmeErrorMethod = "MME(const UCHAR [])";
inline constexpr std::uint32_t kMmeErrorCode = 0x80042005;
inline constexpr const char* kMmeErrorMessage = "The Pointer to the Data Array is Invalid (NULL)";

class MME {
public:
    // MMV 0xFF, MMTYPE 0xFFFF; length 3.
    MME();
    // Writes MMV and MMTYPE; length 3.
    MME(std::uint16_t mmType, std::uint8_t mmv);
    // Parse constructor: `view` is the received message from its MMV byte. Needs at least 3
    // bytes and a data pointer; copies MMV and MMTYPE; length 3.
    explicit MME(const PACKET_DATA& view);
    MME(const MME&) = default;
    MME& operator=(const MME&) = default;
    virtual ~MME();

    std::uint16_t GetMmType() const;
    std::uint16_t GetLength() const { return m_Length; }
    std::uint8_t* GetData() { return m_Bytes.data(); }
    const std::uint8_t* GetData() const { return m_Bytes.data(); }

protected:
    // The error object of every rejection in the message layer.
    [[noreturn]] static void Reject();
    static void Require(bool condition)
    {
        if (!condition)
            Reject();
    }
    // The received message as a checked view (the base parse has accepted it already).
    static ByteView ViewOf(const PACKET_DATA& view) { return ByteView(view.GetData(), view.GetLength()); }
    // Bytes of a view behind `offset`; 0 when the view ends before it.
    static std::size_t BytesBehind(const ByteView& v, std::size_t offset)
    {
        return v.size() > offset ? v.size() - offset : 0;
    }

    std::uint8_t GetMmv() const { return m_Bytes[0]; }
    // Where a request's body starts: 6, or 8 behind the FMI of MMV 1.
    std::size_t BodyOffset() const { return GetMmv() == 1 ? 8 : 6; }

    // Grows the image to `room` bytes, zero-filled; the bytes already there stay.
    void Reserve(std::size_t room);
    std::size_t Room() const { return m_Bytes.size(); }
    ByteWriter Writer() { return ByteWriter(m_Bytes.data(), m_Bytes.size()); }
    ByteView Image() const { return ByteView(m_Bytes.data(), m_Bytes.size()); }
    void SetLength(std::size_t length);

    // Requests: writes the FMI (0, or `fmi`, when the MMV is 1) and the OUI behind the MMTYPE
    // and returns the offset of the body. A null OUI is rejected.
    std::size_t WriteRequestHeader(const std::uint8_t oui[3], std::uint16_t fmi = 0);
    // Requests whose body is one byte: the header as above, then `value`.
    void WriteByteRequest(const std::uint8_t oui[3], std::uint8_t value, std::uint16_t fmi = 0);
    // Default confirms: the OUI at `offset` (3, or 5 behind an FMI).
    void WriteDefaultOui(std::size_t offset = 3);

    // Copies `count` bytes at `offset` of the received message to the same offset of the image
    // when the view holds all of them; returns whether it did.
    bool TakeField(const ByteView& view, std::size_t offset, std::size_t count);

    // Default confirms of `length` bytes with an 8-bit status at 6: the OUI, status 0xFF, the
    // rest zero.
    void InitDefaultConfirm(std::size_t length);
    // Confirms of a fixed `length` whose every field is needed: a shorter view is rejected,
    // and bytes 3 up to `length` (the OUI and the body) are taken as received.
    void ParseWholeConfirm(const PACKET_DATA& view, std::size_t length);

    // Runs a confirm's field parsing and turns a codec range error (a parser fault or an input
    // the checks missed) into the message layer's rejection, so callers see one error type.
    template <class Parse>
    static void ParseGuarded(Parse&& parse)
    {
        try {
            parse();
        } catch (const ByteRangeError&) {
            Reject();
        }
    }

private:
    std::vector<std::uint8_t> m_Bytes;
    std::uint16_t m_Length = 3;
};
