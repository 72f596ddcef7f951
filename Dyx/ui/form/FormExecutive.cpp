/*
 * Forwards the form's calls to one CDyxExec and supplies the factory that builds it. The factory
 * fills a DyxExecSeams with the clock, the capture backend and the makers of the test and
 * programming modules, passes it to CDyxExec::Create, and wraps the result in an adapter that owns
 * it. After that the adapter keeps no state of its own: nearly every method is a single call on
 * the owned object, so threading and error behaviour are those of CDyxExec.
 */
#include "Dyx/ui/form/FormExecutive.h"

#include <filesystem>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/testing/TxRxTestingModule.h"
#include "Dyx/testing/switchboard/Mx28HostInterface.h"
#include "platform/system/Clock.h"

namespace {

// CDyxExec behind the form's interface.
class CStationExecutive final : public IFormExecutive {
public:
    // Takes sole ownership. The methods use m_Exec without a null check, so it must not be null;
    // StationExecutiveFactory returns before this point when creation gave nothing.
    explicit CStationExecutive(std::unique_ptr<CDyxExec> exec) : m_Exec(std::move(exec)) {}

    void set_ExecState(std::uint32_t state) override { m_Exec->set_ExecState(state); }
    std::uint32_t RegisterNotificationWindow(INotificationSink* window) override
    {
        return m_Exec->RegisterNotificationWindow(window);
    }
    void SetRunState(std::uint32_t state) override { m_Exec->SetRunState(state); }
    bool CancelCycle() override { return m_Exec->CancelCycle(); }
    // Any step other than Idle counts as under way, so a step added to CycleStep is covered
    // without a change here.
    bool IsCycleUnderWay() const override { return m_Exec->get_CycleStep() != CycleStep::Idle; }
    void Stop(std::uint32_t code) override { m_Exec->Stop(code); }

    std::int32_t ReloadConfiguration() override { return m_Exec->ReloadConfiguration(); }
    std::int32_t StartTestCycle(std::uint64_t updateId, std::uint32_t update, std::uint32_t personalise,
                                std::uint32_t runTests, std::uint64_t goldenNodeUpdateId) override
    {
        // CDyxExec takes the Golden Node id as two 32-bit words, low word first, while updateId
        // goes through whole. For example 0x0000000100000002 is passed as 2 and then 1; swapping
        // the two would name another package.
        return m_Exec->StartTestCycle(updateId, update, personalise, runTests,
                                      static_cast<std::uint32_t>(goldenNodeUpdateId & 0xFFFFFFFFu),
                                      static_cast<std::uint32_t>(goldenNodeUpdateId >> 32));
    }
    void set_SynchronizeGnFwToDut(std::uint32_t flag) override { m_Exec->set_SynchronizeGnFwToDut(flag); }
    void set_DeviceNmk(const std::string& text) override { m_Exec->set_DeviceNmk(text); }
    void set_TestLimitsFile(const std::string& path) override { m_Exec->set_TestLimitsFile(path); }
    CTestSuite* get_TestSuite() const override { return m_Exec->get_TestSuite(); }

    void RequestDutPowerState(std::uint32_t state) override { m_Exec->RequestDutPowerState(state); }
    std::uint32_t GetDutPowerState() const override { return m_Exec->GetDutPowerState(); }
    void RequestHostInterface(std::int32_t mode) override { m_Exec->RequestHostInterface(mode); }

    void get_GoldenNodeFirmwareVersion(std::string& text) const override { m_Exec->get_GoldenNodeFirmwareVersion(text); }
    void get_DutFirmwareVersion(std::string& text) const override { m_Exec->get_DutFirmwareVersion(text); }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return m_Exec->get_GoldenNodeMacAddress(); }
    void get_DutDeviceMac(CMAC_ADDR& mac) const override { m_Exec->get_DutDeviceMac(mac); }
    std::int32_t get_GoldenNodeDeviceId() const override { return m_Exec->get_GoldenNodeDeviceId(); }
    std::int32_t get_DutDeviceId() const override { return m_Exec->get_DutDeviceId(); }
    std::uint32_t get_GoldenNodeChipId() const override { return m_Exec->get_GoldenNodeChipId(); }
    std::uint32_t get_DutChipId() const override { return m_Exec->get_DutChipId(); }
    std::string DisplayVersionText(const std::string& text, std::int32_t deviceId) const override
    {
        // Static in CDyxExec, so the text depends on the two arguments and not on the state of
        // m_Exec.
        return CDyxExec::DisplayVersionText(text, deviceId);
    }

    std::string get_DutIntermMacAddr() const override { return m_Exec->get_DutIntermMacAddr(); }
    std::uint8_t get_PasswordAutoGeneration() const override { return m_Exec->get_PasswordAutoGeneration(); }
    std::uint32_t get_DutDefaultPowerState() const override { return m_Exec->Settings().get_DutDefaultPowerState(); }

    void ResetDatabaseModule() override { m_Exec->ResetDatabaseModule(); }
    CStatus ReloadPrintTemplate(const std::string& path) override { return m_Exec->ReloadPrintTemplate(path); }

private:
    std::unique_ptr<CDyxExec> m_Exec;
};

}  // namespace

FormExecutiveFactory StationExecutiveFactory(platform::IClock& station,
                                             std::shared_ptr<platform::ICaptureBackend> capture)
{
    // The clock is held by address and the capture backend by shared ownership, so the factory may
    // outlive this call and be used more than once, each call filling fresh seams.
    return [clock = &station, capture](const std::string& configurationPath,
                                       CPibTranslator* translator) -> std::unique_ptr<IFormExecutive> {
        DyxExecSeams seams(*clock);
        seams.capture = capture;
        seams.createTestModule = [](const TestModulePorts& ports) { return CTxRxTestingModule::CreateInstance(ports); };
        // Captures a copy of the clock pointer, not a reference to the enclosing lambda's, so the
        // maker stays valid after the factory call has returned.
        seams.createProgrammingModule = [clock](const ProgrammingPorts& ports) -> std::unique_ptr<IProgrammingModule> {
            return std::make_unique<CProgrammingModule>(ports, *clock);
        };
        seams.setHostInterface = [](std::int32_t mode, std::string* why) { return SetMx28HostInterface(mode, why); };
        // The seams are moved in and must be complete by now; nothing set on them after this line
        // would reach the executive.
        auto exec = CDyxExec::Create(std::filesystem::path(configurationPath).wstring(), translator, std::move(seams));
        // A null result is handed on as null for the form to deal with, while an exception from
        // Create passes straight through.
        if (!exec)
            return nullptr;
        return std::make_unique<CStationExecutive>(std::move(exec));
    };
}
