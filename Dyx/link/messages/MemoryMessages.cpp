/*
 * Builds and parses the messages that write and read device memory and module data, start an
 * image, read NVM parameters, commit a module and set the access level. Requests check caller data
 * first, then write the header and place body fields relative to its end. Confirms differ in
 * strictness: short ones may need as little as the status byte, while those returning data must
 * hold their whole head and the data they announce. Data-carrying messages reserve room for a full
 * chunk but set the length to the bytes in use, and the read-data getters derive their size from
 * that length.
 */
#include "Dyx/link/messages/MemoryMessages.h"

#include <stdexcept>
#include <string>

#include "common/images/Checksum.h"

// ---- Write memory --------------------------------------------------------------------------

CWriteMemoryReq::CWriteMemoryReq(std::uint32_t address, const PACKET_DATA& data, const std::uint8_t oui[3],
                                 std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    // The message has room for 1024 data bytes; more would overrun it.
    Require(!data.IsEmpty() && data.GetLength() <= kMaxMemoryChunk);
    // The body starts where the header ends. With b = 6 the address is at 6, the length at 10 and
    // the data at 14, so 100 data bytes give a message of 114. The room is for a full chunk
    // whatever the data size.
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 8 + kMaxMemoryChunk);
    ByteWriter w = Writer();
    w.LE32(b, address);
    // The length takes 32 bits in this request, but 16 bits in the confirm and in the read
    // request.
    w.LE32(b + 4, data.GetLength());
    w.Bytes(b + 8, data.Span());
    SetLength(b + 8 + data.GetLength());
}

namespace {
// The write and read memory confirms share their head: status, address and length unknown.
void MemoryCnfDefaults(ByteWriter w)
{
    // Writes offsets 6 to 12, so the caller must have reserved at least 13 bytes.
    w.U8(6, 0xFF);
    w.LE32(7, 0xFFFFFFFF);
    w.LE16(11, 0xFFFF);
}
}  // namespace

CWriteMemoryCnf::CWriteMemoryCnf()
{
    WriteDefaultOui();
    Reserve(13);
    MemoryCnfDefaults(Writer());
    SetLength(13);
}

CWriteMemoryCnf::CWriteMemoryCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // A view that stops after the status is still accepted; address and length then keep their
        // unknown markers. The markers must be written before the fields are taken, or they would
        // replace received values.
        Require(v.Has(6, 1));
        WriteDefaultOui();
        Reserve(13);
        MemoryCnfDefaults(Writer());
        TakeField(v, 3, 3);
        TakeField(v, 6, 1);
        TakeField(v, 7, 4);
        TakeField(v, 11, 2);
        SetLength(13);
    });
}

std::uint8_t CWriteMemoryCnf::GetStatus() const { return Image().U8(6); }
std::uint32_t CWriteMemoryCnf::GetAddress() const { return Image().LE32(7); }
std::uint16_t CWriteMemoryCnf::GetDataLength() const { return Image().LE16(11); }

// ---- Read memory ---------------------------------------------------------------------------

CReadMemoryReq::CReadMemoryReq(std::uint32_t address, std::uint16_t length, const std::uint8_t oui[3],
                               std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 6);
    ByteWriter w = Writer();
    w.LE32(b, address);
    w.LE16(b + 4, length);
    SetLength(b + 6);
}

namespace {
constexpr std::size_t kReadMemData = 13;
}  // namespace

CReadMemoryCnf::CReadMemoryCnf()
{
    WriteDefaultOui();
    Reserve(kReadMemData + kMaxMemoryChunk);
    // The head reads as unknown while the message ends at 13, so GetReadData returns an empty view
    // on a default object.
    MemoryCnfDefaults(Writer());
    SetLength(kReadMemData);
}

