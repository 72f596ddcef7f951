// Moving images between the station and a device, and making them permanent: memory writes
// and the image start, classic module data writes and reads in 1024-byte chunks, the PIB
// read-back, and the commits. Writes inside a module-operation session and reads of the
// newest chip family go to the module-operation primitives.

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/programming/device/DeviceOps.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Hmac.h"
#include "common/crypto/Sha256.h"
#include "common/crypto/Wiped.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/runtime/DyxError.h"
#include "common/values/ByteCodec.h"

namespace {

// Each kSig text goes with kClassName into the CStatus that a method opens, and Fail gets that
// status together with a code and a message. The texts are plain data that the compiler does not
// compare with the declarations, so changing a parameter list does not change what is recorded.
constexpr const char* kSigWriteMemory = "WriteMemory(const CMAC_ADDR&, const PACKET_DATA&)";
constexpr const char* kSigWriteModule = "WriteModuleData(const CMAC_ADDR&, MODULE_ID, UINT32, const PACKET_DATA&)";
constexpr const char* kSigWriteModuleFile = "WriteModuleData(const CMAC_ADDR&, const tstring&, MODULE_ID, UINT32)";
constexpr const char* kSigReadModule =
    "ReadModuleData(const CMAC_ADDR&, MODULE_ID, UINT32, const PACKET_DATA&, UINT8, CCEncryptionKey)";
constexpr const char* kSigReadPib = "ReadDevicePib(const CMAC_ADDR&, const CPib&)";
constexpr const char* kSigReadPibKeyed = "ReadDevicePib(const CMAC_ADDR&, CPib&, CCEncryptionKey&, UINT8)";
constexpr const char* kSigReadPibBlock = "ReadDevicePib(const CMAC_ADDR&, const PACKET_DATA&)";
constexpr const char* kSigCommit = "CommitModuleToFlash(const CDevice& iTarget, UINT8 iModuleId)";
constexpr const char* kSigKeyedCommit =
    "CommitModuleToFlash(const CDevice& iTarget, UINT8 iModuleId, const CCEncryptionKey& iDAK)";
constexpr const char* kSigCommitPause = "CommitModuleToFlash(const CMAC_ADDR& iTarget, UINT8 iModule, UINT32 iResetPause)";
constexpr const char* kSigKeyedCommitPause =
    "CommitModuleToFlash(const CMAC_ADDR& iTarget, UINT8 iModule, const CCEncryptionKey& iDAK, UINT32 iResetPause)";
constexpr const char* kSigWriteNvm = "WriteNvm(const CMAC_ADDR&, UINT8)";
constexpr const char* kSigCommitToNvm = "CommitModuleToNvm(const CMAC_ADDR&, MODULE_ID, UINT32)";

// These three belong to the file overload of WriteModuleData. Each goes out with its own code, so
// a caller can tell a missing path, a file that does not open and a read that breaks off apart
// without comparing texts.
constexpr const char* kPathInvalid = "Invalid Parameter: The Source File Path is Invalid";
constexpr const char* kFileOpenFailed = "File System Error: Failed to Open the Source File for Binary Read";
constexpr const char* kFileReadFailed = "File System Error: Error Reading Source File";

// Status bytes of a commit confirm that count as done: committed, committed with a note, and
// the default confirm of a device that reset before it answered.
constexpr std::uint8_t kCommitDone = 0x00;
constexpr std::uint8_t kCommitDoneNote = 0x14;
constexpr std::uint8_t kCommitNoAnswer = 0xFF;

// The read refusals a device gives, with the message each leaves in the record.
struct ReadRefusal {
    std::uint8_t status;
    const char* message;
};
// A status listed here ends a read at once, while any other non-zero status makes ReadModuleData
// ask again, so adding an entry also takes away its repeats. Keep the array size equal to the
// number of entries: with too few, the rest are filled with status 0 and a null message.
constexpr std::array<ReadRefusal, 6> kReadRefusals{{
    {0x0A, "Communication Error: Invalid Module ID"},
    {0x0C, "Communication Error: Bad Length"},
    {0x0E, "Communication Error: Bad Checksum"},
    {0x14, "Communication Error: Unexpected Offset"},
    {0x32, "Communication Error: Fail to lock NVM"},
    {0x3A, "Communication Error: Current DAK Mismatch"},
}};

// How often a chunk is asked again after a confirm that neither gives it nor refuses it.
constexpr int kReadRepeats = 10;
// Tries of the PIB header read and of the keyless whole-PIB read.
constexpr int kPibReadTries = 10;
// The header read asks for exactly one 1024-byte chunk, so on the classic path it is a single
// request that either arrives whole or fails.
constexpr std::uint32_t kPibHeaderLength = 1024;

// Null means that the status is not a listed refusal, which ReadModuleData takes as a reason to
// repeat the request. The texts are string literals, so the pointer stays valid after the call.
const char* RefusalMessage(std::uint8_t status)
{
    for (const ReadRefusal& r : kReadRefusals)
        if (r.status == status)
            return r.message;
    return nullptr;
}

// The request's key field holds the key's bytes in memory order, four 32-bit words.
struct KeyWords {
    // Word i is built from key bytes 4i to 4i+3, lowest byte first: bytes 01 02 03 04 give
    // 0x04030201. Loading them this way gives the same words whatever the byte order of the host.
    explicit KeyWords(const CCEncryptionKey& key)
    {
        for (std::size_t i = 0; i < 4; ++i)
            words[i] = bytes::LoadLE32(key.data() + 4 * i);
    }
    ~KeyWords() { WipeSecret(words, sizeof words); }
    KeyWords(const KeyWords&) = delete;
    KeyWords& operator=(const KeyWords&) = delete;
    std::uint32_t words[4] = {};
};

// Refused means that a confirm came but did not accept this chunk, Unanswered that none came at
// all. The two stay apart because the callers report them under different codes.
enum class ChunkResult { Written, Refused, Unanswered };

// One classic module data chunk: written when the confirm has status 0 and echoes module,
// length and offset.
template <class Exchange>
ChunkResult WriteChunk(Exchange&& exchange, MODULE_ID module, std::uint32_t offset, const PACKET_DATA& chunk)
{
    const CWriteModuleDataReq request(module, offset, chunk, kVendorOui, 0);
    const std::unique_ptr<CWriteModuleDataCnf> cnf = exchange(request);
    if (!cnf)
        return ChunkResult::Unanswered;
    // Status 0 alone is not enough: a confirm that names another module, length or offset would
    // otherwise let the loop move on past a chunk nobody confirmed. Such a confirm counts as
    // Refused, and the chunk is not sent again here.
    if (cnf->GetStatus() == 0 && cnf->GetModule() == module && cnf->GetDataLength() == chunk.GetLength() &&
        cnf->GetOffset() == offset)
        return ChunkResult::Written;
    return ChunkResult::Refused;
}

// A commit confirm that counts as done for `module`.
bool CommitSucceeded(const CCommitModuleCnf& cnf, std::uint8_t module)
{
    const std::uint8_t status = cnf.GetStatus();
    // This test comes before the module comparison because a default-built confirm was not filled
    // from a device's answer, so its module says nothing about the commit.
    if (status == kCommitNoAnswer)
        return true;
    return (status == kCommitDone || status == kCommitDoneNote) && cnf.GetModule() == module;
}

// Firmware from major version 4 on takes the PIB only under the device's key.
bool NeedsKeyedCommit(const IDeviceRecords& records, std::uint8_t module)
{
    // The test is on bits, not equality, so a module value that combines the PIB bits with others
    // also counts as a PIB commit.
    if ((module & MODULE_ID_PIB) == 0)
        return false;
    // The version is taken from the DUT's record. With no DUT entry the result is false, and the
    // commit goes out without a key.
    const std::shared_ptr<const CDevice> dut = records.get_DutEntry();
    return dut && dut->GetFwMajorVersion() >= 4;
}

PACKET_DATA Writable(std::span<const std::uint8_t> bytes)
{
    // The block is only read from: the writers take a PACKET_DATA, which has no const form.
    return PACKET_DATA(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace

// ---- Memory and image start ------------------------------------------------------------------

std::int32_t CDeviceOps::WriteMemory(const CMAC_ADDR& target, std::uint32_t address, const PACKET_DATA& data)
{
    CStatus local(kClassName, kSigWriteMemory);
    ClearError();
    // One call is one frame: a longer block is refused, not split, so callers cut their data
    // first, as WriteAndExecuteApplet does. Bad input shares its code with a missing answer, and
    // only the message tells them apart.
    if (data.GetData() == nullptr || data.GetLength() == 0 || data.GetLength() > kMaxMemoryChunk)
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::InvalidInput);

    const CWriteMemoryReq request(address, data, kVendorOui, 0);
    const std::unique_ptr<CWriteMemoryCnf> cnf = Transact<CWriteMemoryCnf>(target, request);
    // The device must echo both address and length, so a late confirm for another piece does not
    // pass as this one.
    if (!cnf || cnf->GetStatus() != 0 || cnf->GetAddress() != address || cnf->GetDataLength() != data.GetLength())
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
    return 0;
}

std::int32_t CDeviceOps::WriteAndExecuteApplet(const CMAC_ADDR& target, std::int32_t imageType,
                                               std::uint64_t updateId)
{
    // Failures here leave the record as the last primitive left it: the caller reports them.
    ClearError();
    const CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CUpdate* update = translator ? translator->Find(updateId) : nullptr;
    // The sign is checked before the cast below, which would turn -1 into image type 0xFFFFFFFF.
    if (!update || imageType < 0)
        return -1;
    const CFirmware& firmware = update->GetFirmware();
    const std::optional<NvmHeaderRecord> header = firmware.FindImageHeader(static_cast<std::uint32_t>(imageType));
    if (!header)
        return -1;

    // The record knows where the data lies in either header layout.
    const std::uint32_t loadAddress = header->GetLoadAddress();
    const std::uint32_t length = header->GetImageLength();
    const std::span<const std::uint8_t> image = firmware.GetImage();
    const std::uint64_t dataOffset = header->GetDataOffset();
    // The offset is compared with the size first so that the subtraction cannot wrap. With an
    // image of 1000 bytes, an offset of 900 and a length of 200, only 100 bytes remain and the
    // call ends before anything is sent.
    if (length == 0 || dataOffset > image.size() || image.size() - dataOffset < length)
        return -1;
    const std::span<const std::uint8_t> data = image.subspan(static_cast<std::size_t>(dataOffset), length);

    // An image of 2500 bytes goes out as pieces of 1024, 1024 and 452 bytes at load address +0,
    // +1024 and +2048. The first piece that fails ends the call, so the start request below is
    // sent only after every piece was confirmed.
    for (std::uint32_t written = 0; written < length;) {
        const std::uint32_t piece = std::min(length - written, kMaxMemoryChunk);
        if (WriteMemory(target, loadAddress + written, Writable(data.subspan(written, piece))) != 0)
            return -1;
        written += piece;
    }

    // The start address is passed beside the load address because execution need not begin at the
    // first loaded byte. Length and checksum come from the same header record as the data that was
    // just written.
    const CRunImageReq request(MODULE_ID_FIRMWARE, loadAddress, length, header->GetImageChecksum(),
                               header->GetStartAddress(), kVendorOui, 0);
    const std::unique_ptr<CRunImageCnf> cnf = Transact<CRunImageCnf>(target, request);
    if (!cnf || cnf->GetStatus() != 0 || cnf->GetModule() != MODULE_ID_FIRMWARE)
        return -1;
    // The pause comes before the first poll, and success then depends on the device answering
    // again: a confirmed start with no answer to the poll still returns -1.
    Sleep(kRunImagePause);
    return PollForDevice(target, 100) == 0 ? 0 : -1;
}

// ---- Module data writes ----------------------------------------------------------------------

std::int32_t CDeviceOps::WriteModuleData(const CMAC_ADDR& target, MODULE_ID module, std::uint32_t offset,
                                         const PACKET_DATA& data, const std::uint32_t& sessionId)
{
    CStatus local(kClassName, kSigWriteModule);
    ClearError();
    // The id is judged as a signed number: 1 to 0x7FFFFFFF selects the session path, while 0 and
    // anything from 0x80000000 up take the classic path below.
    if (static_cast<std::int32_t>(sessionId) > 0)
        return ModOpWriteModule(target, module, offset, data, &sessionId);

    // An empty block is a success with nothing sent. This stands before the null check, so a block
    // with no data and length 0 passes, while a null pointer with a length is an error.
    if (data.GetLength() == 0)
        return 0;
    // A length without bytes would send from nowhere.
    if (data.GetData() == nullptr)
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::InvalidInput);

    const auto exchange = [&](const MME& request) { return Transact<CWriteModuleDataCnf>(target, request); };
    const std::uint32_t total = data.GetLength();
    for (std::uint32_t position = 0; position < total;) {
        const std::uint32_t chunk = std::min(total - position, kMaxMemoryChunk);
        // Only the code for a missing answer depends on this. For 2048 bytes, silence at position
        // 0 gives FrameUnanswered, and silence at position 1024, the last chunk, gives
        // FrameRefused, the same as a refusal.
        const bool last = position + chunk == total;
        switch (WriteChunk(exchange, module, offset, PACKET_DATA(data.GetData() + position, chunk))) {
        case ChunkResult::Written: break;
        case ChunkResult::Refused:
            return Fail(local, ProgrammingCode::FrameRefused, ProgrammingText::WriteFrameFailed);
        case ChunkResult::Unanswered:
            return Fail(local, last ? ProgrammingCode::FrameRefused : ProgrammingCode::FrameUnanswered,
                        ProgrammingText::WriteFrameFailed);
        }
        // The offset runs through the module on the device and the position through the caller's
        // block, so they differ by the starting offset and must move together. A failure does not
        // report how far it got, so a caller that tries again starts from the beginning.
        offset += chunk;
        position += chunk;
    }
    return 0;
}

std::int32_t CDeviceOps::WriteFirmwareImage(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                            std::uint32_t sessionId)
{
    return WriteModuleData(target, MODULE_ID_FIRMWARE, 0, firmware, sessionId);
}

std::int32_t CDeviceOps::WritePibImage(const CMAC_ADDR& target, const PACKET_DATA& pib,
                                       std::uint32_t sessionId)
{
    return WriteModuleData(target, MODULE_ID_PIB, 0, pib, sessionId);
}

std::int32_t CDeviceOps::WriteBoundPib(const CMAC_ADDR& target, void* hPib, std::uint32_t sessionId)
{
    // The handle is resolved on each call, so the PIB must still be bound when a write is
    // repeated. An unknown handle or a missing translator returns -1 before anything is sent.
    const CPibTranslator* translator = m_Ports.catalogue.get_Translator();
    const CPib* pib = translator ? translator->GetBoundPib(hPib) : nullptr;
    if (!pib)
        return -1;
    // A PIB that came in an NVM container goes back whole, container and all.
    const PACKET_DATA block = pib->IsInContainer() ? Writable(pib->Container()) : Writable(pib->PibImage());
    return WriteModuleData(target, MODULE_ID_PIB, 0, block, sessionId);
}

std::int32_t CDeviceOps::WriteModuleData(const CMAC_ADDR& target, const std::string& path, MODULE_ID module,
                                         std::uint32_t offset)
{
    // This overload takes no session id and always writes classic chunks. The file is read while
    // it is sent, so a read error midway leaves the earlier chunks already written to the device.
    CStatus local(kClassName, kSigWriteModuleFile);
    ClearError();
    if (path.empty())
        return Fail(local, ProgrammingCode::FrameRefused, kPathInvalid);
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return Fail(local, ProgrammingCode::FrameUnanswered, kFileOpenFailed);

    const auto exchange = [&](const MME& request) { return Transact<CWriteModuleDataCnf>(target, request); };
    std::array<std::uint8_t, kMaxMemoryChunk> block{};
    for (;;) {
        file.read(reinterpret_cast<char*>(block.data()), block.size());
        const auto got = static_cast<std::uint32_t>(file.gcount());
        // A last read that comes up short sets both the fail and the end-of-file state, which is
        // normal here. Only a bad stream, or a failure without end of file, is a read error.
        if (file.bad() || (!file && !file.eof()))
            return Fail(local, ProgrammingCode::FileRead, kFileReadFailed);
        // Reached when the file length is an exact multiple of the block, or zero: a file of 2048
        // bytes gives two full blocks and then nothing. An empty file therefore succeeds without a
        // frame.
        if (got == 0)
            return 0;
        switch (WriteChunk(exchange, module, offset, PACKET_DATA(block.data(), got))) {
        case ChunkResult::Written: break;
        case ChunkResult::Refused:
            return Fail(local, ProgrammingCode::FileFrameRefused, ProgrammingText::WriteFrameFailed);
        case ChunkResult::Unanswered:
            return Fail(local, ProgrammingCode::FileFrameUnanswered, ProgrammingText::WriteFrameFailed);
        }
        offset += got;
        // A short block can only be the end of the file, so no further read is needed: 2500 bytes
        // end here after the block of 452.
        if (got < block.size())
            return 0;
    }
}

// ---- Module data reads -----------------------------------------------------------------------

std::int32_t CDeviceOps::ReadModuleData(const CMAC_ADDR& target, MODULE_ID module, std::uint32_t offset,
                                        const PACKET_DATA& buffer, std::uint8_t access,
                                        CCEncryptionKey key)
{
    CStatus local(kClassName, kSigReadModule);
    ClearError();
    // This branch comes before the buffer check, so the primitive gets the caller's buffer as it
    // is. Only the PIB's id is translated for it, and other module ids pass unchanged.
    if (m_Ports.link.IsNewChipFamilyDevice(target) == 1) {
        const std::uint32_t id = module == MODULE_ID_PIB ? std::uint32_t{kModOpPib} : std::uint32_t{module};
        return ModOpReadModule(target, id, offset, buffer, access, key);
    }
    // Unlike a write, a read of zero bytes is a failure, so a caller cannot take an untouched
    // buffer for data.
    if (buffer.GetData() == nullptr || buffer.GetLength() == 0)
        return -1;

    // The words are built once and must outlive the loop, because each chunk's request is made
    // from them. They are wiped when the method returns, on failure too.
    const KeyWords keyWords(key);
    const std::uint32_t total = buffer.GetLength();
    for (std::uint32_t position = 0; position < total;) {
        // The narrowing loses nothing, as a chunk is at most 1024 bytes.
        const auto chunk = static_cast<std::uint16_t>(std::min(total - position, kMaxMemoryChunk));
        const CReadModuleDataReq request(module, chunk, offset, access, keyWords.words, kVendorOui, 0);
        // A confirm that neither gives the chunk nor refuses it makes the chunk asked again, a
        // bounded number of times: a device stuck in such answers must not hold the station.
        for (int repeats = 0;; ++repeats) {
            const std::unique_ptr<CReadModuleDataCnf> cnf = Transact<CReadModuleDataCnf>(target, request);
            // Silence is not repeated here, only unusable confirms are. Trying again after silence
            // is left to callers such as ReadPibHeader.
            if (!cnf)
                return Fail(local, ProgrammingCode::Communication, ProgrammingText::WriteFrameFailed);
            const PACKET_DATA got = cnf->GetReadData();
            // The length the confirm states and the length of the data it carries are checked
            // separately, because the copy below takes a full chunk from that data. Chunks already
            // copied stay in the caller's buffer if a later one fails.
            if (cnf->GetStatus() == 0 && cnf->GetModule() == module && cnf->GetDataLength() == chunk &&
                cnf->GetOffset() == offset && got.GetLength() == chunk) {
                std::memcpy(buffer.GetData() + position, got.GetData(), chunk);
                break;
            }
            // Three cases part here: status 0x0C ends the read with its message, a non-zero status
            // outside the table asks again, and status 0 with a wrong echo also asks again.
            if (const char* refusal = cnf->GetStatus() != 0 ? RefusalMessage(cnf->GetStatus()) : nullptr)
                return Fail(local, ProgrammingCode::Communication, refusal);
            // The count is tested after the answer was judged, so a chunk is requested up to 11
            // times: once, then ten repeats.
            if (repeats == kReadRepeats)
                return Fail(local, ProgrammingCode::Communication, ProgrammingText::InvalidResponse);
        }
        offset += chunk;
        position += chunk;
    }
    return 0;
}

namespace {

// The first steps of a PIB read-back: the access level of a newest-family DUT, the header and
// the PIB length in it. The length, or 0 with what went wrong.
struct PibHeaderOutcome {
    // Zero while headerRead is true means that the header arrived but gave no usable length, or
    // that there was no translator to read it. The callers report this differently from a header
    // that never came.
    std::uint32_t length = 0;
    bool headerRead = false;
};

void GrantDutAccess(CDeviceOps& ops, const CMAC_ADDR& target)
{
    const ProgrammingPorts& ports = ops.Ports();
    CMAC_ADDR dut;
    ports.records.get_DutDeviceMac(dut);
    // Any other target, and a DUT of an older family, goes on without an access request. The
    // password is not generated for them.
    if (target != dut || ports.link.IsNewChipFamilyDevice(target) != 1)
        return;
    // The DUT's DAK from its device password; both are secrets and go once used.
    std::string password;
    ports.records.GenerateDevicePassword(target, password);
    std::array<std::uint8_t, CCEncryptionKey::kSize> dak{};
    bool derived = false;
    try {
        CSha256 sha;
        sha.DeriveDak(password.c_str());
        std::memcpy(dak.data(), sha.GetDigest().data(), dak.size());
        // Set last, so an exception at any point before it leaves no half-made key to be offered.
        derived = true;
    } catch (const CDyxError&) {
        // A password the derivation refuses gives no key to offer; the read goes on without.
    }
    // Placed after the catch so that the password is wiped whether or not the derivation worked.
    WipeSecret(password.data(), password.size());
    if (derived) {
        const std::uint8_t level = 1;
        ops.SetAccessLevel(target, &level, dak.data());  // the device judges it, not we
    }
    WipeSecret(dak.data(), dak.size());
}

PibHeaderOutcome ReadPibHeader(CDeviceOps& ops, const CMAC_ADDR& target, std::uint8_t access,
                               const CCEncryptionKey& key)
{
    PibHeaderOutcome outcome;
    WipedBytes header(kPibHeaderLength);
    // Each try is a full ReadModuleData with its own repeats. On the classic path, a device that
    // keeps giving unusable confirms gets up to 10 times 11 requests before the header counts as
    // failed.
    for (int tries = 0; tries < kPibReadTries; ++tries) {
        if (ops.ReadModuleData(target, MODULE_ID_PIB, 0, header.Block(), access, key) == 0) {
            outcome.headerRead = true;
            break;
        }
        ops.Clock().SleepFor(CDeviceOps::kPibReadRetryPause);
    }
    if (!outcome.headerRead)
        return outcome;
    if (CPibTranslator* translator = ops.Ports().catalogue.get_Translator())
        outcome.length = translator->GetPibLength(header.bytes.data(), kPibHeaderLength);
    return outcome;
}

// The whole PIB into `block`, tried up to `tries` times 20 ms apart after each failure. The
// record keeps the last read's entry.
std::int32_t ReadWholePib(CDeviceOps& ops, const CMAC_ADDR& target, const PACKET_DATA& block,
                          std::uint8_t access, const CCEncryptionKey& key, int tries)
{
    for (int i = 0; i < tries; ++i) {
        if (ops.ReadModuleData(target, MODULE_ID_PIB, 0, block, access, key) == 0)
            return 0;
        // A single try returns without the pause, since nothing follows it. Each further try
        // starts again at offset 0 and overwrites what the last one left.
        if (tries > 1)
            ops.Clock().SleepFor(CDeviceOps::kPibReadRetryPause);
    }
    return -1;
}

enum class PibRead { Done, HeaderFailed, NoLength, WholeFailed };

// The PIB read-back into `image`, sized to the PIB's length.
PibRead ReadPibImage(CDeviceOps& ops, const CMAC_ADDR& target, std::uint8_t access,
                     const CCEncryptionKey& key, int wholeTries, std::unique_ptr<WipedBytes>& image)
{
    // Access is requested first because the header read and the whole read both run under whatever
    // level the device grants.
    GrantDutAccess(ops, target);
    const PibHeaderOutcome header = ReadPibHeader(ops, target, access, key);
    if (!header.headerRead)
        return PibRead::HeaderFailed;
    if (header.length == 0)
        return PibRead::NoLength;
    // The buffer can only be sized once the header has given the length, which is why the PIB's
    // beginning is read twice. After WholeFailed the buffer may hold a partly read PIB, so callers
    // use it only on Done.
    image = std::make_unique<WipedBytes>(header.length);
    if (ReadWholePib(ops, target, image->Block(), access, key, wholeTries) != 0)
        return PibRead::WholeFailed;
    return PibRead::Done;
}

}  // namespace

std::int32_t CDeviceOps::ReadDevicePib(const CMAC_ADDR& target, CPib& pib)
{
    CStatus local(kClassName, kSigReadPib);
    ClearError();
    // Cleared before the first frame, so every failure below leaves the caller with an empty PIB
    // and not the one passed in.
    pib = CPib();
    const CCEncryptionKey none;
    std::unique_ptr<WipedBytes> image;
    switch (ReadPibImage(*this, target, 0, none, kPibReadTries, image)) {
    case PibRead::HeaderFailed: return Fail(local, ProgrammingCode::Communication, ProgrammingText::ReadPibFrameFailed);
    case PibRead::NoLength: return Fail(local, ProgrammingCode::Communication, ProgrammingText::WriteFrameFailed);
    // No Fail here: the last ReadModuleData has already left its entry in the record, and a new
    // one would hide the cause.
    case PibRead::WholeFailed: return -1;
    case PibRead::Done: break;
    }
    pib = CPib(image->Block());
    return 0;
}

std::int32_t CDeviceOps::ReadDevicePib(const CMAC_ADDR& target, CPib& pib, CCEncryptionKey& key,
                                       std::uint8_t access)
{
    CStatus local(kClassName, kSigReadPibKeyed);
    ClearError();
    pib = CPib();
    std::unique_ptr<WipedBytes> image;
    // The caller's key and access level go with both the header read and the whole read. The whole
    // read is tried only once here, against ten times in the keyless overload.
    switch (ReadPibImage(*this, target, access, key, 1, image)) {
    case PibRead::HeaderFailed: return Fail(local, ProgrammingCode::Communication, ProgrammingText::ReadPibFrameFailed);
    case PibRead::NoLength: return Fail(local, ProgrammingCode::Communication, ProgrammingText::WriteFrameFailed);
    case PibRead::WholeFailed: return -1;
    case PibRead::Done: break;
    }
    pib = CPib(image->Block());
    return 0;
}

std::int32_t CDeviceOps::ReadDevicePib(const CMAC_ADDR& target, const PACKET_DATA& buffer)
{
    CStatus local(kClassName, kSigReadPibBlock);
    ClearError();
    const CCEncryptionKey none;
    GrantDutAccess(*this, target);
    // The header goes into a private buffer, so the caller's block stays untouched until the PIB's
    // length is known and found to fit.
    const PibHeaderOutcome header = ReadPibHeader(*this, target, 0, none);
    if (!header.headerRead)
        return Fail(local, ProgrammingCode::Communication, ProgrammingText::ReadPibFrameFailed);
    if (header.length == 0)
        return Fail(local, ProgrammingCode::NoData, ProgrammingText::ReadPibFrameFailed);
    // The PIB goes to the start of the caller's block, which must hold all of it.
    if (buffer.GetData() == nullptr || buffer.GetLength() < header.length)
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::InvalidInput);
    // The block is cut to the PIB's length, so only the PIB is requested. With a buffer of 16384
    // bytes and a PIB of 12000, the last 4384 bytes are left as they were.
    return ReadWholePib(*this, target, PACKET_DATA(buffer.GetData(), header.length), 0, none, 1);
}

