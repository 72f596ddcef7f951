// Every confirm parser against hostile views: empty, 3 bytes, a minimal padded frame (46), the
// class's limits and far beyond, filled with maximal counts, zeros and noise. Each either parses
// or throws the message layer's error; the sanitizer build catches any access outside the view.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "LinkTestUtil.h"

using namespace linktest;

namespace {

// Reads every field of a parsed object, so that the accessors are covered too.
template <class T>
void Touch(const T& m)
{
    // The volatile sink keeps the compiler from dropping reads whose results nobody uses; without
    // it a stray access could vanish before the sanitizer sees it.
    volatile std::uint32_t sink = m.GetMmType() + m.GetLength();
    for (std::uint16_t i = 0; i < m.GetLength(); ++i)
        sink = sink + m.GetData()[i];
    (void)sink;
}

// One table entry. The std::function hides the message type, so a single loop can drive unrelated
// classes; a refused view shows up as an exception out of parse.
struct Parser {
    const char* name;
    std::size_t limit;  // the class's own bound on the view, or 0
    std::function<void(const PACKET_DATA&)> parse;
};

// T is named by the caller and Extra is deduced from the lambda. The lambda is captured by value
// because the returned entry outlives this call.
template <class T, class Extra>
Parser P(const char* name, std::size_t limit, Extra extra)
{
    return {name, limit, [extra](const PACKET_DATA& v) {
                const T parsed(v);
                Touch(parsed);
                extra(parsed);
                // The accessors run again on a copy, so a copy constructor that leaves a pointer
                // or a length inconsistent is exercised as well.
                const T copy(parsed);
                extra(copy);
            }};
}

// Walks exactly the length the view reports, so a view claiming more bytes than its buffer has
// leads to a read past the end. With length 0 the pointer is never touched.
void Data(const PACKET_DATA& d)
{
    volatile std::uint8_t sink = 0;
    for (std::uint32_t i = 0; i < d.GetLength(); ++i)
        sink = sink ^ d.GetData()[i];
    (void)sink;
}

std::vector<Parser> Parsers()
{
    // A non-zero limit makes the first test demand a refusal at limit + 1, so it has to match the
    // bound in the class. The second test skips the entry named "MME" by comparing this string;
    // keep the two in step.
    return {
        P<MME>("MME", 0, [](const MME&) {}),
        P<CSwVersionCnf>("SwVersion", 0, [](const CSwVersionCnf& c) { (void)c.GetVersionText(); }),
        P<CSwVersionCnfEx>("SwVersionEx", 0, [](const CSwVersionCnfEx& c) {
            (void)c.GetVersionText();
            (void)c.GetChipId();
        }),
        P<CResetDeviceCnf>("ResetDevice", 0, [](const CResetDeviceCnf& c) { (void)c.GetStatus(); }),
        P<CDeviceAttributesCnf>("DeviceAttributes", 0,
                                [](const CDeviceAttributesCnf& c) { Data(c.GetAttributeData()); }),
        P<CDeviceActionInd>("DeviceAction", 0, [](const CDeviceActionInd& c) { (void)c.GetActionCode(); }),
        P<CNwInfoCnf>("NwInfo", CNwInfoCnf::kMaxView,
                      [](const CNwInfoCnf& c) {
                          ASSERT_LE(c.GetNumStations(), CNwInfoCnf::kMaxStations);
                          // Runs over the full capacity rather than the reported count, so slots
                          // that the confirm did not fill are read too.
                          for (std::size_t i = 0; i < CNwInfoCnf::kMaxStations; ++i)
                              (void)c.GetStation(i);
                      }),
        P<CWriteMemoryCnf>("WriteMemory", 0, [](const CWriteMemoryCnf& c) { (void)c.GetDataLength(); }),
        P<CReadMemoryCnf>("ReadMemory", 0, [](const CReadMemoryCnf& c) { Data(c.GetReadData()); }),
        P<CRunImageCnf>("RunImage", 0, [](const CRunImageCnf& c) { (void)c.GetModule(); }),
        P<CNVMParametersCnf>("NVMParameters", 0, [](const CNVMParametersCnf& c) { (void)c.GetParameter(3); }),
        P<CWriteModuleDataCnf>("WriteModuleData", 0, [](const CWriteModuleDataCnf& c) { (void)c.GetOffset(); }),
        P<CReadModuleDataCnf>("ReadModuleData", 22 + 1024, [](const CReadModuleDataCnf& c) {
            // This is the entry's limit of 1046 less the 22 bytes in front of the data. A failing
            // ASSERT only leaves this lambda; the test goes on with the next view.
            ASSERT_LE(c.GetReadData().GetLength(), 1024u);
            Data(c.GetReadData());
        }),
        P<CCommitModuleCnf>("CommitModule", 0, [](const CCommitModuleCnf& c) { (void)c.GetModule(); }),
        P<CSetAccessLevelCnf>("SetAccessLevel", 0, [](const CSetAccessLevelCnf& c) { (void)c.GetResult(); }),
        P<CModuleOperationCnf>("ModuleOperation", 0,
                               [](const CModuleOperationCnf& c) {
                                   Data(c.GetReadData());
                                   // Asks for each possible entry, whatever number the confirm
                                   // reports, so indexes beyond the parsed ones are covered.
                                   for (std::size_t i = 0; i < MODULE_OP_BLOCK::kMaxEntries; ++i)
                                       (void)c.GetModuleResult(i);
                                   (void)c.GetCommitModuleResults();
                                   (void)c.GetWriteOffset();
                               }),
        P<CWriteAndExecuteAppletCnf>("WriteAndExecuteApplet", 0,
                                     [](const CWriteAndExecuteAppletCnf& c) { (void)c.GetAbsolutePartAddress(); }),
        P<CPacketGeneratorCnf>("PacketGenerator", 0, [](const CPacketGeneratorCnf& c) { (void)c.GetFrameLength(); }),
        P<CLPBKStatusCnf>("LPBKStatus", 0, [](const CLPBKStatusCnf& c) { (void)c.GetLoopbackState(); }),
        P<CLinkStatsCnf>("LinkStats", 10 + 343, [](const CLinkStatsCnf& c) { Data(c.GetStatistics()); }),
        P<CDataBlockCnf>("DataBlock", 0, [](const CDataBlockCnf& c) { (void)c.GetStatus(); }),
        P<CByteParamCnf>("ByteParam", 0, [](const CByteParamCnf& c) { (void)c.GetValue(); }),
    };
}

// Zero and Max push count and length fields to their extremes, Noise mixes them, and Descending
// makes them nearly plausible.
enum class Fill { Zero, Max, Noise, Descending };

// A heap block of exactly `size` bytes, so that any read past it is caught.
std::vector<std::uint8_t> Hostile(std::size_t size, Fill fill, std::mt19937& rng)
{
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) {
        switch (fill) {
        case Fill::Zero: b[i] = 0; break;
        case Fill::Max: b[i] = 0xFF; break;
        // The generator is shared by all cases, so the bytes depend on how many were drawn before;
        // adding a parser or a size changes the noise of the later cases.
        case Fill::Noise: b[i] = static_cast<std::uint8_t>(rng()); break;
        // Each byte holds the number of bytes from itself to the end, modulo 256. With size 46,
        // b[0] is 46 and b[45] is 1, so a one-byte length read here just reaches or slightly
        // passes the end.
        case Fill::Descending: b[i] = static_cast<std::uint8_t>(size - i); break;
        }
    }
    // Status 0 where a status is 8 or 16 bits wide, so that the success-only paths run.
    if (fill != Fill::Zero && size > 7) {
        // The size check guarantees that both indexes exist; views of 7 bytes or fewer keep their
        // pattern.
        b[6] = 0;
        b[7] = 0;
    }
    return b;
}

