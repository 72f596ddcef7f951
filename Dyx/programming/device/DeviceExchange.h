#pragma once
// The request/confirm exchange every transaction of the programming module goes through: the
// request framed to the target with EtherType 0x88E1 and sent on the handler the caller
// selected.

#include <cstdint>
#include <memory>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/link/messages/Mme.h"
#include "common/values/MacAddr.h"

class CDeviceExchange {
public:
    explicit CDeviceExchange(IDeviceLink& link) : m_Link(link) {}

    // The raw exchange: 0 with the reply, or the link's negative result.
    std::int32_t TransactRaw(const CMAC_ADDR& target, const MME& request, std::unique_ptr<MME>& reply);

    // The confirm when the exchange gave 0 and delivered a confirm of type Cnf; none otherwise
    // (no answer).
    template <class Cnf>
    std::unique_ptr<Cnf> Transact(const CMAC_ADDR& target, const MME& request)
    {
        std::unique_ptr<MME> reply;
        if (TransactRaw(target, request, reply) != 0 || !reply)
            return nullptr;
        // A reply of another class is no answer to this request.
        if (auto* confirm = dynamic_cast<Cnf*>(reply.get())) {
            reply.release();
            return std::unique_ptr<Cnf>(confirm);
        }
        return nullptr;
    }

private:
    IDeviceLink& m_Link;
};
