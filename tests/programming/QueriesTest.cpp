// The single-message queries and the polls, against emulated devices on the in-memory wire.

#include "programming/ProgrammingFixture.h"

#include <string>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"

namespace progfix {
namespace {

using emulator::mmtype::LinkStatsReq;
using emulator::mmtype::LoopbackStatusReq;
using emulator::mmtype::NvmParametersReq;
using emulator::mmtype::NwInfoReq;
using emulator::mmtype::PacketGeneratorReq;
using emulator::mmtype::ReadMemoryReq;
using emulator::mmtype::ResetDeviceReq;
using emulator::mmtype::SetAccessLevelReq;
using emulator::mmtype::SwVersionReq;

// This code alone does not identify an outcome. The tests also expect it for a refused reset, a
// generator run of invalid length and a memory read without a buffer, so the text has to be
// checked with it.
constexpr std::int32_t kNoAnswer = -1005;
constexpr const char* kNoAnswerText = "The Target Device Failed to Respond as Expected";
// Goes with two codes: -3010 when no usable answer came, and -3005 when a generator confirm came
// with a wrong status or echo.
constexpr const char* kInvalidResponse = "Communication Error: An Invalid MME Response was Received";

// How the device meets a request.
enum class Reply { Answered, Silent, ResetsFirst, Refused, Cut, WrongSource };

// Labels the failing row in the traces. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a new Reply; the last return is reached only by a value
// outside the enum.
const char* Name(Reply r)
{
    switch (r) {
    case Reply::Answered: return "answered";
    case Reply::Silent: return "silent";
    case Reply::ResetsFirst: return "answer lost";
    case Reply::Refused: return "refused";
    case Reply::Cut: return "cut short";
    case Reply::WrongSource: return "wrong source";
    }
    return "?";
}

// Gives each test a Golden Node and a DUT that answer normally, with their MACs already known to
// the executive. Tests then add faults to the DUT by its index and compare the module's result,
// its status record, the requests sent and the pauses taken.
class Queries : public ProgrammingFixture {
protected:
    void SetUp() override
    {
        ProgrammingFixture::SetUp();
        gn = AddGoldenNode();
        dut = AddDut();
        exec.SetMacs(kGoldenNode, kDut);
    }

    // Adds a fault for one message type and leaves earlier ones in place, so tests that loop over
    // replies call ClearFaults first. Answered adds nothing, and cutTo matters only for Cut.
    void Meet(Reply reply, std::uint16_t mmType, std::size_t cutTo = 7)
    {
        switch (reply) {
        case Reply::Answered: break;
        case Reply::Silent: Silent(dut, mmType); break;
        case Reply::ResetsFirst: DropAnswers(dut, mmType); break;
        case Reply::Refused: Refuse(dut, mmType, 0x01); break;
        case Reply::Cut: Truncate(dut, mmType, cutTo); break;
        case Reply::WrongSource: WrongSource(dut, mmType, kNobody); break;
        }
    }

    // The record as the test module and the executive read it.
    void ExpectRecord(std::int32_t code, const std::string& message, const std::string& method = "")
    {
        const CStatus s = Module().GetStatus();
        EXPECT_EQ(s.m_Code, code);
        EXPECT_EQ(s.GetMessage(), message);
        // The success flag has to agree with the code: 1 for code 0 and 0 for any other.
        EXPECT_EQ(s.m_Success, code == 0 ? 1 : 0);
        // An empty method name skips the class and method check. Success rows use this, as do
        // failures where only code and text matter.
        if (!method.empty()) {
            EXPECT_EQ(s.GetClassName(), "CProgrammingModule");
            EXPECT_EQ(s.GetMethodName(), method);
        }
    }

    // Puts the DUT into the handler's map (it answers a version request).
    void Discovered()
    {
        // This request stays in the sent list. Tests that start here count one version request
        // more than their own calls make, for example 4 for a poll of three attempts.
        Module().GetSwVersion(kDut);
        ASSERT_TRUE(WaitIdle());
        ASSERT_NE(Map().Find(kDut), nullptr);
        // Drops the pause of the version request, so that the test sees only the pauses of its own
        // calls.
        ClearSleeps();
    }

