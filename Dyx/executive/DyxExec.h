#pragma once
// The station's executive: it loads the settings, opens the network adapters and their packet
// engines, owns every worker module and the serial I/O board, and runs the executive thread,
// which polls the Golden Node and the DUT between test cycles and runs the cycles. The modules
// reach it through the role ports of ExecPorts.h, each module through those it calls. The DUT's
// side of the serial board, the idle pass and the test cycle are collaborators of their own
// (DutBoard.h, DevicePresence.h, CycleRunner.h) on small ports; the members others call stay
// here and hand over to them.
//
// Threads that touch it: the GUI thread (Create, the window, StartTestCycle, the form's
// requests, the operator's STOP, the settings, Stop), the executive thread, the packet threads
// (the device-map callback and the discovery that writes the two MACs) and the test module's
// thread (its traffic, through the device link). The GUI thread does no device work here: StartTestCycle and the
// form's requests only store what is asked and wake the executive thread, which switches the
// power, checks the serial cable and sets the host-interface switch, and answers through
// notifications. Stop alone switches the DUT's power off on the caller's thread, at once.
//
// Locks, always taken in this order and never while a transaction is waited on:
//   a device map's lock -> the device records' lock (CDeviceRecords: the two MACs, the two
//   device snapshots, the pending DUT removal); the request lock (the cycle request, the
//   form's pending requests, and the STOP's look at the cycle step against the step's entry);
//   the database lock;
//   the board's own lock (one per command); the ageing lock, which is taken last and only
//   around the switch of the maps' ageing. The packet threads never do serial I/O nor sleep
//   here: a DUT removal is only flagged, and the executive thread acts on it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Dyx/executive/CycleRunner.h"
#include "Dyx/executive/StateVariables.h"
#include "Dyx/executive/devices/DevicePassword.h"
#include "Dyx/executive/devices/DevicePresence.h"
#include "Dyx/executive/devices/DeviceRecords.h"
#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/executive/ports/ExecState.h"
#include "Dyx/executive/ports/LabelData.h"
#include "Dyx/executive/ports/PrintingOwner.h"
#include "Dyx/executive/ports/ProgrammingModule.h"
#include "Dyx/executive/ports/TestModule.h"
#include "Dyx/link/engine/EngineOwner.h"
#include "common/runtime/Thread.h"
#include "common/runtime/WmMessage.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"

class CAdapter;
class CAttenuatorControl;
class CCaptureLibrary;
class CDatabaseModule;
class CDutBoard;
class CPacketHandler;
class CPrintingModule;
class CTestAtom;
class CTestSuite;
class CUpdate;
class CUiMsgGenerator;
class INotificationSink;
namespace platform {
class ICaptureBackend;
class ILabelPrinter;
}

// What the executive makes through others: the clock of every wait, the two worker modules,
// the label printer and the capture of its network adapters. The clock has no default: the
// seams are not made without one. A missing module factory counts as a module that could not
// be made.
struct DyxExecSeams {
    explicit DyxExecSeams(platform::IClock& waits) : clock(waits) {}

    platform::IClock& clock;
    std::function<std::unique_ptr<ITestModule>(const TestModulePorts&)> createTestModule;
    std::function<std::unique_ptr<IProgrammingModule>(const ProgrammingPorts&)> createProgrammingModule;
    // Null: the CUPS printer.
    std::shared_ptr<platform::ILabelPrinter> printer;
    // Where the adapters are listed and captured. Null: libpcap.
    std::shared_ptr<platform::ICaptureBackend> capture;
    // The host-interface switch board: 0 when it confirmed the mode, -1 with the reason in
    // *why when it did not. Empty: the station has none, and every switch is refused.
    std::function<std::int32_t(std::int32_t mode, std::string* why)> setHostInterface;
};