CReadMemoryCnf::CReadMemoryCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // The whole head is required here, so no unknown markers are needed. The check must also
        // precede the subtraction below: sizes are unsigned, and a view under 13 bytes would wrap
        // to a huge remainder.
        Require(v.size() >= kReadMemData);
        // Received frames carry padding: the data length must fit in the view, not fill it.
        const std::uint16_t length = v.LE16(11);
        // A 60-byte view leaves 47 bytes for data. A length of 40 is accepted, giving a message of
        // 53 and dropping 7 bytes of padding; a length of 48 is refused rather than cut.
        Require(length <= kMaxMemoryChunk && length <= v.size() - kReadMemData);
        WriteDefaultOui();
        Reserve(kReadMemData + kMaxMemoryChunk);
        TakeField(v, 3, 3);
        TakeField(v, 6, 1);
        TakeField(v, 7, 4);
        TakeField(v, 11, 2);
        TakeField(v, kReadMemData, length);
        SetLength(kReadMemData + length);
    });
}

std::uint8_t CReadMemoryCnf::GetStatus() const { return Image().U8(6); }
std::uint32_t CReadMemoryCnf::GetAddress() const { return Image().LE32(7); }
std::uint16_t CReadMemoryCnf::GetDataLength() const { return Image().LE16(11); }

// Takes the size from the message length, which the constructors keep at the head plus the data
// held: 53 - 13 = 40. The view points into this object and must not outlive it.
PACKET_DATA CReadMemoryCnf::GetReadData() const
{
    // A default object's length field reads 0xFFFF but holds no data.
    const std::uint32_t n = GetLength() - kReadMemData;
    return PACKET_DATA(const_cast<std::uint8_t*>(GetData()) + kReadMemData, n);
}

// ---- Run image -----------------------------------------------------------------------------

CRunImageReq::CRunImageReq(std::uint8_t module, std::uint32_t loadAddress, std::uint32_t imageLength,
                           std::uint32_t imageChecksum, std::uint32_t startAddress, const std::uint8_t oui[3],
                           std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 20);
    ByteWriter w = Writer();
    w.U8(b, module);
    // Three zero bytes behind the module put the four words at b + 4 onwards. With b = 6 they
    // start at 10, 14, 18 and 22, and the message is 26 bytes long.
    w.Fill(b + 1, 3, 0);
    w.LE32(b + 4, loadAddress);
    w.LE32(b + 8, imageLength);
    // The checksum is sent as the caller gave it; nothing here computes or compares it.
    w.LE32(b + 12, imageChecksum);
    w.LE32(b + 16, startAddress);
    SetLength(b + 20);
}

CRunImageCnf::CRunImageCnf()
{
    InitDefaultConfirm(8);
}

CRunImageCnf::CRunImageCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        Require(v.Has(6, 1));
        WriteDefaultOui();
        Reserve(8);
        TakeField(v, 3, 3);
        TakeField(v, 6, 1);
        TakeField(v, 7, 1);
        SetLength(8);
    });
}

std::uint8_t CRunImageCnf::GetStatus() const { return Image().U8(6); }
std::uint8_t CRunImageCnf::GetModule() const { return Image().U8(7); }

// ---- NVM parameters ------------------------------------------------------------------------

CNVMParametersReq::CNVMParametersReq(const std::uint8_t oui[3], std::uint8_t mmv) : MME(kMmType, mmv)
{
    WriteRequestHeader(oui);
}

CNVMParametersCnf::CNVMParametersCnf()
{
    InitDefaultConfirm(23);
}

CNVMParametersCnf::CNVMParametersCnf(const PACKET_DATA& view) : MME(view)
{
    // 23 bytes are the 7 up to and including the status, plus four 32-bit parameters.
    ParseWholeConfirm(view, 23);
}

std::uint8_t CNVMParametersCnf::GetStatus() const { return Image().U8(6); }

std::uint32_t CNVMParametersCnf::GetParameter(std::size_t index) const
{
    if (index >= 4)
        throw std::out_of_range("NVM parameter " + std::to_string(index) + " beyond 4");
    // Index 3 reads offsets 19 to 22, the last four bytes of the confirm.
    return Image().LE32(7 + 4 * index);
}

// ---- Write module data ---------------------------------------------------------------------

