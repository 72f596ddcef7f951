#include <gtest/gtest.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "support/FakeExecServices.h"

namespace {

class LogSettings : public FakeExecServices {
public:
    std::string logFile;
    std::uint32_t logging = 0;
    std::string get_LogFile() const override { return logFile; }
    std::uint32_t get_ResultLogging() const override { return logging; }
};

TEST(ProgrammingModule, ResultLoggingNeedsALogPath)
{
    struct Case {
        std::string path;
        std::uint32_t logging;
        bool expected;
    } cases[] = {{"", 1, false}, {"/tmp/log.xml", 0, false}, {"/tmp/log.xml", 1, true}};
    for (const Case& c : cases) {
        LogSettings exec;
        exec.logFile = c.path;
        exec.logging = c.logging;
        platform::FakeClock clock;
        CProgrammingModule module(&exec, &clock);
        EXPECT_EQ(module.IsResultLogging(), c.expected) << c.path << " " << c.logging;
        EXPECT_EQ(module.GetStatus().m_Success, 1);
        EXPECT_EQ(module.GetStatus().m_Code, 0);
        EXPECT_TRUE(module.GetLabelData().m_MacText.empty());
        EXPECT_TRUE(module.GetLabelData().m_KeyText.empty());
    }
}

}  // namespace