// ---- Commits ---------------------------------------------------------------------------------

CCommitModuleCnf CDeviceOps::CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t moduleId)
{
    CStatus local(kClassName, kSigCommit);
    ClearError();
    const CCommitModuleReq request(moduleId, kVendorOui, 0);
    const std::unique_ptr<CCommitModuleCnf> cnf = Transact<CCommitModuleCnf>(target, request);
    if (!cnf) {
        Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        // The caller gets a default confirm, and the NoAnswer entry in the record shows that no
        // device sent it. The status of a real confirm is passed on unjudged.
        return CCommitModuleCnf();
    }
    return *cnf;
}

CKeyedCommitModuleCnf CDeviceOps::CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t moduleId,
                                                      const CCEncryptionKey& dak)
{
    CStatus local(kClassName, kSigKeyedCommit);
    ClearError();
    const CKeyedCommitModuleReq request(moduleId, dak.data(), kVendorOui, 0);
    const std::unique_ptr<CKeyedCommitModuleCnf> cnf = Transact<CKeyedCommitModuleCnf>(target, request);
    if (!cnf) {
        Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        return CKeyedCommitModuleCnf();
    }
    return *cnf;
}

std::int32_t CDeviceOps::CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module,
                                             std::uint32_t resetPauseMs)
{
    CStatus local(kClassName, kSigCommitPause);
    // The inner call records a missing answer as an error. The record is cleared before the
    // confirm is judged, or a commit that counts as done would leave that error behind.
    const CCommitModuleCnf cnf = CommitModuleToFlash(target, module);
    // A device that resets before it answers has committed: no answer counts as done.
    ClearError();
    if (!CommitSucceeded(cnf, module))
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::CommitFailed);
    // The pause runs only after a commit that counts as done, and 0 skips it.
    if (resetPauseMs > 0)
        SleepMs(resetPauseMs);
    return 0;
}