    // A traffic frame of `payload` bytes to the Golden Node.
    static std::unique_ptr<CFrame> Traffic(std::size_t payload)
    {
        Bytes bytes(payload, 0x5A);
        PACKET_DATA data(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return std::make_unique<CFrame>(kGoldenNode, 0x88B5, data);
    }

    // Indexes returned when the devices were added; the fault and device helpers take them to pick
    // the device.
    std::size_t gn = 0;
    std::size_t dut = 0;
};

// ---- Software version ---------------------------------------------------------------------

TEST_F(Queries, GetSwVersionPausesAfterEveryExchangeAndJudgesNothing)
{
    // A confirm without a usable answer reads as status 0xFF, device id 0xFF and empty text. A
    // refused one keeps its contents and still records code 0.
    const struct {
        Reply reply;
        std::uint8_t status;
        std::uint8_t deviceId;
        std::string text;
        std::int32_t code;
    } cases[] = {
        {Reply::Answered, 0, 4, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A", 0},
        // A refusal comes back as it is: the callers test the status.
        {Reply::Refused, 1, 4, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A", 0},
        {Reply::Silent, 0xFF, 0xFF, "", kNoAnswer},
        {Reply::Cut, 0xFF, 0xFF, "", kNoAnswer},
        {Reply::WrongSource, 0xFF, 0xFF, "", kNoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.reply));
        ClearFaults(dut);
        ClearSleeps();
        // Five bytes end inside the OUI, which takes bytes 3 to 5, so the status at byte 6 is
        // missing as well.
        Meet(c.reply, SwVersionReq, 5);
        // The sent list grows over all rows, so each row compares against its own starting count.
        const std::size_t before = SentCount(SwVersionReq);
        const CSwVersionCnf confirm = Module().GetSwVersion(kDut);
        EXPECT_EQ(confirm.GetStatus(), c.status);
        EXPECT_EQ(confirm.GetDeviceId(), c.deviceId);
        EXPECT_EQ(confirm.GetVersionText(), c.text);
        ExpectRecord(c.code, c.code ? kNoAnswerText : "", c.code ? "GetSwVersion(const CMAC_ADDR&)" : "");
        // The pause follows failed exchanges too, and there is exactly one per call. The polls
        // below build their timing on this.
        EXPECT_EQ(Sleeps(), std::vector<Duration>{2000ms});
        EXPECT_EQ(SentCount(SwVersionReq), before + 1);
    }
    // Success after a failure leaves the record cleared.
    ClearFaults(dut);
    // The last row failed, so this call has to overwrite a record that holds kNoAnswer.
    Module().GetSwVersion(kDut);
    ExpectRecord(0, "");
}

TEST_F(Queries, TheVersionRequestIsTheVendorsWithVersionZero)
{
    Module().GetSwVersion(kDut);
    const Bytes m = MessageOf(Sent(SwVersionReq).at(0));
    EXPECT_EQ(m[0], 0);
    // The OUI follows one version byte and two type bytes.
    EXPECT_EQ(Bytes(m.begin() + 3, m.begin() + 6), (Bytes{0x02, 0xE3, 0xD7}));
    const auto target = kDut.bytes();
    const Bytes frame = Sent(SwVersionReq).at(0);
    // An Ethernet frame starts with its destination address, so the first six bytes show whom the
    // request went to.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), Bytes(target.begin(), target.end()));
}

// ---- Reset ----------------------------------------------------------------------------------

TEST_F(Queries, ResetConfirmAndItsJudgement)
{
    // Each row is judged twice: first the raw confirm with its record, then ResetDevice. Without
    // an answer the first records kNoAnswer, while ResetDevice returns 0; only a confirm with a
    // status other than zero makes it fail.
    const struct {
        Reply reply;
        std::uint8_t status;      // of SendResetDeviceMme
        std::int32_t mmeCode;     // its record
        std::int32_t reset;       // ResetDevice
        std::int32_t resetCode;   // its record
        const char* resetText;
    } cases[] = {
        {Reply::Answered, 0, 0, 0, 0, ""},
        // A device that resets before its confirm leaves counts as reset.
        {Reply::ResetsFirst, 0xFF, kNoAnswer, 0, 0, ""},
        {Reply::Silent, 0xFF, kNoAnswer, 0, 0, ""},
        {Reply::Refused, 1, 0, -1, kNoAnswer, "Reset Failed: The Device Response Code is Invalid"},
        {Reply::WrongSource, 0xFF, kNoAnswer, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.reply));
        ClearFaults(dut);
        Meet(c.reply, ResetDeviceReq);
        ClearSleeps();
        EXPECT_EQ(Module().SendResetDeviceMme(kDut).GetStatus(), c.status);
        ExpectRecord(c.mmeCode, c.mmeCode ? kNoAnswerText : "", c.mmeCode ? "SendResetDeviceMme(const CMAC_ADDR&)" : "");
        // Runs under the same fault as the call before and must replace its record. In the silent
        // row the code goes from -1005 back to 0.
        EXPECT_EQ(Module().ResetDevice(kDut), c.reset);
        ExpectRecord(c.resetCode, c.resetText, c.resetCode ? "ResetDevice(const CMAC_ADDR&, UINT32)" : "");
        EXPECT_TRUE(Sleeps().empty()) << "the callers wait for the device themselves";
        // Let a device that did reset come back before the next row.
        clock.SleepFor(5s);
    }
}

// ---- Network information -----------------------------------------------------------------------

TEST_F(Queries, NetworkInformationIsCopiedWhateverItHolds)
{
    // Gives the DUT one station with two different rates, so that a swap of transmit and receive
    // would show.
    Device(dut, [](emulator::EmulatedDevice& d) {
        d.config.network.stations = {{kGoldenNode, 2, kGoldenNode, 120, 98}};
    });
    const CNwInfoCnf info = Module().GetNwInfo(kDut);
    ExpectRecord(0, "");
    EXPECT_EQ(info.GetNumNetworks(), 1);
    ASSERT_EQ(info.GetNumStations(), 1);
    EXPECT_EQ(info.GetStation(0).m_AvgTxPhyRate, 120);
    EXPECT_EQ(info.GetStation(0).m_AvgRxPhyRate, 98);
    // Management message version 1 with its FMI, then the OUI and a zero byte.
    const Bytes m = MessageOf(Sent(NwInfoReq).at(0));
    // The two FMI bytes move the OUI to offset 5, where a version 0 request has it at offset 3.
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 9), (Bytes{0x01, 0x38, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7, 0x00}));

