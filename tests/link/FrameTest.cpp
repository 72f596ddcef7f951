/*
 * Checks how CFrame builds Ethernet frames from a message or a raw payload, with or without a VLAN
 * tag, and how it parses received bytes. The expected images are written out by hand. Two views
 * split the area behind the header: GetMme covers it for management messages and CPacketData for
 * other EtherTypes, and the one that does not apply is empty. Building an oversize frame ends the
 * process, while a received one of bad length gives a frame without bytes, on which header
 * operations are fatal.
 */
#include <gtest/gtest.h>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "LinkTestUtil.h"
#include "platform/system/Fatal.h"

using namespace linktest;

namespace {

// A message of any length, for the frame's size limits.
class SizedMessage : public MME {
public:
    explicit SizedMessage(std::size_t length) : MME(0xA000, 0)
    {
        // Space is reserved before GetData is written to. Filling starts at 3 because bytes 0 to 2
        // hold the MMV and MMTYPE set by the base constructor.
        Reserve(length);
        for (std::size_t i = 3; i < length; ++i)
            GetData()[i] = static_cast<std::uint8_t>(i);
        SetLength(length);
    }
};

const CMAC_ADDR kDst(std::string_view("02:e3:d7:10:00:01"));

Bytes FrameBytes(const CFrame& f) { return Bytes(f.GetData(), f.GetData() + f.GetLength()); }

}  // namespace

TEST(Frame, MessageFrameIsPaddedTo60Bytes)
{
    const CSwVersionReq req(kVendorOui, 0);
    const CFrame f(kDst, req, kEtherTypeMme);
    // 14 header bytes, 6 message bytes and 40 of padding make 60. The source stays zero until
    // SetSrcMacAddr stamps it.
    EXPECT_EQ(FrameBytes(f), Cat({{0x02, 0xE3, 0xD7, 0x10, 0x00, 0x01}, Zeros(6), {0x88, 0xE1},
                                  {0x00, 0x00, 0xA0, 0x02, 0xE3, 0xD7}, Zeros(40)}));
    EXPECT_EQ(f.GetEtherType(), kEtherTypeMme);
    EXPECT_EQ(f.GetMmType(), 0xA000);
    EXPECT_EQ(f.CMmeHeader::GetMmType().Get(), 0xA000);
    EXPECT_TRUE(f.GetSrcMacAddr().IsNull());
    EXPECT_EQ(f.GetDstMacAddr(), kDst);
    EXPECT_EQ(f.CMacHeader::GetLength(), 14);
    // A built frame's message view covers the message's own bytes.
    const PACKET_DATA mme = f.GetMme();
    EXPECT_EQ(mme.GetLength(), 6u);
    EXPECT_EQ(mme.GetData(), f.GetData() + 14);
    EXPECT_EQ(f.CPacketData::GetLength(), 0);
    EXPECT_EQ(f.CPacketData::GetData(), nullptr);
}

TEST(Frame, SizeLimits)
{
    // The 14-byte header brings 1500 to 1514 and 46 to exactly 60, so 47 is the first length that
    // needs no minimum: 61.
    EXPECT_EQ(CFrame(kDst, SizedMessage(1500), kEtherTypeMme).GetLength(), 1514);
    EXPECT_EQ(CFrame(kDst, SizedMessage(46), kEtherTypeMme).GetLength(), 60);
    EXPECT_EQ(CFrame(kDst, SizedMessage(47), kEtherTypeMme).GetLength(), 61);

    Bytes payload = Ramp(1500);
    PACKET_DATA p = View(payload);
    EXPECT_EQ(CFrame(kDst, 0x88B5, p).GetLength(), 1514);
    // The tag lengthens the header to 18 bytes and leaves the 1500-byte payload limit as it was,
    // hence 1518.
    EXPECT_EQ(CFrame(kDst, VLAN_TAG{kEtherTypeVlan, 7}, 0x88B5, p).GetLength(), 1518);
}

TEST(FrameDeathTest, OversizeIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* kTooLong = "Packet data length exceeds the maximum framesize supported by this Media";
    // One byte over the limit for a message, a raw payload and a tagged payload in turn; the tag
    // gives no extra room.
    EXPECT_EXIT(CFrame(kDst, SizedMessage(1501), kEtherTypeMme),
                ::testing::ExitedWithCode(platform::kFatalExitCode), kTooLong);
    Bytes payload = Ramp(1501);
    PACKET_DATA p = View(payload);
    EXPECT_EXIT(CFrame(kDst, 0x88B5, p), ::testing::ExitedWithCode(platform::kFatalExitCode), kTooLong);
    EXPECT_EXIT(CFrame(kDst, VLAN_TAG{kEtherTypeVlan, 1}, 0x88B5, p),
                ::testing::ExitedWithCode(platform::kFatalExitCode), kTooLong);
}

