// Confirms parsed from bytes written out by hand from the message tables, their default objects,
// and the bounds each parser puts on lengths that come off the wire.

#include <gtest/gtest.h>

#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "LinkTestUtil.h"

using namespace linktest;

namespace {

// True only for the one refusal the parsers are meant to raise: a CDyxError named "MME" with code
// 0x80042005. A parse that succeeds, or a CDyxError with another name or code, gives false, and an
// exception of another type leaves the helper and fails the test. The bytes are taken by value so
// that a braced list can be passed and stays alive while the view over it is parsed.
template <class T>
bool Rejects(Bytes b)
{
    try {
        T parsed(View(b));
        return false;
    } catch (const CDyxError& e) {
        return e.m_ClassName == "MME" && e.m_Code == 0x80042005u;
    }
}

// The word checksum of `data`, worked out here so that tests can build valid confirms.
std::uint32_t WordSum(const Bytes& data)
{
    // XORs the little-endian 32-bit words and inverts the result. No data gives 0xFFFFFFFF, and
    // the single word 0x00000001 gives 0xFFFFFFFE.
    std::uint32_t x = 0;
    // Written as i + 4 <= size because size() - 4 would wrap for inputs under four bytes. One to
    // three bytes left at the end do not enter the sum.
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4)
        x ^= bytes::LoadLE32(data.data() + i);
    return ~x;
}

// Lowest byte first, as the messages carry their numbers: 0x1234 becomes 34 12 00 00.
Bytes LE32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

}  // namespace

// ---- base ----------------------------------------------------------------------------------

TEST(MmeBase, ParseAndDefault)
{
    // The type sits in bytes 1 and 2, low byte first, so 01 A0 reads as 0xA001. Three bytes is
    // also the shortest message the base accepts, as the two-byte case below shows.
    Bytes three = {0x00, 0x01, 0xA0};
    const MME m(View(three));
    EXPECT_EQ(m.GetLength(), 3);
    EXPECT_EQ(m.GetMmType(), 0xA001);

    const MME def;
    EXPECT_EQ(MessageBytes(def), (Bytes{0xFF, 0xFF, 0xFF}));

    EXPECT_TRUE(Rejects<MME>({0x00, 0x01}));
    // A packet that claims 100 bytes but was given no data has to throw in the constructor, before
    // anything is read through its pointer.
    PACKET_DATA nullWithLength;
    nullWithLength.SetLength(100);
    EXPECT_THROW(MME{nullWithLength}, CDyxError);
}

// ---- identity ------------------------------------------------------------------------------

