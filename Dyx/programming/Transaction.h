#pragma once
// The request/confirm exchange every transaction of the programming module goes through.

#include <memory>

#include "Dyx/link/Mme.h"
#include "Dyx/programming/ProgrammingModule.h"

template <class Cnf>
std::unique_ptr<Cnf> CProgrammingModule::Transact(const CMAC_ADDR& target, const MME& request)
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
