// The record every part of the programming module fails into, its lines, and the exchange
// every transaction goes through, each on fakes of the one port it takes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/Mme.h"
#include "Dyx/programming/device/DeviceExchange.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

// One line as it reached the port, with its texts copied at the time of the call, so a later
// change to the caller's record does not alter it. `value` is the record's own value word, while
// `pause` holds the last argument of whichever call brought the line.
struct Line {
    NotificationType type;
    bool queued;
    std::uint32_t value;
    std::uint32_t pause;
    std::string text;
    std::string detail;
};

// Posted and queued lines go into one list, so their order across both calls is kept and `queued`
// tells them apart.
struct RecordingNotices : FakeProgrammingPorts {
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) override
    {
        lines.push_back({type, false, record.Value, pause, record.GetText(), record.GetDetail()});
    }
    void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override
    {
        // The queue's value argument is stored in the `pause` slot; the tests read it from there.
        lines.push_back({type, true, record.Value, value, record.GetText(), record.GetDetail()});
    }
    std::vector<Line> lines;
};

TEST(ProgrammingRecord, AFailureIsTheLocalStatusAndTheLastOneWins)
{
    RecordingNotices notices;
    CProgrammingRecord record(notices);
    EXPECT_EQ(record.Status().m_Success, 1);
    EXPECT_EQ(record.Status().m_Code, 0);

    CStatus first("CProgrammingModule", "GetSwVersion(const CMAC_ADDR&)");
    // Fail returns -1 whatever the code is, so a caller can return its result directly; the code
    // itself is kept in the status.
    EXPECT_EQ(record.Fail(first, -1005, "The Target Device Failed to Respond as Expected"), -1);
    // The caller's local status is failed too: a sequence may go on reading it.
    EXPECT_EQ(first.m_Success, 0);
    EXPECT_EQ(first.m_Code, -1005);

    // The second failure differs from the first in method, code and message, so the checks below
    // would notice a record that kept any of these from the earlier one.
    CStatus second("CProgrammingModule", "ReadMemory(const CMAC_ADDR&, UINT32, UINT16, PACKET_DATA*)");
    EXPECT_EQ(record.Fail(second, -3005, "Communication Error: Bad Length"), -1);
    const CStatus& kept = record.Status();
    EXPECT_EQ(kept.m_Success, 0);
    EXPECT_EQ(kept.m_Code, -3005);
    EXPECT_EQ(kept.GetClassName(), "CProgrammingModule");
    EXPECT_EQ(kept.GetMethodName(), "ReadMemory(const CMAC_ADDR&, UINT32, UINT16, PACKET_DATA*)");
    EXPECT_EQ(kept.GetMessage(), "Communication Error: Bad Length");

    // Clearing restores the state of a new record, success with code 0, and empties the texts as
    // well.
    record.Clear();
    EXPECT_EQ(record.Status().m_Success, 1);
    EXPECT_EQ(record.Status().m_Code, 0);
    EXPECT_TRUE(record.Status().GetMessage().empty());
    EXPECT_TRUE(record.Status().GetMethodName().empty());
    EXPECT_TRUE(notices.lines.empty()) << "a failure posts no line of its own";
}

TEST(ProgrammingRecord, PostedLinesCarryTheirValueQueuedOnesGoToTheQueue)
{
    RecordingNotices notices;
    CProgrammingRecord record(notices);
    DYX_WM_MESSAGE line;
    line.Reset();
    line.SetText("DUT: Updating Device Firmware - Please wait.");
    // A value that the post has to overwrite: the posted line below must carry 2000, not 7.
    line.Value = 7;

    record.PostStatus(NotificationType::Busy, &line, 2000);
    record.QueueStatus(NotificationType::StatusText, &line, 100);
    // A null record is ignored by both calls, so four calls leave two lines.
    record.PostStatus(NotificationType::Busy, nullptr, 2000);
    record.QueueStatus(NotificationType::StatusText, nullptr, 100);

    ASSERT_EQ(notices.lines.size(), 2u);
    EXPECT_EQ(notices.lines[0].type, NotificationType::Busy);
    EXPECT_FALSE(notices.lines[0].queued);
    EXPECT_EQ(notices.lines[0].value, 2000u) << "the value word becomes the post's value";
    EXPECT_EQ(notices.lines[0].pause, 2000u);
    EXPECT_EQ(notices.lines[1].type, NotificationType::StatusText);
    EXPECT_TRUE(notices.lines[1].queued);
    EXPECT_EQ(notices.lines[1].pause, 100u);
    EXPECT_EQ(notices.lines[1].text, "DUT: Updating Device Firmware - Please wait.");
}

