#pragma once
// Module-operation sessions of the newest chip family: a session start listing the modules to
// be written, the module data in 1400-byte frames, the commit, and module reads, all over the
// one module-operation message (0xA0B0 / 0xA0B1), each exchange followed by its pause
// (ModOpPauses.h). The session ids are drawn here, from one generator seeded once.

#include <cstdint>
#include <memory>
#include <random>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/device/DeviceExchange.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "common/crypto/EncryptionKey.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"
#include "platform/system/Clock.h"

class CModule;

// What the session calls back into its owner (CDeviceOps) for: the softloader write a session
// start asks for when the device answers "missing softloader" (that write opens a session of
// its own through the same CModOpSession), and the device reset before each custom-module pass.
class IModOpCallbacks {
public:
    virtual ~IModOpCallbacks() = default;
    // 0 when written, -1 when not.
    virtual std::int32_t WriteMissingSoftloader(const CMAC_ADDR& target) = 0;
    virtual std::int32_t ResetDevice(const CMAC_ADDR& target) = 0;
};

class CModOpSession {
public:
    // The link carries the exchanges, the clock takes the pauses; the read's give-up, the
    // custom-module write's failures and the lines go into `record`.
    struct Ports {
        IDeviceLink& link;
        platform::IClock& clock;
    };
    CModOpSession(const Ports& ports, CProgrammingRecord& record, IModOpCallbacks& module);
    CModOpSession(const CModOpSession&) = delete;
    CModOpSession& operator=(const CModOpSession&) = delete;

    // A new session id: 1 to 0x7FFFFFFF, never the one drawn before.
    std::uint32_t NextSessionId();

    // Confirms with status 0 that echoed the session of the start, write or commit they answer,
    // counted over the object's life.
    std::uint64_t ConfirmedSessionExchanges() const { return m_ConfirmedSessionExchanges; }

    // 0 started, -1 failed, or the positive refusal status.
    std::int32_t StartWriteSession(const CMAC_ADDR& target, std::uint32_t extra, const PACKET_DATA* firmware,
                                   const PACKET_DATA* pib, const PACKET_DATA* image7006,
                                   const PACKET_DATA* softloader, std::uint32_t* sessionId);
    std::int32_t WriteModule(const CMAC_ADDR& target, std::uint32_t module, const PACKET_DATA& data,
                             const std::uint32_t* sessionId);
    std::int32_t CommitSession(const CMAC_ADDR& target, const std::uint32_t* sessionId,
                               const std::uint32_t* commitCode);
    // Clears the record; a device that keeps answering a frame wrongly fails the read there.
    std::int32_t ReadModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                            const PACKET_DATA& buffer);
    std::int32_t StartCustomSession(const CMAC_ADDR& target, const CModule& module, const std::uint32_t* sessionId);
    std::int32_t WriteCustomData(const CMAC_ADDR& target, const CModule& module, const std::uint32_t* sessionId);
    std::int32_t CommitCustomSession(const CMAC_ADDR& target, const std::uint32_t* sessionId,
                                     const std::uint32_t* commitCode);
    // Writes the custom module in two passes, each after a device reset: session start, data,
    // commit with `commitCode`; then a 5 s pause and the success line. 0 at once when the
    // module's length is 0 (nothing sent). The first failed step ends it: -1 with 0x80043005
    // and the step's message in the record.
    std::int32_t WriteCustomModule(const CMAC_ADDR& target, const CModule& module, const std::uint32_t& commitCode);
    // The flash-erase primitives: a keyed commit of module 12, and a start listing 0x7002,
    // 0x7001 and 0x7003 with zero lengths.
    std::int32_t KeyedCommitEraseModule(const CMAC_ADDR& target, const CCEncryptionKey& key);
    std::int32_t StartEraseSession(const CMAC_ADDR& target, std::uint32_t* sessionId);

private:
    // How a module-operation exchange ended: no answer, an answer that brought no
    // module-operation confirm, or the confirm.
    enum class Reply { NoAnswer, NoConfirm, Confirm };
    // The exchange, then `pause` however it ended.
    Reply Transact(const CMAC_ADDR& target, const MODULE_OP_BLOCK& block,
                   std::unique_ptr<CModuleOperationCnf>& confirm, platform::Duration pause);
    void NoteSessionConfirm(const MODULE_OP_BLOCK& block, const CModuleOperationCnf& confirm);
    void SleepMs(std::uint32_t ms);

    CDeviceExchange m_Exchange;
    platform::IClock& m_Clock;
    CProgrammingRecord& m_Record;
    IModOpCallbacks& m_Module;
    std::uint64_t m_ConfirmedSessionExchanges = 0;
    std::mt19937 m_SessionIds;
    std::uint32_t m_LastSessionId = 0;
    // Set while a session start writes the softloader a device asked for, so that a start
    // made by that write does not ask for it again.
    int m_SoftloaderWriteDepth = 0;
};
