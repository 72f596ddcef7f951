#pragma once
// The device-programming module: every exchange with a Golden Node or a DUT that reads or
// changes its memory, modules, PIB, firmware or identity.
//
// The module has no thread and no lock. Each operation runs on the caller's thread (the
// executive's), blocks until its last exchange is done and talks to the device through the
// handler that the caller selected beforehand (IDeviceLink::SelectPacketHandler); no
// operation changes that selection. Pauses go through the injected clock.
//
// Transactions follow one pattern: a local status named "CProgrammingModule" with the
// operation's signature text, the module's record cleared, the request built with the
// vendor OUI and MMV 0, sent through TransactFrame, the confirm judged and freed on every
// path. On failure the local status is copied into the record and the result is -1; the
// operations that give a confirm by value give a default confirm (status 0xFF) when no
// answer came. Keys never go into a status text, a notification or an error.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dyx/executive/labels/LabelData.h"
#include "Dyx/executive/ports/NotificationType.h"
#include "Dyx/executive/ports/ProgrammingModule.h"
#include "Dyx/executive/ports/SuiteDevices.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "Dyx/programming/DeviceExchange.h"
#include "Dyx/programming/DevicePib.h"
#include "Dyx/programming/ProgrammingRecord.h"
#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/programming/personalisation/GoldenNodeSync.h"
#include "Dyx/programming/personalisation/Personalisation.h"
#include "Dyx/programming/personalisation/Tr069Feed.h"
#include "Dyx/programming/update/FirmwareUpdate.h"
#include "Dyx/programming/update/ModOpSession.h"
#include "common/config/XmlDocument.h"
#include "common/crypto/EncryptionKey.h"
#include "common/runtime/Status.h"
#include "common/runtime/WmMessage.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"
#include "platform/system/Clock.h"

class CCMACAddress;
class CFirmwareVersion;
class CFrame;
class CModule;
class CPib;
class MME;