TEST(Frame, RawFrames)
{
    Bytes payload = {0x11, 0x22, 0x33};
    PACKET_DATA p = View(payload);
    const CFrame f(kDst, 0x88B5, p);
    // Padding fills the frame to 60 (14 + 3 + 43), yet the payload view below keeps the 3 bytes
    // given.
    EXPECT_EQ(FrameBytes(f), Cat({{0x02, 0xE3, 0xD7, 0x10, 0x00, 0x01}, Zeros(6), {0x88, 0xB5},
                                  {0x11, 0x22, 0x33}, Zeros(43)}));
    EXPECT_EQ(f.GetMmType(), 0);
    EXPECT_EQ(f.GetMme().GetLength(), 0u);
    EXPECT_EQ(f.CPacketData::GetLength(), 3);
    EXPECT_EQ(f.CPacketData::GetData(), f.GetData() + 14);

    // No payload pointer: the frame's own zeroed area is handed back to be filled in place.
    PACKET_DATA fill;
    // A length without a pointer asks the constructor to set the pointer in the caller's
    // PACKET_DATA. It then points into the frame, so it is valid no longer than the frame.
    fill.SetLength(100);
    const CFrame inPlace(kDst, 0x88B5, fill);
    EXPECT_EQ(inPlace.GetLength(), 114);
    ASSERT_EQ(fill.GetData(), inPlace.GetData() + 14);
    EXPECT_EQ(Bytes(fill.GetData(), fill.GetData() + 100), Zeros(100));
    fill.GetData()[0] = 0x5A;
    EXPECT_EQ(inPlace.GetData()[14], 0x5A);

    // A zero-length payload gives an empty payload view.
    PACKET_DATA empty;
    const CFrame bare(kDst, 0x88B5, empty);
    EXPECT_EQ(bare.GetLength(), 60);
    EXPECT_EQ(bare.CPacketData::GetLength(), 0);
    EXPECT_EQ(bare.CPacketData::GetData(), nullptr);
    EXPECT_EQ(empty.GetData(), nullptr);
}

TEST(Frame, TaggedBuiltFrame)
{
    Bytes payload = {0xAB};
    PACKET_DATA p = View(payload);
    // The whole 16-bit tci goes out high byte first, 0x20 then 0x05, without being reduced to its
    // VLAN number. 18 + 1 + 41 bytes make 60.
    const CFrame f(kDst, VLAN_TAG{kEtherTypeVlan, 0x2005}, 0x88B5, p);
    EXPECT_EQ(FrameBytes(f), Cat({{0x02, 0xE3, 0xD7, 0x10, 0x00, 0x01}, Zeros(6), {0x81, 0x00, 0x20, 0x05, 0x88, 0xB5},
                                  {0xAB}, Zeros(41)}));
    EXPECT_EQ(f.CMacHeader::GetLength(), 18);
    EXPECT_EQ(f.GetEtherType(), 0x88B5);
    EXPECT_EQ(f.GetVLanTag().tpid, kEtherTypeVlan);
    EXPECT_EQ(f.GetVLanTag().tci, 0x2005);
    EXPECT_EQ(f.CPacketData::GetData(), f.GetData() + 18);
}

