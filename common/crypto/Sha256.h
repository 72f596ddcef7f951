#pragma once
// SHA-256 (FIPS 180-2) and the HomePlug AV pass-phrase key derivation, from which the station
// makes a device's DAK from its device password and a network's NMK from its pass phrase.
// The arithmetic is OpenSSL's.

#include <array>
#include <cstdint>

struct evp_md_ctx_st;

// HomePlug AV salts, published constants of the standard.
inline constexpr std::array<std::uint8_t, 8> kDakSalt = {0x08, 0x85, 0x6D, 0xAF, 0x7C, 0xF5, 0x81, 0x85};
inline constexpr std::array<std::uint8_t, 8> kNmkSalt = {0x08, 0x85, 0x6D, 0xAF, 0x7C, 0xF5, 0x81, 0x86};

// The longest pass phrase the derivation takes, in bytes.
inline constexpr std::uint32_t kMaxPassPhraseLength = 255;

// Code of the error raised for a refused pass phrase (an invalid input parameter).
inline constexpr std::uint32_t kErrPassPhrase = 0x80053005;

class CSha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // Ready for a message (as after Reset); the digest is all zero.
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // Plain SHA-256: Reset, any number of Updates, Final; the digest is then GetDigest().
    // Final also readies the object for a new message.
    void Reset();
    // `data` may be null only when `length` is 0.
    void Update(const void* data, std::uint32_t length);
    void Final();

    // The HomePlug AV derivation (PBKDF1 with SHA-256, 1000 iterations) of the pass phrase
    // with the DAK or NMK salt, into this object's digest; the key is the digest's first 16
    // bytes. The pass phrase is the 8-bit text up to its first zero byte; a null pointer is the
    // empty pass phrase. A pass phrase longer than kMaxPassPhraseLength bytes is refused: it
    // throws CDyxError (code kErrPassPhrase; the message gives the length, never the text) and
    // leaves the digest as it was. A derivation drops any message that Update was hashing, and
    // leaves no copy of the pass phrase behind.
    CSha256& DeriveDak(const char* passPhrase);
    CSha256& DeriveNmk(const char* passPhrase);

    // The digest of the last Final or derivation, big-endian words.
    const Digest& GetDigest() const { return m_Digest; }

private:
    CSha256& Derive(const char* passPhrase, const std::array<std::uint8_t, 8>& salt, const char* method);

    evp_md_ctx_st* m_Context = nullptr;
    Digest m_Digest{};
};
