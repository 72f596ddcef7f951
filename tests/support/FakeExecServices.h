/*
 * Answers the IDyxExecServices interface with constants: queries return fixed values, commands do
 * nothing, and no function calls another or looks at its arguments. The class keeps no state, so
 * the order of calls does not matter and nothing handed to a set_ function can be read back
 * through its get_ partner. A test derives from it, passes the object where the code under test
 * expects the executive, and adds state or recording only for the services that matter to it.
 */
#pragma once
// A stand-in executive for module tests: every service answers as an idle station without
// devices, window, board or settings would. Tests derive from it and override what they use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Dyx/executive/ExecServices.h"

// When overriding one half of a related pair, check the other half too, because they are not
// linked here. For example, a test that makes get_ExecState return a stored word must also
// override set_ExecState, or writes by the code under test are lost.
class FakeExecServices : public IDyxExecServices {
public:
    // Constantly true, so code that loops while the executive runs needs another way out, or an
    // override that turns false.
    bool IsRunning() const override { return true; }
    std::uint32_t get_CancelWord() const override { return 0; }
    // The word is dropped: after set_CancelWord(1), get_CancelWord still gives 0, so code that
    // polls for a cancel does not see one.
    void set_CancelWord(std::uint32_t) override {}
    std::uint32_t get_ExecState() const override { return 0; }
    void set_ExecState(std::uint32_t) override {}
    // Starts nothing and returns -1, unlike most commands here, which return 0.
    std::int32_t StartTestCycle(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t) override
    {
        return -1;
    }
    std::uint64_t get_GoldenNodeUpdateId() const override { return 0; }
    std::uint32_t get_RunTests() const override { return 0; }
    std::uint32_t get_Update() const override { return 0; }
    std::uint32_t get_Personalise() const override { return 0; }
    // Has no effect, which agrees with get_RunTests giving 0. A test that makes get_RunTests
    // non-zero must override this as well if the request is to go away once taken.
    void ClearRunTests() override {}
    std::uint32_t get_ChannelSelection() const override { return 0; }
    void set_ChannelSelection(std::uint32_t) override {}
    std::uint32_t get_SwitchMode() const override { return 0; }
    void set_SwitchMode(std::uint32_t) override {}
    std::uint32_t get_AttenuationWord() const override { return 0; }
    void set_AttenuationWord(std::uint32_t) override {}
    std::int32_t UpdateBootloaderDevice(const CMAC_ADDR&, std::uint64_t) override { return 0; }
    std::uint64_t get_DutUpdateId() const override { return 0; }
    std::optional<std::string> get_DeviceNmk() const override { return {}; }
    void set_DeviceNmk(const std::string&) override {}
    void SelectPacketHandler(std::uint32_t) override {}
    // No frame is sent. The second argument is left untouched, so a pointer that was empty before
    // the call is still empty after the -1.
    std::int32_t TransactFrame(CFrame*, std::unique_ptr<MME>*) override { return -1; }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return {}; }
    CMAC_ADDR get_DutMacAddress() const override { return {}; }
    void set_DutMacAddress(const CMAC_ADDR&) override {}
    // An empty pointer for every address, as get_DutEntry and get_GoldenNodeEntry also give, so
    // callers have to test it before dereferencing.
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR&) const override { return {}; }
    void RemoveDevice(const CMAC_ADDR&) override {}
    std::shared_ptr<const CDevice> get_DutEntry() const override { return {}; }
    std::shared_ptr<const CDevice> get_GoldenNodeEntry() const override { return {}; }
    std::uint32_t IsTestableDevice(const CDevice*) const override { return 0; }
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR&) const override { return 0; }
    std::int32_t get_DutFirmwareMode() const override { return 0; }
    // Does not write its output argument: the caller sees whatever address it held before the
    // call.
    void get_DutDeviceMac(CMAC_ADDR&) const override {}
    std::int32_t get_DutDeviceId() const override { return 0; }
    std::int32_t get_GoldenNodeDeviceId() const override { return 0; }
    std::uint32_t get_DutChipId() const override { return 0; }
    std::uint32_t get_GoldenNodeChipId() const override { return 0; }
    // The string keeps its former content; a caller that passes "old" gets "old" back. The golden
    // node version and GenerateDevicePassword behave alike.
    void get_DutFirmwareVersion(std::string&) const override {}
    void get_GoldenNodeFirmwareVersion(std::string&) const override {}
    void GenerateDevicePassword(const CMAC_ADDR&, std::string&) const override {}
    // Reports 0 without remembering the state, so GetDutPowerState still gives 0 after
    // SetDutPowerState(1).
    std::int32_t SetDutPowerState(std::uint32_t) override { return 0; }
    std::uint32_t GetDutPowerState() const override { return 0; }
    std::uint8_t SetAttenuation(std::uint8_t, std::uint32_t, std::uint8_t, std::uint8_t) override { return 0; }
    std::string GetAttenuatorLog() const override { return {}; }
    CTestSuite* get_TestSuite() const override { return nullptr; }
    // A null first atom ends a first/next walk before its body runs; GetFirstUpdate does the same
    // for updates.
    CTestAtom* GetFirstTestAtom() override { return nullptr; }
    CTestAtom* GetNextTestAtom() override { return nullptr; }
    std::string get_TestSuiteName() const override { return {}; }
    void CancelTest() override {}
    void set_TestLimitsFile(const std::string&) override {}
    CPibTranslator* get_Translator() const override { return nullptr; }
    CUpdate* GetFirstUpdate() override { return nullptr; }
    CUpdate* GetNextUpdate() override { return nullptr; }
    // The one integer result here that is neither 0 nor -1. The label data is not filled, and
    // get_DatabaseErrorMessage stays empty beside it.
    std::int32_t GetNextRecord(CLabelData&, const std::string&, std::uint32_t) override { return -2005; }
    std::string get_DatabaseErrorMessage() const override { return {}; }
    void ResetDatabaseModule() override {}
    // The three message functions drop their message independently of one another, so a test that
    // collects messages must override each one its code may use.
    void PostGuiMessage(NotificationType, DYX_WM_MESSAGE&, std::uint32_t) override {}
    void QueueGuiMessage(NotificationType, DYX_WM_MESSAGE&, std::uint32_t) override {}
    std::int32_t PostGuiMessageNow(NotificationType, DYX_WM_MESSAGE&, std::uint32_t) override { return 0; }
    OPERATING_MODE get_OperatingMode() const override { return OPERATING_MODE::EMBEDDED; }
    std::string get_TestDefinitionFile() const override { return {}; }
    std::string get_GoldenNodeDeviceType() const override { return {}; }
    std::string get_DutDeviceType() const override { return {}; }
    std::string get_DutIntermMacAddr() const override { return {}; }
    std::string get_DefaultPassword() const override { return {}; }
    std::uint8_t get_PasswordAutoGeneration() const override { return 0; }
    std::string get_AcsManufacturingFileName() const override { return {}; }
    std::string get_MacDbFile() const override { return {}; }
    void set_MacDbFile(const std::string&) override {}
    std::string get_LogFile() const override { return {}; }
    std::uint32_t get_ResultLogging() const override { return 0; }
    std::uint8_t get_SynchronizeGnFwToDut() const override { return 0; }
    void set_SynchronizeGnFwToDut(std::uint32_t) override {}
    std::int32_t get_AvlnJoinTimeout() const override { return 0; }
    std::uint8_t get_Kztw() const override { return 0; }
    std::uint8_t get_ValidatePowerLineZeroCross() const override { return 0; }
    std::string get_AttenuatorComPort() const override { return {}; }
    std::int32_t get_AttenuatorCommandDelay() const override { return 0; }
    std::string get_PrinterName() const override { return {}; }
    std::int32_t ReloadConfiguration() override { return 0; }
    CStatus ReloadPrintTemplate(const std::string&) override { return {}; }
};
