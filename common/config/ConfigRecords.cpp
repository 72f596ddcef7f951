/*
 * Copying and clean-up for the configuration records. COperationParameters holds two sub-records
 * through unique_ptr, so its copy constructor clones them with CopyOf, and copy assignment reuses
 * that constructor before moving the result in.
 */
#include "common/config/ConfigRecords.h"

#include "common/crypto/Hmac.h"

namespace {

// A null pointer stays null; otherwise the copy gets its own object, so changing one record leaves
// the other alone.
template <class T>
std::unique_ptr<T> CopyOf(const std::unique_ptr<T>& p)
{
    return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace

CNetworkPassword::~CNetworkPassword()
{
    // Done in the destructor body, while the member still exists.
    WipeSecret(DefaultPassword);
}

// Members are listed by hand: one left out would still compile but be default-initialized in every
// copy, assigned ones included.
COperationParameters::COperationParameters(const COperationParameters& other)
    : Version(other.Version),
      DutDefaultPowerState(other.DutDefaultPowerState),
      TestDefinitionFilePath(other.TestDefinitionFilePath),
      MacDbFilePath(other.MacDbFilePath),
      UpdateLibrary(other.UpdateLibrary),
      GoldenNodeAdapterName(other.GoldenNodeAdapterName),
      DutAdapterName(other.DutAdapterName),
      GoldenNodeNIC_Adapter_PhysicalAddress(other.GoldenNodeNIC_Adapter_PhysicalAddress),
      DutNIC_Adapter_PhysicalAddress(other.DutNIC_Adapter_PhysicalAddress),
      GoldenNodeDeviceType(other.GoldenNodeDeviceType),
      DutDeviceType(other.DutDeviceType),
      DutDeviceDescription(other.DutDeviceDescription),
      ACSDeviceManufacturingFileName(other.ACSDeviceManufacturingFileName),
      ACSDeviceManufacturingMD5FileName(other.ACSDeviceManufacturingMD5FileName),
      DutIntermMacAddr(other.DutIntermMacAddr),
      AVLNJoinTimeout(other.AVLNJoinTimeout),
      AttenuatorComPort(other.AttenuatorComPort),
      AttenuatorCommandDelay(other.AttenuatorCommandDelay),
      LogFile(other.LogFile),
      Continous(other.Continous),
      SynchronizeGnFwToDut(other.SynchronizeGnFwToDut),
      VerifySDRAMType(other.VerifySDRAMType),
      ValidatePowerLineZeroCross(other.ValidatePowerLineZeroCross),
      KZTW(other.KZTW),
      NetworkPassword(CopyOf(other.NetworkPassword)),
      LabelPrinting(CopyOf(other.LabelPrinting)),
      DyxHardwareType(other.DyxHardwareType),
      ModifyDyxConfig(other.ModifyDyxConfig)
{
}

COperationParameters& COperationParameters::operator=(const COperationParameters& other)
{
    if (this != &other) {
        // If copying throws, *this is still unchanged. The next line relies on a move assignment;
        // without one it would call this operator again endlessly.
        COperationParameters copy(other);
        *this = std::move(copy);
    }
    return *this;
}
