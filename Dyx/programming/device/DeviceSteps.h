#pragma once
// The narrow interfaces through which the programming module's collaborators reach its device
// exchanges (CDeviceOps, which implements them all); each collaborator takes only those it
// calls, and a test hands in a scripted stand-in.

#include <cstdint>

#include "Dyx/link/messages/IdentityMessages.h"
#include "common/crypto/EncryptionKey.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"

class CModule;
class CPib;

// The device exchanges (CDeviceOps) that the identity and synchronisation sequences are built
// on: the poll and version read, the write of a PIB (as bytes or bound) with or without
// firmware, and the keyed commit with its reset pause.
class IDeviceSteps {
public:
    virtual ~IDeviceSteps() = default;
    virtual std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) = 0;
    virtual CSwVersionCnf GetSwVersion(const CMAC_ADDR& target) = 0;
    virtual std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                                    const PACKET_DATA& pib, const CCEncryptionKey& key,
                                                    std::uint32_t writeOption) = 0;
    virtual std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware, void* hPib,
                                                    const CCEncryptionKey& key, std::uint32_t writeOption) = 0;
    virtual std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module,
                                             const CCEncryptionKey& dak, std::uint32_t resetPauseMs) = 0;
};

// The device's PIB reads (CDeviceOps) the sequences build on: the whole PIB over the memory
// messages, keyless or keyed, and a module read of a module-operation session.
class IDevicePibReads {
public:
    virtual ~IDevicePibReads() = default;
    virtual std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib) = 0;
    virtual std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib, CCEncryptionKey& key,
                                       std::uint8_t access) = 0;
    virtual std::int32_t ModOpReadModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                                         const PACKET_DATA& buffer, std::uint8_t access, CCEncryptionKey key) = 0;
};

// The device exchanges (CDeviceOps) the update takes beside IDeviceSteps: the package's custom
// module after the update, the two flash-erase primitives, the unkeyed commit and the DUT
// poll of the softloader road, and the memory write of the boot-loader load.
class IUpdateSteps {
public:
    virtual ~IUpdateSteps() = default;
    virtual std::int32_t WriteMemory(const CMAC_ADDR& target, std::uint32_t address, const PACKET_DATA& data) = 0;
    virtual std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module,
                                             std::uint32_t resetPauseMs) = 0;
    virtual std::int32_t PollForDut(std::uint32_t retries) = 0;
    virtual std::int32_t WriteDeviceCustomModule(const CMAC_ADDR& target, const CModule& module,
                                                 const CCEncryptionKey& key, const std::uint32_t& commitCode) = 0;
    virtual std::int32_t KeyedCommitEraseModule(const CMAC_ADDR& target, const CCEncryptionKey& key) = 0;
    virtual std::int32_t StartEraseSession(const CMAC_ADDR& target, std::uint32_t* sessionId) = 0;
};
