#pragma once
// The station's objects as the form wires them at its first START, for a system test: the
// PIB library's translator holding the parsed Updates.xml, the executive with the real
// throughput-test, programming and printing modules on libpcap, and a recording window.
// Every pause goes through the run's pause clock.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/testing/TxRxTestingModule.h"
#include "Lorvane/PibTranslator.h"
#include "executive/ExecTestSupport.h"
#include "system/run/Documents.h"
#include "system/run/SharedTime.h"

namespace systemfix {

class Station {
public:
    // The adapters capture through `capture` (null: libpcap on the run's veth pairs).
    Station(const Documents& documents, platform::IClock& clock,
            std::shared_ptr<platform::ICaptureBackend> capture = nullptr)
        : m_Documents(documents), m_Clock(clock), m_Capture(std::move(capture))
    {
    }
    ~Station() { Stop(); }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Loads the catalogue, makes the executive (its thread running), registers the window,
    // hands over the device NMK and switches the DUT on. Throws std::runtime_error.
    void Start()
    {
        if (translator.ParseUpdatesXml(m_Documents.updates) != 1)
            throw std::runtime_error("the station did not read " + m_Documents.updates);
        DyxExecSeams s(m_Clock);
        s.capture = m_Capture;
        s.createTestModule = [](const TestModulePorts& ports) { return CTxRxTestingModule::CreateInstance(ports); };
        s.createProgrammingModule = [this](const ProgrammingPorts& ports) {
            return std::make_unique<CProgrammingModule>(ports, m_Clock);
        };
        exec = CDyxExec::Create(L"", &translator, std::move(s));
        if (!exec)
            throw std::runtime_error("no executive");
        exec->RegisterNotificationWindow(&window);
        exec->set_DeviceNmk(m_Documents.deviceNmk);
        exec->SetDutPowerState(CStateVariables::kDutPowerOn);
    }

    void Stop()
    {
        if (!exec)
            return;
        exec->SetDutPowerState(CStateVariables::kDutPowerOff);
        exec->Stop();
        exec->Join();
        exec.reset();
    }

    // START as the form presses it: both devices seen, then the cycle with every step asked.
    std::int32_t PressStart(std::uint64_t package)
    {
        return exec->StartTestCycle(package, 1, 1, 1, static_cast<std::uint32_t>(package),
                                    static_cast<std::uint32_t>(package >> 32));
    }

    CPibTranslator translator;
    exectest::RecordingWindow window;
    std::unique_ptr<CDyxExec> exec;

private:
    const Documents& m_Documents;
    platform::IClock& m_Clock;
    std::shared_ptr<platform::ICaptureBackend> m_Capture;
};

}  // namespace systemfix
