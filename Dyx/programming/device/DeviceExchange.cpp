/*
 * Frames a request for the target and returns the link's result, dropping any earlier reply first.
 */
#include "Dyx/programming/device/DeviceExchange.h"

#include "Dyx/link/messages/Frame.h"

std::int32_t CDeviceExchange::TransactRaw(const CMAC_ADDR& target, const MME& request, std::unique_ptr<MME>& reply)
{
    reply.reset();
    CFrame frame(target, request, kEtherTypeMme);
    return m_Link.TransactFrame(&frame, &reply);
}
