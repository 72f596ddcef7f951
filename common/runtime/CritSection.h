/*
 * Wraps a recursive mutex and ties it to a scope: a holder takes the section at construction or
 * later through Lock, and its destructor gives it back if still held. The section must outlive its
 * holders, and the thread that locked must also unlock.
 */
#pragma once
// A re-entrant lock and its scoped holder. One holder takes its section at most once.

#include <mutex>

class CCritSection {
public:
    CCritSection() = default;
    CCritSection(const CCritSection&) = delete;
    CCritSection& operator=(const CCritSection&) = delete;
    virtual ~CCritSection() = default;

    void Enter() { m_Mutex.lock(); }
    void Leave() { m_Mutex.unlock(); }

private:
    std::recursive_mutex m_Mutex;
};

class CCritSectionLock {
public:
    CCritSectionLock(CCritSection* cs, bool lockNow) : m_Section(cs)
    {
        if (lockNow)
            Lock();
    }
    CCritSectionLock(const CCritSectionLock&) = delete;
    CCritSectionLock& operator=(const CCritSectionLock&) = delete;
    ~CCritSectionLock() { Unlock(); }

    bool Lock()
    {
        // With a null section `m_Locked` stays false, so Unlock and the destructor do nothing.
        if (m_Locked || !m_Section)
            return false;
        m_Section->Enter();
        m_Locked = true;
        return true;
    }

    bool Unlock()
    {
        if (!m_Locked)
            return false;
        m_Section->Leave();
        m_Locked = false;
        return true;
    }

    bool IsLocked() const { return m_Locked; }

private:
    CCritSection* m_Section;
    bool m_Locked = false;
};
