/*
 * Builds CDyxExec against a memory wire, a fake clock and a recorded board, and checks what exists
 * afterwards: adapters, handlers, addresses, open capture handles and board commands. Plain tests
 * inspect a finished executive. Two table-driven suites separate the failures by outcome: a fatal
 * row must end the process, so it runs in a death test, while a refused row must throw a CDyxError
 * and leave the process able to build the same station again. In both, a row's arrange function
 * edits the station options or the seams before PrepareStation, and construction comes last. The
 * final test adds the thread, from Create through Stop to Join.
 */
#include "ExecTestSupport.h"

#include "Dyx/executive/devices/AttenuatorControl.h"
#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "common/runtime/DyxError.h"
#include "platform/system/Fatal.h"

using namespace exectest;

namespace {

class Construction : public ExecFixture {};

TEST_F(Construction, EmbeddedRunsOneAdapterAndOneHandler)
{
    MakeExec();
    EXPECT_EQ(exec->get_OperatingMode(), OPERATING_MODE::EMBEDDED);
    std::string mode;
    exec->get_OperatingModeText(mode);
    EXPECT_EQ(mode, "EMBEDDED");
    ASSERT_NE(exec->GetGoldenNodeHandler(), nullptr);
    EXPECT_EQ(exec->GetDutHandler(), nullptr);
    EXPECT_EQ(exec->GetDutAdapter(), nullptr);
    EXPECT_EQ(exec->GetCurrentHandler(), exec->GetGoldenNodeHandler());
    EXPECT_EQ(exec->GetGoldenNodeHandler()->GetAdapter(), exec->GetGoldenNodeAdapter());
    // With no DUT found, embedded mode falls back to the broadcast address. Host mode has a
    // different fallback, 02:e3:d7:00:00:01, which the host test checks.
    EXPECT_EQ(exec->get_DutMacAddress(), CMAC_ADDR::Broadcast());
    EXPECT_EQ(exec->get_GoldenNodeMacAddress().ToString(':'), "02:e3:d7:00:00:01");
    EXPECT_EQ(exec->get_ExecState(), ExecState::Constructed);
    EXPECT_EQ(exec->get_GoldenNodeNicAddress(), kGnNic.ToString(':'));
    EXPECT_EQ(wire->OpenHandleCount("gn0"), 1u);
    EXPECT_EQ(exec->GetPrintingModule(), nullptr) << "no printer configured";
    EXPECT_FALSE(exec->IsRunning()) << "the thread has not started";
    EXPECT_EQ(log.Calls(), std::vector<std::string>{"LoadTestDefinition(/srv/tests.xml)"});
    EXPECT_TRUE(BoardWrites().empty()) << "the board is left alone until the thread starts";
}

// Two stations in one process: each lists and captures through the backend it was handed,
// and the device types one records change only its own frames.
TEST_F(Construction, TwoExecutivesEachCaptureThroughTheirOwnBackend)
{
    // The second wire repeats the first one's interface name and MAC, so an executive that used
    // the wrong backend would still find gn0. Only the separate handle counts, one on each wire,
    // show the mix-up.
    MakeExec();
    auto otherWire = std::make_shared<platform::MemoryWire>();
    platform::CaptureDeviceInfo info;
    info.name = "gn0";
    info.mac = kGnNic.bytes();
    otherWire->AddInterface(info);
    DyxExecSeams seams = Seams();
    seams.capture = otherWire;
    CDyxExec other(L"", std::move(seams));
    EXPECT_EQ(wire->OpenHandleCount("gn0"), 1u);
    EXPECT_EQ(otherWire->OpenHandleCount("gn0"), 1u);

    // Only the second executive gets a device type, yet both send the same request below. A type
    // kept in shared state would show up in the first adapter, which must still report 0 at the
    // end.
    other.GetGoldenNodeAdapter()->SetDutDeviceType(5);
    const CNwInfoReq request(kVendorOui, 1, 0, 0);
    for (CDyxExec* each : {exec.get(), &other}) {
        CFrame frame(kGoldenNode, request, kEtherTypeMme);
        ASSERT_EQ(each->GetGoldenNodeAdapter()->SendPacket(&frame), 0);
    }
    const auto sent = otherWire->TakeSent("gn0");
    ASSERT_EQ(sent.size(), 1u) << "only the other station's frame";
    // Byte 14 is the first one after the Ethernet header: two 6-byte addresses and the 2-byte
    // EtherType fill bytes 0 to 13.
    EXPECT_EQ(sent[0][14], 0) << "in the short layout its DUT's type asks for";
    EXPECT_EQ(exec->GetGoldenNodeAdapter()->GetDutDeviceType(), 0u);
}

TEST_F(Construction, HostRunsTwoAdaptersAndTwoHandlers)
{
    MakeExec(StationOptions().WithHost());
    EXPECT_EQ(exec->get_OperatingMode(), OPERATING_MODE::HOST);
    ASSERT_NE(exec->GetDutHandler(), nullptr);
    EXPECT_NE(exec->GetDutHandler(), exec->GetGoldenNodeHandler());
    EXPECT_EQ(exec->GetDutHandler()->GetAdapter(), exec->GetDutAdapter());
    EXPECT_EQ(exec->GetDutHandler()->GetSide(), CPacketHandler::kDutSide);
    EXPECT_EQ(exec->GetGoldenNodeHandler()->GetSide(), CPacketHandler::kGoldenNodeSide);
    EXPECT_EQ(exec->get_DutMacAddress().ToString(':'), "02:e3:d7:00:00:01");
    EXPECT_EQ(exec->get_DutNicAddress(), kDutNic.ToString(':'));
    EXPECT_EQ(wire->OpenHandleCount("dut0"), 1u);
    // Index 0 selects the DUT side and 1 the Golden Node side. Both are tried, so the check does
    // not depend on which handler was current after construction.
    exec->SelectPacketHandler(0);
    EXPECT_EQ(exec->GetCurrentHandler(), exec->GetDutHandler());
    exec->SelectPacketHandler(1);
    EXPECT_EQ(exec->GetCurrentHandler(), exec->GetGoldenNodeHandler());
}

TEST_F(Construction, APrinterAndATemplateMakeThePrintingModule)
{
    MakeExec(StationOptions().WithPrinter());
    EXPECT_NE(exec->GetPrintingModule(), nullptr);
}

TEST_F(Construction, DestructionReleasesTheEngineBeforeTheRest)
{
    MakeExec(StationOptions().WithHost());
    // The wire outlives the executive, so its counts can still be read here. A handle that the
    // destructor left open would keep its count at 1.
    ResetExec();
    EXPECT_EQ(wire->OpenHandleCount("gn0"), 0u);
    EXPECT_EQ(wire->OpenHandleCount("dut0"), 0u);
}

// Every construction failure ends the process with a message naming it.
struct FatalRow {
    const char* name;
    // Edits the options and seams in place; Build passes its own copies, so a row cannot affect
    // the next one.
    std::function<void(ExecFixture&, StationOptions&, DyxExecSeams&)> arrange;
    // A regular expression matched against the dying process's stderr, which is why literal dots
    // are escaped in the rows.
    const char* message;
};

// The parameter is an index into Rows(), not the row itself, so the range given at the
// instantiation has to match the table's length.
class ConstructionFatal : public Construction, public ::testing::WithParamInterface<int> {
public:
    static const std::vector<FatalRow>& Rows();