    for (Reply r : {Reply::Silent, Reply::WrongSource}) {
        SCOPED_TRACE(Name(r));
        ClearFaults(dut);
        Meet(r, NwInfoReq);
        const CNwInfoCnf none = Module().GetNwInfo(kDut);
        ExpectRecord(kNoAnswer, kNoAnswerText, "GetNwInfo(const CMAC_ADDR&)");
        EXPECT_EQ(none.GetNumNetworks(), 0);
        EXPECT_EQ(none.GetNumStations(), 0);
        // The confirm is empty here, so station 0 lies beyond its count; reading it has to give
        // zeros.
        EXPECT_EQ(none.GetStation(0).m_AvgTxPhyRate, 0);
        EXPECT_EQ(none.GetStation(0).m_AvgRxPhyRate, 0);
    }
}

// ---- PollForDevice -------------------------------------------------------------------------

TEST_F(Queries, PollForDeviceMakesCountPlusOneAttemptsAndNamesTheMac)
{
    // The row with 300 shows that the count is not cut to eight bits, although the recorded
    // signature says UINT8. Cut to eight bits, 300 would become 44 and only 45 requests would go
    // out.
    const struct {
        std::uint32_t count;
        std::string message;
    } cases[] = {
        {0, "Device (02:e3:d7:30:00:02) failed to respond after 0 retries"},
        {3, "Device (02:e3:d7:30:00:02) failed to respond after 3 retries"},
        {300, "Device (02:e3:d7:30:00:02) failed to respond after 300 retries"},
    };
    // Without a message type the device is silent to every request.
    Silent(dut);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ClearSleeps();
        const std::size_t before = SentCount(SwVersionReq);
        EXPECT_EQ(Module().PollForDevice(kDut, c.count), -1);
        ExpectRecord(-3065, c.message, "PollForDevice(const CMAC_ADDR& iTarget, UINT8 iRetries)");
        EXPECT_EQ(SentCount(SwVersionReq) - before, c.count + 1);
        std::vector<Duration> expected;
        // Each failed attempt costs the 2000 ms of the version query and then 25 ms, the last
        // attempt included. A count of 0 therefore gives one pair, and 300 gives 301 pairs.
        for (std::uint32_t i = 0; i <= c.count; ++i) {
            expected.push_back(2000ms);
            expected.push_back(25ms);
        }
        EXPECT_EQ(Sleeps(), expected);
    }
}

