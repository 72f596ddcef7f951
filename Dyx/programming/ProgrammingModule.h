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
#include <random>
#include <string>

#include "Dyx/executive/LabelData.h"
#include "Dyx/executive/NotificationType.h"
#include "Dyx/executive/ProgrammingModule.h"
#include "Dyx/executive/SuiteDevices.h"
#include "Dyx/link/IdentityMessages.h"
#include "Dyx/link/MemoryMessages.h"
#include "Dyx/link/ModuleOpMessages.h"
#include "Dyx/link/TestTrafficMessages.h"
#include "common/EncryptionKey.h"
#include "common/MacAddr.h"
#include "common/PacketData.h"
#include "common/Status.h"
#include "common/WmMessage.h"
#include "common/XmlDocument.h"
#include "platform/Clock.h"

class CCMACAddress;
class CDevice;
class CFirmware;
class CFirmwareVersion;
class CFrame;
class CModule;
class CPib;
class MME;

// The status codes the module's operations leave in its record, beside the shared ones of
// DyxCode (common/Status.h): a module data frame refused or unanswered, and the file-read and
// frame errors of the file-based module write.
namespace ProgrammingCode {
inline constexpr std::int32_t NoAnswer = DyxCode::NoAnswer;                          // -1005
inline constexpr std::int32_t State = DyxCode::State;                                // -2005
inline constexpr std::int32_t Communication = DyxCode::Communication;                // -3005
inline constexpr std::int32_t NoData = DyxCode::UpdateNotInCatalogue;                // -3010
inline constexpr std::int32_t NoSignature = DyxCode::NoSignature;                    // -3015
inline constexpr std::int32_t VersionNotInCatalogue = DyxCode::VersionNotInCatalogue;  // -3020
inline constexpr std::int32_t PibRead = DyxCode::PibRead;                            // -3025
inline constexpr std::int32_t DakRead = DyxCode::DakRead;                            // -3030
inline constexpr std::int32_t NoResponse = DyxCode::NoResponse;                      // -3065
inline constexpr std::int32_t Abandoned = DyxCode::UpdateFailed;                     // -3070
inline constexpr std::int32_t FrameRefused = static_cast<std::int32_t>(0x80043005);
inline constexpr std::int32_t FrameUnanswered = static_cast<std::int32_t>(0x80043010);
inline constexpr std::int32_t FileRead = static_cast<std::int32_t>(0x80043015);
inline constexpr std::int32_t FileFrameRefused = static_cast<std::int32_t>(0x80043020);
inline constexpr std::int32_t FileFrameUnanswered = static_cast<std::int32_t>(0x80043025);
}  // namespace ProgrammingCode

// The messages the primitives put into the record.
namespace ProgrammingText {
inline constexpr const char* NoAnswer = "The Target Device Failed to Respond as Expected";
inline constexpr const char* InvalidInput = "Invalid Input Parameter";
inline constexpr const char* CommitFailed = "Commit Module to non-Volatile Memory Failed";
inline constexpr const char* ResetFailed = "Reset Failed: The Device Response Code is Invalid";
inline constexpr const char* InvalidResponse = "Communication Error: An Invalid MME Response was Received";
inline constexpr const char* WriteFrameFailed = "Communication Error: Error Writing Data Frame to Device";
inline constexpr const char* ReadPibFrameFailed = "Communication Error: Error Reading PIB Data Frame from Device";
}  // namespace ProgrammingText

// One upgrade-log entry: five texts and the entry element built from them. The element and
// its children are made in the document that is saved (WriteElement); a copy shares them.
class CDutLogRecord {
public:
    // The element names of an entry, in the order its children are written.
    static constexpr const char* kTimeStamp = "TimeStamp";
    static constexpr const char* kDutMacAddress = "DutMacAddress";
    static constexpr const char* kDutDak = "DutDAK";
    static constexpr const char* kDutNmk = "DutNMK";
    static constexpr const char* kDutFwVersion = "DutFWVersion";

    // Empty texts, no element.
    CDutLogRecord();
    CDutLogRecord(std::string entryName, std::string macText, std::string fwVersion);
    CDutLogRecord(std::string entryName, std::string timeStamp, std::string macText, std::string dak,
                  std::string nmk, std::string fwVersion);
    CDutLogRecord(const CDutLogRecord& other);
    CDutLogRecord& operator=(const CDutLogRecord& other);
    ~CDutLogRecord();

