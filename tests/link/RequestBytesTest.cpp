// Every request built from known arguments against its wire bytes, written out by hand from the
// message tables: MMV, MMTYPE little-endian, the FMI where the MMV is 1, OUI 02 E3 D7, body.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "LinkTestUtil.h"

using namespace linktest;

namespace {

// Compares the bytes of built requests with tables written by hand, then checks sizes, refusals
// and defaults. Cases() returns rows that pair a builder with its expected bytes; the first test
// runs each builder and compares the whole message and its MMTYPE. The other tests build requests
// directly: at their largest sizes, with arguments that must throw, around a frame too long to
// carry whole, and with the cookie left out. A further request is covered by adding a row to
// Cases().
struct RequestCase {
    const char* name;
    std::function<std::unique_ptr<MME>()> build;
    Bytes expected;
};

// A 60-byte frame for the packet generator, written out by hand.
Bytes GeneratorFrame()
{
    // 17 bytes written out and 43 zeros make 60: broadcast destination, zero source, EtherType
    // 0x88B5 and three payload bytes that would reveal a shift.
    return Cat({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x88, 0xB5, 0xA1, 0xA2, 0xA3}, Zeros(43)});
}

std::vector<RequestCase> Cases()
{
    // The builders run after Cases() has returned, so the data they refer to are static. Statics
    // are not captured; [=] copies just `oui`, and the views and pointers still refer to live
    // storage.
    static Bytes memData = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    static Bytes chunk = {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0xFF};
    // Words go out low byte first: 0x03020100 leaves as 00 01 02 03, and the four words together
    // as the ramp 0 to 15 that the table expects.
    static const std::uint32_t readKey[4] = {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
    static Bytes commitKey = Ramp(16, 0x10);
    static Bytes accessKey = Ramp(16, 0x20);
    static Bytes appletData = {1, 2, 3, 4};
    static Bytes dataBlock = Cat({{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0},
                                  {5, 0, 0, 0}, {6, 0, 0, 0}, {7, 0, 0, 0}, {8, 0, 0, 0}});
    static Bytes writePiece = {0xDE, 0xAD, 0xBE, 0xEF};
    static Bytes genFrame = GeneratorFrame();
    const auto* oui = kVendorOui;

    return {
        {"SwVersion", [=] { return std::make_unique<CSwVersionReq>(oui, 0); },
         {0x00, 0x00, 0xA0, 0x02, 0xE3, 0xD7}},
        {"ResetDevice", [=] { return std::make_unique<CResetDeviceReq>(oui, 0); },
         {0x00, 0x1C, 0xA0, 0x02, 0xE3, 0xD7}},
        {"DeviceAttributes", [=] { return std::make_unique<CDeviceAttributesReq>(0, 0x11223344, oui, 0); },
         {0x00, 0x68, 0xA0, 0x02, 0xE3, 0xD7, 0x44, 0x33, 0x22, 0x11, 0x00}},
        {"DeviceActionInd", [=] { return std::make_unique<CDeviceActionInd>(4, oui, 0); },
         {0x00, 0x62, 0xA0, 0x02, 0xE3, 0xD7, 0x04}},
        {"DeviceActionRsp", [=] { return std::make_unique<CDeviceActionRsp>(3, oui, 0); },
         {0x00, 0x63, 0xA0, 0x02, 0xE3, 0xD7, 0x03}},
        {"NwInfo", [=] { return std::make_unique<CNwInfoReq>(oui, 1, 0, 0); },
         {0x01, 0x38, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7, 0x00}},
        {"WriteMemory", [=] { return std::make_unique<CWriteMemoryReq>(0x12345678, View(memData), oui, 0); },
         {0x00, 0x04, 0xA0, 0x02, 0xE3, 0xD7, 0x78, 0x56, 0x34, 0x12, 0x05, 0x00, 0x00, 0x00,
          0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
        {"ReadMemory", [=] { return std::make_unique<CReadMemoryReq>(0x00200000, 0x0400, oui, 0); },
         {0x00, 0x08, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x20, 0x00, 0x00, 0x04}},
        {"RunImage",
         [=] { return std::make_unique<CRunImageReq>(1, 0x01000000, 0x00012345, 0xDEADBEEF, 0x01000040, oui, 0); },
         {0x00, 0x0C, 0xA0, 0x02, 0xE3, 0xD7, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
          0x45, 0x23, 0x01, 0x00, 0xEF, 0xBE, 0xAD, 0xDE, 0x40, 0x00, 0x00, 0x01}},
        {"NVMParameters", [=] { return std::make_unique<CNVMParametersReq>(oui, 0); },
         {0x00, 0x10, 0xA0, 0x02, 0xE3, 0xD7}},
        // 9 bytes: the checksum covers the two whole words, ~(1 ^ 2).
        {"WriteModuleData", [=] { return std::make_unique<CWriteModuleDataReq>(2, 0x400, View(chunk), oui, 0); },
         {0x00, 0x20, 0xA0, 0x02, 0xE3, 0xD7, 0x02, 0x00, 0x09, 0x00, 0x00, 0x04, 0x00, 0x00,
          0xFC, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF}},
        {"ReadModuleData",
         [=] { return std::make_unique<CReadModuleDataReq>(2, 0x0400, 0x1000, 0x01, readKey, oui, 0); },
         Cat({{0x00, 0x24, 0xA0, 0x02, 0xE3, 0xD7, 0x02, 0x01, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00}, Ramp(16)})},
        {"CommitModule", [=] { return std::make_unique<CCommitModuleReq>(1, oui, 0); },
         {0x00, 0x28, 0xA0, 0x02, 0xE3, 0xD7, 0x01}},
        {"KeyedCommitModule", [=] { return std::make_unique<CKeyedCommitModuleReq>(12, commitKey.data(), oui, 0); },
         Cat({{0x00, 0x80, 0xA0, 0x02, 0xE3, 0xD7, 0x0C, 0x00}, Ramp(16, 0x10)})},
        {"SetAccessLevelUnkeyed", [] { return std::make_unique<CSetAccessLevelReq>(); },
         {0x00, 0x48, 0xA1, 0x02, 0xE3, 0xD7}},
        {"SetAccessLevelKeyed",
         [] {
             // Without SetKey the request is the bare 6-byte header, as the row above shows.
             // Setting a key adds 12 bytes and the key itself: 6 + 12 + 16 = 34.
             auto r = std::make_unique<CSetAccessLevelReq>();
             r->SetKey(1, accessKey.data());
             return r;
         },
         Cat({{0x00, 0x48, 0xA1, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
               0x10, 0x00},
              Ramp(16, 0x20)})},
        {"ModuleOperationEmpty", [=] { return std::make_unique<CModuleOperationReq>(1, oui, 0); },
         {0x00, 0xB0, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"ModuleOperationRead",
         [=] {
             auto r = std::make_unique<CModuleOperationReq>(1, oui, 0);
             // The block follows the 11-byte request header and carries its own length in its
             // bytes 2 and 3. Here that is 0x12, the 18 bytes of the whole block. The read length
             // 0x0400 takes two bytes and the offset 0x0800 four.
             r->SetOperation(MODULE_OP_BLOCK::Read(kModOpPib, 0, 0x0400, 0x0800));
             return r;
         },
         {0x00, 0xB0, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x01,
          0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x70, 0x00, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00}},
        // PIB before firmware, two entries used and eight zero: 11 + 133 bytes.
        {"ModuleOperationStart",
         [=] {
             const MODULE_OP_ENTRY entries[] = {{kModOpPib, 0, 0x4038, 0xAABBCCDD},
                                                {kModOpFirmware, 0, 0x00100000, 0x11223344}};
             auto r = std::make_unique<CModuleOperationReq>(1, oui, 0);
             // The block length 0x85 is 13 + 10 * 12 = 133: ten entry slots of 12 bytes go out
             // although two are used. The count 2 is the last of the 13 bytes ahead of them.
             r->SetOperation(MODULE_OP_BLOCK::StartSession(0x01020304, 2, entries));
             return r;
         },
         Cat({{0x00, 0xB0, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x01},
              {0x10, 0x00, 0x85, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x02},
              {0x02, 0x70, 0x00, 0x00, 0x38, 0x40, 0x00, 0x00, 0xDD, 0xCC, 0xBB, 0xAA},
              {0x01, 0x70, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x44, 0x33, 0x22, 0x11},
              Zeros(8 * 12)})},
        {"ModuleOperationWrite",
         [=] {
             auto r = std::make_unique<CModuleOperationReq>(1, oui, 0);
             // The block length 0x17 counts the 23 bytes ahead of the data and not the data, which
             // have a length field of their own at byte 17 of the block. The message is 11 + 23 +
             // 4 = 38 bytes.
             r->SetOperation(MODULE_OP_BLOCK::Write(0x01020304, 1, kModOpFirmware, 0, 0x0C00, writePiece));
             return r;
         },
         {0x00, 0xB0, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x01,
          0x11, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x01, 0x01, 0x70, 0x00, 0x00,
          0x04, 0x00, 0x00, 0x0C, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}},
        // 11 + 36 + 16: the key field and 16 more zero bytes.
        {"ModuleOperationCommit",
         [=] {
             auto r = std::make_unique<CModuleOperationReq>(1, oui, 0);
             // The block length 0x24 covers 16 + 20 = 36 bytes, so the last 16 zeros are sent but
             // lie outside it.
             r->SetOperation(MODULE_OP_BLOCK::Commit(0x01020304, 3));
             return r;
         },
         Cat({{0x00, 0xB0, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x01},
              {0x12, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00},
              Zeros(20 + 16)})},
        {"WriteAndExecuteApplet",
         [=] {
             // The 4 given here sizes the request. SetHeader then requires a record with the same
             // m_PartLength and enough data. With 54 bytes ahead of the data, the message has 58.
             auto r = std::make_unique<CWriteAndExecuteAppletReq>(4, oui, 0);
             APPLET_PART part;
             part.m_ClientSessionId = 0xFFFF;
             part.m_ServerSessionId = 0xFFFF;
             part.m_AllowedMemoryTypes = {5, 0, 0, 0, 0, 0, 0, 0};
             part.m_TotalLength = 0x4038;
             part.m_PartLength = 4;
             part.m_PartOffset = 0x400;
             part.m_Checksum = 0x12345678;
             part.m_Unused = {9, 9, 9, 9, 9, 9, 9, 9};  // never reaches the wire
             part.m_Data = appletData;
             r->SetHeader(part);
             return r;
         },
         Cat({{0x00, 0x98, 0xA0, 0x02, 0xE3, 0xD7},
              {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
              {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
              {0x38, 0x40, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00},
              {0x00, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12},
              Zeros(8),
              {0x01, 0x02, 0x03, 0x04}})},
        {"PacketGenerator",
         [=] {
             // The frame is a local that is gone when the builder returns, while the bytes are
             // compared later, so the request has to hold its own copy. The frame's length 60
             // shows as 3C 00 after the duration.
             const CFrame frame(static_cast<std::uint16_t>(genFrame.size()), genFrame.data());
             return std::make_unique<CPacketGeneratorReq>(frame, 10, oui, 0);
         },
         Cat({{0x00, 0x48, 0xA0, 0x02, 0xE3, 0xD7, 0x0A, 0x00, 0x3C, 0x00}, GeneratorFrame()})},
        {"LPBKStatus", [=] { return std::make_unique<CLPBKStatusReq>(oui, 0); },
         {0x00, 0x4C, 0xA0, 0x02, 0xE3, 0xD7}},
        {"LinkStats",
         [=] {
             return std::make_unique<CLinkStatsReq>(1, 0, 2, CMAC_ADDR(std::string_view("00:11:22:33:44:55")), oui, 0);
         },
         {0x00, 0x30, 0xA0, 0x02, 0xE3, 0xD7, 0x01, 0x00, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        // Words 1 to 8: ~(1 ^ 2 ^ ... ^ 8) = ~8.
        {"DataBlock", [=] { return std::make_unique<CDataBlockReq>(dataBlock.data(), oui, 0); },
         Cat({{0x00, 0x5C, 0xA0, 0x02, 0xE3, 0xD7}, dataBlock, {0xF7, 0xFF, 0xFF, 0xFF}})},
        {"ByteParam", [=] { return std::make_unique<CByteParamReq>(0x5A, oui, 0); },
         {0x00, 0xF0, 0xA0, 0x02, 0xE3, 0xD7, 0x5A}},
    };
}

}  // namespace

TEST(RequestBytes, EveryRequestMatchesItsWireTable)
{
    for (const RequestCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<MME> m = c.build();
        EXPECT_EQ(MessageBytes(*m), c.expected);
        // The MMTYPE is at bytes 1 and 2 for either MMV, since the FMI comes after it. The NwInfo
        // row, with MMV 1, gives 38 A0 and so 0xA038.
        EXPECT_EQ(m->GetMmType(), c.expected[1] | (c.expected[2] << 8));
    }
}

TEST(RequestBytes, SizesAtTheLimits)
{
    Bytes k1024 = Ramp(1024), k1022 = Ramp(1022), k1400 = Ramp(1400);

    // A 1024-byte chunk: 1042-byte message, 1056-byte frame.
    const CWriteModuleDataReq full(1, 0, View(k1024), kVendorOui, 0);
    // 18 bytes stand ahead of the chunk, so 18 + 1024 = 1042. The Ethernet header adds 14.
    EXPECT_EQ(full.GetLength(), 1042);
    EXPECT_EQ(CFrame(CMAC_ADDR::Broadcast(), full, kEtherTypeMme).GetLength(), 1056);

    // 1022 bytes are checksummed over their first 255 words only.
    const CWriteModuleDataReq odd(1, 0, View(k1022), kVendorOui, 0);
    // 1022 / 4 leaves 255 whole words, or 1020 bytes. The last two bytes travel in the message
    // without entering the sum.
    const Bytes words(k1022.begin(), k1022.begin() + 1020);
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < words.size(); i += 4)
        x ^= std::uint32_t(words[i]) | std::uint32_t(words[i + 1]) << 8 | std::uint32_t(words[i + 2]) << 16 |
             std::uint32_t(words[i + 3]) << 24;
    const Bytes sum = MessageBytes(odd);
    // The checksum is at byte 14, after the 6-byte header and 8 bytes of module, length and
    // offset. It is the complement of the XOR over the words, hence ~x.
    EXPECT_EQ(bytes::LoadLE32(sum.data() + 14), ~x);

    EXPECT_EQ(CWriteMemoryReq(0, View(k1024), kVendorOui, 0).GetLength(), 14 + 1024);

    // A module write of 1400 bytes: 1434-byte message, 1448-byte frame.
    CModuleOperationReq write(1, kVendorOui, 0);
    write.SetOperation(MODULE_OP_BLOCK::Write(7, 1, kModOpFirmware, 0, 0, k1400));
    // 11 bytes of request header, 23 of block header and 1400 of data.
    EXPECT_EQ(write.GetLength(), 1434);
    EXPECT_EQ(CFrame(CMAC_ADDR::Broadcast(), write, kEtherTypeMme).GetLength(), 1448);
    // The length would be right even if the tail had not been copied; the last byte shows that the
    // data reach the end.
    EXPECT_EQ(MessageBytes(write).back(), k1400.back());

    // An applet part of 1400 bytes: 1454-byte message.
    EXPECT_EQ(CWriteAndExecuteAppletReq(1400, kVendorOui, 0).GetLength(), 1454);
}

TEST(RequestBytes, RejectedArguments)
{
    // One byte above the 1024 and 1400 that the size test accepts.
    Bytes k1025 = Ramp(1025), k1401 = Ramp(1401), one = {1};
    const PACKET_DATA none;
    const Bytes frameBytes = Zeros(60);
    const CFrame frame(60, frameBytes.data());

    struct Rejected {
        const char* name;
        std::function<void()> build;
    };
    const Rejected cases[] = {
        {"write memory, empty data", [&] { CWriteMemoryReq(0, none, kVendorOui, 0); }},
        {"write memory, 1025 bytes", [&] { CWriteMemoryReq(0, View(k1025), kVendorOui, 0); }},
        {"write module data, empty chunk", [&] { CWriteModuleDataReq(1, 0, none, kVendorOui, 0); }},
        {"write module data, 1025 bytes", [&] { CWriteModuleDataReq(1, 0, View(k1025), kVendorOui, 0); }},
        {"keyed commit, null key", [&] { CKeyedCommitModuleReq(1, nullptr, kVendorOui, 0); }},
        {"read module data, null key", [&] { CReadModuleDataReq(1, 4, 0, 0, nullptr, kVendorOui, 0); }},
        {"access level, null key", [&] { CSetAccessLevelReq().SetKey(1, nullptr); }},
        {"data block, null block", [&] { CDataBlockReq(nullptr, kVendorOui, 0); }},
        {"null OUI", [&] { CSwVersionReq(nullptr, 0); }},
        {"packet generator, 0 s", [&] { CPacketGeneratorReq(frame, 0, kVendorOui, 0); }},
        {"packet generator, 61 s", [&] { CPacketGeneratorReq(frame, 61, kVendorOui, 0); }},
        {"applet part over 1400", [&] { CWriteAndExecuteAppletReq(1401, kVendorOui, 0); }},
        {"applet record of another length",
         [&] {
             // Data and m_PartLength agree at 1 byte, so the clash is with the 4 given to the
             // constructor.
             CWriteAndExecuteAppletReq r(4, kVendorOui, 0);
             APPLET_PART p;
             p.m_PartLength = 1;
             p.m_Data = one;
             r.SetHeader(p);
         }},
        {"applet record shorter than its part",
         [&] {
             // Here m_PartLength matches the constructor but the data are 3 bytes short, so
             // copying the announced 4 would read past their end.
             CWriteAndExecuteAppletReq r(4, kVendorOui, 0);
             APPLET_PART p;
             p.m_PartLength = 4;
             p.m_Data = one;
             r.SetHeader(p);
         }},
        {"module write over 1400", [&] { MODULE_OP_BLOCK::Write(1, 0, kModOpPib, 0, 0, k1401); }},
        {"module write block announcing over 1400",
         [&] {
             // Write itself refuses more than 1400 bytes, as the row above shows, so the block is
             // first built with no data. Its data length at byte 17 is then overwritten, which
             // leaves it to SetOperation to check what the block announces.
             MODULE_OP_BLOCK b = MODULE_OP_BLOCK::Write(1, 0, kModOpPib, 0, 0, {});
             bytes::StoreLE16(b.Bytes().data() + 17, 1401);
             CModuleOperationReq(1, kVendorOui, 0).SetOperation(b);
         }},
        {"block length beyond the block",
         [&] {
             MODULE_OP_BLOCK b;
             // The block's length at byte 2 becomes 65535, more than the block holds. It has to be
             // checked against the real size before anything is copied by it.
             bytes::StoreLE16(b.Bytes().data() + 2, 0xFFFF);
             CModuleOperationReq(1, kVendorOui, 0).SetOperation(b);
         }},
    };
    for (const Rejected& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.build();
            // Reached when a builder returns normally, which is the failure here. The loop then
            // goes on with the next row.
            ADD_FAILURE() << "accepted";
        } catch (const CDyxError& e) {
            // Null pointers, bad sizes and bad durations raise the same class name, signature,
            // code and text, so a caller cannot tell the causes apart by the error.
            EXPECT_EQ(e.m_ClassName, "MME");
            EXPECT_EQ(e.m_MethodSignature, "MME(const UCHAR [])");
            EXPECT_EQ(e.m_Code, 0x80042005u);
            EXPECT_EQ(e.m_Message, "The Pointer to the Data Array is Invalid (NULL)");
        }
    }
}

TEST(RequestBytes, DurationLimitsAndFrameCut)
{
    const Bytes small = Zeros(60);
    const CFrame sixty(60, small.data());
    // 1 and 60 are the ends of the accepted range; the test above has 0 and 61 refused.
    EXPECT_EQ(CPacketGeneratorReq(sixty, 1, kVendorOui, 0).GetDuration(), 1);
    EXPECT_EQ(CPacketGeneratorReq(sixty, 60, kVendorOui, 0).GetDuration(), 60);
    EXPECT_EQ(CPacketGeneratorReq(sixty, 60, kVendorOui, 0).GetLength(), 70);

    // A 1518-byte tagged frame goes in cut to its first 1038 bytes.
    PACKET_DATA payload;
    payload.SetLength(1500);
    const CFrame tagged(CMAC_ADDR::Broadcast(), VLAN_TAG{0x8100, 5}, 0x88B5, payload);
    // 14 bytes of Ethernet header, 4 of VLAN tag and 1500 of payload.
    ASSERT_EQ(tagged.GetLength(), 1518);
    const CPacketGeneratorReq cut(tagged, 5, kVendorOui, 0);
    // A frame that is too long is shortened, not refused: 480 of its 1518 bytes are dropped. The
    // frame length and the message length both describe the cut frame. The 1038 bytes kept count
    // from the start of the Ethernet header, tag included.
    EXPECT_EQ(cut.GetFrameLength(), 1038);
    EXPECT_EQ(cut.GetLength(), 10 + 1038);
    EXPECT_EQ(Bytes(cut.GetData() + 10, cut.GetData() + 10 + 1038),
              Bytes(tagged.GetData(), tagged.GetData() + 1038));
}

TEST(RequestBytes, AttributesCookieDefaultsToTheObjectAddress)
{
    // This constructor takes no cookie, unlike the one in the DeviceAttributes row, which is given
    // 0x11223344. The object is examined where it was built, because a copy would have another
    // address.
    const CDeviceAttributesReq r(0, kVendorOui, 0);
    // Just the low 32 bits of the address fit. An object at 0x7FFD12345678 gets the cookie
    // 0x12345678, sent as 78 56 34 12, so addresses that differ only in their upper half share a
    // cookie.
    const auto expected = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&r));
    EXPECT_EQ(bytes::LoadLE32(r.GetData() + 6), expected);
    EXPECT_EQ(r.GetLength(), 11);
}