TEST_F(Queries, PollForDeviceReturnsOnTheFirstAnswer)
{
    ClearSleeps();
    EXPECT_EQ(Module().PollForDevice(kDut, 10), 0);
    ExpectRecord(0, "");
    EXPECT_EQ(SentCount(SwVersionReq), 1u);
    // The 25 ms pause belongs to failed attempts, so an answer at once leaves only the pause of
    // the version query.
    EXPECT_EQ(Sleeps(), std::vector<Duration>{2000ms});
}

TEST_F(Queries, ADeviceInTheMapBeforehandStillHasToAnswer)
{
    // Puts an entry in the map that could pass for an answer if the poll only looked there.
    Discovered();
    Silent(dut);
    EXPECT_EQ(Module().PollForDevice(kDut, 2), -1);
    EXPECT_EQ(Map().Find(kDut), nullptr) << "removed before the first attempt";
    // One request from the discovery and three from the poll with its two retries.
    EXPECT_EQ(SentCount(SwVersionReq), 4u);
    ExpectRecord(-3065, "Device (02:e3:d7:30:00:02) failed to respond after 2 retries");
    // The same device answering again ends the next poll, and the record is clear.
    ClearFaults(dut);
    // The poll before removed the DUT from the map, so this success has to come from a new answer.
    EXPECT_EQ(Module().PollForDevice(kDut, 2), 0);
    ExpectRecord(0, "");
}

TEST_F(Queries, APollWaitsOutARestartOnTheModulesPauses)
{
    // The DUT restarts and stays silent for 5 s: the third attempt (after 2 × 2025 ms) is
    // still inside it, the fourth is answered.
    Device(dut, [](emulator::EmulatedDevice& d) { d.config.resetSilence = 5s; });
    // Starts the silent time. ResetDevice itself does not pause, so the poll begins at its start.
    ASSERT_EQ(Module().ResetDevice(kDut), 0);
    ClearSleeps();
    EXPECT_EQ(Module().PollForDevice(kDut, 5), 0);
    // The attempts fall at 0, 2025, 4050 and 6075 ms after the reset. The silence ends at 5000 ms,
    // between the third and the fourth.
    EXPECT_EQ(SentCount(SwVersionReq), 4u);
    EXPECT_EQ(Sleeps(), (std::vector<Duration>{2000ms, 25ms, 2000ms, 25ms, 2000ms, 25ms, 2000ms}));
    ExpectRecord(0, "");
}

TEST_F(Queries, APollForAnAbsentDeviceRemovesNothingElse)
{
    Discovered();
    EXPECT_EQ(Module().PollForDevice(kNobody, 1), -1);
    ExpectRecord(-3065, "Device (02:e3:d7:30:00:99) failed to respond after 1 retries");
    // The poll takes only the address it asks for out of the map, so the DUT found earlier stays.
    EXPECT_NE(Map().Find(kDut), nullptr);
}

// ---- PollForDut ----------------------------------------------------------------------------

TEST_F(Queries, PollForDutAsksTheBroadcastAddressUntilADutAnswers)
{
    Discovered();
    EXPECT_EQ(Module().PollForDut(900), 0);
    ExpectRecord(0, "");
    const auto sent = Sent(SwVersionReq);
    ASSERT_EQ(sent.size(), 2u) << "the one of the discovery, then one poll";
    // Six 0xFF bytes are the Ethernet broadcast address; the poll does not reuse the DUT address
    // known from SetUp.
    EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 6), Bytes(6, 0xFF));
    EXPECT_EQ(exec.get_DutMacAddress(), kDut);
    EXPECT_EQ(Sleeps(), std::vector<Duration>{2000ms});
}

