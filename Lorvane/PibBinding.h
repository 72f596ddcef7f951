#pragma once
// A translator's binding of a PIB, unbound on every way out.

#include "Lorvane/PibTranslator.h"

class CPibBinding {
public:
    explicit CPibBinding(CPibTranslator& translator) : m_Translator(&translator) {}
    // Binds `pib` at once; Get() is null when the translator refused it or there is none.
    CPibBinding(CPibTranslator* translator, CPib& pib) : m_Translator(translator)
    {
        if (m_Translator)
            Bind(pib);
    }
    ~CPibBinding() { Release(); }
    CPibBinding(const CPibBinding&) = delete;
    CPibBinding& operator=(const CPibBinding&) = delete;

    // Binds `pib` in place of any earlier binding; false when the translator refused it.
    bool Bind(CPib& pib)
    {
        Release();
        m_Handle = m_Translator->BindPib(pib);
        return m_Handle != nullptr;
    }
    // The same for a package's PIB.
    bool Bind(CUpdate* update)
    {
        Release();
        m_Handle = m_Translator->BindPib(update);
        return m_Handle != nullptr;
    }
    // Takes over a handle bound elsewhere by the same translator.
    void Adopt(void* handle)
    {
        Release();
        m_Handle = handle;
    }
    // The handle's place, for a call that binds through an out-parameter.
    void*& Handle() { return m_Handle; }
    void* Get() const { return m_Handle; }
    // Only while a PIB is bound.
    CPibTranslator& Translator() const { return *m_Translator; }

    // Unbinds now; false when the translator refused.
    bool Release()
    {
        void* const handle = m_Handle;
        m_Handle = nullptr;
        return handle == nullptr || m_Translator->UnbindPib(handle) == 0;
    }

private:
    CPibTranslator* m_Translator;
    void* m_Handle = nullptr;
};
