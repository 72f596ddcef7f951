#pragma once
// Guards the sequences of the programming module share: a PIB binding released on every way
// out, and key material wiped when it goes.

#include "Lorvane/PibTranslator.h"
#include "common/EncryptionKey.h"
#include "common/Hmac.h"

namespace programming {

// A PIB binding released on every way out.
class ScopedBinding {
public:
    explicit ScopedBinding(CPibTranslator& translator) : m_Translator(translator) {}
    ~ScopedBinding() { Release(); }
    ScopedBinding(const ScopedBinding&) = delete;
    ScopedBinding& operator=(const ScopedBinding&) = delete;

    void*& Handle() { return m_Handle; }
    void* Get() const { return m_Handle; }
    void Release()
    {
        if (m_Handle)
            m_Translator.UnbindPib(m_Handle);
        m_Handle = nullptr;
    }

private:
    CPibTranslator& m_Translator;
    void* m_Handle = nullptr;
};

// Key material on the stack, wiped when it goes.
struct WipedKey {
    CCEncryptionKey key;
    WipedKey() = default;
    ~WipedKey() { WipeSecret(&key, sizeof key); }
    WipedKey(const WipedKey&) = delete;
    WipedKey& operator=(const WipedKey&) = delete;
};

}  // namespace programming