TEST_F(Queries, PollForDutWithoutADutGivesUpAfterCountPlusOneAttempts)
{
    Discovered();
    Silent(dut);
    // The Golden Node answers the broadcast, but it is not a DUT.
    EXPECT_EQ(Module().PollForDut(900), -1);
    ExpectRecord(-3065, "The DUT Failed to Respond after 900 retries", "PollForDut(UINT32)");
    const auto sent = Sent(SwVersionReq);
    ASSERT_EQ(sent.size(), 1u + 901u) << "the one of the discovery, then the poll's";
    // SetUp had given the executive the DUT's address. After a failed poll it must not keep naming
    // a device that did not answer.
    EXPECT_TRUE(exec.get_DutMacAddress().IsBroadcast());
    EXPECT_EQ(Map().Find(kDut), nullptr) << "the old DUT was removed first";
    EXPECT_NE(Map().Find(kGoldenNode), nullptr);
    for (std::size_t i = 1; i < sent.size(); ++i)
        ASSERT_EQ(Bytes(sent[i].begin(), sent[i].begin() + 6), Bytes(6, 0xFF)) << i;
    // The sum covers the poll alone, because Discovered cleared the earlier pause: 901 times 2000
    // + 25 ms.
    EXPECT_EQ(Slept(), 901 * 2025ms);
}

// ---- Loop-back ---------------------------------------------------------------------------

TEST_F(Queries, LoopbackStatusQuery)
{
    // A device without a generator run reports status 0 and loop-back state 0, which
    // WaitForLoopback below takes as the end of a run.
    const CLPBKStatusCnf idle = Module().GetLPBKStatus(kDut);
    EXPECT_EQ(idle.GetStatus(), 0);
    EXPECT_EQ(idle.GetLoopbackState(), 0);
    ExpectRecord(0, "");
    for (Reply r : {Reply::Silent, Reply::WrongSource}) {
        SCOPED_TRACE(Name(r));
        ClearFaults(dut);
        Meet(r, LoopbackStatusReq);
        const CLPBKStatusCnf none = Module().GetLPBKStatus(kDut);
        EXPECT_EQ(none.GetStatus(), 0xFF);
        EXPECT_EQ(none.GetLoopbackState(), 0);
        // A missing answer is recorded here with -3010 and its own text, not with kNoAnswer as for
        // the version query.
        ExpectRecord(-3010, kInvalidResponse, "GetLPBKStatus(const CMAC_ADDR&)");
    }
    ClearFaults(dut);
    // Status 3 shows that the device's own value is handed on; a refusal is still an answer and
    // records no failure.
    Refuse(dut, LoopbackStatusReq, 3);
    EXPECT_EQ(Module().GetLPBKStatus(kDut).GetStatus(), 3);
    ExpectRecord(0, "");
}

TEST_F(Queries, WaitForLoopbackAsksOnlyADeviceInTheMap)
{
    // Not in the map: never asked, one attempt for 0 seconds.
    EXPECT_EQ(Module().WaitForLoopback(kDut, 0), -1);
    EXPECT_EQ(SentCount(LoopbackStatusReq), 0u);
    EXPECT_EQ(Sleeps(), std::vector<Duration>{1000ms});

    Discovered();
    // An idle device ends the wait at the first query, before any pause.
    EXPECT_EQ(Module().WaitForLoopback(kDut, 0), 0);
    EXPECT_TRUE(Sleeps().empty());

    // A generator run of 5 s: asked once a second until it has ended.
    const auto traffic = Traffic(46);
    ASSERT_EQ(Module().EnablePacketGenerator(kDut, *traffic, 5), 0);
    ClearSleeps();
    EXPECT_EQ(Module().WaitForLoopback(kDut, 20), 0);
    // During the run the queries at 0, 1, 2, 3 and 4 s find it active and the one at 5 s finds it
    // ended. That makes six queries with five pauses between them.
    EXPECT_EQ(SentCount(LoopbackStatusReq), 7u) << "one before, six during the run";
    EXPECT_EQ(Sleeps(), std::vector<Duration>(5, 1000ms));

    // Still looping after the attempts; a refusal or no answer ends at once.
    ASSERT_EQ(Module().EnablePacketGenerator(kDut, *traffic, 60), 0);
    ClearSleeps();
    EXPECT_EQ(Module().WaitForLoopback(kDut, 3), -1);
    // A wait of 3 seconds makes four attempts. Each finds the 60 s run still active, so a pause
    // follows each one, the last included.
    EXPECT_EQ(Sleeps(), std::vector<Duration>(4, 1000ms));
    // The 60 s run is still going, so an answered query would lead to a pause. The empty list
    // shows that these replies end the wait at once.
    for (Reply r : {Reply::Refused, Reply::Silent}) {
        ClearFaults(dut);
        Meet(r, LoopbackStatusReq);
        ClearSleeps();
        EXPECT_EQ(Module().WaitForLoopback(kDut, 3), -1) << Name(r);
        EXPECT_TRUE(Sleeps().empty()) << Name(r);
    }
}

