#pragma once
// The label texts of one personalised DUT: its MAC text and its key (device password) text.
// The key is a secret: its storage is wiped when the record goes or is overwritten.

#include <string>

class CLabelData {
public:
    CLabelData() = default;
    CLabelData(std::string macText, std::string keyText) : m_MacText(std::move(macText)), m_KeyText(std::move(keyText)) {}
    CLabelData(const CLabelData&) = default;
    CLabelData& operator=(const CLabelData& other)
    {
        if (this != &other) {
            Wipe(m_KeyText);
            m_MacText = other.m_MacText;
            m_KeyText = other.m_KeyText;
        }
        return *this;
    }
    ~CLabelData() { Wipe(m_KeyText); }

    // Clears both texts, wiping the key first.
    void Clear()
    {
        m_MacText.clear();
        Wipe(m_KeyText);
    }

    // Overwrites a secret text's characters before it is cleared.
    static void Wipe(std::string& text)
    {
        volatile char* p = text.data();
        for (std::size_t i = 0; i < text.size(); ++i)
            p[i] = 0;
        text.clear();
    }

    std::string m_MacText;
    std::string m_KeyText;
};
