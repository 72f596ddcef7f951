#pragma once
// One test cycle on the executive's thread: the DUT update by the image class of its firmware,
// the test suite, the personalisation with its label, and the verdict; and the endings of a
// cycle that the operator's STOP cut, each saying on the status list where it ended. STOP is
// read between the steps; the step that runs is not interrupted by the runner (the suite ends
// its running test itself), and a personalisation that has begun always completes. The cancel
// word is only read here: it stays set until the next START, so that no later reader misses it.
//
// The record it fills is the executive thread's own, shared with the idle pass.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/runtime/WmMessage.h"
#include "common/values/MacAddr.h"

class CDevice;
class ICycleDevices;
class INotices;

// Where the test cycle is, for the operator's STOP.
enum class CycleStep : std::uint32_t {
    // No cycle: nothing for STOP to end.
    Idle,
    // Handed over by StartTestCycle, not begun yet (the power-on and the cable check).
    Starting,
    Update,
    TestSuite,
    // The personalisation and the label; a personalisation that has begun always completes.
    Personalisation,
    // The verdict: nothing left that STOP could drop.
    Finishing,
};

// What the cycle request holds; written by StartTestCycle, read by the cycle.
struct CycleRequest {
    std::uint64_t updateId = 0;
    std::uint64_t goldenNodeUpdateId = 0;
    std::uint32_t update = 0;
    std::uint32_t personalise = 0;
    std::uint32_t runTests = 0;
};

// What a cycle reads and sets of the executive's state.
class ICycleState {
public:
    virtual ~ICycleState() = default;

    // A copy of the stored request, taken at the call.
    virtual CycleRequest GetRequest() const = 0;
    virtual void ClearRequestFlags(bool update, bool personalise, bool runTests) = 0;
    virtual void SetCycleStep(CycleStep step) = 0;
    // The step begun, unless the operator's STOP came first: false then, and the step is not
    // entered. One step with STOP's own look at the step, so that a STOP either comes before
    // the step or is seen by the step.
    virtual bool EnterStep(CycleStep step) = 0;
    // Finishing becomes Idle, unless the next START has been handed over meanwhile.
    virtual void EndCycleStep() = 0;
    virtual void set_ExecState(std::uint32_t state) = 0;
    // The start event cleared: the cycle has taken its start.
    virtual void ResetStartEvent() = 0;
    // The DUT's side made current for the cycle's transactions.
    virtual void SelectDutSide() = 0;
    // The DUT of `snapshot`, which has left the map, asked again: its new entry, or `snapshot`.
    virtual std::shared_ptr<const CDevice> FindDepartedDut(const std::shared_ptr<const CDevice>& snapshot) = 0;
    // The two device type ids recorded with the capture layer for the suite's traffic.
    virtual void RecordDeviceTypes(std::uint32_t dut, std::uint32_t goldenNode) = 0;
};

// The steps a cycle runs on the modules.
class ICycleSteps {
public:
    virtual ~ICycleSteps() = default;

    virtual std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) = 0;
    virtual std::int32_t UpdateBootloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) = 0;
    virtual std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                              std::int32_t writeOption) = 0;
    virtual std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t updateId) = 0;
    // The programming module's status message.
    virtual std::string ProgrammingStatusMessage() const = 0;
    // The personalised DUT's label handed to the printer; nothing without one.
    virtual void PrintLabel() = 0;
    virtual std::int32_t ExecuteTestSuite() = 0;
    virtual void ApplySmartCouplingDefaults() = 0;
    virtual std::uint32_t GetSuiteResult() const = 0;
};

class CCycleRunner {
public:
    // `cancel`: the operator's STOP word (1), which the runner reads; only START clears it.
    // `devices`: the DUT's MAC and entry and the Golden Node's device id as the cycle reads them.
    CCycleRunner(ICycleState& state, const ICycleDevices& devices, ICycleSteps& steps, INotices& notices,
                 const std::atomic<std::uint32_t>& cancel, DYX_WM_MESSAGE& record);
    CCycleRunner(const CCycleRunner&) = delete;
    CCycleRunner& operator=(const CCycleRunner&) = delete;

    // One cycle of the stored request, from its update to its verdict.
    void RunTestCycle();
    // A STOP honoured: the line that says where the cycle ended, then the START button back,
    // queued or posted at once as the step's own START text goes.
    void EndCancelledCycle(const char* line, bool queued);

private:
    // Enters `step`; false when STOP came first, the cycle then ended at this boundary.
    bool Enter(CycleStep step);
    // The line of a STOP seen at a boundary, by the last step done.
    const char* BoundaryLine() const;
    // The update's result (0 when none ran).
    std::int32_t UpdateDut(const std::shared_ptr<const CDevice>& entry, const CycleRequest& request);
    // True when a suite ran; `result` gets its result.
    bool RunSuite(std::int32_t& result);
    // True when a personalisation ran and failed; `result` gets its result.
    bool Personalise(std::int32_t& result, std::uint64_t updateId);
    void PostVerdict(bool suitePassed, bool personalisationFailed);
    // The START button back: queued, or posted at once after 10 ms.
    void StartButtonBack(bool queued);

    ICycleState& m_State;
    const ICycleDevices& m_Devices;
    ICycleSteps& m_Steps;
    INotices& m_Notices;
    const std::atomic<std::uint32_t>& m_Cancel;
    DYX_WM_MESSAGE& m_Record;
    // This cycle's progress: an update ran, the suite ran, the operator's STOP ended it.
    bool m_Updated = false;
    bool m_Tested = false;
    bool m_Stopped = false;
};
