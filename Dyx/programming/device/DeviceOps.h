#pragma once
// The device exchanges of the programming module in one object: the primitives (queries and
// polls, module data transfer and commit, the module-operation sessions) and the write
// sequences built only on them (firmware and PIB writes, the custom module, the
// module-operation applet, PIB and softloader writes). The collaborators of the module
// (CDevicePib, CGoldenNodeSync, CPersonalisation, CFirmwareUpdate) take it through the narrow
// interfaces it implements; it calls none of them and never the module.
//
// Every operation follows the module's transaction pattern (ProgrammingModule.h) and fails
// into the module's record. No thread and no lock: each operation runs on its caller's thread
// and talks through the handler the caller selected. Pauses go through the injected clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "Dyx/executive/ports/NotificationType.h"
#include "Dyx/executive/ports/ProgrammingModule.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "Dyx/programming/device/DeviceExchange.h"
#include "Dyx/programming/device/DeviceSteps.h"
#include "Dyx/programming/device/ModOpSession.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "common/crypto/EncryptionKey.h"
#include "common/runtime/Status.h"
#include "common/runtime/WmMessage.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"
#include "platform/system/Clock.h"

class CFrame;
class CModule;
class CPib;
class MME;

class CDeviceOps final : public IDevicePibReads,
                         public IDeviceSteps,
                         public IUpdateSteps,
                         private IModOpCallbacks {
public:
    static constexpr const char* kClassName = kProgrammingClassName;

    // Fixed pauses of the operations.
    static constexpr platform::Duration kVersionPause = std::chrono::milliseconds(2000);
    static constexpr platform::Duration kPollPause = std::chrono::milliseconds(25);
    static constexpr platform::Duration kRunImagePause = std::chrono::milliseconds(3000);
    static constexpr platform::Duration kPibReadRetryPause = std::chrono::milliseconds(20);
    static constexpr platform::Duration kLoopbackPause = std::chrono::milliseconds(1000);

    // On the module's ports and clock; failures and lines go into `record`.
    CDeviceOps(const ProgrammingPorts& ports, platform::IClock& clock, CProgrammingRecord& record);
    CDeviceOps(const CDeviceOps&) = delete;
    CDeviceOps& operator=(const CDeviceOps&) = delete;

    // ---- Queries and polls ----------------------------------------------------------------
    CSwVersionCnf GetSwVersion(const CMAC_ADDR& target) override;
    CResetDeviceCnf SendResetDeviceMme(const CMAC_ADDR& target);
    std::int32_t ResetDevice(const CMAC_ADDR& target) override;
    CNwInfoCnf GetNwInfo(const CMAC_ADDR& target);
    std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) override;
    std::int32_t PollForDut(std::uint32_t retries) override;
    std::int32_t WaitForLoopback(const CMAC_ADDR& target, std::uint32_t seconds);
    CLPBKStatusCnf GetLPBKStatus(const CMAC_ADDR& target);
    std::int32_t EnablePacketGenerator(const CMAC_ADDR& target, const CFrame& frame, std::uint8_t seconds);
    // The confirm's result word (0 granted, 2 key refused), or -1 without an answer.
    std::int32_t SetAccessLevel(const CMAC_ADDR& target, const std::uint8_t* level, const std::uint8_t key[16]);
    CNVMParametersCnf GetNVMParameters(const CMAC_ADDR& target);
    CLinkStatsCnf GetLinkStats(const CMAC_ADDR& target, std::uint8_t control, std::uint8_t direction,
                               std::uint8_t linkId, CMAC_ADDR peer);
    // On 0 `out` holds a new buffer of the length read (the caller frees it with delete[]).
    std::int32_t ReadMemory(const CMAC_ADDR& target, std::uint32_t address, std::uint16_t length, PACKET_DATA* out);
    std::int32_t WaitForDeviceOffline(const CMAC_ADDR& target);
    std::int32_t PowerCycleDut(std::uint8_t seconds);

    // ---- Module data transfer and commit --------------------------------------------------
    std::int32_t WriteMemory(const CMAC_ADDR& target, std::uint32_t address, const PACKET_DATA& data) override;
    std::int32_t WriteAndExecuteApplet(const CMAC_ADDR& target, std::int32_t imageType,
                                       std::uint64_t updateId);
    std::int32_t WriteModuleData(const CMAC_ADDR& target, MODULE_ID module, std::uint32_t offset,
                                 const PACKET_DATA& data, const std::uint32_t& sessionId);
    std::int32_t WriteFirmwareImage(const CMAC_ADDR& target, const PACKET_DATA& firmware, std::uint32_t sessionId);
    std::int32_t WritePibImage(const CMAC_ADDR& target, const PACKET_DATA& pib, std::uint32_t sessionId);
    std::int32_t WriteBoundPib(const CMAC_ADDR& target, void* hPib, std::uint32_t sessionId);
    std::int32_t ReadModuleData(const CMAC_ADDR& target, MODULE_ID module, std::uint32_t offset,
                                const PACKET_DATA& buffer, std::uint8_t access, CCEncryptionKey key);
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib) override;
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib, CCEncryptionKey& key,
                               std::uint8_t access) override;
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, const PACKET_DATA& buffer);
    CCommitModuleCnf CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t moduleId);
    CKeyedCommitModuleCnf CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t moduleId,
                                              const CCEncryptionKey& dak);
    std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module,
                                     std::uint32_t resetPauseMs) override;
    std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module, const CCEncryptionKey& dak,
                                     std::uint32_t resetPauseMs) override;
    std::int32_t WriteModuleData(const CMAC_ADDR& target, const std::string& path, MODULE_ID module,
                                 std::uint32_t offset);
    CCommitModuleCnf WriteNvm(const CMAC_ADDR& target, std::uint8_t module, const std::uint8_t key[16]);
    std::int32_t CommitModuleToNvm(const CMAC_ADDR& target, MODULE_ID module, const std::uint8_t key[16],
                                   std::uint32_t pauseMs);

    // ---- Module-operation sessions (CModOpSession) ----------------------------------------
    // 0 started, -1 failed, or the positive refusal status.
    std::int32_t StartModuleWriteSession(const CMAC_ADDR& target, std::uint32_t extra, const PACKET_DATA* firmware,
                                         const PACKET_DATA* pib, const PACKET_DATA* image7006,
                                         const PACKET_DATA* softloader, std::uint32_t* sessionId)
    {
        return m_ModOp.StartWriteSession(target, extra, firmware, pib, image7006, softloader, sessionId);
    }
    // The offset is not sent: every write starts at the module's beginning.
    std::int32_t ModOpWriteModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t /*offset*/,
                                  const PACKET_DATA& data, const std::uint32_t* sessionId)
    {
        return m_ModOp.WriteModule(target, module, data, sessionId);
    }
    // The key never goes on the wire in a session commit.
    std::int32_t ModOpCommitSession(const CMAC_ADDR& target, const std::uint32_t* sessionId,
                                    const CCEncryptionKey& /*key*/, const std::uint32_t* commitCode)
    {
        return m_ModOp.CommitSession(target, sessionId, commitCode);
    }
    std::int32_t ModOpReadModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                                 const PACKET_DATA& buffer, std::uint8_t /*access*/, CCEncryptionKey /*key*/) override
    {
        return m_ModOp.ReadModule(target, module, offset, buffer);
    }
    std::int32_t StartCustomModuleSession(const CMAC_ADDR& target, const CModule& module,
                                          const std::uint32_t* sessionId)
    {
        return m_ModOp.StartCustomSession(target, module, sessionId);
    }
    std::int32_t WriteCustomModuleData(const CMAC_ADDR& target, const CModule& module, const std::uint32_t* sessionId)
    {
        return m_ModOp.WriteCustomData(target, module, sessionId);
    }
    std::int32_t CommitCustomModuleSession(const CMAC_ADDR& target, const CModule& /*module*/,
                                           const std::uint32_t* sessionId, const CCEncryptionKey& /*key*/,
                                           const std::uint32_t* commitCode)
    {
        return m_ModOp.CommitCustomSession(target, sessionId, commitCode);
    }
    std::int32_t KeyedCommitEraseModule(const CMAC_ADDR& target, const CCEncryptionKey& key) override
    {
        return m_ModOp.KeyedCommitEraseModule(target, key);
    }
    std::int32_t StartEraseSession(const CMAC_ADDR& target, std::uint32_t* sessionId) override
    {
        return m_ModOp.StartEraseSession(target, sessionId);
    }
    // A new session id: 1 to 0x7FFFFFFF, never the one drawn before.
    std::uint32_t NextSessionId() { return m_ModOp.NextSessionId(); }

    // ---- Firmware and PIB write sequences -------------------------------------------------
    // The firmware block may be empty (PIB only). The key is the access and keyed-commit key
    // of the newest family; `writeOption` chooses the commit code and allows the
    // default-address rewrite. The module-operation forms take the extra byte (always 3).
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware, void* hPib,
                                            const CCEncryptionKey& key, std::uint32_t writeOption) override;
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                            const PACKET_DATA& pib, const CCEncryptionKey& key,
                                            std::uint32_t writeOption) override;
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware, void* hPib,
                                            const CCEncryptionKey& key, std::uint8_t extra,
                                            std::uint32_t writeOption);
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                            const PACKET_DATA& pib, const CCEncryptionKey& key,
                                            std::uint8_t extra, std::uint32_t writeOption);

    // ---- Custom module write (CModOpSession) ---------------------------------------------
    // The package's custom module in two passes; the key is not sent.
    std::int32_t WriteDeviceCustomModule(const CMAC_ADDR& target, const CModule& module,
                                         const CCEncryptionKey& /*key*/, const std::uint32_t& commitCode) override
    {
        return m_ModOp.WriteCustomModule(target, module, commitCode);
    }

    // ---- Sequences (built on the primitives above) ----------------------------------------
    std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& device, std::int32_t imageType,
                                            std::uint64_t updateId);
    std::int32_t ModOpWritePib(const CMAC_ADDR& device, std::int32_t imageType, std::uint64_t updateId);
    std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& device, std::uint64_t& updateId, std::uint8_t a,
                                       std::uint8_t b);


    const ProgrammingPorts& Ports() const { return m_Ports; }
    // The settings in use, one copy.
    StationSettings Settings() const { return m_Ports.settings.get_Settings(); }
    platform::IClock& Clock() const { return m_Clock; }

    // One request/confirm exchange (CDeviceExchange), for the module's own sequences too.
    template <class Cnf>
    std::unique_ptr<Cnf> Transact(const CMAC_ADDR& target, const MME& request)
    {
        return m_Exchange.Transact<Cnf>(target, request);
    }