// The module delegates to collaborators that each take the ports they call; those built on the
// module's own primitives reach them through a narrow interface the module implements
// (IDevicePibReads, IDeviceSteps, IUpdateSteps, IModOpCallbacks, IUpgradeLog).
class CProgrammingModule final : public IProgrammingModule,
                                 public ISuiteDevices,
                                 private IDevicePibReads,
                                 private IDeviceSteps,
                                 private IUpdateSteps,
                                 private IModOpCallbacks,
                                 private IUpgradeLog {
public:
    static constexpr const char* kClassName = kProgrammingClassName;

    // Fixed pauses of the operations.
    static constexpr platform::Duration kVersionPause = std::chrono::milliseconds(2000);
    static constexpr platform::Duration kPollPause = std::chrono::milliseconds(25);
    static constexpr platform::Duration kRunImagePause = std::chrono::milliseconds(3000);
    static constexpr platform::Duration kPibReadRetryPause = std::chrono::milliseconds(20);
    static constexpr platform::Duration kLoopbackPause = std::chrono::milliseconds(1000);

    // On the executive's ports. The clock is the one every pause of the module goes through;
    // none means the real clock.
    explicit CProgrammingModule(const ProgrammingPorts& ports, platform::IClock* clock = nullptr);
    ~CProgrammingModule() override;
    CProgrammingModule(const CProgrammingModule&) = delete;
    CProgrammingModule& operator=(const CProgrammingModule&) = delete;

    // ---- Object, status and notifications -------------------------------------------------
    CStatus GetStatus() const override;
    ISuiteDevices* GetSuiteDevices() override { return this; }
    void ClearError();
    CLabelData GetLabelData() const override;
    bool IsResultLogging() const override { return m_ResultLogging != 0; }
    // The record's lines (CProgrammingRecord).
    void PostStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value)
    {
        m_Record.PostStatus(type, record, value);
    }
    void QueueStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value)
    {
        m_Record.QueueStatus(type, record, value);
    }
    void PostReasonAndFile(const std::string& reason, const std::string& label, const std::string& path)
    {
        m_Record.PostReasonAndFile(reason, label, path);
    }
    // `value` × 500 / 50.
    static std::uint32_t ScaleValue(std::uint32_t value);

    // ---- Queries and polls ----------------------------------------------------------------
    CSwVersionCnf GetSwVersion(const CMAC_ADDR& target) override;
    CResetDeviceCnf SendResetDeviceMme(const CMAC_ADDR& target) override;
    std::int32_t ResetDevice(const CMAC_ADDR& target) override;
    CNwInfoCnf GetNwInfo(const CMAC_ADDR& target) override;
    std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) override;
    std::int32_t PollForDut(std::uint32_t retries) override;
    std::int32_t WaitForLoopback(const CMAC_ADDR& target, std::uint32_t seconds) override;
    CLPBKStatusCnf GetLPBKStatus(const CMAC_ADDR& target);
    std::int32_t EnablePacketGenerator(const CMAC_ADDR& target, const CFrame& frame, std::uint8_t seconds) override;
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
    std::int32_t WriteMemory(const CMAC_ADDR& target, std::uint32_t address, const PACKET_DATA& data);
    std::int32_t WriteAndExecuteApplet(const CMAC_ADDR& target, std::int32_t imageType,
                                       std::uint64_t updateId) override;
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

    // ---- Upgrade log ----------------------------------------------------------------------
    // Appends one entry to the result log; -1 for a null record, otherwise 0.
    std::int32_t LogUpgradeResult(const std::string& entryName, const CDutLogRecord* record) override;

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

    // ---- TR-069 personalisation and feed files (CTr069Feed) --------------------------------
    std::int32_t PersonalizeTr069(void* hPib, const CCMACAddress& mac, const char* versionText,
                                  std::int32_t writeFeed)
    {
        return m_Tr069.PersonalizeTr069(hPib, mac, versionText, writeFeed);
    }
    std::int32_t PersonalizeTr069(void* hPib, const CMAC_ADDR& mac, const char* versionText,
                                  std::int32_t writeFeed);
    void TakeTr069Flags(void* hPackagePib) { m_Tr069.TakeTr069Flags(hPackagePib); }
    std::uint32_t GetAcsUserNameFromMac() const { return m_Tr069.GetAcsUserNameFromMac(); }
    std::uint32_t GetNewAcsPassword() const { return m_Tr069.GetNewAcsPassword(); }
    std::int32_t WriteFeedFile(const std::string& line) { return m_Tr069.WriteFeedFile(line); }
    // The personalisation asks before it takes a record for the device.
    std::int32_t CheckFeedFiles(void* hPib) { return m_Tr069.CheckFeedFiles(hPib); }
    static std::string GetFileMd5(const char* path) { return CTr069Feed::GetFileMd5(path); }
    static std::int32_t IsTokenInFile(std::FILE* file, const char* text)
    {
        return CTr069Feed::IsTokenInFile(file, text);
    }

    // ---- Custom module write (CModOpSession) ---------------------------------------------
    // The package's custom module in two passes; the key is not sent.
    std::int32_t WriteDeviceCustomModule(const CMAC_ADDR& target, const CModule& module,
                                         const CCEncryptionKey& /*key*/, const std::uint32_t& commitCode) override
    {
        return m_ModOp.WriteCustomModule(target, module, commitCode);
    }

    // ---- Test set-up PIB adjustments ------------------------------------------------------
    // Each selects the handler (`isDut` non-zero: the DUT side, else the Golden Node; the host
    // interface always the DUT side) and reads the device's PIB without a key; a failed read
    // gives its result with nothing posted or written. A framework error gives -1.
    // The hardware coupling state of the device's PIB: 0 with `state` set, else non-zero.
    std::int32_t GetSmartCouplingState(const CMAC_ADDR& target, std::int32_t isDut, bool& state) override;
    // Sets the coupling to line-ground, line-neutral or (`toDefault`, which wins) the default,
    // posts the line (227) and writes the PIB back: 0 once written and committed.
    std::int32_t SetSmartCouplingState(const CMAC_ADDR& target, std::int32_t isDut, std::int32_t lineGround,
                                       std::int32_t toDefault) override;
    // Enables exactly one host interface: 1 SPI slave, 2 UART, any other mode Ethernet.
    std::int32_t SetPibHostInterface(const CMAC_ADDR& target, std::uint8_t mode) override;

private:
    // Posts the adjustment's line, then writes the PIB: the newest family through the
    // module-operation write (which commits), the others as module 2 followed by a commit only
    // when the write succeeded.
    std::int32_t WriteAdjustedPib(const CMAC_ADDR& target, void* hPib, const CCEncryptionKey& dak, const char* text,
                                  bool moduleOperationOverload);