TEST(Frame, ReceivedFrames)
{
    // 60 bytes carrying a 10-byte message: the view runs to the end, padding included.
    Bytes wire = Padded(Cat({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xE3, 0xD7, 0x10, 0x00, 0x02, 0x88, 0xE1},
                             {0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x04, 0x01, 'X'}}),
                        60);
    const CFrame f(60, wire.data());
    // The frame copies the received bytes, so the caller's buffer need not outlive it.
    EXPECT_NE(f.GetData(), wire.data());
    EXPECT_EQ(FrameBytes(f), wire);
    EXPECT_EQ(f.GetEtherType(), kEtherTypeMme);
    EXPECT_EQ(f.GetMmType(), 0xA001);
    // 60 - 14 = 46. A receiver cannot tell padding from message here, so the parser has to rely on
    // the lengths inside the message.
    EXPECT_EQ(f.GetMme().GetLength(), 46u);
    EXPECT_EQ(f.GetMme().GetData(), f.GetData() + 14);
    EXPECT_EQ(f.CPacketData::GetLength(), 0);
    EXPECT_EQ(f.GetSrcMacAddr().ToString(), "02:e3:d7:10:00:02");
    EXPECT_TRUE(f.GetDstMacAddr().IsBroadcast());
    EXPECT_EQ(f.GetVLanTag().tpid, 0);
    EXPECT_EQ(f.GetVLanTag().tci, 0);
    // The length byte of 1 ahead of the 'X' keeps the zero padding out of the text.
    EXPECT_EQ(CSwVersionCnf(f.GetMme()).GetVersionText(), "X");

    // Tagged: an 18-byte header, EtherType at 16, the message from 18.
    Bytes tagged = Padded(Cat({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xE3, 0xD7, 0x10, 0x00, 0x02,
                                0x81, 0x00, 0x00, 0x07, 0x88, 0xE1},
                               {0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00}}),
                          64);
    const CFrame t(64, tagged.data());
    EXPECT_EQ(t.CMacHeader::GetLength(), 18);
    EXPECT_EQ(t.GetEtherType(), kEtherTypeMme);
    EXPECT_EQ(t.GetVLanTag().tci, 7);
    EXPECT_EQ(t.GetMmType(), 0xA001);
    EXPECT_EQ(t.GetMme().GetData(), t.GetData() + 18);
    // 64 - 18 = 46, the same view length as in the untagged frame above.
    EXPECT_EQ(t.GetMme().GetLength(), 46u);

    // Another EtherType: the payload view covers everything behind the header.
    Bytes ip = Padded({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0x08, 0x00, 0x45}, 60);
    const CFrame i(60, ip.data());
    EXPECT_EQ(i.GetEtherType(), kEtherTypeIpv4);
    EXPECT_EQ(i.GetMmType(), 0);
    EXPECT_EQ(i.CPacketData::GetLength(), 46);
    EXPECT_EQ(i.CPacketData::GetData()[0], 0x45);
}

TEST(Frame, ReceivedFramesOutsideTheLimitsHoldNoBytes)
{
    // The buffer is as long as the longest case, so every length given with it is backed by real
    // bytes. 59 and 1519 lie just outside the limits; 1518 is accepted below even though these
    // zero bytes carry no tag.
    Bytes big = Zeros(1519);
    const std::vector<std::pair<std::uint16_t, const std::uint8_t*>> cases = {
        {59, big.data()}, {1519, big.data()}, {0, big.data()}, {60, nullptr}};
    for (const auto& [length, data] : cases) {
        const CFrame f(length, data);
        EXPECT_EQ(f.GetLength(), 0) << length;
        EXPECT_EQ(f.GetData(), nullptr);
        EXPECT_EQ(f.CMacHeader::GetLength(), 0);
        EXPECT_EQ(f.GetMmType(), 0);
        EXPECT_TRUE(f.GetMme().IsEmpty());
    }
    EXPECT_EQ(CFrame(1518, big.data()).GetLength(), 1518);
}

TEST(Frame, StampAddresses)
{
    const CSwVersionReq req(kVendorOui, 0);
    CFrame f(CMAC_ADDR::Broadcast(), req, kEtherTypeMme);
    const CMAC_ADDR own(std::string_view("02:00:00:00:00:aa"));
    f.SetSrcMacAddr(own);
    f.SetDstMacAddr(kDst);
    EXPECT_EQ(f.GetSrcMacAddr(), own);
    EXPECT_EQ(f.GetDstMacAddr(), kDst);
    // Destination first, then source, whatever the order of the two calls above.
    EXPECT_EQ(Bytes(f.GetData(), f.GetData() + 12),
              (Bytes{0x02, 0xE3, 0xD7, 0x10, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0xAA}));
    // The message behind the header is untouched.
    EXPECT_EQ(Bytes(f.GetData() + 14, f.GetData() + 20), MessageBytes(req));
}

TEST(FrameDeathTest, HeaderOperationsOnAFrameWithoutBytesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Such a frame has a null data pointer. The address operations stop on the missing header, and
    // the EtherType and tag reads on its length of 0; without these checks they would go through
    // the null pointer.
    CFrame empty(0, nullptr);
    EXPECT_EXIT((void)empty.GetDstMacAddr(), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Header Object is Invalid");
    EXPECT_EXIT(empty.SetSrcMacAddr(kDst), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Header Object is Invalid");
    EXPECT_EXIT((void)empty.GetEtherType(), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Invalid Header Length");
    EXPECT_EXIT((void)empty.GetVLanTag(), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Invalid Header Length");
}

TEST(WordValue, GivenOrBigEndian)
{
    // Raw bytes are read high byte first, while a number is taken as it is; mixing up the two
    // constructors would swap 0x88E1 into 0xE188.
    const std::uint8_t be[2] = {0x88, 0xE1};
    EXPECT_EQ(CWordValue(be).Get(), 0x88E1);
    EXPECT_EQ(CWordValue(std::uint16_t{0xA001}).Get(), 0xA001);
    EXPECT_EQ(CWordValue().Get(), 0);
}