private:
    // The raw exchange and the record's failure, as every operation uses them.
    std::int32_t TransactRaw(const CMAC_ADDR& target, const MME& request, std::unique_ptr<MME>& reply)
    {
        return m_Exchange.TransactRaw(target, request, reply);
    }
    std::int32_t Fail(CStatus& local, std::int32_t code, std::string message)
    {
        return m_Record.Fail(local, code, std::move(message));
    }
    void Sleep(platform::Duration d) { m_Clock.SleepFor(d); }
    void SleepMs(std::uint32_t ms) { m_Clock.SleepFor(std::chrono::milliseconds(ms)); }

    // The softloader of the DUT's update package, for a session start the device refused for
    // want of one (IModOpCallbacks).
    std::int32_t WriteMissingSoftloader(const CMAC_ADDR& target) override;

    void ClearError() { m_Record.Clear(); }
    void PostStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value)
    {
        m_Record.PostStatus(type, record, value);
    }
    void PostReasonAndFile(const std::string& reason, const std::string& label, const std::string& path)
    {
        m_Record.PostReasonAndFile(reason, label, path);
    }

    // ---- Write-sequence helpers -----------------------------------------------------------
    // What the bound-PIB and PIB-block writes do differently, and one image of a write
    // (WriteSequences.cpp).
    struct WritePlan;
    struct ImageStep;
    static const WritePlan kBoundPibPlan;
    static const WritePlan kPibBlockPlan;
    enum class StepEnd { Written, NestedDone, Failed };
    // The classic path of the older families: firmware, then the PIB by `writePib`.
    std::int32_t ClassicWrite(const WritePlan& plan, const CMAC_ADDR& target, const PACKET_DATA& firmware,
                              const std::function<std::int32_t()>& writePib);
    // The module-operation write of `image` (the PIB as it goes on the wire; `pibGiven` when the
    // caller's PIB had bytes) at a nesting depth: a run that fails a try starts the whole write
    // again once (depth 1); a run at that depth ends at its first failed try.
    std::int32_t ModOpWrite(const WritePlan& plan, const CMAC_ADDR& target, const PACKET_DATA& firmware,
                            const PACKET_DATA& image, bool pibGiven, const CCEncryptionKey& key,
                            std::uint32_t writeOption, int depth);
    // The step's line, its tries, then its line after them or, having failed the record, the
    // failure line.
    StepEnd RunImageStep(CStatus& local, const std::string& label, const WritePlan& plan, const ImageStep& step);
    // "DUT" for the executive's DUT entry, else "GN".
    std::string DeviceLabel(const CMAC_ADDR& target) const;
    void PostLine(NotificationType type, const std::string& text, std::uint32_t value);

    // ---- Module-operation applet, PIB and softloader helpers ------------------------------
    // Sends `data` in applet parts of at most 1400 bytes to `address` onwards, the header's
    // fixed fields as given; mode 3 on the final part when `runOnFinalPart`, else 2 on every
    // part. With `partSizeFromEcho` a non-final part is as long as the device took of the one
    // before. 0 when every byte was taken, else -1.
    std::int32_t SendAppletParts(const CMAC_ADDR& target, APPLET_PART header, std::span<const std::uint8_t> data,
                                 std::uint32_t address, bool runOnFinalPart, bool partSizeFromEcho);
    // Posts a failure line of the softloader write and leaves it in the record: -1.
    std::int32_t SoftloaderStepFailed(CStatus& local, NotificationType type, std::uint32_t value, const char* line);
    void SoftloaderProgress(const char* line, std::uint32_t value);

    ProgrammingPorts m_Ports;
    platform::IClock& m_Clock;
    CProgrammingRecord& m_Record;
    CDeviceExchange m_Exchange;
    CModOpSession m_ModOp;
};