// ---- Packet generator ----------------------------------------------------------------------

TEST_F(Queries, PacketGeneratorNeedsStatusAndBothEchoes)
{
    const auto traffic = Traffic(100);
    // Both failures carry the same text, so the code alone tells them apart: -3005 for a confirm
    // that came but does not match the request, -3010 for none.
    const struct {
        Reply reply;
        std::int32_t result;
        std::int32_t code;
    } cases[] = {
        {Reply::Answered, 0, 0},
        {Reply::Refused, -1, -3005},
        // Cut after the duration: the frame length reads 0; cut after the status: both do.
        {Reply::Cut, -1, -3005},
        {Reply::Silent, -1, -3010},
        {Reply::WrongSource, -1, -3010},
    };
    // Byte 6 is the status, byte 7 the duration, and the frame length starts at byte 8. Eight
    // bytes therefore keep the duration and seven lose it. Rows other than Cut ignore the length.
    for (std::size_t cut : {8u, 7u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(Name(c.reply)) + " " + std::to_string(cut));
            ClearFaults(dut);
            Meet(c.reply, PacketGeneratorReq, cut);
            EXPECT_EQ(Module().EnablePacketGenerator(kDut, *traffic, 10), c.result);
            ExpectRecord(c.code, c.code ? kInvalidResponse : "",
                         c.code ? "EnablePacketGenerator(const CMAC_ADDR&, const CFrame&, UINT8)" : "");
        }
    }
    const Bytes m = MessageOf(Sent(PacketGeneratorReq).at(0));
    EXPECT_EQ(m[6], 10);
    // The length is sent low byte first and covers the whole frame: 100 bytes of payload and 14 of
    // header, which are two addresses of 6 bytes and a type of 2.
    EXPECT_EQ(m[8] | (m[9] << 8), 114);
}

TEST_F(Queries, APacketGeneratorRunOutsideOneToSixtySecondsIsRefusedUnsent)
{
    const auto traffic = Traffic(46);
    // 0 and 61 are the nearest values outside the range, and 255 is the largest the parameter can
    // hold.
    for (std::uint8_t seconds : {0, 61, 255}) {
        EXPECT_EQ(Module().EnablePacketGenerator(kDut, *traffic, seconds), -1) << int(seconds);
        ExpectRecord(kNoAnswer, "Invalid Input Parameter");
    }
    EXPECT_EQ(SentCount(PacketGeneratorReq), 0u);
    // Both ends of the range are accepted.
    for (std::uint8_t seconds : {1, 60})
        EXPECT_EQ(Module().EnablePacketGenerator(kDut, *traffic, seconds), 0) << int(seconds);
}

// ---- Access level --------------------------------------------------------------------------

TEST_F(Queries, AccessLevelGivesTheResultWordAndLeavesTheRecordAlone)
{
    emulator::Key dak{};
    // Gives the bytes 0xA0 to 0xAF, all different, so a shifted or reversed key would show in the
    // request.
    for (std::size_t i = 0; i < dak.size(); ++i)
        dak[i] = static_cast<std::uint8_t>(0xA0 + i);
    Device(dut, [&](emulator::EmulatedDevice& d) {
        // Puts this DAK into the device's PIB, so that the emulated device has a known key to
        // judge the requests by.
        d.SetFlash(emulator::module::Pib, emulator::MakePibImage(kDut, dak));
    });
    // A failure record from before stays as it was.
    Module().PollForDevice(kNobody, 0);
    const CStatus before = Module().GetStatus();

    const std::uint8_t level = 1;
    const std::uint8_t other[16] = {1};
    EXPECT_EQ(Module().SetAccessLevel(kDut, &level, dak.data()), 0);
    // With a key that is not the device's the answer's result is 2. It is returned as it is, apart
    // from the -1 for no answer or a null argument.
    EXPECT_EQ(Module().SetAccessLevel(kDut, &level, other), 2);
    Silent(dut, SetAccessLevelReq);
    EXPECT_EQ(Module().SetAccessLevel(kDut, &level, dak.data()), -1);
    EXPECT_EQ(Module().SetAccessLevel(kDut, nullptr, dak.data()), -1);
    EXPECT_EQ(Module().SetAccessLevel(kDut, &level, nullptr), -1);
    // The three are the right key, the wrong key and the unanswered request.
    EXPECT_EQ(SentCount(SetAccessLevelReq), 3u) << "null arguments send nothing";

    const CStatus after = Module().GetStatus();
    EXPECT_EQ(after.m_Code, before.m_Code);
    EXPECT_EQ(after.GetMessage(), before.GetMessage());
    EXPECT_EQ(after.GetMethodName(), before.GetMethodName());
    // The request carries the level and the key; the key goes nowhere else.
    const Bytes m = MessageOf(Sent(SetAccessLevelReq).at(0));
    EXPECT_EQ(m[13], 1);
    // The 16 key bytes stand unchanged at offsets 18 to 33.
    EXPECT_EQ(Bytes(m.begin() + 18, m.begin() + 34), Bytes(dak.begin(), dak.end()));
    EXPECT_TRUE(exec.Notices().empty());
}