std::int32_t CDeviceOps::CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module,
                                             const CCEncryptionKey& dak, std::uint32_t resetPauseMs)
{
    CStatus local(kClassName, kSigKeyedCommitPause);
    const CKeyedCommitModuleCnf cnf = CommitModuleToFlash(target, module, dak);
    ClearError();
    // The keyed confirm is judged by the same rule as the plain one, so here too a missing answer
    // counts as done.
    if (!CommitSucceeded(cnf, module))
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::CommitFailed);
    if (resetPauseMs > 0)
        SleepMs(resetPauseMs);
    return 0;
}

CCommitModuleCnf CDeviceOps::WriteNvm(const CMAC_ADDR& target, std::uint8_t module,
                                      const std::uint8_t key[16])
{
    CStatus local(kClassName, kSigWriteNvm);
    ClearError();
    std::unique_ptr<CCommitModuleCnf> cnf;
    if (NeedsKeyedCommit(m_Ports.records, module)) {
        // The default confirm returned here looks the same as the one for a device that did not
        // answer, so a caller that judges only the confirm must check for the key first, as
        // CommitModuleToNvm does.
        if (!key) {
            Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::InvalidInput);
            return CCommitModuleCnf();
        }
        // The keyed confirm is held and returned as the plain type, so callers handle both kinds
        // of commit alike.
        cnf = Transact<CKeyedCommitModuleCnf>(target, CKeyedCommitModuleReq(module, key, kVendorOui, 0));
    } else {
        cnf = Transact<CCommitModuleCnf>(target, CCommitModuleReq(module, kVendorOui, 0));
    }
    if (!cnf) {
        Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::NoAnswer);
        return CCommitModuleCnf();
    }
    return *cnf;
}

std::int32_t CDeviceOps::CommitModuleToNvm(const CMAC_ADDR& target, MODULE_ID module,
                                           const std::uint8_t key[16], std::uint32_t pauseMs)
{
    CStatus local(kClassName, kSigCommitToNvm);
    ClearError();
    // Without the key a keyed commit is not sent, and its default confirm must not pass.
    if (!key && NeedsKeyedCommit(m_Ports.records, module))
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::InvalidInput);
    const CCommitModuleCnf cnf = WriteNvm(target, module, key);
    // Drops the entry WriteNvm leaves when no answer came, since that case counts as done. The
    // missing-key case was already turned away above, so its error is not lost here.
    ClearError();
    if (!CommitSucceeded(cnf, module))
        return Fail(local, ProgrammingCode::NoAnswer, ProgrammingText::CommitFailed);
    if (pauseMs > 0)
        SleepMs(pauseMs);
    return 0;
}
