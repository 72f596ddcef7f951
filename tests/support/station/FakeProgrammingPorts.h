/*
 * Gives the programming module a complete set of ports in which queries return fixed neutral
 * values and commands do nothing. One object stands behind all the interfaces, and the only state
 * it holds is the public settings member. Since nothing else is remembered, a value passed to a
 * setter does not come back from its getter unless a derived test class overrides both.
 */
#pragma once
// The programming module's ports as an idle station without devices, window, board or
// settings answers them. Tests derive from it, override what they use and change the settings
// it hands out; Ports() is what the module is made on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Dyx/executive/ports/ProgrammingModule.h"

class FakeProgrammingPorts : public IDeviceLink,
                             public IDeviceRecords,
                             public ICycleRequest,
                             public IDutPower,
                             public IAttenuator,
                             public INotices,
                             public ICatalogue,
                             public IMacDatabase,
                             public IStationSettings {
public:
    FakeProgrammingPorts()
    {
        // Nothing configured.
        settings.OperatingMode = OPERATING_MODE::EMBEDDED;
        // Fields of StationSettings not assigned in this constructor keep whatever that type's own
        // construction gives them.
        settings.DefaultPassword.clear();
        settings.SynchronizeGnFwToDut = 0;
        settings.AvlnJoinTimeout = 0;
        settings.AttenuatorCommandDelay = 0;
    }

    // Built from this same object, so calls on the ports reach a derived class's overrides.
    ProgrammingPorts Ports() { return ProgrammingPortsOf(*this); }

    void SelectPacketHandler(std::uint32_t) override {}
    // Fails every exchange and leaves the caller's reply pointer untouched; a test that needs an
    // answer must override this.
    std::int32_t TransactFrame(CFrame*, std::unique_ptr<MME>*) override { return -1; }
    // An empty pointer whatever the address, so no device is ever found, even after
    // set_DutMacAddress.
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR&) const override { return {}; }
    void RemoveDevice(const CMAC_ADDR&) override {}
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR&) const override { return 0; }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return {}; }
    CMAC_ADDR get_DutMacAddress() const override { return {}; }
    void set_DutMacAddress(const CMAC_ADDR&) override {}

    std::shared_ptr<const CDevice> get_DutEntry() const override { return {}; }
    // Writes nothing: the caller's address keeps the value it had before the call.
    void get_DutDeviceMac(CMAC_ADDR&) const override {}
    std::int32_t get_DutDeviceId() const override { return 0; }
    std::int32_t get_GoldenNodeDeviceId() const override { return 0; }
    // The password string is likewise left as the caller passed it.
    void GenerateDevicePassword(const CMAC_ADDR&, std::string&) const override {}

    std::uint32_t get_Update() const override { return 0; }
    std::uint32_t get_Personalise() const override { return 0; }
    std::uint32_t get_RunTests() const override { return 0; }
    std::uint64_t get_DutUpdateId() const override { return 0; }
    // Gives an optional with no value, which differs from one holding an empty string.
    std::optional<std::string> get_DeviceNmk() const override { return {}; }
    std::uint32_t get_CancelWord() const override { return 0; }

    std::int32_t SetDutPowerState(std::uint32_t) override { return 0; }

    std::uint8_t SetAttenuation(std::uint8_t, std::uint32_t, std::uint8_t, std::uint8_t) override { return 0; }
    std::string GetAttenuatorLog() const override { return {}; }
    std::uint32_t get_ChannelSelection() const override { return 0; }
    // The value is dropped: after set_ChannelSelection(3), get_ChannelSelection still gives 0. The
    // attenuation word and switch mode behave the same way.
    void set_ChannelSelection(std::uint32_t) override {}
    std::uint32_t get_AttenuationWord() const override { return 0; }
    void set_AttenuationWord(std::uint32_t) override {}
    std::uint32_t get_SwitchMode() const override { return 0; }
    void set_SwitchMode(std::uint32_t) override {}

    // Messages are discarded, so a test that checks notices must override these and record them
    // itself.
    void PostGuiMessage(NotificationType, DYX_WM_MESSAGE&, std::uint32_t) override {}
    void QueueGuiMessage(NotificationType, DYX_WM_MESSAGE&, std::uint32_t) override {}
    std::int32_t PostGuiMessageNow(NotificationType, DYX_WM_MESSAGE&, std::uint32_t) override { return 0; }
    void ClearGuiQueue() override {}
    void FlushGuiQueue() override {}

    // Null here, so code that uses the translator needs an override.
    CPibTranslator* get_Translator() const override { return nullptr; }

    // Unlike the zero results above, the default is a negative code, and the label data is not
    // filled in.
    std::int32_t GetNextRecord(CLabelData&, const std::string&, std::uint32_t) override { return -2005; }
    std::string get_DatabaseErrorMessage() const override { return {}; }

    // Returns a copy, so a later change to `settings` shows only at the next call.
    StationSettings get_Settings() const override { return settings; }

    // No lock guards this, so set it before another thread can call get_Settings.
    StationSettings settings;
};