// ---- Operations no flow calls -----------------------------------------------------------------

TEST_F(Queries, NvmParametersAndLinkStatisticsAreCopiedOnlyWithStatusZero)
{
    const CNVMParametersCnf nvm = Module().GetNVMParameters(kDut);
    EXPECT_EQ(nvm.GetStatus(), 0);
    EXPECT_EQ(nvm.GetParameter(1), 256u);
    ExpectRecord(0, "");
    const CLinkStatsCnf stats = Module().GetLinkStats(kDut, 0, 1, 2, kGoldenNode);
    EXPECT_EQ(stats.GetStatus(), 0);
    EXPECT_EQ(stats.GetEchoed(1), 1);
    EXPECT_EQ(stats.GetEchoed(2), 2);
    const Bytes m = MessageOf(Sent(LinkStatsReq).at(0));
    // The three arguments follow the OUI in call order, then the Golden Node's address with its
    // first byte first.
    EXPECT_EQ(Bytes(m.begin() + 6, m.begin() + 15),
              (Bytes{0, 1, 2, 0x02, 0xe3, 0xd7, 0x30, 0x00, 0x01}));

    Refuse(dut, NvmParametersReq, 1);
    Refuse(dut, LinkStatsReq, 1);
    // A refusal with status 1 reads as 0xFF, the same as no answer. GetSwVersion differs here, as
    // it hands the refused status on.
    EXPECT_EQ(Module().GetNVMParameters(kDut).GetStatus(), 0xFF);
    EXPECT_EQ(Module().GetLinkStats(kDut, 0, 1, 2, kGoldenNode).GetStatus(), 0xFF);
    ClearFaults(dut);
    Silent(dut);
    EXPECT_EQ(Module().GetNVMParameters(kDut).GetStatus(), 0xFF);
    ExpectRecord(kNoAnswer, kNoAnswerText, "GetNVMParameters(const CMAC_ADDR&)");
    EXPECT_EQ(Module().GetLinkStats(kDut, 0, 1, 2, kGoldenNode).GetStatus(), 0xFF);
    ExpectRecord(kNoAnswer, kNoAnswerText, "GetLinkStats(const CMAC_ADDR&, UINT8, UINT8, UINT8, CMAC_ADDR)");
}