class CDyxExec final : public CThread,
                       public IEngineOwner,
                       public IDeviceLink,
                       public IDeviceRecords,
                       public ICycleRequest,
                       public ISuiteCycle,
                       public IDutPower,
                       public IAttenuator,
                       public INotices,
                       public ICatalogue,
                       public IMacDatabase,
                       public IStationSettings,
                       public IPrintingOwner {
public:
    static constexpr std::uint32_t kErrEvent = 0x80041010;
    static constexpr std::uint32_t kErrInit = 0x80041020;
    static constexpr std::uint32_t kErrBoard = 0x80041025;
    static constexpr std::uint32_t kErrPrinting = 0x80041030;
    static constexpr std::uint32_t kErrConfig = 0x80042305;
    static constexpr std::uint32_t kErrNoAdapter = 0x80044305;

    static constexpr platform::Duration kDutWaitLimit = CDevicePresence::kDutWaitLimit;
    static constexpr platform::Duration kStartWait = std::chrono::milliseconds(300);

    // Constructs the executive from the settings in the configuration folder (`path` is not
    // used), installs the translator and starts the executive thread; none when the thread
    // could not be started. A network adapter that the settings name and this computer does
    // not have (the operator mends it in Dyx Setup) throws CDyxError with the message for
    // the operator, before anything is made; every other construction failure ends the
    // process.
    static std::unique_ptr<CDyxExec> Create(const std::wstring& path, CPibTranslator* translator,
                                            DyxExecSeams seams);

    // Constructs in the order of the Make and Load members below; a missing adapter throws
    // (as Create says), any other failure ends the process. The thread is not started.
    CDyxExec(const std::wstring& path, DyxExecSeams seams);
    // Stops the thread, releases the packet handlers (their threads end), stops and joins the
    // modules, then deletes what the executive owns.
    ~CDyxExec() override;

    // Stop event, DUT power off on the board, the printing and test modules asked to stop,
    // run state 1. Does not wait for the thread. The DUT stays off: a power-on that the
    // thread still makes afterwards (a request it had not taken yet, the cable check, a
    // step of the cycle) does not reach the board.
    void Stop(std::uint32_t unused = 0);
    void set_Translator(CPibTranslator* translator) { m_Translator.store(translator); }

    std::uint32_t RegisterNotificationWindow(INotificationSink* window);
    static std::string OperatingModeText(OPERATING_MODE mode);
    void get_OperatingModeText(std::string& text) const { text = OperatingModeText(get_OperatingMode()); }

    // --- The form's requests: the executive thread does the device work ----------------
    // The DUT's power switched (16 on, 0 off) as SetDutPowerState does, on the executive
    // thread at its next turn. Returns at once.
    void RequestDutPowerState(std::uint32_t state);
    // The host-interface switch board set to `mode` (1 SPI, 2 UART) on the executive thread,
    // which then posts NotificationType::HostInterfaceSwitched to the window: row field 0 when the board
    // confirmed the mode, -1 with the reason as detail when it did not. Returns at once.
    void RequestHostInterface(std::int32_t mode);
    // The operator's STOP of the cycle that StartTestCycle handed over: sets the cancel word,
    // which the cycle reads between its steps, and cancels the suite's running test; each step
    // that it ends says so on the status list. The word stays set until the next START. False
    // when no cycle is waiting to begin or running (nothing to stop). A STOP during the
    // personalisation, which always completes, is told so at once.
    bool CancelCycle();
    CycleStep get_CycleStep() const { return m_CycleStep.load(); }

    // The executive thread's parts, callable alone: the start (port, power on, run state 3),
    // the bounded wait for a start request (StartTestCycle or a form request wakes it), the
    // form's pending requests, a woken start (the requests, then the cycle that
    // StartTestCycle handed over: its power-on and cable check, then the cycle), one idle
    // pass, one test cycle, and the handling of a DUT removal that a packet thread flagged.
    void BeginThread();
    bool WaitForStart();
    void RunFormRequests();
    void RunStartRequest();
    void IdlePass();
    void RunTestCycle();
    void HandleDutRemoval();

    // --- IEngineOwner ----------------------------------------------------------------------
    std::string get_GoldenNodeNicAddress() const override;
    // Decides by the discovery rules (Discovery.h) in the operating mode, on the records.
    void VersionConfirmSeen(const CDevice& device, std::uint32_t side, CDeviceMap& map) override;
    void DeviceMapChangeNotification(const CDevice& device, std::uint32_t flag) override;
    OPERATING_MODE get_OperatingMode() const;
    std::uint32_t get_ExecState() const { return m_ExecState.load(); }
    // True while this thread polls no device because a test cycle runs or is being started:
    // the executive then holds the ageing of its device maps, which would otherwise age out a
    // device that is only not asked.
    bool HoldsDeviceAgeing() const;

    // --- Run state and the cycle request (ICycleRequest, ISuiteCycle) -----------------------
    bool IsRunning() const;
    // 1 from the operator's STOP until the next START.
    std::uint32_t get_CancelWord() const override { return m_Cancel.load(); }
    void set_ExecState(std::uint32_t state);
    // -1 unless running (or the power state is neither on nor off). Otherwise 0, and the
    // executive thread does the rest: with the DUT unpowered it only switches the power on;
    // else it takes the stored request, and for a test run first switches the power on and
    // checks the serial cable, refusing the run when nothing was read (a box, then
    // NotificationType::StartRefused to the window). The caller waits for none of it.
    std::int32_t StartTestCycle(std::uint64_t updateId, std::uint32_t update, std::uint32_t personalise,
                                std::uint32_t runTests, std::uint32_t goldenNodeIdLow,
                                std::uint32_t goldenNodeIdHigh);
    std::uint64_t get_GoldenNodeUpdateId() const override;
    std::uint32_t get_RunTests() const override;
    std::uint32_t get_Update() const override;
    std::uint32_t get_Personalise() const override;
    void ClearRunTests() override;
    std::uint64_t get_DutUpdateId() const override;
    std::optional<std::string> get_DeviceNmk() const override;
    void set_DeviceNmk(const std::string& text);
    std::int32_t UpdateBootloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId);

    // --- Device link (IDeviceLink) -----------------------------------------------------------
    void SelectPacketHandler(std::uint32_t selector) override;
    std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>* reply) override;
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR& mac) const override { return FindInCurrentMap(mac); }
    void RemoveDevice(const CMAC_ADDR& mac) override;
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) const override;

    // --- The device records (IEngineOwner, IDeviceLink, IDeviceRecords, and for the form) ---
    // The two MACs, the two entries and what is read from them, as the records keep them
    // (DeviceRecords.h). The Golden Node's MAC comes from its snapshot, without their lock;
    // ChangeDeviceMacs runs `change` on both MACs under it, so that a decision and the write
    // that follows from it are one step (`change` must not wait).
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return m_Records.get_GoldenNodeMacAddress(); }
    CMAC_ADDR get_DutMacAddress() const override { return m_Records.get_DutMacAddress(); }
    void set_DutMacAddress(const CMAC_ADDR& mac) override { m_Records.set_DutMacAddress(mac); }
    void ChangeDeviceMacs(const DeviceMacsChange& change) { m_Records.ChangeDeviceMacs(change); }
    std::shared_ptr<const CDevice> get_DutEntry() const override { return m_Records.get_DutEntry(); }
    std::shared_ptr<const CDevice> get_GoldenNodeEntry() const { return m_Records.get_GoldenNodeEntry(); }
    std::int32_t get_DutFirmwareMode() const { return m_Records.get_DutFirmwareMode(); }
    void get_DutDeviceMac(CMAC_ADDR& mac) const override { m_Records.get_DutDeviceMac(mac); }
    std::int32_t get_DutDeviceId() const override { return m_Records.get_DutDeviceId(); }
    std::int32_t get_GoldenNodeDeviceId() const override { return m_Records.get_GoldenNodeDeviceId(); }
    std::uint32_t get_DutChipId() const { return m_Records.get_DutChipId(); }
    std::uint32_t get_GoldenNodeChipId() const { return m_Records.get_GoldenNodeChipId(); }

    // --- Devices (IDeviceRecords, and for the form) -----------------------------------------
    std::uint32_t IsTestableDevice(const CDevice* device) const;
    void get_DutFirmwareVersion(std::string& text) const;
    void get_GoldenNodeFirmwareVersion(std::string& text) const;
    void GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const override;

    // --- Serial I/O board and DUT power (IDutPower, IAttenuator) ----------------------------
    std::int32_t SetDutPowerState(std::uint32_t state) override;
    std::uint32_t GetDutPowerState() const;
    std::uint8_t SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value,
                                std::uint8_t delayMs) override;
    std::string GetAttenuatorLog() const override;
    std::uint32_t get_ChannelSelection() const override { return m_ChannelSelection.load(); }
    void set_ChannelSelection(std::uint32_t channel) override { m_ChannelSelection.store(channel); }
    std::uint32_t get_SwitchMode() const override { return m_SwitchMode.load(); }
    void set_SwitchMode(std::uint32_t mode) override { m_SwitchMode.store(mode); }
    std::uint32_t get_AttenuationWord() const override { return m_AttenuationWord.load(); }
    void set_AttenuationWord(std::uint32_t word) override { m_AttenuationWord.store(word); }

    // --- The test module and the catalogue (ICatalogue) -------------------------------------
    CTestSuite* get_TestSuite() const;
    CTestAtom* GetFirstTestAtom();
    CTestAtom* GetNextTestAtom();
    std::string get_TestSuiteName() const;
    void CancelTest();
    void set_TestLimitsFile(const std::string& path);
    CPibTranslator* get_Translator() const override { return m_Translator.load(); }
    CUpdate* GetFirstUpdate();
    CUpdate* GetNextUpdate();

    // --- MAC database (IMacDatabase) ----------------------------------------------------------
    std::int32_t GetNextRecord(CLabelData& record, const std::string& path, std::uint32_t mark) override;
    std::string get_DatabaseErrorMessage() const override;
    void ResetDatabaseModule();

    // --- Notifications (INotices) -------------------------------------------------------------
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) override;
    void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override;
    std::int32_t PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override;
    void ClearGuiQueue() override;
    void FlushGuiQueue() override;

    // --- Settings (IStationSettings, and what the form reads and sets) ----------------------
    StationSettings get_Settings() const override { return m_Settings.Snapshot(); }
    std::string get_DutIntermMacAddr() const { return m_Settings.get_DutIntermMacAddr(); }
    std::uint8_t get_PasswordAutoGeneration() const { return m_Settings.get_PasswordAutoGeneration(); }
    void set_SynchronizeGnFwToDut(std::uint32_t flag) { m_Settings.set_SynchronizeGnFwToDut(flag); }
    std::string get_DutNicAddress() const { return m_Settings.get_DutNicAddress(); }
    std::int32_t ReloadConfiguration() { return m_Settings.Deserialize(); }
    // Loads the label template at `path` into the printing module: its outcome, which names
    // the file and the reason when the template in use was kept. Success without a module.
    CStatus ReloadPrintTemplate(const std::string& path);

    // --- IPrintingOwner --------------------------------------------------------------------
    std::string get_PrinterName() const override { return m_Settings.get_PrinterName(); }
    std::string get_PrintTemplateFile() const override { return m_Settings.get_LabelTemplateFile(); }
    std::string get_CustomTag1() const override { return m_Settings.get_CustomTag1(); }
    std::string get_CustomTag2() const override { return m_Settings.get_CustomTag2(); }
    void ReportPrintFailure(const std::string& printerName, const std::string& reason) override;

    // --- For the form and for tests --------------------------------------------------------
    CStateVariables& Settings() { return m_Settings; }
    CAttenuatorControl* GetBoard() const { return m_Board.get(); }
    CPacketHandler* GetGoldenNodeHandler() const { return m_GoldenNodeHandler.get(); }
    CPacketHandler* GetDutHandler() const { return m_DutHandler.get(); }
    CPacketHandler* GetCurrentHandler() const { return m_CurrentHandler.load(); }
    CAdapter* GetGoldenNodeAdapter() const { return m_GoldenNodeAdapter.get(); }
    CAdapter* GetDutAdapter() const { return m_DutAdapter.get(); }
    CUiMsgGenerator* GetGenerator() const { return m_Generator.get(); }
    CPrintingModule* GetPrintingModule() const { return m_PrintingModule.get(); }
    ITestModule* GetTestModule() const { return m_TestModule.get(); }
    IProgrammingModule* GetProgrammingModule() const { return m_ProgrammingModule.get(); }
    platform::IClock& GetClock() const { return m_Clock; }
    // A cycle handed over by StartTestCycle that the executive thread has not taken yet.
    bool IsStartRequested() const;

    // The display form of a firmware text: the chip name it begins with rewritten by device
    // type (3, 4 and 5); empty and boot-loader texts are left as they are.
    static std::string DisplayVersionText(const std::string& text, std::int32_t deviceId);