    // Runs as the death test's statement, so the executive is assigned in the child process and
    // the parent's exec stays as it was.
    void Build(const FatalRow& row)
    {
        StationOptions o;
        DyxExecSeams s = Seams();
        row.arrange(*this, o, s);
        PrepareStation(o);
        exec = std::make_unique<CDyxExec>(L"", std::move(s));
    }
};

const std::vector<FatalRow>& ConstructionFatal::Rows()
{
    // Built on the first call and kept for the whole run, so the references taken from it by the
    // test body and the name generator stay valid.
    static const std::vector<FatalRow> rows = {
        {"NoTestModule", [](ExecFixture&, StationOptions&, DyxExecSeams& s) { s.createTestModule = nullptr; },
         "Could not create an instance of CTxRxTestingModule\\."},
        {"NoProgrammingModule",
         [](ExecFixture&, StationOptions&, DyxExecSeams& s) { s.createProgrammingModule = nullptr; },
         "Could not create an instance of CProgrammingModule"},
        {"ProgrammingModuleThrows",
         [](ExecFixture&, StationOptions&, DyxExecSeams& s) {
             // The return type is spelled out because the body only throws: a deduced void would
             // not convert to the factory's function type.
             s.createProgrammingModule = [](const ProgrammingPorts&) -> std::unique_ptr<IProgrammingModule> {
                 throw MakeDyxError("CProgrammingModule", "ctor", 0x80043005, "Parent Object is NULL");
             };
         },
         "Parent Object is NULL"},
        {"TestDefinitionRefused",
         [](ExecFixture& f, StationOptions&, DyxExecSeams& s) {
             s.createTestModule = [&f](const TestModulePorts&) -> std::unique_ptr<ITestModule> {
                 // Only LoadTestDefinition matters here. The other overrides are inert and exist
                 // to make the class concrete, so a new pure virtual in ITestModule needs one here
                 // too.
                 struct Refusing : ITestModule {
                     void SetSuiteDevices(ISuiteDevices*) override {}
                     void LoadTestDefinition(const std::string&) override
                     {
                         throw MakeDyxError("CTxRxTestingModule", "Load", 1, "The test definition is not valid");
                     }
                     std::int32_t ExecuteTestSuite() override { return 0; }
                     void ApplySmartCouplingDefaults() override {}
                     std::int32_t Stop() override { return 0; }
                     void Join() override {}
                     std::int32_t CancelTest() override { return 0; }
                     void CancelRunningAtom() override {}
                     void GetTestSuiteName(std::string&) const override {}
                     CTestSuite* GetTestSuite() const override { return nullptr; }
                     std::uint32_t GetSuiteResult() const override { return kNotRun; }
                     CTestAtom* GetFirstAtom() override { return nullptr; }
                     CTestAtom* GetNextAtom() override { return nullptr; }
                 };
                 (void)f;
                 return std::make_unique<Refusing>();
             };
         },
         "The test definition is not valid"},
        {"NoLineKey",
         [](ExecFixture& f, StationOptions&, DyxExecSeams&) {
             std::filesystem::remove(GetConfigurationFolder() + "/DevicePassword.key");
             (void)f;
         },
         "DevicePassword\\.key"},
    };
    return rows;
}

TEST_P(ConstructionFatal, EndsTheProcessNamingTheFailure)
{
    // The threadsafe style starts the test binary afresh for the child instead of only forking,
    // since a fork copies just the calling thread and can inherit locks held by others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FatalRow& row = Rows()[static_cast<std::size_t>(GetParam())];
    EXPECT_EXIT(Build(row), ::testing::ExitedWithCode(platform::kFatalExitCode), row.message) << row.name;
}

// Range excludes its end, so 0 to 5 runs rows 0 to 4. A sixth row would be skipped silently until
// the 5 is raised; too large a value would index past the table.
INSTANTIATE_TEST_SUITE_P(Rows, ConstructionFatal, ::testing::Range(0, 5),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return std::string(ConstructionFatal::Rows()[static_cast<std::size_t>(row.param)].name);
                         });

