/*
 * Checks the two ways in which faults are reported. A CDyxError is thrown with class, method, code
 * and system text, and can be rewrapped by a catcher under its own name; a CStatus is filled
 * during a call and then stored in the object, where the caller reads it. FatalError ends the
 * process, so its test runs it in a child process.
 */
#include <gtest/gtest.h>

#include "common/runtime/DyxError.h"
#include "common/runtime/Status.h"
#include "platform/system/Fatal.h"

TEST(CDyxError, CarriesItsFieldsAndIsThrownByValue)
{
    try {
        throw MakeDyxError("MME", "MME(const UCHAR [])", 0x80042005, "Malformed confirm", 0);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Malformed confirm");
        // The cast on a reference throws std::bad_cast if the object caught is not a whole
        // CDyxError.
        auto& d = dynamic_cast<const CDyxError&>(e);
        EXPECT_EQ(d.m_ClassName, "MME");
        EXPECT_EQ(d.m_Code, 0x80042005u);
        EXPECT_TRUE(d.m_SystemText.empty()) << "no system error, no system text";
    }
}

TEST(CDyxError, SystemErrorGetsItsText)
{
    auto e = MakeDyxError("CFirmware", "CFirmware(const tstring&)", kErrImageFile, "Cannot open", 2);
    EXPECT_EQ(e.m_SystemError, 2u);
    // Only the presence of the text is checked, since its wording comes from the system.
    EXPECT_FALSE(e.m_SystemText.empty());
}

TEST(CDyxError, RewrapKeepsTheThrowersMessageAndCodeWithTheCatchersName)
{
    auto thrown = MakeDyxError("MME", "MME(const UCHAR [])", 0x80042005, "bad length", 5);
    // A level other than the default, to show that rewrapping does not carry it over: the wrapped
    // error is back at 0.
    thrown.m_Level = 3;
    auto wrapped = RewrapDyxError(thrown, "CProgrammingModule", "ReadPib()");
    EXPECT_EQ(wrapped.m_ClassName, "CProgrammingModule");
    EXPECT_EQ(wrapped.m_MethodSignature, "ReadPib()");
    EXPECT_EQ(wrapped.m_Message, "bad length");
    EXPECT_EQ(wrapped.m_Code, 0x80042005u);
    EXPECT_EQ(wrapped.m_SystemError, 5u);
    EXPECT_EQ(wrapped.m_SystemText, thrown.m_SystemText);
    EXPECT_EQ(wrapped.m_Level, 0u);
    // A code given as the last argument replaces the thrower's code.
    EXPECT_EQ(RewrapDyxError(thrown, "X", "Y", 0x80043005).m_Code, 0x80043005u);
}

TEST(FatalErrorDeathTest, ShowsTheMessageWithCaptionDyxAndExitsNonZero)
{
    // The threadsafe style starts the test program again for the child instead of only forking, so
    // threads running in the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FatalError("CProgrammingModule", "CProgrammingModule(CDyxExec*)", 0x80043005,
                           "Parent Object is NULL"),
                ::testing::ExitedWithCode(platform::kFatalExitCode), "Dyx: Parent Object is NULL");
}

namespace {

// A module following the status pattern: a local record per call, assigned on every exit.
class FakeModule {
public:
    int Operation(bool fail)
    {
        // A new record stands for success, so only the failing branch has to write to it.
        CStatus status("FakeModule", "Operation(bool fail)");
        int result = 0;
        if (fail) {
            status.Fail(DyxCode::NoAnswer, "The Target Device Failed to Respond as Expected");
            result = -1;
        }
        m_Status = status;
        return result;
    }
    CStatus m_Status;
};

}  // namespace

TEST(CStatus, DefaultsAndReset)
{
    CStatus s("CProgrammingModule", "PollForDevice(const CMAC_ADDR& iTarget, UINT8 iRetries)");
    EXPECT_EQ(s.m_Success, 1);
    EXPECT_EQ(s.m_Code, 0);
    s.Fail(-3065, "no answer");
    // Taken before Reset, the copy must keep its own texts.
    CStatus copy = s;
    EXPECT_EQ(copy.GetMessage(), "no answer");
    EXPECT_EQ(copy.GetClassName(), "CProgrammingModule");
    s.Reset();
    EXPECT_EQ(s.GetClassName(), "");
    EXPECT_EQ(s.GetMethodName(), "");
    EXPECT_EQ(s.GetMessage(), "");
    EXPECT_EQ(s.m_Success, 1);
    EXPECT_EQ(s.m_Code, 0);
}

TEST(CStatus, SuccessfulCallOverwritesAnEarlierFailure)
{
    FakeModule m;
    EXPECT_EQ(m.Operation(true), -1);
    EXPECT_FALSE(m.m_Status.Succeeded());
    EXPECT_EQ(m.m_Status.m_Code, -1005);
    EXPECT_EQ(m.Operation(false), 0);
    EXPECT_EQ(m.m_Status.m_Success, 1);
    EXPECT_EQ(m.m_Status.m_Code, 0);
    EXPECT_EQ(m.m_Status.GetMessage(), "");
    // A successful call still leaves its method name in the record, unlike Reset, which empties
    // the names as well.
    EXPECT_EQ(m.m_Status.GetMethodName(), "Operation(bool fail)");
}