protected:
    void WorkerCode() override;
    void RequestStop() override;

private:
    class CPresenceHost;
    class CCycleHost;

    CycleRequest GetRequest() const;
    void ClearRequestFlags(bool update, bool personalise, bool runTests);

    void SetCycleStep(CycleStep step);
    // ICycleState::EnterStep: under the request lock, which CancelCycle takes too.
    bool EnterCycleStep(CycleStep step);
    // The device maps' ageing switched to HoldsDeviceAgeing; after every change of the state
    // word or the cycle step.
    void SwitchDeviceAgeing();

    // The class name every fatal error of the executive names.
    static constexpr const char* kClassName = "CDyxExec";
    // Fatal end of construction with the executive's class name.
    [[noreturn]] static void Fail(const char* method, std::uint32_t code, const std::string& message);
    // The construction, in this order; each failure but a refused adapter is fatal.
    void MakeNotificationGenerator();
    std::unique_ptr<CDatabaseModule> MakeDatabaseModule();
    // The board with the DUT's side of it.
    void MakeSerialBoard();
    void MakeDevicePresence();
    void MakeCycleRunner();
    void LoadLineKey();
    // The adapter table from the capture backend; fatal when it holds no adapter.
    void RefreshAdapterTable();
    // Throws CDyxError when the Golden Node's adapter is not named, or the Golden Node's or
    // the DUT's adapter is not in the table by its MAC, or both name one adapter.
    void RefuseMissingAdapters() const;
    void MakeGoldenNodeSide();
    // Only when a DUT adapter is configured: the DUT's own adapter and handler, HOST mode.
    void MakeDutSide();
    void MakeTestModule();
    // Also hands the test module the programming module's suite port.
    void MakeProgrammingModule();
    // Only with a printer and a label template configured.
    void MakePrintingModule();
    void LoadTestDefinition();

    std::shared_ptr<const CDevice> FindInCurrentMap(const CMAC_ADDR& mac) const;
    bool HasWindow() const;
    std::string ProgrammingStatusMessage() const;

    platform::IClock& m_Clock;
    DyxExecSeams m_Seams;
    std::atomic<CPibTranslator*> m_Translator{nullptr};
    std::atomic<std::uint32_t> m_Cancel{0};
    std::atomic<INotificationSink*> m_Window{nullptr};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<std::uint32_t> m_ExecState{ExecState::Constructed};
    std::atomic<std::uint32_t> m_ChannelSelection{0};
    std::atomic<std::uint32_t> m_SwitchMode{0};
    std::atomic<std::uint32_t> m_AttenuationWord{0};
    // Makes each switch of the maps' ageing follow the state it was read from.
    std::mutex m_AgeingLock;

    // The two MACs, the two device snapshots and the pending DUT removal, under their own lock.
    CDeviceRecords m_Records;

    mutable std::mutex m_RequestLock;
    CycleRequest m_Request;
    // Handed over by StartTestCycle and not yet taken by the executive thread.
    bool m_CycleRequested = false;
    // A START that found the DUT unpowered: the power goes on, then the button comes back.
    bool m_PowerOnlyStart = false;
    // The form's requests not yet done.
    std::optional<std::uint32_t> m_PendingPower;
    std::optional<std::int32_t> m_PendingHostInterface;
    // The form's device NMK text (request lock); none until stored.
    std::optional<std::string> m_DeviceNmk;
    std::atomic<CycleStep> m_CycleStep{CycleStep::Idle};

    CStateVariables m_Settings;
    platform::Event m_StopEvent{platform::Event::Mode::Auto};
    // Set by StartTestCycle and the form's requests, reset by the thread when it takes them.
    platform::Event m_StartEvent{platform::Event::Mode::Manual};
    std::unique_ptr<CUiMsgGenerator> m_Generator;
    mutable std::mutex m_DatabaseLock;
    std::unique_ptr<CDatabaseModule> m_Database;
    std::unique_ptr<CAttenuatorControl> m_Board;
    // The DUT's power, the cable check and the attenuator on m_Board.
    std::unique_ptr<CDutBoard> m_DutBoard;
    std::unique_ptr<CPresenceHost> m_PresenceHost;
    // The idle pass and the look for a departed DUT.
    std::unique_ptr<CDevicePresence> m_Presence;
    std::unique_ptr<CCycleHost> m_CycleHost;
    std::unique_ptr<CCycleRunner> m_Cycle;
    // The adapter table; it outlives the adapters opened from it.
    std::unique_ptr<CCaptureLibrary> m_CaptureLibrary;
    std::unique_ptr<CAdapter> m_GoldenNodeAdapter;
    std::unique_ptr<CAdapter> m_DutAdapter;
    std::unique_ptr<CPacketHandler> m_GoldenNodeHandler;
    std::unique_ptr<CPacketHandler> m_DutHandler;
    std::atomic<CPacketHandler*> m_CurrentHandler{nullptr};
    std::unique_ptr<ITestModule> m_TestModule;
    std::unique_ptr<IProgrammingModule> m_ProgrammingModule;
    std::unique_ptr<CPrintingModule> m_PrintingModule;
    std::optional<CDevicePasswordGenerator> m_Passwords;

    // The executive thread's notification record, shared by the idle pass and the cycle.
    DYX_WM_MESSAGE m_Record{};
};