    const std::string& GetTimeStamp() const { return m_TimeStamp; }
    const std::string& GetMacText() const { return m_MacText; }
    const std::string& GetDak() const { return m_Dak; }
    const std::string& GetNmk() const { return m_Nmk; }
    const std::string& GetFwVersion() const { return m_FwVersion; }
    const std::string& GetEntryName() const { return m_EntryName; }

    // Builds the entry element `entryName` in `doc`: the xmlns:Dyx declaration and a text
    // element for each text that is not empty, in the order above. The element is kept and
    // returned, not yet placed; appending it is the caller's. Throws CDyxError for a name the
    // document refuses.
    pugi::xml_node WriteElement(CXmlDocument& doc, const std::string& entryName);
    // The element of the last WriteElement, or none.
    pugi::xml_node GetEntryElement() const { return m_Entry; }

    // The entry's time stamp text "dd/mm/yyyy hh:mm:ss:ms" of a wall-clock time (local time).
    static std::string FormatTimeStamp(platform::SystemTime time);
    // A 16-byte key as four groups of eight lower-case hex digits joined by "-".
    static std::string FormatKey(const CCEncryptionKey& key);

private:
    friend class CProgrammingModule;
    std::string m_EntryName;
    std::string m_TimeStamp;
    std::string m_MacText;
    std::string m_Dak;
    std::string m_Nmk;
    std::string m_FwVersion;
    // The elements of the last WriteElement, in the texts' order, and the entry itself.
    pugi::xml_node m_Elements[5];
    pugi::xml_node m_Entry;
};

