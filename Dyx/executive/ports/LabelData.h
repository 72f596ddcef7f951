#pragma once
// The label texts of one personalised DUT: its MAC text and its key (device password) text.
// The key is a secret: its storage is wiped when the record goes or is overwritten.

#include <string>

#include "common/crypto/Hmac.h"

class CLabelData {
public:
    CLabelData() = default;
    CLabelData(std::string macText, std::string keyText) : m_MacText(std::move(macText)), m_KeyText(std::move(keyText)) {}
    CLabelData(const CLabelData&) = default;
    CLabelData& operator=(const CLabelData& other)
    {
        if (this != &other) {
            WipeSecret(m_KeyText);
            m_MacText = other.m_MacText;
            m_KeyText = other.m_KeyText;
        }
        return *this;
    }
    ~CLabelData() { WipeSecret(m_KeyText); }

    // Clears both texts, wiping the key first.
    void Clear()
    {
        m_MacText.clear();
        WipeSecret(m_KeyText);
    }

    std::string m_MacText;
    std::string m_KeyText;
};
