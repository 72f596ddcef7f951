#pragma once
// The executive's copy of the station configuration (Configuration.xml in the configuration
// folder) and three run-time words: the operating mode, the current DUT power state and the
// result-logging flag.
//
// The settings are loaded when they are made and again at every START; the GUI thread
// reloads them while the executive thread and the modules read them. Every getter returns a
// copy taken under the settings' own lock. A reload reads and checks the whole file before
// anything changes, so a reader sees either the old settings or the new ones.
//
// A reload sets every configured value again, the two NIC MAC texts included (the adapters'
// own addresses that replaced them are forgotten); the operating mode and the current DUT
// power state survive it. The label-printing and network-password values change only when
// the file holds their sections.
//
// The default password is a secret: it is never put into a message, and its storage is
// wiped when it is replaced or the settings go.

#include <cstdint>
#include <mutex>
#include <string>

#include "Dyx/executive/devices/DutBoard.h"
#include "Dyx/executive/ports/ExecState.h"
#include "Dyx/executive/ports/StationSettings.h"
#include "common/runtime/Status.h"

class COperationParameters;

// The result log in the configuration folder when the configuration names none.
inline constexpr const char* kDefaultLogFileName = "TestResultLog.xml";

// The board's side reads and records its settings here (IBoardSettings).
class CStateVariables final : public IBoardSettings {
public:
    static constexpr std::uint32_t kDutPowerOff = StationSettings::kDutPowerOff;
    static constexpr std::uint32_t kDutPowerOn = StationSettings::kDutPowerOn;
    // The code of the fatal errors raised while loading.
    static constexpr std::uint32_t kErrInvalidParameter = 0x80042010;

    // Sets the initial values, then loads the configuration; a configuration that cannot be
    // read or fails a MAC check ends the program.
    CStateVariables();
    CStateVariables(const CStateVariables&) = delete;
    CStateVariables& operator=(const CStateVariables&) = delete;
    ~CStateVariables();

    // Loads Configuration.xml from the configuration folder: 0 when loaded. A MAC check that
    // fails ends the program, on a reload too. A file that cannot be read ends the program on
    // the first load; on a reload the settings in use are kept, the operator is told and the
    // result is -1, GetStatus() naming the file and the reason.
    std::int32_t Deserialize();
    // The record of the last Deserialize.
    CStatus GetStatus() const;

    OPERATING_MODE get_OperatingMode() const;
    void set_OperatingMode(OPERATING_MODE mode);
    // 16 when DutDefaultPowerState is exactly "ON", else 0.
    std::uint32_t get_DutDefaultPowerState() const;
    std::uint32_t get_DutPowerState() const override;
    void set_DutPowerState(std::uint32_t state) override;
    std::uint32_t get_ResultLogging() const;

    std::uint8_t get_ValidatePowerLineZeroCross() const;
    std::uint8_t get_Kztw() const;
    std::uint8_t get_SynchronizeGnFwToDut() const;
    // Any value other than 0 sets the flag.
    void set_SynchronizeGnFwToDut(std::uint32_t flag);

    std::string get_TestDefinitionFile() const;
    void set_TestDefinitionFile(std::string path);
    std::string get_GoldenNodeDeviceType() const;
    std::string get_DutDeviceType() const;
    std::string get_MacDbFile() const;
    void set_MacDbFile(std::string path);
    // The result log; the configuration folder's TestResultLog.xml when none is configured.
    std::string get_LogFile() const;
    std::string get_GoldenNodeAdapterName() const;
    std::string get_DutAdapterName() const;
    // Six lower-case hex pairs joined by colons.
    std::string get_GoldenNodeNicAddress() const;
    void set_GoldenNodeNicAddress(std::string text);
    std::string get_DutNicAddress() const;
    void set_DutNicAddress(std::string text);
    std::string get_DutIntermMacAddr() const;
    // Seconds.
    std::int32_t get_AvlnJoinTimeout() const;
    std::string get_AttenuatorComPort() const override;
    // Milliseconds.
    std::int32_t get_AttenuatorCommandDelay() const;
    std::string get_AcsManufacturingFileName() const;
    std::string get_AcsManufacturingMd5FileName() const;

    std::string get_PrinterName() const;
    std::string get_LabelTemplateFile() const;
    std::string get_CustomTag1() const;
    std::string get_CustomTag2() const;

    std::string get_DefaultPassword() const;
    std::uint8_t get_PasswordEnableEdit() const;
    std::uint8_t get_PasswordAutoGeneration() const;

    // The settings as one copy, taken under the settings' lock.
    StationSettings Snapshot() const;

private:
    // Takes the parsed file's values into `settings` and checks the MAC texts (fatal).
    static void Apply(const COperationParameters& params, const std::string& folder, StationSettings& settings);
    std::int32_t LoadFailed(CStatus status, const std::string& path, const std::string& reason);

    template <class T>
    T Read(T StationSettings::*field) const
    {
        std::lock_guard lock(m_Lock);
        return m_Settings.*field;
    }
    template <class T, class V>
    void Write(T StationSettings::*field, V value)
    {
        std::lock_guard lock(m_Lock);
        m_Settings.*field = std::move(value);
    }

    mutable std::mutex m_Lock;
    // One load at a time.
    std::mutex m_LoadLock;
    StationSettings m_Settings;
    std::uint32_t m_DutPowerState = kDutPowerOff;
    bool m_Loaded = false;
    CStatus m_Status;
};
