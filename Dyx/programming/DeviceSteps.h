#pragma once

#include <cstdint>

#include "Dyx/link/messages/IdentityMessages.h"
#include "common/crypto/EncryptionKey.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"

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
