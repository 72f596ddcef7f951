/*
 * Checks how CFirmwareCapabilities decodes zero-cross status and line frequency from a record,
 * directly and through the data of an attributes confirm, and that CIpModule ends the process on a
 * null parent.
 */
#include <gtest/gtest.h>

#include "Dyx/link/messages/FirmwareCapabilities.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "LinkTestUtil.h"
#include "platform/system/Fatal.h"

using namespace linktest;

namespace {

Bytes Record(std::size_t size, std::uint8_t powerLineState)
{
    Bytes b(size, 0);
    // Index 74 exists from a size of 75 upwards; a smaller record stays all zero and the state is
    // dropped.
    if (size > 74)
        b[74] = powerLineState;
    return b;
}

}  // namespace

TEST(FirmwareCapabilities, PowerLineStateFromByte74)
{
    struct Case {
        std::uint8_t state;
        std::int8_t zeroCross;
        std::int8_t frequency;
    };
    // Bits 0-1 select the frequency (0, 50, 60, -1) and bits 2-3 the zero-cross status (0, 1, 2,
    // -1). For 0xF6 the low four bits are 0110, so zero-cross is 1 and the frequency 60.
    const Case cases[] = {
        {0x00, 0, 0}, {0x05, 1, 50}, {0x0A, 2, 60}, {0x0F, -1, -1},
        {0x01, 0, 50}, {0x02, 0, 60}, {0x03, 0, -1}, {0x04, 1, 0}, {0x08, 2, 0}, {0x0C, -1, 0},
        {0xF6, 1, 60},  // the upper bits carry nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.state});
        Bytes b = Record(114, c.state);
        const CFirmwareCapabilities caps(View(b));
        EXPECT_EQ(caps.GetZeroCrossStatus(), c.zeroCross);
        EXPECT_EQ(caps.GetLineFrequency(), c.frequency);
    }
    Bytes longer = Record(300, 0x05);
    EXPECT_EQ(CFirmwareCapabilities(View(longer)).GetLineFrequency(), 50);
}

TEST(FirmwareCapabilities, ShortOrEmptyBlocksGiveTheEmptyRecord)
{
    // One byte short of the accepted 114, although byte 74 is present and would decode to 1 and
    // 50: the length alone gives -1.
    Bytes b113 = Record(113, 0x05);
    const CFirmwareCapabilities shortRecord(View(b113));
    EXPECT_EQ(shortRecord.GetZeroCrossStatus(), -1);
    EXPECT_EQ(shortRecord.GetLineFrequency(), -1);

    PACKET_DATA lengthOnly;
    // A length without a data pointer must be treated as empty, not read.
    lengthOnly.SetLength(200);
    EXPECT_EQ(CFirmwareCapabilities(lengthOnly).GetLineFrequency(), -1);
    EXPECT_EQ(CFirmwareCapabilities(PACKET_DATA()).GetZeroCrossStatus(), -1);
}

TEST(FirmwareCapabilities, FromAnAttributesConfirm)
{
    Bytes record = Record(114, 0x0A);
    // The bytes 0x72, 0x00 ahead of the record are its length, low byte first: 114.
    Bytes cnf = Cat({{0x00, 0x69, 0xA0, 0x02, 0xE3, 0xD7, 0x00, 0x00, 1, 2, 3, 4, 0x00, 0x72, 0x00}, record});
    const CDeviceAttributesCnf attributes(View(cnf));
    const CFirmwareCapabilities caps(attributes.GetAttributeData());
    EXPECT_EQ(caps.GetZeroCrossStatus(), 2);
    EXPECT_EQ(caps.GetLineFrequency(), 60);
}

TEST(IpModuleDeathTest, NullParentIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CIpModule(nullptr), ::testing::ExitedWithCode(platform::kFatalExitCode), "Parent Object is Invalid");
}