CWriteModuleDataReq::CWriteModuleDataReq(std::uint8_t module, std::uint32_t offset, const PACKET_DATA& chunk,
                                         const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    // Besides protecting the reserved room, the upper limit lets the length fit the 16-bit field
    // below without loss.
    Require(!chunk.IsEmpty() && chunk.GetLength() <= kMaxMemoryChunk);
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 12 + kMaxMemoryChunk);
    ByteWriter w = Writer();
    w.U8(b, module);
    w.U8(b + 1, 0);
    w.LE16(b + 2, static_cast<std::uint16_t>(chunk.GetLength()));
    w.LE32(b + 4, offset);
    // The checksum covers the chunk alone, not the module, length or offset in front of it. With b
    // = 6 a 1000-byte chunk starts at 18 and the message is 1018 bytes long.
    w.LE32(b + 8, Checksum32(chunk.Span()));
    w.Bytes(b + 12, chunk.Span());
    SetLength(b + 12 + chunk.GetLength());
}

namespace {
// Nine bytes from 6 reach to 14, the end of the confirm, so its multi-byte fields read as all ones
// too: 0xFFFF for the length and 0xFFFFFFFF for the offset.
void WriteModuleDataCnfDefaults(ByteWriter w) { w.Fill(6, 9, 0xFF); }
}  // namespace

CWriteModuleDataCnf::CWriteModuleDataCnf()
{
    WriteDefaultOui();
    Reserve(15);
    WriteModuleDataCnfDefaults(Writer());
    SetLength(15);
}

CWriteModuleDataCnf::CWriteModuleDataCnf(const PACKET_DATA& view) : MME(view)
{
    ParseWholeConfirm(view, 15);
}

std::uint8_t CWriteModuleDataCnf::GetStatus() const { return Image().U8(6); }
std::uint8_t CWriteModuleDataCnf::GetModule() const { return Image().U8(7); }
std::uint16_t CWriteModuleDataCnf::GetDataLength() const { return Image().LE16(9); }
std::uint32_t CWriteModuleDataCnf::GetOffset() const { return Image().LE32(11); }

// ---- Read module data ----------------------------------------------------------------------

CReadModuleDataReq::CReadModuleDataReq(std::uint8_t module, std::uint16_t length, std::uint32_t offset,
                                       std::uint8_t access, const std::uint32_t key[4], const std::uint8_t oui[3],
                                       std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    Require(key != nullptr);
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 24);
    ByteWriter w = Writer();
    w.U8(b, module);
    w.U8(b + 1, access);
    w.LE16(b + 2, length);
    w.LE32(b + 4, offset);
    // The key goes out as four words, each little-endian, whatever the host's byte order. With b =
    // 6 it fills 14 to 29 and the message is 30 bytes long.
    for (std::size_t i = 0; i < 4; ++i)
        w.LE32(b + 8 + 4 * i, key[i]);
    SetLength(b + 24);
}

namespace {
constexpr std::size_t kReadModData = 22;
}  // namespace

CReadModuleDataCnf::CReadModuleDataCnf()
{
    WriteDefaultOui();
    Reserve(kReadModData + kMaxMemoryChunk);
    // Fills the head from the status to the checksum, offsets 6 to 21. The data area lies outside
    // the message length, so GetReadData is empty.
    Writer().Fill(6, kReadModData - 6, 0xFF);
    SetLength(kReadModData);
}

CReadModuleDataCnf::CReadModuleDataCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // Unlike the read-memory confirm, this one also refuses a view larger than a full message,
        // 22 + 1024 = 1046 bytes.
        Require(v.size() >= kReadModData && v.size() <= kReadModData + kMaxMemoryChunk);
        // A received frame carries padding behind the data, so the data need only fit.
        const std::size_t length = v.LE16(12);
        Require(length <= kMaxMemoryChunk && length <= BytesBehind(v, kReadModData));
        // Needs the length check before it, since it reads that many data bytes. A mismatch
        // rejects the whole confirm. The status is not consulted, so a reply reporting an error
        // has to pass the same checks.
        Require(Checksum32(v.Bytes(kReadModData, length)) == v.LE32(18));
        WriteDefaultOui();
        Reserve(kReadModData + kMaxMemoryChunk);
        // One copy takes everything from the OUI to the end of the data. For 100 data bytes that
        // is 22 - 3 + 100 = 119 bytes, offsets 3 to 121.
        TakeField(v, 3, kReadModData - 3 + length);
        SetLength(kReadModData + length);
    });
}

