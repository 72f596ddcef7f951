#pragma once
// The firmware capability record a device returns in the data block of its device-attributes
// confirm, and the packet handler's IPv4 side.

#include <array>
#include <cstdint>

#include "common/runtime/Status.h"
#include "common/values/PacketData.h"

class CFrame;
class CPacketHandler;

// 114 bytes as they arrive (numbers little-endian, texts 8-bit and zero-padded):
//   0 Family (16); 16 Type (16); 32 FwMajorVersion; 36 FwMinorVersion; 40 CompositeVersion;
//   44 SustainingVersion; 48 BuildNumber; 52 BuildDate (8); 60 ReleaseType (12); 72 SDRAMType;
//   74 power-line state: bits 0-1 line frequency code, bits 2-3 zero-cross code.
// The empty record is zero except SDRAMType and the power-line state, which are 0xFF.
class CFirmwareCapabilities {
public:
    static constexpr std::size_t kSize = 114;

    // Takes the first 114 bytes of a block that has data and at least that many; any other
    // block leaves the empty record.
    explicit CFirmwareCapabilities(const PACKET_DATA& block);

    // Bits 2-3 of the power-line state: 00 gives 0, 01 gives 1, 10 gives 2, 11 gives -1.
    std::int8_t GetZeroCrossStatus() const;
    // Bits 0-1: 00 gives 0 (none reported), 01 gives 50, 10 gives 60 (Hz), 11 gives -1.
    std::int8_t GetLineFrequency() const;

private:
    std::array<std::uint8_t, kSize> m_Record{};
};

// Receives the frames of EtherType 0x0800 and does nothing with them.
class CIpModule {
public:
    // The parent may not be null (fatal).
    explicit CIpModule(CPacketHandler* parent);

    void ProcessFrame(CFrame* frame);

private:
    CStatus m_Status;
    CPacketHandler* m_Parent;
};