// Passes when the parse returns or throws CDyxError with the expected contents. An exception of
// another type is not caught here and fails the test.
void ParseOrReject(const Parser& p, const PACKET_DATA& view)
{
    try {
        p.parse(view);
    } catch (const CDyxError& e) {
        // The class name is "MME" whichever confirm was being parsed, so a derived class that
        // reports its own name fails here.
        EXPECT_EQ(e.m_ClassName, "MME");
        EXPECT_EQ(e.m_Code, 0x80042005u);
    }
}

}  // namespace

TEST(ConfirmRobustness, HostileViewsParseOrAreRejected)
{
    // The fixed seed repeats the same noise on each run, so a failure can be reproduced.
    std::mt19937 rng(20240601);
    for (const Parser& p : Parsers()) {
        SCOPED_TRACE(p.name);

        // Empty views: no bytes, a pointer without length, a length without pointer.
        ParseOrReject(p, PACKET_DATA());
        std::uint8_t one = 0;
        PACKET_DATA pointerOnly;
        pointerOnly.SetData(&one);
        ParseOrReject(p, pointerOnly);
        PACKET_DATA lengthOnly;
        lengthOnly.SetLength(1500);
        // Here a refusal is required, not just allowed: 1500 bytes are claimed and there is
        // nothing to read.
        EXPECT_THROW(p.parse(lengthOnly), CDyxError);

        // Several sizes sit in pairs around a boundary, such as 45 and 46 or 1046 and 1047. The
        // last is 65582, which cut to 16 bits is 46, so a parser that narrows the length would
        // mistake it for a minimal frame. The 37 sizes times 4 fills give 148 views per parser.
        std::vector<std::size_t> sizes = {1, 2, 3, 5, 6, 7, 8, 9, 10, 13, 14, 15, 22, 23, 33, 43, 44, 45, 46,
                                          60, 72, 94, 137, 141, 145, 146, 283, 1037, 1038, 1046, 1047, 1504,
                                          2252, 2253, 4096, 65535, 65536 + 46};
        if (p.limit != 0) {
            // For LinkStats this adds 353 and 354, which the fixed list lacks.
            sizes.push_back(p.limit);
            sizes.push_back(p.limit + 1);
        }
        for (std::size_t size : sizes) {
            for (Fill fill : {Fill::Zero, Fill::Max, Fill::Noise, Fill::Descending}) {
                std::vector<std::uint8_t> b = Hostile(size, fill, rng);
                SCOPED_TRACE(size);
                ParseOrReject(p, PACKET_DATA(b.data(), static_cast<std::uint32_t>(b.size())));
            }
        }
        if (p.limit != 0) {
            std::vector<std::uint8_t> over(p.limit + 1, 0);
            // The loop above accepts either outcome at this size; this line insists on the
            // refusal.
            EXPECT_THROW(p.parse(PACKET_DATA(over.data(), static_cast<std::uint32_t>(over.size()))), CDyxError);
        }
    }
}

TEST(ConfirmRobustness, ShortViewsWithoutTheStatusAreRejected)
{
    // Three bytes pass the base parse but carry no status: no confirm can be judged from them.
    for (const Parser& p : Parsers()) {
        // The base class accepts three bytes, so the expected throw would not come.
        if (std::string(p.name) == "MME")
            continue;
        SCOPED_TRACE(p.name);
        Bytes three = {0x00, 0x01, 0xA0};
        EXPECT_THROW(p.parse(View(three)), CDyxError);
    }
}
