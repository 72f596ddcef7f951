/*
 * Sorts a version confirm's sender into Golden Node or DUT from its MAC, the handler's side and
 * the mode. DiscoverDevice runs the decision, then the map update, then the DUT write, with
 * DecideDiscovery's verdict carrying the outcome between them.
 */
#include "Dyx/executive/devices/Discovery.h"

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/PacketHandler.h"

DiscoveryVerdict DecideDiscovery(const CMAC_ADDR& source, std::uint32_t side, OPERATING_MODE mode,
                                 CMAC_ADDR& goldenNode)
{
    DiscoveryVerdict verdict;
    if (side == CPacketHandler::kDutSide) {
        // A DUT adapter never takes the Golden Node.
        if (source != goldenNode)
            verdict.takesDut = verdict.enterInMap = true;
        return verdict;
    }
    // While goldenNode holds the local-device address, the first sender A claims it below; a later
    // sender B then differs from A and becomes the DUT.
    if (goldenNode != CMmeModule::LocalDeviceAddress() && source != goldenNode)
        verdict.takesDut = verdict.enterInMap = true;
    else
        goldenNode = source;
    if (mode == OPERATING_MODE::EMBEDDED || source == goldenNode)
        verdict.enterInMap = true;
    return verdict;
}

void DiscoverDevice(const CDevice& device, std::uint32_t side, OPERATING_MODE mode, CDeviceMap& map,
                    IDeviceMacs& macs)
{
    const CMAC_ADDR source = device.GetMacAddr();
    DiscoveryVerdict verdict;
    macs.ChangeDeviceMacs([&](CMAC_ADDR& goldenNode, CMAC_ADDR& /*dut*/) {
        verdict = DecideDiscovery(source, side, mode, goldenNode);
    });
    if (verdict.enterInMap)
        map.Update(device);
    if (verdict.takesDut)
        macs.ChangeDeviceMacs([&](CMAC_ADDR& /*goldenNode*/, CMAC_ADDR& dut) { dut = source; });
}
