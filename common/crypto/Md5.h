#pragma once
// MD5 (RFC 1321) of a byte stream, kept as hex text: the identity of every image of an
// update package and of every feed file. The arithmetic is OpenSSL's.

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;

class CMd5 {
public:
    // An empty message: zero length, the initial state.
    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    // Adds `length` bytes at `data` to the message. `data` may be null only when `length` is 0.
    void Update(const void* data, std::uint32_t length);

    // Pads the message and keeps its digest. The object then starts a new, empty message.
    void Final();

    // The digest of the last Final as 32 lower-case hex characters (all '0' before the first
    // Final).
    std::string GetHexDigest() const;

    const std::array<std::uint8_t, 16>& GetDigest() const { return m_Digest; }

    // The hex digest of one whole block, as the image classes keep it.
    static std::string HexDigestOf(std::span<const std::uint8_t> data);

private:
    void Init();

    evp_md_ctx_st* m_Context = nullptr;
    std::array<std::uint8_t, 16> m_Digest{};
};