TEST_F(Queries, ReadMemoryHandsOutExactlyWhatWasAskedFor)
{
    const Bytes pattern = {1, 2, 3, 4, 5, 6, 7, 8};
    Device(dut, [&](emulator::EmulatedDevice& d) { ASSERT_TRUE(d.WriteRam(0x1000, pattern)); });
    PACKET_DATA out;
    // The read starts two bytes into the pattern, so four bytes give 3, 4, 5 and 6.
    ASSERT_EQ(Module().ReadMemory(kDut, 0x1002, 4, &out), 0);
    ExpectRecord(0, "");
    ASSERT_EQ(out.GetLength(), 4u);
    EXPECT_EQ(Bytes(out.GetData(), out.GetData() + 4), (Bytes{3, 4, 5, 6}));
    // On success the caller owns the buffer and releases it with the array form of delete.
    delete[] out.GetData();

    // The missing buffer is found before anything is sent, yet it is recorded as if the device had
    // not answered.
    EXPECT_EQ(Module().ReadMemory(kDut, 0x1000, 4, nullptr), -1);
    ExpectRecord(kNoAnswer, kNoAnswerText, "ReadMemory(const CMAC_ADDR&, UINT32, UINT16, PACKET_DATA*)");
    EXPECT_EQ(SentCount(ReadMemoryReq), 1u) << "nothing sent without a buffer";

    for (Reply r : {Reply::Refused, Reply::Silent, Reply::Cut}) {
        SCOPED_TRACE(Name(r));
        ClearFaults(dut);
        Meet(r, ReadMemoryReq, 12);
        PACKET_DATA none;
        EXPECT_EQ(Module().ReadMemory(kDut, 0x1000, 64, &none), -1);
        // A failed read leaves no buffer behind, so there is nothing for the caller to release.
        EXPECT_EQ(none.GetData(), nullptr);
        ExpectRecord(kNoAnswer, kNoAnswerText);
    }
}

TEST_F(Queries, WaitForDeviceOfflineEndsWithTheFirstUnansweredRequest)
{
    ClearSleeps();
    EXPECT_EQ(Module().WaitForDeviceOffline(kDut), -1) << "a device that keeps answering";
    EXPECT_EQ(SentCount(SwVersionReq), 200u);
    // The 20 ms pauses lie between the 200 requests, with none after the last. There is no 2000 ms
    // pause either, unlike in GetSwVersion.
    EXPECT_EQ(Sleeps(), std::vector<Duration>(199, 20ms));

    ASSERT_EQ(Module().ResetDevice(kDut), 0);
    ClearSleeps();
    EXPECT_EQ(Module().WaitForDeviceOffline(kDut), 0);
    // The 200 requests from before and one more, which the restarting device leaves unanswered.
    EXPECT_EQ(SentCount(SwVersionReq), 201u);
    EXPECT_TRUE(Sleeps().empty());
    // The missing answer is the aim here, so it must not stay behind as a failure record.
    ExpectRecord(0, "");
}

TEST_F(Queries, PowerCycleSwitchesTheDutAndAsksTenTimesASecond)
{
    Device(dut, [](emulator::EmulatedDevice& d) { d.config.bootSilence = 2s; });
    // Ties the executive's power switch to the emulated device: state 16 turns it on, any other
    // state off. Without this the DUT would not go through its boot silence.
    exec.onPower = [this](std::uint32_t state) { emu.SetPower(dut, state == 16); };
    // Values chosen so that the attenuation record below shows they were passed on.
    exec.set_ChannelSelection(1);
    exec.set_AttenuationWord(77);
    EXPECT_EQ(Module().PowerCycleDut(5), 0);
    ExpectRecord(0, "");
    // The order matters: off first, then on.
    EXPECT_EQ(exec.PowerStates(), (std::vector<std::uint32_t>{0, 16}));
    ASSERT_EQ(exec.Attenuations().size(), 1u);
    EXPECT_EQ(exec.Attenuations()[0].select, 1);
    EXPECT_EQ(exec.Attenuations()[0].word, 77u);
    EXPECT_EQ(exec.Attenuations()[0].value, 0);
    EXPECT_EQ(exec.Attenuations()[0].delayMs, 232);
    ASSERT_EQ(exec.Notices().size(), 1u);
    EXPECT_EQ(exec.Notices()[0].type, 225);
    EXPECT_EQ(exec.Notices()[0].value, 0u);
    EXPECT_EQ(exec.Notices()[0].text, "DUT: Restarting.");
    // Booting for 2 s: the first attempt is silent, the second answered.
    EXPECT_EQ(Sleeps(), (std::vector<Duration>{2000ms, 100ms, 2000ms, 100ms, 2000ms}));
}

TEST_F(Queries, PowerCycleCountsItsAttemptsInThirtyTwoBits)
{
    Silent(dut);
    // 26 × 10 = 260 attempts and one: in eight bits the product would wrap to 4.
    EXPECT_EQ(Module().PowerCycleDut(26), -1);
    // The limit is ten attempts for each second and one more. A wrapped product of 4 would stop
    // after 5 requests.
    EXPECT_EQ(SentCount(SwVersionReq), 261u);
}

}  // namespace
}  // namespace progfix