TEST(ProgrammingRecord, AReasonAndItsFileOnTwoDetailLinesThePathCutAtItsStart)
{
    // The longest detail that fits, one character less than the field holds.
    constexpr std::size_t kFits = DYX_WM_MESSAGE::kDetailChars - 1;
    const std::string longPath = "/" + std::string(150, 'd') + "/AcsFeed_20130403140509.txt";
    // In the cut case the label takes 11 characters and the dots 3, so the last kFits - 14
    // characters of the path remain and the line is exactly kFits long, with the file name intact.
    // A label of 3 and a path of kFits - 3 fill the line without a cut. An empty label drops the
    // second line even though a path is given, and a label too long by itself leaves no room for
    // the path.
    const struct Case {
        const char* name;
        std::string label;
        std::string path;
        std::vector<std::string> expected;
    } cases[] = {
        {"fits", "Feed File: ", "/docs/AcsFeed.txt", {"reason", "Feed File: /docs/AcsFeed.txt"}},
        {"no label", "", "/docs/AcsFeed.txt", {"reason"}},
        {"cut",
         "Feed File: ",
         longPath,
         {"reason", "Feed File: ..." + longPath.substr(longPath.size() - (kFits - 14))}},
        {"exactly full", "L: ", std::string(kFits - 3, 'p'), {"reason", "L: " + std::string(kFits - 3, 'p')}},
        {"label alone too long", std::string(kFits + 5, 'l'), "/x", {"reason", std::string(kFits + 5, 'l') + "..."}},
    };
    for (const Case& c : cases) {
        // Each case gets its own list, so the count and the indexes below start from zero.
        RecordingNotices notices;
        CProgrammingRecord record(notices);
        record.PostReasonAndFile("reason", c.label, c.path);
        ASSERT_EQ(notices.lines.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const Line& posted = notices.lines[i];
            EXPECT_EQ(posted.type, NotificationType::ErrorDetail) << c.name;
            EXPECT_FALSE(posted.queued) << c.name;
            EXPECT_EQ(posted.value, 0u) << c.name;
            // The form shows the detail; the text says the same.
            EXPECT_EQ(posted.detail, c.expected[i].substr(0, kFits)) << c.name << " line " << i;
            // The text is compared whole, unlike the detail, which is limited to kFits; the two
            // differ only where the label alone is too long.
            EXPECT_EQ(posted.text, c.expected[i]) << c.name << " line " << i;
        }
    }
}

// A link that records what was sent and answers as told.
struct ScriptedLink : FakeProgrammingPorts {
    std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>* reply) override
    {
        sentTo.push_back(request->GetDstMacAddr());
        etherTypes.push_back(request->GetEtherType());
        mmTypes.push_back(request->GetMmType());
        // Without an answer the caller's pointer is left as it was, so a reply that is null
        // afterwards was cleared by the caller and not by this link.
        if (answer)
            *reply = answer();
        return result;
    }
    // Called once per exchange; it makes a new reply each time because ownership passes to the
    // caller.
    std::function<std::unique_ptr<MME>()> answer;
    // Independent of `answer`, so a test can pair a failed result with a reply.
    std::int32_t result = 0;
    // The three lists grow together: the same index in each belongs to the same exchange.
    std::vector<CMAC_ADDR> sentTo;
    std::vector<std::uint16_t> etherTypes;
    std::vector<std::uint16_t> mmTypes;
};

TEST(DeviceExchange, OnlyAConfirmOfTheAskedClassIsAnAnswer)
{
    const CMAC_ADDR target("02e3d7123456");
    const CSwVersionReq request(kVendorOui, 0);
    // An answer needs both a result of 0 and a reply of the asked class; each of the other rows
    // breaks one of these. `rightClass` has no effect when there is no reply.
    const struct Case {
        const char* name;
        std::int32_t result;
        bool reply;
        bool rightClass;
        bool answered;
    } cases[] = {
        {"answered", 0, true, true, true},
        {"another confirm", 0, true, false, false},
        {"no reply", 0, false, false, false},
        {"link failed with a reply", -1, true, true, false},
    };
    for (const Case& c : cases) {
        ScriptedLink link;
        link.result = c.result;
        if (c.reply)
            link.answer = [&c]() -> std::unique_ptr<MME> {
                if (c.rightClass)
                    return std::make_unique<CSwVersionCnf>();
                return std::make_unique<CResetDeviceCnf>();
            };
        CDeviceExchange exchange(link);
        // The caller gets either the typed confirm or null, and null looks the same for a wrong
        // class, no reply and a failed link.
        const std::unique_ptr<CSwVersionCnf> confirm = exchange.Transact<CSwVersionCnf>(target, request);
        EXPECT_EQ(confirm != nullptr, c.answered) << c.name;
        // Failed cases send one request too: the exchange does not try again by itself.
        ASSERT_EQ(link.sentTo.size(), 1u) << c.name;
        EXPECT_EQ(link.sentTo[0], target) << c.name;
        EXPECT_EQ(link.etherTypes[0], kEtherTypeMme) << c.name;
        EXPECT_EQ(link.mmTypes[0], CSwVersionReq::kMmType) << c.name;
    }
}

TEST(DeviceExchange, TheRawExchangeGivesTheLinksResultAndDropsAnEarlierReply)
{
    ScriptedLink link;
    // Neither 0 nor the usual -1, so the check shows that the link's result is passed on
    // unchanged.
    link.result = -7;
    CDeviceExchange exchange(link);
    // The link has no answer set and will not touch this pointer, so only the exchange itself can
    // drop the old confirm.
    std::unique_ptr<MME> reply = std::make_unique<CResetDeviceCnf>();
    EXPECT_EQ(exchange.TransactRaw(CMAC_ADDR::Broadcast(), CResetDeviceReq(kVendorOui, 0), reply), -7);
    EXPECT_EQ(reply, nullptr) << "a reply left from an earlier exchange is no answer to this one";
    EXPECT_EQ(link.mmTypes.at(0), CResetDeviceReq::kMmType);
}

}  // namespace