class CProgrammingModule final : public IProgrammingModule, public ISuiteDevices {
public:
    static constexpr const char* kClassName = "CProgrammingModule";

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
    bool IsResultLogging() const { return m_ResultLogging != 0; }
    // Posts a status line (type, value, both lengths set) at once when a window is
    // registered, with a 5 ms pause afterwards when `value` is not 0; else it is queued.
    void PostStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value);
    // The same through the generator's queue.
    void QueueStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value);
    // Why a step failed, on two detail lines (type 205, shown by their detail): the reason,
    // then `label` and `path`, the path cut at its start when the line could not hold it. No
    // second line for an empty label.
    void PostReasonAndFile(const std::string& reason, const std::string& label, const std::string& path);
    // `value` × 500 / 50.
    static std::uint32_t ScaleValue(std::uint32_t value);

    // ---- Queries and polls ----------------------------------------------------------------
    CSwVersionCnf GetSwVersion(const CMAC_ADDR& target);
    CResetDeviceCnf SendResetDeviceMme(const CMAC_ADDR& target) override;
    std::int32_t ResetDevice(const CMAC_ADDR& target) override;
    CNwInfoCnf GetNwInfo(const CMAC_ADDR& target) override;
    std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) override;
    std::int32_t PollForDut(std::uint32_t retries);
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
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib);
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib, CCEncryptionKey& key, std::uint8_t access);
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, const PACKET_DATA& buffer);
    CCommitModuleCnf CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t moduleId);
    CKeyedCommitModuleCnf CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t moduleId,
                                              const CCEncryptionKey& dak);
    std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module, std::uint32_t resetPauseMs);
    std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module, const CCEncryptionKey& dak,
                                     std::uint32_t resetPauseMs);
    std::int32_t WriteModuleData(const CMAC_ADDR& target, const std::string& path, MODULE_ID module,
                                 std::uint32_t offset);
    CCommitModuleCnf WriteNvm(const CMAC_ADDR& target, std::uint8_t module, const std::uint8_t key[16]);
    std::int32_t CommitModuleToNvm(const CMAC_ADDR& target, MODULE_ID module, const std::uint8_t key[16],
                                   std::uint32_t pauseMs);

    // ---- Module-operation sessions --------------------------------------------------------
    // 0 started, -1 failed, or the positive refusal status.
    std::int32_t StartModuleWriteSession(const CMAC_ADDR& target, std::uint32_t extra, const PACKET_DATA* firmware,
                                         const PACKET_DATA* pib, const PACKET_DATA* image7006,
                                         const PACKET_DATA* softloader, std::uint32_t* sessionId);
    std::int32_t ModOpWriteModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                                  const PACKET_DATA& data, const std::uint32_t* sessionId);
    std::int32_t ModOpCommitSession(const CMAC_ADDR& target, const std::uint32_t* sessionId,
                                    const CCEncryptionKey& key, const std::uint32_t* commitCode);
    std::int32_t ModOpReadModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                                 const PACKET_DATA& buffer, std::uint8_t access, CCEncryptionKey key);
    std::int32_t StartCustomModuleSession(const CMAC_ADDR& target, const CModule& module,
                                          const std::uint32_t* sessionId);
    std::int32_t WriteCustomModuleData(const CMAC_ADDR& target, const CModule& module,
                                       const std::uint32_t* sessionId);
    std::int32_t CommitCustomModuleSession(const CMAC_ADDR& target, const CModule& module,
                                           const std::uint32_t* sessionId, const CCEncryptionKey& key,
                                           const std::uint32_t* commitCode);
    // The flash-erase primitives: a keyed commit of module 12, and a start listing 0x7002,
    // 0x7001 and 0x7003 with zero lengths.
    std::int32_t KeyedCommitEraseModule(const CMAC_ADDR& target, const CCEncryptionKey& key);
    std::int32_t StartEraseSession(const CMAC_ADDR& target, std::uint32_t* sessionId);
    // A new session id: 1 to 0x7FFFFFFF, never the one drawn before.
    std::uint32_t NextSessionId();

    // ---- Upgrade log ----------------------------------------------------------------------
    // Appends one entry to the result log; -1 for a null record, otherwise 0.
    std::int32_t LogUpgradeResult(const std::string& entryName, const CDutLogRecord* record);

    // ---- Firmware and PIB write sequences -------------------------------------------------
    // The firmware block may be empty (PIB only). The key is the access and keyed-commit key
    // of the newest family; `writeOption` chooses the commit code and allows the
    // default-address rewrite. The module-operation forms take the extra byte (always 3).
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware, void* hPib,
                                            const CCEncryptionKey& key, std::uint32_t writeOption);
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                            const PACKET_DATA& pib, const CCEncryptionKey& key,
                                            std::uint32_t writeOption);
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware, void* hPib,
                                            const CCEncryptionKey& key, std::uint8_t extra,
                                            std::uint32_t writeOption);
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                            const PACKET_DATA& pib, const CCEncryptionKey& key,
                                            std::uint8_t extra, std::uint32_t writeOption);

    // ---- TR-069 personalisation and feed files --------------------------------------------
    // When TR-069 is on in the bound image: the ACS user name from the MAC (user-name flag) and
    // a new random ACS password (password flag) go into it, and with `writeFeed` the device is
    // recorded in a new feed file and its MD5 file. 0 when TR-069 is off or nothing failed;
    // else the result of the last ACS field write, or -1 when the version text is too short
    // for the chip-name rule, the PIB's own password holds "|" or a control character (the
    // feed line cannot carry it) or a feed file could not be written whole (the record says
    // why; the password is never in it).
    std::int32_t PersonalizeTr069(void* hPib, const CCMACAddress& mac, const char* versionText,
                                  std::int32_t writeFeed);
    std::int32_t PersonalizeTr069(void* hPib, const CMAC_ADDR& mac, const char* versionText,
                                  std::int32_t writeFeed);
    // The two TR-069 flags from an update package's PIB: a flag becomes 1 for an empty field
    // (ACS user name, ACS password), 0 for one holding a text; a field the library does not
    // yield leaves its flag.
    void TakeTr069Flags(void* hPackagePib);
    std::uint32_t GetAcsUserNameFromMac() const { return m_AcsUserNameFromMac; }
    std::uint32_t GetNewAcsPassword() const { return m_NewAcsPassword; }
    // Writes the line as a new feed file "<name>_<local time>.txt" in the Feed Files folder
    // and then its MD5 file "<name>_<local time>.md5", both whole and owner-only. A name taken
    // by an earlier file waits for the next second. 0 when both are written or no name is
    // configured; -1 for a name setting the station refuses, a folder that cannot take a file
    // or a file that could not be written (no feed file is left without its MD5 file): the
    // reason is in the record and, with the file, on two detail lines.
    std::int32_t WriteFeedFile(const std::string& line);
    // What WriteFeedFile would refuse before it writes, for a device whose bound image has
    // TR-069 on: its name setting, and the folder (made when missing) taking a file now. 0
    // when TR-069 is off, no name is configured or all is well; else -1 as WriteFeedFile
    // fails. The personalisation asks before it takes a record for the device.
    std::int32_t CheckFeedFiles(void* hPib);
    // The 32 lower-case hex digits of the MD5 digest of the file's bytes; the empty text when
    // the path is empty or the file cannot be opened or read to its end.
    static std::string GetFileMd5(const char* path);
    // 1 when some line of the open file, read in pieces of up to 511 characters, has a
    // "|"-separated field equal to the text; 0 otherwise, and for no file or an empty text.
    static std::int32_t IsTokenInFile(std::FILE* file, const char* text);

    // ---- Custom module write --------------------------------------------------------------
    // Writes the package's custom module in two passes, each after a device reset: session
    // start, data, commit with `commitCode`; then a 5 s pause and the success line. 0 at once
    // when the module's length is 0 (nothing sent). The first failed step ends it: -1 with
    // 0x80043005 and the step's message in the record. The key is not sent.
    std::int32_t WriteDeviceCustomModule(const CMAC_ADDR& target, const CModule& module, const CCEncryptionKey& key,
                                         const std::uint32_t& commitCode);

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

    // ---- DUT firmware update and its variants ---------------------------------------------
    // Variants of UpdateDeviceFirmware that no flow calls: the identity carried over unchanged
    // (the default DAK as key), and the first PIB read through a module operation.
    std::int32_t UpdateDeviceFirmwareBasic(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit);
    std::int32_t UpdateDeviceFirmwareModOp(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                           std::int32_t writeOption);
    // Erases the device's flash: 0, the erase's failure result, or -1.
    std::int32_t EraseDeviceFlash(const CMAC_ADDR& device);

    // ---- DUT personalisation and MAC change -----------------------------------------------
    // Moves the device to `newMac`: its PIB read, the MAC field rewritten (every other field
    // kept), written, committed (older families) and the device polled under the new MAC. 0
    // once it answers there. A zero, group or reserved new MAC is refused (-1005) before
    // anything is read.
    std::int32_t SetDeviceMacAddress(const CMAC_ADDR& target, const CMAC_ADDR& newMac) override;

    // ---- Golden Node synchronisation ------------------------------------------------------
    // Writes the firmware and PIB of package `updateId` to the Golden Node (`target`, polled
    // on handler 1 after the DUT `source` on handler 0); the node keeps its own MAC, DAK and
    // NMK and gets no NVAK; a "Brelo" node gets the PIB only. 0 when the node is back with
    // it, and also when the catalogue holds no such package (-3020 in the record, nothing
    // written); else -1. A PIB field the package's layout refuses: -3025, nothing written.
    std::int32_t SynchronizeFirmwareVersion(const CMAC_ADDR& source, const CMAC_ADDR& target,
                                            std::uint64_t updateId) override;
    // Gives the Golden Node the DUT's NMK (and the network id it implies) when the two
    // differ; equal keys write nothing. 0 when the node has the DUT's NMK, else -1.
    std::int32_t UpdateDeviceOpImage(const CMAC_ADDR& dut, const CMAC_ADDR& goldenNode) override;
    // The firmware version of the executive's DUT (handler 0) or Golden Node (handler 1).
    std::int32_t GetDutVersion(CFirmwareVersion& version);
    std::int32_t GetGnVersion(CFirmwareVersion& version);

    // ---- Sequences (built on the primitives above) ----------------------------------------
    std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) override;
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                      std::int32_t writeOption) override;
    std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t updateId) override;
    std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& device, std::int32_t imageType,
                                            std::uint64_t updateId) override;
    std::int32_t ModOpWritePib(const CMAC_ADDR& device, std::int32_t imageType, std::uint64_t updateId) override;
    std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& device, std::uint64_t& updateId, std::uint8_t a,
                                       std::uint8_t b) override;
    std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& device, std::uint64_t updateId) override;
    std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& device, std::uint64_t updateId) override;

    const ProgrammingPorts& Ports() const { return m_Ports; }
    // The settings in use, one copy.
    StationSettings Settings() const { return m_Ports.settings.get_Settings(); }
    platform::IClock& Clock() const { return *m_Clock; }

