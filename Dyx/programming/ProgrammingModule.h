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

#include "Dyx/executive/ports/LabelData.h"
#include "Dyx/executive/ports/NotificationType.h"
#include "Dyx/executive/ports/ProgrammingModule.h"
#include "Dyx/executive/ports/SuiteDevices.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "Dyx/programming/device/DeviceOps.h"
#include "Dyx/programming/device/DevicePib.h"
#include "Dyx/programming/device/ModOpSession.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/programming/personalisation/GoldenNodeSync.h"
#include "Dyx/programming/personalisation/Personalisation.h"
#include "Dyx/programming/personalisation/Tr069Feed.h"
#include "Dyx/programming/update/FirmwareUpdate.h"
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

// The module holds its device exchanges in one object (CDeviceOps) and its upgrade log in
// another (CUpgradeLog), and hands them, through the narrow interfaces they implement, to the
// collaborators that build on them; none of them calls back into the module.
class CProgrammingModule final : public IProgrammingModule, public ISuiteDevices {
public:
    static constexpr const char* kClassName = kProgrammingClassName;

    // On the executive's ports. The clock is the one every pause of the module goes through.
    CProgrammingModule(const ProgrammingPorts& ports, platform::IClock& clock);
    ~CProgrammingModule() override;
    CProgrammingModule(const CProgrammingModule&) = delete;
    CProgrammingModule& operator=(const CProgrammingModule&) = delete;

    // ---- Object, status and notifications -------------------------------------------------
    CStatus GetStatus() const override;
    ISuiteDevices* GetSuiteDevices() override { return this; }
    void ClearError();
    CLabelData GetLabelData() const override;
    bool IsResultLogging() const { return m_UpgradeLog.IsResultLogging(); }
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

