/*
 * Keeps a private copy of a device's capability record and decodes two 2-bit codes from byte 74
 * through lookup tables. The IPv4 module beside it checks its parent once and ignores the frames
 * it gets.
 */
#include "Dyx/link/messages/FirmwareCapabilities.h"

#include "common/runtime/DyxError.h"
#include "common/values/ByteCodec.h"

namespace {
constexpr std::size_t kSdramType = 72;
constexpr std::size_t kPowerLineState = 74;
}  // namespace

CFirmwareCapabilities::CFirmwareCapabilities(const PACKET_DATA& block)
{
    // Set before the length check, so a block that is refused leaves both codes at 11 and both
    // getters return -1.
    m_Record[kSdramType] = 0xFF;
    m_Record[kPowerLineState] = 0xFF;
    const ByteView v(block.GetData(), block.GetLength());
    if (v.Has(0, kSize))
        v.CopyTo(0, m_Record.data(), kSize);
}

std::int8_t CFirmwareCapabilities::GetZeroCrossStatus() const
{
    // The mask keeps the index within 0 to 3: a state byte of 0x06 gives index 1 here and index 2,
    // 60 Hz, in GetLineFrequency.
    static constexpr std::int8_t kByCode[4] = {0, 1, 2, -1};
    return kByCode[(m_Record[kPowerLineState] >> 2) & 0x03];
}

std::int8_t CFirmwareCapabilities::GetLineFrequency() const
{
    static constexpr std::int8_t kByCode[4] = {0, 50, 60, -1};
    return kByCode[m_Record[kPowerLineState] & 0x03];
}

CIpModule::CIpModule(CPacketHandler* parent) : m_Status("CIpModule", "CIpModule(CPacketHandler* iParent)"), m_Parent(parent)
{
    if (m_Parent == nullptr)
        FatalError("CIpModule", "CIpModule", 0x80042005, "Parent Object is Invalid");
}

void CIpModule::ProcessFrame(CFrame* /*frame*/) {}
