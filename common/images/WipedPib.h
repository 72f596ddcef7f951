#pragma once
// A PIB holds keys: these wipe its bytes, on every way out of the scope that holds a copy.

#include <span>

#include "common/crypto/Hmac.h"
#include "common/images/Pib.h"

// Overwrites the bytes a PIB holds: the whole container when it is in one, else its image.
inline void WipePib(CPib& pib)
{
    const std::span<std::uint8_t> bytes = pib.IsInContainer() ? pib.Container() : pib.PibImage();
    WipeSecret(bytes.data(), bytes.size());
}

// A private PIB copy, which holds keys, wiped when the guard goes. Declared before the copy's
// binding, it goes after the handle.
class CWipedPib {
public:
    explicit CWipedPib(CPib& pib) : m_Pib(pib) {}
    ~CWipedPib() { WipePib(m_Pib); }
    CWipedPib(const CWipedPib&) = delete;
    CWipedPib& operator=(const CWipedPib&) = delete;

private:
    CPib& m_Pib;
};