std::uint8_t CReadModuleDataCnf::GetStatus() const { return Image().U8(6); }
// The module is at 10 here, not at 7 as in the write confirm.
std::uint8_t CReadModuleDataCnf::GetModule() const { return Image().U8(10); }
std::uint16_t CReadModuleDataCnf::GetDataLength() const { return Image().LE16(12); }
std::uint32_t CReadModuleDataCnf::GetOffset() const { return Image().LE32(14); }
std::uint32_t CReadModuleDataCnf::GetChecksum() const { return Image().LE32(18); }

PACKET_DATA CReadModuleDataCnf::GetReadData() const
{
    // A default object's length field reads 0xFFFF but holds no data.
    const std::uint32_t n = GetLength() - kReadModData;
    return PACKET_DATA(const_cast<std::uint8_t*>(GetData()) + kReadModData, n);
}

// ---- Commit --------------------------------------------------------------------------------

CCommitModuleReq::CCommitModuleReq(std::uint8_t module, const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    WriteByteRequest(oui, module);
}

CKeyedCommitModuleReq::CKeyedCommitModuleReq(std::uint8_t module, const std::uint8_t key[16],
                                             const std::uint8_t oui[3], std::uint8_t mmv)
    : MME(kMmType, mmv)
{
    Require(key != nullptr);
    const std::size_t b = WriteRequestHeader(oui);
    Reserve(b + 18);
    ByteWriter w = Writer();
    w.U8(b, module);
    // A zero byte separates module and key. With b = 6 the key fills 8 to 23 and the message is 24
    // bytes long.
    w.U8(b + 1, 0);
    w.Bytes(b + 2, key, 16);
    SetLength(b + 18);
}

CCommitModuleCnf::CCommitModuleCnf()
{
    InitDefaultConfirm(8);
}

CCommitModuleCnf::CCommitModuleCnf(const PACKET_DATA& view) : MME(view)
{
    ParseWholeConfirm(view, 8);
}

std::uint8_t CCommitModuleCnf::GetStatus() const { return Image().U8(6); }
std::uint8_t CCommitModuleCnf::GetModule() const { return Image().U8(7); }

// ---- Access level --------------------------------------------------------------------------

CSetAccessLevelReq::CSetAccessLevelReq() : MME(kMmType, 0)
{
    // MMV and OUI are fixed for this request. SetKey relies on that, because it uses literal
    // offsets counted for a body starting at 6.
    const std::size_t b = WriteRequestHeader(kVendorOui);
    Reserve(b + 28);
    ByteWriter w = Writer();
    w.U8(b + 4, 1);
    // This is offset 13, the level byte, so the level is 1 until SetKey replaces it.
    w.U8(b + 7, 1);
    SetLength(b);
}

// Fills in level and key and extends the message to 34 bytes, the end of the reserved room (6 +
// 28). A second call replaces both values.
void CSetAccessLevelReq::SetKey(const std::uint8_t& level, const std::uint8_t key[16])
{
    Require(key != nullptr);
    ByteWriter w = Writer();
    w.U8(13, level);
    // Offset 16 receives the value 16, which equals the number of key bytes copied behind it.
    w.LE16(16, 16);
    w.Bytes(18, key, 16);
    SetLength(34);
}

CSetAccessLevelCnf::CSetAccessLevelCnf(const PACKET_DATA& view) : MME(view)
{
    ParseGuarded([&] {
        const ByteView v = ViewOf(view);
        // The result at 8 to 9 is the last field, so a view of 10 bytes is the shortest accepted.
        // The copy below takes offsets 3 to 9 in one go and drops whatever follows.
        Require(v.Has(8, 2));
        TakeField(v, 3, 7);
        SetLength(10);
    });
}

std::uint16_t CSetAccessLevelCnf::GetResult() const { return Image().LE16(8); }