TEST(ConfirmParse, SwVersion)
{
    // Byte 6 is the status, 7 the device id, 8 the text length, and the text starts at 9. That
    // makes the message 9 + 5 = 14 bytes long.
    Bytes b = Cat({{0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x04, 0x05}, {'V', '1', '.', '2', '3'}});
    const CSwVersionCnf c(View(b));
    EXPECT_EQ(c.GetMmType(), 0xA001);
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(c.GetDeviceId(), 4);
    EXPECT_EQ(c.GetVersionLength(), 5);
    EXPECT_EQ(c.GetVersionText(), "V1.23");
    EXPECT_EQ(c.GetLength(), 14);

    // Text read up to its first zero byte, as a device that counts its terminator sends it.
    Bytes withZero = Cat({{0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x03, 0x04}, {'A', 'B', 0, 'C'}});
    // The length byte says 4, but the zero at the third character ends the text, so the 'C' behind
    // it is not part of it.
    EXPECT_EQ(CSwVersionCnf(View(withZero)).GetVersionText(), "AB");

    const CSwVersionCnf def;
    // A default confirm has its three vendor bytes filled in and 0xFF everywhere else. Its length
    // byte therefore reads 0xFF with no text behind it, and the text getter must still return an
    // empty string.
    EXPECT_EQ(MessageBytes(def), (Bytes{0xFF, 0xFF, 0xFF, 0x02, 0xE3, 0xD7, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(def.GetVersionText(), "");

    const CSwVersionCnf copy(c);
    EXPECT_EQ(MessageBytes(copy), MessageBytes(c));
    EXPECT_EQ(copy.GetVersionText(), "V1.23");
}

// Two separate limits hold for the text length: the 127 characters the object keeps and the bytes
// that really arrived behind the 9-byte header. The stored length is lowered to fit, so later
// readers can rely on it, and the message is not refused.
TEST(ConfirmParse, SwVersionTextIsBounded)
{
    // Length 200 with all the bytes there: 127 kept.
    Bytes longText = Cat({{0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x01, 200}, Bytes(200, 'x')});
    const CSwVersionCnf cut(View(longText));
    EXPECT_EQ(cut.GetVersionLength(), 127);
    EXPECT_EQ(cut.GetVersionText(), std::string(127, 'x'));
    // The text starts at 9, so index 136 is the first byte behind the longest text. It has to be
    // zero so that a full-length text still ends inside the object.
    EXPECT_EQ(cut.GetData()[9 + 127], 0);

    // Length 127 in a 46-byte view: only the 37 bytes received are kept.
    Bytes shortView = Padded(Cat({{0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x01, 127}, Bytes(37, 'y')}), 46);
    const CSwVersionCnf clamped(View(shortView));
    // 46 - 9 = 37, so the length read back is the number of characters received and not the 127
    // claimed.
    EXPECT_EQ(clamped.GetVersionLength(), 37);
    EXPECT_EQ(clamped.GetVersionText(), std::string(37, 'y'));
}

// The extended confirm finds its two words at a place that depends on the size of the view: at 138
// in the 146- and 200-byte views, at 263 in the 283-byte one. These sizes are the fixed points;
// the size at which the place changes is not pinned here.
TEST(ConfirmParse, SwVersionExChipId)
{
    // Builds a version confirm with no text, padded to viewSize, and puts the chip id and the
    // second word at the given offset.
    auto withWordsAt = [](std::size_t viewSize, std::size_t at) {
        Bytes b = Padded({0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x03, 0x00}, viewSize);
        // When the eight bytes do not fit, the words are left out, which keeps the copy inside the
        // buffer. The 145- and 46-byte cases below rely on this.
        if (at + 8 <= viewSize) {
            const Bytes words = Cat({LE32(0x3500), LE32(0x1234)});
            std::copy(words.begin(), words.end(), b.begin() + at);
        }
        return b;
    };
    Bytes at138 = withWordsAt(200, 138);
    const CSwVersionCnfEx a(View(at138));
    EXPECT_EQ(a.GetChipId(), 0x3500u);
    EXPECT_EQ(a.GetSecondWord(), 0x1234u);
    EXPECT_EQ(a.GetDeviceId(), 3);

    // Here nothing is written at 138, so a parser that looked there for this size would miss the
    // chip id.
    Bytes at263 = withWordsAt(283, 263);
    EXPECT_EQ(CSwVersionCnfEx(View(at263)).GetChipId(), 0x3500u);

    // 138 + 8 = 146 is the smallest view that holds both words whole.
    Bytes exactly146 = withWordsAt(146, 138);
    EXPECT_EQ(CSwVersionCnfEx(View(exactly146)).GetChipId(), 0x3500u);

    // Below 146 bytes the words are not there: the chip id stays unknown.
    Bytes b145 = withWordsAt(145, 138);
    // One byte short counts as absent. The result is the same 0xFFFFFFFF a default object gives,
    // and no value is put together from the bytes that did arrive.
    EXPECT_EQ(CSwVersionCnfEx(View(b145)).GetChipId(), 0xFFFFFFFFu);
    Bytes minimal = withWordsAt(46, 138);
    EXPECT_EQ(CSwVersionCnfEx(View(minimal)).GetChipId(), 0xFFFFFFFFu);
    EXPECT_EQ(CSwVersionCnfEx().GetChipId(), 0xFFFFFFFFu);
}

TEST(ConfirmParse, ResetDevice)
{
    Bytes b = Padded({0x00, 0x1D, 0xA0, 0x02, 0xE3, 0xD7, 0x00}, 46);
    EXPECT_EQ(CResetDeviceCnf(View(b)).GetStatus(), 0);
    // The default status is 0xFF and not 0, so an object that was never filled from a reply cannot
    // be read as a success.
    EXPECT_EQ(CResetDeviceCnf().GetStatus(), 0xFF);
}

TEST(ConfirmParse, DeviceAttributes)
{
    Bytes data = Ramp(114, 1);
    // Status is 16 bits at 6, the cookie is at 8, the report type at 12, the data length at 13 and
    // the data from 15. The length 72 00 is 0x0072 = 114, matching the ramp.
    Bytes b = Cat({{0x00, 0x69, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00, 0x72, 0x00}, data});
    const CDeviceAttributesCnf c(View(b));
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(c.GetCookie(), 0x11223344u);
    EXPECT_EQ(c.GetReportType(), 0);
    EXPECT_EQ(c.GetDataLength(), 114);
    const PACKET_DATA got = c.GetAttributeData();
    EXPECT_EQ(Bytes(got.GetData(), got.GetData() + got.GetLength()), data);

    const CDeviceAttributesCnf def;
    EXPECT_EQ(def.GetStatus(), 0xFFFF);
    EXPECT_EQ(def.GetCookie(), 0xFFFFFFFFu);
    EXPECT_EQ(def.GetReportType(), 0xFF);
    // Unlike the other fields, the default length is 0 and not all ones, which agrees with the
    // empty attribute data.
    EXPECT_EQ(def.GetDataLength(), 0);
    EXPECT_TRUE(def.GetAttributeData().IsEmpty());

    const CDeviceAttributesCnf copy(c);
    EXPECT_EQ(MessageBytes(copy), MessageBytes(c));
}

// As with the version text, an oversized length is cut and not refused. The limits are 1023 bytes
// of room and whatever follows the 15-byte header.
TEST(ConfirmParse, DeviceAttributesDataIsBounded)
{
    // Length 2000 with the bytes there: 1023 kept.
    Bytes big = Cat({{0x00, 0x69, 0xA0, 0x02, 0xE3, 0xD7, 0, 0, 0, 0, 0, 0, 0, 0xD0, 0x07}, Ramp(2000)});
    // D0 07 is 0x07D0 = 2000, and all 2000 bytes are present, so the room in the object is the
    // limit that applies.
    EXPECT_EQ(CDeviceAttributesCnf(View(big)).GetDataLength(), 1023);

    // Length 1023 in a 46-byte view: the 31 bytes received.
    Bytes padded = Padded({0x00, 0x69, 0xA0, 0x02, 0xE3, 0xD7, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x03}, 46);
    const CDeviceAttributesCnf c(View(padded));
    // 46 - 15 = 31. The data getter has to report the same lowered length as the field.
    EXPECT_EQ(c.GetDataLength(), 31);
    EXPECT_EQ(c.GetAttributeData().GetLength(), 31u);
}

TEST(ConfirmParse, DeviceActionIndication)
{
    // The action code is byte 6, so the shortest valid indication has seven bytes. The six-byte
    // one at the end of this test is refused.
    Bytes b = Padded({0x00, 0x62, 0xA0, 0x02, 0xE3, 0xD7, 0x03}, 46);
    EXPECT_EQ(CDeviceActionInd(View(b)).GetActionCode(), 3);
    EXPECT_EQ(CDeviceActionInd(4, kVendorOui, 0).GetActionCode(), 4);
    EXPECT_TRUE(Rejects<CDeviceActionInd>({0x00, 0x62, 0xA0, 0x02, 0xE3, 0xD7}));
}

namespace {

// The 46 bytes before the first station record. The vendor bytes sit at 5 here, two later than in
// the other confirms, so every field offset is counted from a different start. The body length at
// 10 stays 0x30 whatever count is passed, and the tests below show that it does not limit the
// number of stations.
Bytes NwInfoHeader(std::uint8_t stations)
{
    return {0x01, 0x39, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7,
            0x01, 0x00, 0x30, 0x00, 0x00,                          // 8 version, 10 data length
            0x01,                                                  // 13 networks
            0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x07,              // 14 NID
            0x00, 0x00, 0x2A,                                      // 23 SNID
            0x05, 0x00, 0x00, 0x00, 0x00,                          // 24 TEI
            0x02,                                                  // 29 role
            0x02, 0xE3, 0xD7, 0x10, 0x00, 0x01, 0x01,              // 30 CCo MAC, 36 CCo TEI
            0x00, 0x00, 0x00, stations, 0x00, 0x00, 0x00, 0x00, 0x00};  // 40 stations
}

// One 24-byte record: MAC address at 0, TEI at 6, bridged address at 10, transmit rate at 16 and
// receive rate at 20. The 0xEE bytes mark the gaps, so a rate read from a wrong offset shows up as
// 0xEE in the result.
Bytes StationRecord(std::uint8_t last, std::uint16_t tx, std::uint16_t rx)
{
    return {0x02, 0xE3, 0xD7, 0x10, 0x00, last, 0x09, 0xEE, 0xEE, 0xEE,
            0x02, 0x00, 0x00, 0x00, 0x00, last, std::uint8_t(tx), std::uint8_t(tx >> 8),
            0xEE, 0xEE, std::uint8_t(rx), std::uint8_t(rx >> 8), 0xEE, 0xEE};
}

}  // namespace

TEST(ConfirmParse, NwInfo)
{
    Bytes b = Cat({NwInfoHeader(2), StationRecord(0x02, 150, 140), StationRecord(0x03, 90, 80)});
    const CNwInfoCnf c(View(b));
    EXPECT_EQ(c.GetBodyVersion(), 1);
    EXPECT_EQ(c.GetBodyDataLength(), 0x30);
    EXPECT_EQ(c.GetNumNetworks(), 1);
    EXPECT_EQ(c.GetNid(), (std::array<std::uint8_t, 7>{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x07}));
    EXPECT_EQ(c.GetSnid(), 0x2A);
    EXPECT_EQ(c.GetTei(), 5);
    EXPECT_EQ(c.GetRole(), 2);
    EXPECT_EQ(c.GetCcoMacAddr().ToString(), "02:e3:d7:10:00:01");
    EXPECT_EQ(c.GetCcoTei(), 1);
    EXPECT_EQ(c.GetNumStations(), 2);
    const STATION_INFO s0 = c.GetStation(0);
    EXPECT_EQ(s0.m_MacAddr.ToString(), "02:e3:d7:10:00:02");
    EXPECT_EQ(s0.m_Tei, 9);
    EXPECT_EQ(s0.m_BridgedMacAddr.ToString(), "02:00:00:00:00:02");
    EXPECT_EQ(s0.m_AvgTxPhyRate, 150);
    EXPECT_EQ(s0.m_AvgRxPhyRate, 140);
    EXPECT_EQ(c.GetStation(1).m_AvgTxPhyRate, 90);
    // Unrelated bytes of the records stay as received.
    EXPECT_EQ(c.GetData()[46 + 7], 0xEE);
    // Slots behind the last received record can be read, but hold null addresses and all-ones
    // values. A caller can thus tell "no station" from a station whose rate is 0. ASSERT stops at
    // the first wrong slot, and the index names it.
    for (std::size_t i = 2; i < CNwInfoCnf::kMaxStations; ++i) {
        const STATION_INFO s = c.GetStation(i);
        ASSERT_TRUE(s.m_MacAddr.IsNull() && s.m_BridgedMacAddr.IsNull()) << i;
        ASSERT_EQ(s.m_Tei, 0xFF) << i;
        ASSERT_EQ(s.m_AvgTxPhyRate, 0xFFFF) << i;
        ASSERT_EQ(s.m_AvgRxPhyRate, 0xFFFF) << i;
    }
    // 92 is the first index out of range. The limit is the room in the object, not the two
    // stations received, which is why the loop above may read slots 2 and up.
    EXPECT_THROW(c.GetStation(92), std::out_of_range);

    const CNwInfoCnf copy(c);
    EXPECT_EQ(MessageBytes(copy), MessageBytes(c));

    const CNwInfoCnf def;
    EXPECT_EQ(def.GetNumStations(), 0);
    // A default object differs from a parsed one: its unused slots hold zero rates, not 0xFFFF.
    EXPECT_EQ(def.GetStation(0).m_AvgTxPhyRate, 0);
    EXPECT_EQ(Bytes(def.GetData() + 3, def.GetData() + 8), (Bytes{0x00, 0x00, 0x02, 0xE3, 0xD7}));

    // Views from 44 to 2252 bytes are accepted; 43 and 2253 are the nearest sizes outside. The two
    // ends are parsed successfully in the next test.
    EXPECT_TRUE(Rejects<CNwInfoCnf>(Head(NwInfoHeader(0), 43)));
    EXPECT_TRUE(Rejects<CNwInfoCnf>(Padded(NwInfoHeader(0), 2253)));
}

TEST(ConfirmParse, NwInfoStationCountIsBounded)
{
    // 255 stations announced, room for 92, the largest view holds 91 whole records.
    Bytes full = Padded(NwInfoHeader(255), 2252);
    // (2252 - 46) / 24 is 91 with a remainder, and a 92nd record would need 2254 bytes.
    EXPECT_EQ(CNwInfoCnf(View(full)).GetNumStations(), 91);

    // 255 announced, two records received.
    Bytes two = Cat({NwInfoHeader(255), StationRecord(2, 1, 1), StationRecord(3, 2, 2), Zeros(10)});
    // 104 bytes arrive, and (104 - 46) / 24 leaves two whole records and ten bytes over. The
    // partial third record must not count as a station, so slot 2 keeps its 0xFFFF.
    const CNwInfoCnf c(View(two));
    EXPECT_EQ(c.GetNumStations(), 2);
    EXPECT_EQ(c.GetStation(1).m_AvgTxPhyRate, 2);
    EXPECT_EQ(c.GetStation(2).m_AvgTxPhyRate, 0xFFFF);

    // A 44-byte view holds no records at all.
    Bytes minimal = Head(NwInfoHeader(5), 44);
    // The view ends before the 46-byte header does, so the space for records has to come out as 0.
    // An unsigned 44 - 46 would wrap to a huge number and let the announced 5 through.
    EXPECT_EQ(CNwInfoCnf(View(minimal)).GetNumStations(), 0);
}

// ---- memory, module, NVM --------------------------------------------------------------------

TEST(ConfirmParse, WriteMemory)
{
    // Status is at 6, the address at 7 and the length at 11, both low byte first: 00 10 00 00 is
    // 0x1000 and 00 04 is 0x400.
    Bytes b = Padded({0x00, 0x05, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04}, 46);
    const CWriteMemoryCnf c(View(b));
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(c.GetAddress(), 0x1000u);
    EXPECT_EQ(c.GetDataLength(), 0x400);
    const CWriteMemoryCnf def;
    EXPECT_EQ(def.GetStatus(), 0xFF);
    EXPECT_EQ(def.GetAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(def.GetDataLength(), 0xFFFF);
}

TEST(ConfirmParse, ReadMemory)
{
    // Status at 6, address at 7, length at 11, data from 13. This confirm carries no padding, so
    // its own bytes can be compared with what the object holds.
    Bytes b = {0x00, 0x09, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x20, 0x00, 0x04, 0x00, 0xA1, 0xA2, 0xA3, 0xA4};
    const CReadMemoryCnf c(View(b));
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(c.GetAddress(), 0x00200000u);
    EXPECT_EQ(c.GetDataLength(), 4);
    const PACKET_DATA d = c.GetReadData();
    EXPECT_EQ(Bytes(d.GetData(), d.GetData() + d.GetLength()), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(MessageBytes(CReadMemoryCnf(c)), b);

    // A received frame is padded: the data is what the length says, not the whole view.
    Bytes padded46 = Padded(b, 46);
    const CReadMemoryCnf padded(View(padded46));
    EXPECT_EQ(padded.GetReadData().GetLength(), 4u);
    // The 29 bytes of padding are dropped: the object's message is 13 + 4 = 17 bytes again, equal
    // to the unpadded one.
    EXPECT_EQ(MessageBytes(padded), b);
    // A length that goes beyond the view is refused here, whereas the version text and the
    // attribute data are cut to what arrived. Memory contents cut short would otherwise pass for a
    // complete read.
    EXPECT_TRUE(Rejects<CReadMemoryCnf>(Head(b, 16)));  // one data byte short
    EXPECT_TRUE(Rejects<CReadMemoryCnf>(Head(b, 12)));
    // The view is made long enough for all 1025 claimed bytes, so the refusal has to come from the
    // limit on the length and not from missing data. 01 04 is 0x0401 = 1025.
    Bytes huge = Padded(b, 13 + 1025);
    huge[11] = 0x01;  // 1025 bytes claimed
    huge[12] = 0x04;
    EXPECT_TRUE(Rejects<CReadMemoryCnf>(huge));
    EXPECT_TRUE(CReadMemoryCnf().GetReadData().IsEmpty());
}

TEST(ConfirmParse, RunImageAndNvmParameters)
{
    Bytes run = Padded({0x00, 0x0D, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x01}, 46);
    const CRunImageCnf r(View(run));
    EXPECT_EQ(r.GetStatus(), 0);
    EXPECT_EQ(r.GetModule(), 1);
    EXPECT_EQ(CRunImageCnf().GetStatus(), 0xFF);
    EXPECT_EQ(CRunImageCnf().GetModule(), 0);

    // Four 32-bit parameters follow the status at 7, 11, 15 and 19, which makes 23 bytes. All four
    // must be there: 22 bytes are refused.
    Bytes nvm = Cat({{0x00, 0x11, 0xA0, 0x02, 0xE3, 0xD7, 0x00}, LE32(1), LE32(2), LE32(3), LE32(0x80000000)});
    const CNVMParametersCnf n(View(nvm));
    EXPECT_EQ(n.GetStatus(), 0);
    EXPECT_EQ(n.GetParameter(0), 1u);
    EXPECT_EQ(n.GetParameter(3), 0x80000000u);
    EXPECT_THROW(n.GetParameter(4), std::out_of_range);
    EXPECT_TRUE(Rejects<CNVMParametersCnf>(Head(nvm, 22)));
    EXPECT_EQ(CNVMParametersCnf().GetParameter(2), 0u);
}

TEST(ConfirmParse, WriteModuleData)
{
    // The module is at 7, the length at 9 and the offset at 11, so the message needs all 15 bytes
    // and 14 are refused.
    Bytes b = {0x00, 0x21, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00};
    const CWriteModuleDataCnf c(View(b));
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(c.GetModule(), 2);
    EXPECT_EQ(c.GetDataLength(), 0x400);
    EXPECT_EQ(c.GetOffset(), 0x800u);
    EXPECT_TRUE(Rejects<CWriteModuleDataCnf>(Head(b, 14)));
    const CWriteModuleDataCnf def;
    EXPECT_EQ(def.GetStatus(), 0xFF);
    EXPECT_EQ(def.GetModule(), 0xFF);
    EXPECT_EQ(def.GetDataLength(), 0xFFFF);
    EXPECT_EQ(def.GetOffset(), 0xFFFFFFFFu);
}

namespace {

// Length and checksum are passed apart from the data so that a test can make them disagree with
// it. The module is at 10, the length at 12, the offset at 14, the checksum at 18 and the data
// from 22.
Bytes ReadModuleCnf(const Bytes& data, std::uint16_t length, std::uint32_t sum)
{
    return Cat({{0x00, 0x25, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                 std::uint8_t(length), std::uint8_t(length >> 8), 0x00, 0x04, 0x00, 0x00},
                LE32(sum), data});
}

}  // namespace

TEST(ConfirmParse, ReadModuleData)
{
    const Bytes data = Ramp(8, 0x40);
    Bytes b = ReadModuleCnf(data, 8, WordSum(data));
    const CReadModuleDataCnf c(View(b));
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(c.GetModule(), 2);
    EXPECT_EQ(c.GetDataLength(), 8);
    EXPECT_EQ(c.GetOffset(), 0x400u);
    EXPECT_EQ(c.GetChecksum(), WordSum(data));
    const PACKET_DATA d = c.GetReadData();
    EXPECT_EQ(Bytes(d.GetData(), d.GetData() + d.GetLength()), data);
    const CReadModuleDataCnf copy(c);
    EXPECT_EQ(MessageBytes(copy), MessageBytes(c));

    // Received frames carry padding: a length below the view is fine.
    EXPECT_FALSE(Rejects<CReadModuleDataCnf>(Padded(b, 60)));

    // Data altered in transit.
    Bytes altered = b;
    ASSERT_EQ(altered.size(), 30u);
    // Byte 29 is the last of the eight data bytes (22 + 8 = 30). One flipped bit there changes the
    // XOR, so the checksum taken from the message no longer fits.
    altered[29] ^= 0x01;
    EXPECT_TRUE(Rejects<CReadModuleDataCnf>(altered));

    // A length beyond the bytes received, and one beyond the 1024 of room.
    EXPECT_TRUE(Rejects<CReadModuleDataCnf>(ReadModuleCnf(data, 9, WordSum(data))));
    // The three cases around the limit: 1024 bytes pass, a claim of 1025 with 1024 present fails,
    // and 1025 claimed and present fails as well, since there is no room for the last byte.
    const Bytes k1024 = Ramp(1024);
    EXPECT_FALSE(Rejects<CReadModuleDataCnf>(ReadModuleCnf(k1024, 1024, WordSum(k1024))));
    EXPECT_TRUE(Rejects<CReadModuleDataCnf>(ReadModuleCnf(k1024, 1025, WordSum(k1024))));
    EXPECT_TRUE(Rejects<CReadModuleDataCnf>(ReadModuleCnf(Ramp(1025), 1025, WordSum(Ramp(1025)))));
    // The fixed part up to the checksum is 22 bytes, so 21 cannot hold it.
    EXPECT_TRUE(Rejects<CReadModuleDataCnf>(Head(b, 21)));

    const CReadModuleDataCnf def;
    EXPECT_EQ(def.GetStatus(), 0xFF);
    EXPECT_EQ(def.GetModule(), 0xFF);
    EXPECT_EQ(def.GetDataLength(), 0xFFFF);
    // The default length field reads 0xFFFF, yet the data has to be empty: the getter must not
    // hand out a range of that size.
    EXPECT_TRUE(def.GetReadData().IsEmpty());
}

TEST(ConfirmParse, CommitBothKinds)
{
    Bytes b = {0x00, 0x81, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x0C};
    const CKeyedCommitModuleCnf keyed(View(b));
    EXPECT_EQ(keyed.GetStatus(), 0);
    EXPECT_EQ(keyed.GetModule(), 12);
    // Either class holds the reply to either request.
    const CCommitModuleCnf plain = keyed;
    EXPECT_EQ(plain.GetMmType(), 0xA081);
    EXPECT_TRUE(Rejects<CCommitModuleCnf>(Head(b, 7)));
    EXPECT_EQ(CCommitModuleCnf().GetStatus(), 0xFF);
    EXPECT_EQ(CCommitModuleCnf().GetModule(), 0);
}

TEST(ConfirmParse, SetAccessLevel)
{
    // The result is the 16-bit value at 8. The 01 at byte 6 belongs to another field, and a parser
    // that read the result from there would give 1. Ten bytes are needed, so the nine-byte message
    // is refused.
    Bytes b = Padded({0x00, 0x49, 0xA1, 0x02, 0xE3, 0xD7, 0x01, 0x00, 0x02, 0x00}, 46);
    EXPECT_EQ(CSetAccessLevelCnf(View(b)).GetResult(), 2);
    EXPECT_TRUE(Rejects<CSetAccessLevelCnf>({0x00, 0x49, 0xA1, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00}));
}

// ---- module operation and applet ------------------------------------------------------------

TEST(ConfirmParse, ModuleOperationRead)
{
    // Echo of a read block: module 0x7002 at 23, length 4 at 27, offset at 29, data from 33.
    Bytes b = Padded(Cat({{0x00, 0xB1, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
                          {0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x70, 0x00, 0x00, 0x04, 0x00,
                           0x00, 0x08, 0x00, 0x00},
                          {0xC1, 0xC2, 0xC3, 0xC4}}),
                     72);
    const CModuleOperationCnf c(View(b));
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(c.GetNumberOfBlocks(), 1);
    EXPECT_EQ(c.GetOperation(), kModOpRead);
    EXPECT_EQ(c.GetReadModuleId(), kModOpPib);
    EXPECT_EQ(c.GetReadLength(), 4);
    EXPECT_EQ(c.GetReadOffset(), 0x800u);
    const PACKET_DATA d = c.GetReadData();
    EXPECT_EQ(Bytes(d.GetData(), d.GetData() + d.GetLength()), (Bytes{0xC1, 0xC2, 0xC3, 0xC4}));

    // The copy keeps its own copy of the read data.
    const CModuleOperationCnf copy(c);
    // Equal bytes at a different address show a deep copy. A shared pointer would leave the copy
    // reading memory that belongs to the original.
    const PACKET_DATA cd = copy.GetReadData();
    ASSERT_EQ(cd.GetLength(), 4u);
    EXPECT_NE(cd.GetData(), d.GetData());
    EXPECT_EQ(Bytes(cd.GetData(), cd.GetData() + 4), (Bytes{0xC1, 0xC2, 0xC3, 0xC4}));

    // A refusal keeps no read data even for a read.
    Bytes refused = b;
    // Only the status changes. The four data bytes are still in the frame, so the empty result
    // shows that the status alone decides whether they are kept.
    refused[6] = 0x0A;
    const CModuleOperationCnf r(View(refused));
    EXPECT_EQ(r.GetStatus(), 0x0A);
    EXPECT_TRUE(r.GetReadData().IsEmpty());

    // A read length beyond the frame: only what arrived is kept.
    Bytes hostile = b;
    // The claimed length becomes 0xFFFF. Data starts at 33 of 72 bytes, so 39 are kept; the
    // message itself is not refused.
    hostile[27] = 0xFF;
    hostile[28] = 0xFF;
    EXPECT_EQ(CModuleOperationCnf(View(hostile)).GetReadData().GetLength(), 72u - 33u);
}

TEST(ConfirmParse, ModuleOperationStartAndWrite)
{
    // Start: session id at 23, count 2 at 27, then entries {module id, result} from 28.
    Bytes start = Padded(Cat({{0x00, 0xB1, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x01},
                              {0x10, 0x00, 0x85, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x02},
                              {0x02, 0x70, 0x00, 0x00, 0x01, 0x70, 0x07, 0x00}}),
                         72);
    // Each entry is four bytes, a 16-bit id and a 16-bit result: 02 70 00 00 is module 0x7002 with
    // 0, and 01 70 07 00 is module 0x7001 with 7.
    const CModuleOperationCnf s(View(start));
    EXPECT_EQ(s.GetOperation(), kModOpStartSession);
    EXPECT_EQ(s.GetSessionId(), 0x01020304u);
    EXPECT_EQ(s.GetModuleCount(), 2);
    EXPECT_EQ(s.GetModuleResult(0).m_ModuleId, kModOpPib);
    EXPECT_EQ(s.GetModuleResult(0).m_Result, 0);
    EXPECT_EQ(s.GetModuleResult(1).m_ModuleId, kModOpFirmware);
    EXPECT_EQ(s.GetModuleResult(1).m_Result, 7);
    // 10 is outside the range of entries whatever count the message gives.
    EXPECT_THROW(s.GetModuleResult(10), std::out_of_range);
    EXPECT_TRUE(s.GetReadData().IsEmpty());

    // Write: accepted length at 32, offset at 34.
    Bytes write = Padded(Cat({{0x00, 0xB1, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x01},
                              {0x11, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x01,
                               0x01, 0x70, 0x00, 0x00, 0x78, 0x05, 0x00, 0x0C, 0x00, 0x00}}),
                         72);
    // The session id is at 23 as in a start, but the fields behind it differ by operation. 78 05
    // at 32 is 0x0578 = 1400.
    const CModuleOperationCnf w(View(write));
    EXPECT_EQ(w.GetSessionId(), 0x01020304u);
    EXPECT_EQ(w.GetWriteLength(), 1400);
    EXPECT_EQ(w.GetWriteOffset(), 0x0C00u);

    // A short view: the block fields it does not hold stay zero.
    Bytes shortView = {0x00, 0xB1, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x05, 0x00, 0, 0, 0, 0, 0x01, 0x11, 0x00};
    // 17 bytes hold the 15-byte header and the operation code and nothing more. The error code at
    // 8 can still be read, so a short refusal keeps its reason.
    const CModuleOperationCnf sv(View(shortView));
    EXPECT_EQ(sv.GetErrorCode(), 5);
    EXPECT_EQ(sv.GetOperation(), kModOpWrite);
    EXPECT_EQ(sv.GetSessionId(), 0u);
    EXPECT_EQ(sv.GetWriteLength(), 0);

    const CModuleOperationCnf def;
    EXPECT_EQ(def.GetStatus(), 0);
    EXPECT_EQ(def.GetNumberOfBlocks(), 0);
    EXPECT_TRUE(def.GetReadData().IsEmpty());
}

TEST(ConfirmParse, ModuleOperationCommitResults)
{
    // Commit echo: session id at block 8, commit code at 12, module count 2 at 16, then
    // {module id, result} from 17: 0x7002 accepted, 0x7001 with 0x0E.
    const Bytes head = {0x00, 0xB1, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x01};
    // 25 bytes: 17 up to and including the count, then two entries of four bytes each.
    const Bytes block = {0x12, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x03, 0x00,
                         0x00, 0x00, 0x02, 0x02, 0x70, 0x00, 0x00, 0x01, 0x70, 0x0E, 0x00};
    Bytes whole = Cat({head, block});
    const CModuleOperationCnf c(View(whole));
    EXPECT_EQ(c.GetCommitModuleCount(), 2);
    const auto results = c.GetCommitModuleResults();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].m_ModuleId, kModOpPib);
    EXPECT_EQ(results[0].m_Result, 0);
    EXPECT_EQ(results[1].m_ModuleId, kModOpFirmware);
    EXPECT_EQ(results[1].m_Result, 0x0E);
    EXPECT_EQ(c.GetBlockBytesReceived(), block.size());

    // A confirm cut short gives only the entries that arrived whole: a missing result never
    // reads as 0.
    struct Cut {
        // Whole message lengths, written as the 15-byte header plus the block bytes that arrive.
        // At 16 the count itself is missing, at 17 it is there without entries, at 20 the first
        // entry lacks one byte, at 21 it is whole, and 24 and 25 do the same for the second.
        std::size_t bytes;  // of the message
        std::size_t results;
    } cuts[] = {{15 + 16, 0}, {15 + 17, 0}, {15 + 20, 0}, {15 + 21, 1}, {15 + 24, 1}, {15 + 25, 2}};
    for (const Cut& cut : cuts) {
        Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut.bytes));
        const CModuleOperationCnf p(View(part));
        EXPECT_EQ(p.GetCommitModuleResults().size(), cut.results) << cut.bytes;
        EXPECT_EQ(p.GetBlockBytesReceived(), cut.bytes - 15) << cut.bytes;
    }

    // A count beyond what the block can hold: at most the 10 entries of the 57-byte block.
    Bytes many = Padded(whole, 15 + 57);
    // The count is block byte 16. With 200 claimed, (57 - 17) / 4 = 10 entries are all the block
    // has room for.
    many[15 + 16] = 200;
    EXPECT_EQ(CModuleOperationCnf(View(many)).GetCommitModuleResults().size(), 10u);
    // Fewer entries than the frame holds: the count decides.
    Bytes fewer = Padded(whole, 15 + 57);
    fewer[15 + 16] = 1;
    EXPECT_EQ(CModuleOperationCnf(View(fewer)).GetCommitModuleResults().size(), 1u);

    // The default confirm holds none.
    const CModuleOperationCnf def;
    EXPECT_EQ(def.GetCommitModuleCount(), 0);
    EXPECT_TRUE(def.GetCommitModuleResults().empty());
    EXPECT_EQ(def.GetBlockBytesReceived(), 0u);
    // A copy keeps what arrived.
    const CModuleOperationCnf copy(c);
    EXPECT_EQ(copy.GetCommitModuleResults().size(), 2u);
}

TEST(ConfirmParse, WriteAndExecuteApplet)
{
    // Offsets that matter below: status at 6, allowed memory types at 22, total length at 30, part
    // offset at 38, checksum at 46, reserved bytes at 50 and the two addresses at 58 and 62.
    Bytes b = Cat({{0x00, 0x99, 0xA0, 0x02, 0xE3, 0xD7}, LE32(0), LE32(0xFFFF), LE32(0xFFFF), LE32(0),
                   {5, 0, 0, 0, 0, 0, 0, 0}, LE32(0x4038), LE32(1024), LE32(0x400), LE32(0), LE32(0x12345678),
                   Bytes(8, 0xEE), LE32(0x01000000), LE32(0x01000400)});
    ASSERT_EQ(b.size(), 66u);
    const CWriteAndExecuteAppletCnf c(View(b));
    EXPECT_EQ(c.GetStatus(), 0u);
    EXPECT_EQ(c.GetClientSessionId(), 0xFFFFu);
    EXPECT_EQ(c.GetServerSessionId(), 0xFFFFu);
    EXPECT_EQ(c.GetAllowedMemoryTypes()[0], 5);
    EXPECT_EQ(c.GetTotalLength(), 0x4038u);
    EXPECT_EQ(c.GetPartLength(), 1024u);
    EXPECT_EQ(c.GetPartOffset(), 0x400u);
    EXPECT_EQ(c.GetChecksum(), 0x12345678u);
    EXPECT_EQ(c.GetAbsoluteDataAddress(), 0x01000000u);
    EXPECT_EQ(c.GetAbsolutePartAddress(), 0x01000400u);
    // The reserved bytes are not kept.
    EXPECT_EQ(c.GetData()[50], 0);

    // A 46-byte view: the fields behind it stay zero.
    Bytes shortView(b.begin(), b.begin() + 46);
    // The cut falls right before the checksum at 46. The part offset at 38 is still whole, while
    // the checksum and the addresses read as 0 instead of causing a refusal.
    const CWriteAndExecuteAppletCnf s(View(shortView));
    EXPECT_EQ(s.GetPartOffset(), 0x400u);
    EXPECT_EQ(s.GetChecksum(), 0u);
    EXPECT_EQ(s.GetAbsolutePartAddress(), 0u);

    EXPECT_EQ(CWriteAndExecuteAppletCnf().GetStatus(), 0xFFFFFFFFu);
}

// ---- test traffic and auxiliary -------------------------------------------------------------

TEST(ConfirmParse, TestTraffic)
{
    // The duration is one byte at 7 and the frame length two bytes at 8, so ten bytes are needed
    // and nine are refused.
    Bytes gen = Padded({0x00, 0x49, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x0A, 0x3C, 0x00}, 46);
    const CPacketGeneratorCnf g(View(gen));
    EXPECT_EQ(g.GetStatus(), 0);
    EXPECT_EQ(g.GetDuration(), 10);
    EXPECT_EQ(g.GetFrameLength(), 60);
    EXPECT_TRUE(Rejects<CPacketGeneratorCnf>({0x00, 0x49, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x0A, 0x3C}));
    EXPECT_EQ(CPacketGeneratorCnf().GetStatus(), 0xFF);
    EXPECT_EQ(CPacketGeneratorCnf().GetFrameLength(), 0);

    Bytes lpbk = {0x00, 0x4D, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x01};
    EXPECT_EQ(CLPBKStatusCnf(View(lpbk)).GetLoopbackState(), 1);
    EXPECT_TRUE(Rejects<CLPBKStatusCnf>(Head(lpbk, 7)));
    EXPECT_EQ(CLPBKStatusCnf().GetStatus(), 0xFF);
    EXPECT_EQ(CLPBKStatusCnf().GetLoopbackState(), 0);

    // After the status at 6 come the echoed bytes from 7, and the statistics are whatever follows
    // from 10 to the end of the view. No length field exists for them, so their size comes from
    // the view: 30 - 10 = 20.
    Bytes stats = Cat({{0x00, 0x31, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x01, 0x00, 0x02}, Ramp(20)});
    const CLinkStatsCnf l(View(stats));
    EXPECT_EQ(l.GetStatus(), 0);
    EXPECT_EQ(l.GetEchoed(0), 1);
    EXPECT_EQ(l.GetEchoed(2), 2);
    EXPECT_EQ(l.GetStatistics().GetLength(), 20u);
    // Since the view decides the size of the statistics, an overlong one has to be refused; 354
    // bytes are too many.
    EXPECT_TRUE(Rejects<CLinkStatsCnf>(Padded(stats, 354)));
    EXPECT_EQ(CLinkStatsCnf(CLinkStatsCnf(View(stats))).GetStatistics().GetLength(), 20u);

    // This status is 16 bits wide, 34 12 being 0x1234, which is why its default is 0xFFFF and not
    // 0xFF.
    Bytes block = Padded({0x00, 0x5D, 0xA0, 0x02, 0xE3, 0xD7, 0x34, 0x12}, 46);
    EXPECT_EQ(CDataBlockCnf(View(block)).GetStatus(), 0x1234);
    EXPECT_EQ(CDataBlockCnf().GetStatus(), 0xFFFF);

    Bytes param = Padded({0x00, 0xF1, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x5A}, 46);
    const CByteParamCnf p(View(param));
    EXPECT_EQ(p.GetStatus(), 0);
    EXPECT_EQ(p.GetValue(), 0x5A);
    EXPECT_EQ(CByteParamCnf().GetValue(), 0xFF);
}