// An adapter setting that Dyx Setup mends is refused with the operator's message, thrown
// before anything is made: no adapter is opened, no thread left, and the process goes on.
struct RefusedRow {
    const char* name;
    std::function<void(StationOptions&)> arrange;
    // Compared whole with ==, unlike the pattern in FatalRow, so punctuation and the line break
    // must match exactly.
    std::string message;
};

class ConstructionRefused : public Construction, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(ConstructionRefused, ThrowsTheMessageAndLeavesNothingOpen)
{
    const RefusedRow& row = GetParam();
    StationOptions o;
    row.arrange(o);
    PrepareStation(o);
    try {
        CDyxExec refused(L"", Seams());
        // ADD_FAILURE does not leave the test, so the handle checks and the restart below still
        // run.
        ADD_FAILURE() << "made an executive";
    } catch (const CDyxError& e) {
        EXPECT_EQ(e.GetMessage(), row.message);
    }
    EXPECT_EQ(wire->OpenHandleCount("gn0"), 0u);
    EXPECT_EQ(wire->OpenHandleCount("dut0"), 0u);
    // Mended, the same station starts.
    StationOptions mended;
    // Only the mode is carried over; names and NICs return to their defaults. A DUT row is
    // therefore retried in host mode, where the DUT adapter is opened again.
    mended.host = o.host;
    WriteSettings(mended);
    exec = std::make_unique<CDyxExec>(L"", Seams());
    EXPECT_EQ(wire->OpenHandleCount("gn0"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConstructionRefused,
    ::testing::Values(
        RefusedRow{"EmptyGoldenNodeAdapterName", [](StationOptions& o) { o.gnName = ""; },
                   "Reference node adapter name was not found"},
        RefusedRow{"GoldenNodeAdapterNotHere",
                   [](StationOptions& o) { o.gnNic = CMAC_ADDR(std::string_view("02:00:00:00:3b:99")); },
                   "Invalid Input Parameter: Network Adapter (gn0) not Found.\nPlease configure using the Dyx Setup "
                   "options."},
        RefusedRow{"DutAdapterNotHere",
                   [](StationOptions& o) {
                       // Host mode is needed for the row to mean anything: an embedded station
                       // makes no DUT adapter, so a wrong DUT NIC would go unnoticed.
                       o.host = true;
                       o.dutNic = CMAC_ADDR(std::string_view("02:00:00:00:3b:98"));
                   },
                   "Invalid Input Parameter: Network Adapter (dut0) not Found.\nPlease configure using the Dyx Setup "
                   "options."},
        RefusedRow{"BothSidesOnOneAdapter",
                   [](StationOptions& o) {
                       o.host = true;
                       o.dutNic = kGnNic;
                   },
                   "Adapter is already in use by Golden node."}),
    [](const ::testing::TestParamInfo<RefusedRow>& i) { return std::string(i.param.name); });

TEST_F(Construction, NoAdapterAtAllIsFatal)
{
    // Contrast with the refused rows: one configured adapter that is absent throws, while a
    // machine with no adapters at all ends the process. The settings are written without
    // PrepareStation.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WriteSettings(StationOptions());
            CDyxExec e(L"", Seams());
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "No network adapter");
}

// The thread: power on at its start, BW00000 at Stop, which does not wait for it.
TEST_F(Construction, TheThreadPowersTheDutAndStopCutsThePower)
{
    PrepareStation();
    exec = CDyxExec::Create(L"ignored", nullptr, Seams());
    ASSERT_NE(exec, nullptr);
    exec->RegisterNotificationWindow(&window);
    ASSERT_TRUE(Eventually([&] { return exec->IsRunning(); }));
    // Read before the clock runs on its own. Once it does, idle passes that find no device can
    // switch the power off, and 16 would become 0.
    EXPECT_EQ(exec->GetDutPowerState(), 16u);
    clock.AdvanceOnItsOwn(true);
    ASSERT_TRUE(window.WaitForType(215));
    exec->Stop();
    // Checked before Join on purpose: Stop itself clears the running state, whether or not the
    // thread has left its loop.
    EXPECT_FALSE(exec->IsRunning());
    EXPECT_TRUE(testModule->IsStopped());
    exec->Join();
    // The board takes its bytes on another thread, so the last command may arrive after Join. The
    // empty check keeps back() from being called on an empty list.
    ASSERT_TRUE(Eventually([&] { return !BoardWrites().empty() && BoardWrites().back() == "BW00000"; }));
    const auto commands = BoardWrites();
    EXPECT_EQ(commands.front(), "BW10000");
    EXPECT_EQ(commands.back(), "BW00000");
    EXPECT_TRUE(board.Faults().empty());
}

}  // namespace
