#pragma once
// The types of the station's notifications, as every sender fills the record's type field and
// the main form dispatches on it. The values are the integers the record carries to the window.

#include <cstdint>

enum class NotificationType : std::int32_t {
    // "Starting Test Suite." and "Starting Test Cycle.": the DUT MAC label shows the interim MAC.
    TestSuiteStart = 1,
    // An update or personalisation that ended: START is the operator's again.
    TestCycleReady = 6,
    TestSuitePassed = 11,
    TestSuiteFailed = 12,
    // "Testing Cancelled" after a traffic run the module's stop ended.
    TestingCancelled = 13,
    // A step of the test cycle failed and the cycle ends.
    TestCycleAborted = 14,
    // The DUT was found (the row field holds its firmware image class) or left the map.
    DutConnected = 100,
    DutRemoved = 105,
    // A Golden Node, board or printing problem: START reads "ERROR".
    TestError = 110,
    // The DUT's power-line frequency is not valid or does not match the Golden Node's.
    DutPowerLineError = 115,
    // An atom's traffic runs (the row field holds its index).
    TestAtomTesting = 116,
    GnOnline = 125,
    // A failure line of a programming step; sent, not shown.
    ErrorLine = 144,
    // An update or personalisation began: the wait cursor.
    Busy = 146,
    DutMacUpdated = 150,
    Personalized = 155,
    // One progress step of an atom's traffic run, without text; sent, not shown.
    ProgressStep = 160,
    // The cycle ended with a failure.
    TestCycleStopped = 161,
    TestAtomPassed = 171,
    TestAtomFailed = 172,
    // An atom's set-up begins.
    TestAtomPretest = 173,
    // A results cell by result code; no sender.
    TestResultCell = 174,
    // Shown by its detail only.
    ErrorDetail = 205,
    // The DUT's power went off: START reads "POWER".
    PowerPrompt = 210,
    PowerApplied = 215,
    // No sender.
    DeviceDetails = 220,
    // The DUT's status line (its MAC behind " at" goes to the DUT MAC label, its firmware text
    // as detail to the DUT FW label); every other text of it is a progress line of the list.
    DutDetails = 225,
    // The answer to the form's host-interface request: row field 0 when the switch board took
    // the mode, -1 with the reason as detail when it did not.
    HostInterfaceSwitched = 226,
    // A plain line of the status list.
    StatusText = 227,
    // A START that StartTestCycle took and the executive thread then refused (the serial board
    // did not answer the cable check, which the operator has been told): START's controls come
    // back as after a refused START.
    StartRefused = 228,
    // "Dyx Online: ...": the bottom status line.
    StatusLine = 229,
    // The Golden Node's firmware text, as detail.
    GnFirmware = 230,
    // "STOP" or "START" on the START button.
    StartStopText = 231,
    // The DUT's power-line zero cross was not detected.
    ZeroCrossError = 232,
};

// The integer of a type, as the record carries it.
constexpr std::int32_t TypeValue(NotificationType type) { return static_cast<std::int32_t>(type); }