private:
    // One request/confirm exchange through the parent: the confirm when the transaction gave
    // 0 and delivered a confirm of type Cnf; none otherwise (no answer).
    template <class Cnf>
    std::unique_ptr<Cnf> Transact(const CMAC_ADDR& target, const MME& request);
    // The raw exchange: 0 with the reply, or the parent's negative result.
    std::int32_t TransactRaw(const CMAC_ADDR& target, const MME& request, std::unique_ptr<MME>& reply);
    // Copies a failed local status into the record and gives -1.
    std::int32_t Fail(CStatus& local, std::int32_t code, std::string message);
    void Sleep(platform::Duration d) { m_Clock->SleepFor(d); }
    void SleepMs(std::uint32_t ms) { m_Clock->SleepFor(std::chrono::milliseconds(ms)); }

    // Module-operation helpers shared by the session primitives.
    std::int32_t StartModuleWriteSessionAt(const CMAC_ADDR& target, std::uint32_t extra,
                                           const PACKET_DATA* firmware, const PACKET_DATA* pib,
                                           const PACKET_DATA* image7006, const PACKET_DATA* softloader,
                                           std::uint32_t* sessionId, int depth);
    // How a module-operation exchange ended: no answer, an answer that brought no
    // module-operation confirm, or the confirm.
    enum class ModOpReply { NoAnswer, NoConfirm, Confirm };
    ModOpReply TransactModOp(const CMAC_ADDR& target, const MODULE_OP_BLOCK& block,
                             std::unique_ptr<CModuleOperationCnf>& confirm);
    // Seeds the session-id generator from the system's entropy (once, at construction).
    void SeedSessionIds();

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

    // ---- TR-069 helpers -------------------------------------------------------------------
    // The configured feed-file base name and the Feed Files folder, made when missing and
    // checked to take a file: 0 with both set (no folder for an empty name: nothing is
    // written), else -1 as FeedFileFailed.
    std::int32_t PrepareFeedFiles(const char* signature, std::string& base, std::string& folder);
    // Fails the record with a feed-file reason, posts it and what it concerns (`label` and
    // `path`: the file, the folder or the setting) on two detail lines, and gives -1.
    std::int32_t FeedFileFailed(const char* signature, std::int32_t code, std::string reason, const std::string& label,
                                const std::string& path);

    // ---- Firmware-update helpers (the shared device-PIB read, the chip-name rule) ---------
    // The chip-name rule of the device id's family (ApplyChipName) on a version text. 0 with
    // `out` set; -1 (`out` unchanged) for a text too short for the rule of its id. Throws
    // nothing.
    static std::int32_t ApplyChipNameRule(const std::string& text, std::int32_t deviceId, std::string& out) noexcept;
    // The rule by the target's device id (the DUT's when the target is the DUT entry, else
    // the Golden Node's), for lines and log entries: a text too short for it stays as it is.
    std::string ChipNamedVersion(const CMAC_ADDR& target, const std::string& text) const;

    // How a sequence reads a device's PIB: which key the second read takes after a level byte
    // above 0, how the first read is made, and the texts of its failures.
    struct DevicePibReadPlan {
        // The second read's key: the device DAK in EMBEDDED mode (else the PIB's DAK), or
        // always the PIB's DAK.
        bool deviceDakWhenEmbedded = false;
        // The first read is a module-operation read of module 2 with an all-zero key.
        bool moduleOperationFirstRead = false;
        const char* firstBindMessage = "Target Update failed to bind PIB";
        const char* readMessage = "Failed to Read the Target Devices' PIB";
        const char* bindMessage = "Target Update failed to bind PIB";
        // Posted (type 225, value 2000) when the PIB is not readable, and also when it does
        // not bind if `lineOnBindFailure`; none: no line.
        const char* failureLine = nullptr;
        bool lineOnBindFailure = false;
    };
    // Reads a device's PIB: keyless, then keyed when its level byte is above 0; with the
    // device DAK when the keyless read fails. 0 with `pib` bound under `handle` (the caller
    // unbinds it); -1 with the plan's code and message in the record and nothing bound.
    std::int32_t ReadBoundDevicePib(const CMAC_ADDR& target, const CCEncryptionKey& deviceDak,
                                    const DevicePibReadPlan& plan, CStatus& local, CPib& pib, void*& handle);
    // The DAK of a MAC's device password; a password the derivation refuses gives none.
    std::optional<CCEncryptionKey> DeviceDakOf(const CMAC_ADDR& mac) const;
    // Proof that an update took: 0 when no firmware was written (`written` null), when the
    // package firmware's version is unknown, or when the device's entry reports operational
    // firmware with that version's major, minor, build number and build date; otherwise -1
    // with -3070 in the record and the device's version text as the line's detail.
    std::int32_t CheckUpdatedFirmware(const CDevice& entry, const CFirmware* written, CStatus& local);
    // The checks before anything is written: 0, or -1 with the record set. An interim MAC
    // that is unparsable, zero, group or reserved gives -1005.
    std::int32_t CheckInterimMac(const std::string& text, CMAC_ADDR& mac, CStatus& local);
    // The default DAK of the station settings; none while it cannot be read.
    std::optional<CCEncryptionKey> DefaultDakSetting(CStatus& local);
    // What the update variants change in the common body.
    enum class UpdateVariant { Live, ModOp };
    std::int32_t RunDeviceFirmwareUpdate(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                         std::int32_t writeOption, UpdateVariant variant);

    // ---- Personalisation helpers ----------------------------------------------------------
    // The NMK (`nmk`) or DAK of a pass phrase; none for one the derivation refuses.
    static std::optional<CCEncryptionKey> DerivedKeyOf(const std::string& passPhrase, bool nmk);
    // The personalisation's chip-name rule: the DUT entry's device id 3 or 4, else the version
    // confirm's id 5; a text too short for the rule stays as it is.
    std::string PersonalisedChipName(const std::string& text, std::uint8_t confirmDeviceId) const;

    // ---- Golden Node synchronisation helpers ----------------------------------------------
    // Polls a device on the current side (300 retries) and looks it up: 0, or -1 with -3070
    // and the message of the failure in the record and its two lines (225, 2000; 205, 0).
    std::int32_t PollSyncDevice(const CMAC_ADDR& device, CStatus& local, const char* pollMessage,
                                const char* pollLine, const char* absentMessage, const char* absentLine,
                                const char* absentSecondLine);
    // The version read of GetDutVersion and GetGnVersion.
    std::int32_t ReadSideVersion(std::uint32_t side, const CMAC_ADDR& device, const char* failure,
                                 CFirmwareVersion& version);

    // ---- Module-operation applet, PIB and softloader helpers ------------------------------
    // Sends `data` in applet parts of at most 1400 bytes to `address` onwards, the header's
    // fixed fields as given; mode 3 on the final part when `runOnFinalPart`, else 2 on every
    // part. With `partSizeFromEcho` a non-final part is as long as the device took of the one
    // before. 0 when every byte was taken, else -1.
    std::int32_t SendAppletParts(const CMAC_ADDR& target, APPLET_PART header, std::span<const std::uint8_t> data,
                                 std::uint32_t address, bool runOnFinalPart, bool partSizeFromEcho);
    // Counts a confirm with status 0 that echoes the session of the start, write or commit
    // block it answers.
    void NoteSessionConfirm(const MODULE_OP_BLOCK& block, const CModuleOperationCnf& confirm);
    // Posts a failure line of the softloader write and leaves it in the record: -1.
    std::int32_t SoftloaderStepFailed(CStatus& local, NotificationType type, std::uint32_t value, const char* line);
    void SoftloaderProgress(const char* line, std::uint32_t value);
    // Confirmed exchanges of module-operation sessions (NoteSessionConfirm).
    std::uint64_t m_ConfirmedSessionExchanges = 0;

    ProgrammingPorts m_Ports;
    platform::IClock* m_Clock = nullptr;
    CStatus m_Status;
    CLabelData m_LabelData;
    std::uint32_t m_ResultLogging = 0;
    std::uint32_t m_AcsUserNameFromMac = 0;
    std::uint32_t m_NewAcsPassword = 0;
    char m_MacText[13] = {};

    // Session ids: one generator seeded once from the system's entropy.
    std::mt19937 m_SessionIds;
    std::uint32_t m_LastSessionId = 0;
    // Set while a session start writes the softloader a device asked for, so that a start
    // made by that write does not ask for it again.
    int m_SoftloaderWriteDepth = 0;
};