public:

    // ---- DUT firmware update and its variants (CFirmwareUpdate) -----------------------------
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                      std::int32_t writeOption) override
    {
        return m_FirmwareUpdate.UpdateDeviceFirmware(dut, updateId, commit, writeOption);
    }
    std::int32_t UpdateDeviceFirmwareBasic(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit)
    {
        return m_FirmwareUpdate.UpdateDeviceFirmwareBasic(dut, updateId, commit);
    }
    std::int32_t UpdateDeviceFirmwareModOp(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                           std::int32_t writeOption)
    {
        return m_FirmwareUpdate.UpdateDeviceFirmwareModOp(dut, updateId, commit, writeOption);
    }
    std::int32_t EraseDeviceFlash(const CMAC_ADDR& device) { return m_FirmwareUpdate.EraseDeviceFlash(device); }
    std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) override
    {
        return m_FirmwareUpdate.UpdateSoftloaderDevice(dut, updateId);
    }
    std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& device, std::uint64_t updateId) override
    {
        return m_FirmwareUpdate.WriteFirmwareToBootloaderDeviceEx(device, updateId);
    }

    // ---- DUT personalisation and MAC change (CPersonalisation) -----------------------------
    std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t updateId) override
    {
        return m_Personalisation.ImplementDevicePersonalization(dut, updateId);
    }
    std::int32_t SetDeviceMacAddress(const CMAC_ADDR& target, const CMAC_ADDR& newMac) override
    {
        return m_Personalisation.SetDeviceMacAddress(target, newMac);
    }

    // ---- Golden Node synchronisation (CGoldenNodeSync) ------------------------------------
    std::int32_t SynchronizeFirmwareVersion(const CMAC_ADDR& source, const CMAC_ADDR& target,
                                            std::uint64_t updateId) override
    {
        return m_GoldenNode.SynchronizeFirmwareVersion(source, target, updateId);
    }
    std::int32_t UpdateDeviceOpImage(const CMAC_ADDR& dut, const CMAC_ADDR& goldenNode) override
    {
        return m_GoldenNode.UpdateDeviceOpImage(dut, goldenNode);
    }
    std::int32_t GetDutVersion(CFirmwareVersion& version) { return m_GoldenNode.GetDutVersion(version); }
    std::int32_t GetGnVersion(CFirmwareVersion& version) { return m_GoldenNode.GetGnVersion(version); }

    // ---- Sequences (built on the primitives above) ----------------------------------------
    std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& device, std::int32_t imageType,
                                            std::uint64_t updateId) override;
    std::int32_t ModOpWritePib(const CMAC_ADDR& device, std::int32_t imageType, std::uint64_t updateId) override;
    std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& device, std::uint64_t& updateId, std::uint8_t a,
                                       std::uint8_t b) override;
    std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& device, std::uint64_t updateId) override;

    const ProgrammingPorts& Ports() const { return m_Ports; }
    // The settings in use, one copy.
    StationSettings Settings() const { return m_Ports.settings.get_Settings(); }
    platform::IClock& Clock() const { return *m_Clock; }

private:
    // The exchanges and the record's failure, as every operation uses them.
    template <class Cnf>
    std::unique_ptr<Cnf> Transact(const CMAC_ADDR& target, const MME& request)
    {
        return m_Exchange.Transact<Cnf>(target, request);
    }
    std::int32_t TransactRaw(const CMAC_ADDR& target, const MME& request, std::unique_ptr<MME>& reply)
    {
        return m_Exchange.TransactRaw(target, request, reply);
    }
    std::int32_t Fail(CStatus& local, std::int32_t code, std::string message)
    {
        return m_Record.Fail(local, code, std::move(message));
    }
    void Sleep(platform::Duration d) { m_Clock->SleepFor(d); }
    void SleepMs(std::uint32_t ms) { m_Clock->SleepFor(std::chrono::milliseconds(ms)); }

    // The softloader of the DUT's update package, for a session start the device refused for
    // want of one (IModOpCallbacks).
    std::int32_t WriteMissingSoftloader(const CMAC_ADDR& target) override;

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
    platform::IClock* m_Clock = nullptr;
    CProgrammingRecord m_Record;
    CDeviceExchange m_Exchange;
    CTr069Feed m_Tr069;
    CDevicePib m_DevicePib;
    CGoldenNodeSync m_GoldenNode;
    CPersonalisation m_Personalisation;
    CFirmwareUpdate m_FirmwareUpdate;
    CModOpSession m_ModOp;
    std::uint32_t m_ResultLogging = 0;
};