    // ---- The device exchanges (CDeviceOps) ------------------------------------------------
    // The module's primitives and the write sequences built only on them, each a one-line
    // forwarder to the one object that holds them; their contracts are in DeviceOps.h.
    CSwVersionCnf GetSwVersion(const CMAC_ADDR& target) { return m_Ops.GetSwVersion(target); }
    CResetDeviceCnf SendResetDeviceMme(const CMAC_ADDR& target) override { return m_Ops.SendResetDeviceMme(target); }
    std::int32_t ResetDevice(const CMAC_ADDR& target) override { return m_Ops.ResetDevice(target); }
    CNwInfoCnf GetNwInfo(const CMAC_ADDR& target) override { return m_Ops.GetNwInfo(target); }
    std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) override
    {
        return m_Ops.PollForDevice(target, retries);
    }
    std::int32_t PollForDut(std::uint32_t retries) { return m_Ops.PollForDut(retries); }
    std::int32_t WaitForLoopback(const CMAC_ADDR& target, std::uint32_t seconds) override
    {
        return m_Ops.WaitForLoopback(target, seconds);
    }
    CLPBKStatusCnf GetLPBKStatus(const CMAC_ADDR& target) { return m_Ops.GetLPBKStatus(target); }
    std::int32_t EnablePacketGenerator(const CMAC_ADDR& target, const CFrame& frame, std::uint8_t seconds) override
    {
        return m_Ops.EnablePacketGenerator(target, frame, seconds);
    }
    std::int32_t SetAccessLevel(const CMAC_ADDR& target, const std::uint8_t* level, const std::uint8_t key[16])
    {
        return m_Ops.SetAccessLevel(target, level, key);
    }
    CNVMParametersCnf GetNVMParameters(const CMAC_ADDR& target) { return m_Ops.GetNVMParameters(target); }
    CLinkStatsCnf GetLinkStats(const CMAC_ADDR& target, std::uint8_t control, std::uint8_t direction,
                               std::uint8_t linkId, CMAC_ADDR peer)
    {
        return m_Ops.GetLinkStats(target, control, direction, linkId, peer);
    }
    std::int32_t ReadMemory(const CMAC_ADDR& target, std::uint32_t address, std::uint16_t length, PACKET_DATA* out)
    {
        return m_Ops.ReadMemory(target, address, length, out);
    }
    std::int32_t WaitForDeviceOffline(const CMAC_ADDR& target) { return m_Ops.WaitForDeviceOffline(target); }
    std::int32_t PowerCycleDut(std::uint8_t seconds) { return m_Ops.PowerCycleDut(seconds); }
    std::int32_t WriteMemory(const CMAC_ADDR& target, std::uint32_t address, const PACKET_DATA& data)
    {
        return m_Ops.WriteMemory(target, address, data);
    }
    std::int32_t WriteAndExecuteApplet(const CMAC_ADDR& target, std::int32_t imageType, std::uint64_t updateId) override
    {
        return m_Ops.WriteAndExecuteApplet(target, imageType, updateId);
    }
    std::int32_t WriteModuleData(const CMAC_ADDR& target, MODULE_ID module, std::uint32_t offset,
                                 const PACKET_DATA& data, const std::uint32_t& sessionId)
    {
        return m_Ops.WriteModuleData(target, module, offset, data, sessionId);
    }
    std::int32_t WriteFirmwareImage(const CMAC_ADDR& target, const PACKET_DATA& firmware, std::uint32_t sessionId)
    {
        return m_Ops.WriteFirmwareImage(target, firmware, sessionId);
    }
    std::int32_t WritePibImage(const CMAC_ADDR& target, const PACKET_DATA& pib, std::uint32_t sessionId)
    {
        return m_Ops.WritePibImage(target, pib, sessionId);
    }
    std::int32_t WriteBoundPib(const CMAC_ADDR& target, void* hPib, std::uint32_t sessionId)
    {
        return m_Ops.WriteBoundPib(target, hPib, sessionId);
    }
    std::int32_t ReadModuleData(const CMAC_ADDR& target, MODULE_ID module, std::uint32_t offset,
                                const PACKET_DATA& buffer, std::uint8_t access, CCEncryptionKey key)
    {
        return m_Ops.ReadModuleData(target, module, offset, buffer, access, key);
    }
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib) { return m_Ops.ReadDevicePib(target, pib); }
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib, CCEncryptionKey& key, std::uint8_t access)
    {
        return m_Ops.ReadDevicePib(target, pib, key, access);
    }
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, const PACKET_DATA& buffer)
    {
        return m_Ops.ReadDevicePib(target, buffer);
    }
    CCommitModuleCnf CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t moduleId)
    {
        return m_Ops.CommitModuleToFlash(target, moduleId);
    }
    CKeyedCommitModuleCnf CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t moduleId,
                                              const CCEncryptionKey& dak)
    {
        return m_Ops.CommitModuleToFlash(target, moduleId, dak);
    }
    std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module, std::uint32_t resetPauseMs)
    {
        return m_Ops.CommitModuleToFlash(target, module, resetPauseMs);
    }
    std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module, const CCEncryptionKey& dak,
                                     std::uint32_t resetPauseMs)
    {
        return m_Ops.CommitModuleToFlash(target, module, dak, resetPauseMs);
    }
    std::int32_t WriteModuleData(const CMAC_ADDR& target, const std::string& path, MODULE_ID module,
                                 std::uint32_t offset)
    {
        return m_Ops.WriteModuleData(target, path, module, offset);
    }
    CCommitModuleCnf WriteNvm(const CMAC_ADDR& target, std::uint8_t module, const std::uint8_t key[16])
    {
        return m_Ops.WriteNvm(target, module, key);
    }
    std::int32_t CommitModuleToNvm(const CMAC_ADDR& target, MODULE_ID module, const std::uint8_t key[16],
                                   std::uint32_t pauseMs)
    {
        return m_Ops.CommitModuleToNvm(target, module, key, pauseMs);
    }
    std::int32_t StartModuleWriteSession(const CMAC_ADDR& target, std::uint32_t extra, const PACKET_DATA* firmware,
                                         const PACKET_DATA* pib, const PACKET_DATA* image7006,
                                         const PACKET_DATA* softloader, std::uint32_t* sessionId)
    {
        return m_Ops.StartModuleWriteSession(target, extra, firmware, pib, image7006, softloader, sessionId);
    }
    std::int32_t ModOpWriteModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                                  const PACKET_DATA& data, const std::uint32_t* sessionId)
    {
        return m_Ops.ModOpWriteModule(target, module, offset, data, sessionId);
    }
    std::int32_t ModOpCommitSession(const CMAC_ADDR& target, const std::uint32_t* sessionId, const CCEncryptionKey& key,
                                    const std::uint32_t* commitCode)
    {
        return m_Ops.ModOpCommitSession(target, sessionId, key, commitCode);
    }
    std::int32_t ModOpReadModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                                 const PACKET_DATA& buffer, std::uint8_t access, CCEncryptionKey key)
    {
        return m_Ops.ModOpReadModule(target, module, offset, buffer, access, key);
    }
    std::int32_t StartCustomModuleSession(const CMAC_ADDR& target, const CModule& module,
                                          const std::uint32_t* sessionId)
    {
        return m_Ops.StartCustomModuleSession(target, module, sessionId);
    }
    std::int32_t WriteCustomModuleData(const CMAC_ADDR& target, const CModule& module, const std::uint32_t* sessionId)
    {
        return m_Ops.WriteCustomModuleData(target, module, sessionId);
    }
    std::int32_t CommitCustomModuleSession(const CMAC_ADDR& target, const CModule& module,
                                           const std::uint32_t* sessionId, const CCEncryptionKey& key,
                                           const std::uint32_t* commitCode)
    {
        return m_Ops.CommitCustomModuleSession(target, module, sessionId, key, commitCode);
    }
    std::int32_t KeyedCommitEraseModule(const CMAC_ADDR& target, const CCEncryptionKey& key)
    {
        return m_Ops.KeyedCommitEraseModule(target, key);
    }
    std::int32_t StartEraseSession(const CMAC_ADDR& target, std::uint32_t* sessionId)
    {
        return m_Ops.StartEraseSession(target, sessionId);
    }
    std::uint32_t NextSessionId() { return m_Ops.NextSessionId(); }
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware, void* hPib,
                                            const CCEncryptionKey& key, std::uint32_t writeOption)
    {
        return m_Ops.WriteDeviceFirmwareAndPibx(target, firmware, hPib, key, writeOption);
    }
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                            const PACKET_DATA& pib, const CCEncryptionKey& key,
                                            std::uint32_t writeOption)
    {
        return m_Ops.WriteDeviceFirmwareAndPibx(target, firmware, pib, key, writeOption);
    }
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware, void* hPib,
                                            const CCEncryptionKey& key, std::uint8_t extra, std::uint32_t writeOption)
    {
        return m_Ops.WriteDeviceFirmwareAndPibx(target, firmware, hPib, key, extra, writeOption);
    }
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                            const PACKET_DATA& pib, const CCEncryptionKey& key, std::uint8_t extra,
                                            std::uint32_t writeOption)
    {
        return m_Ops.WriteDeviceFirmwareAndPibx(target, firmware, pib, key, extra, writeOption);
    }
    std::int32_t WriteDeviceCustomModule(const CMAC_ADDR& target, const CModule& module, const CCEncryptionKey& key,
                                         const std::uint32_t& commitCode)
    {
        return m_Ops.WriteDeviceCustomModule(target, module, key, commitCode);
    }
    std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& device, std::int32_t imageType,
                                            std::uint64_t updateId) override
    {
        return m_Ops.ModOpWriteAndExecuteApplet(device, imageType, updateId);
    }
    std::int32_t ModOpWritePib(const CMAC_ADDR& device, std::int32_t imageType, std::uint64_t updateId) override
    {
        return m_Ops.ModOpWritePib(device, imageType, updateId);
    }
    std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& device, std::uint64_t& updateId, std::uint8_t a,
                                       std::uint8_t b) override
    {
        return m_Ops.WriteDeviceSoftloader(device, updateId, a, b);
    }

    // ---- Upgrade log (CUpgradeLog) ----------------------------------------------------------
    // Appends one entry to the result log; -1 for a null record, otherwise 0.
    std::int32_t LogUpgradeResult(const std::string& entryName, const CDutLogRecord* record)
    {
        return m_UpgradeLog.LogUpgradeResult(entryName, record);
    }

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

    // ---- Boot-loader initial image load (CFirmwareUpdate) -----------------------------------
    std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& device, std::uint64_t updateId) override
    {
        return m_FirmwareUpdate.InitialImageLoadAndRunEx(device, updateId);
    }

    const ProgrammingPorts& Ports() const { return m_Ports; }
    // The settings in use, one copy.
    StationSettings Settings() const { return m_Ports.settings.get_Settings(); }
    platform::IClock& Clock() const { return m_Clock; }

private:
    // Posts the adjustment's line, then writes the PIB: the newest family through the
    // module-operation write (which commits), the others as module 2 followed by a commit only
    // when the write succeeded.
    std::int32_t WriteAdjustedPib(const CMAC_ADDR& target, void* hPib, const CCEncryptionKey& dak, const char* text,
                                  bool moduleOperationOverload);

    std::int32_t Fail(CStatus& local, std::int32_t code, std::string message)
    {
        return m_Record.Fail(local, code, std::move(message));
    }

    ProgrammingPorts m_Ports;
    platform::IClock& m_Clock;
    CProgrammingRecord m_Record;
    CUpgradeLog m_UpgradeLog;
    CDeviceOps m_Ops;
    CTr069Feed m_Tr069;
    CDevicePib m_DevicePib;
    CGoldenNodeSync m_GoldenNode;
    CPersonalisation m_Personalisation;
    CFirmwareUpdate m_FirmwareUpdate;
};
