/*
 * Feeds bytes through one OpenSSL context, created in the constructor and freed in the destructor,
 * and keeps the finished MD5 result in m_Digest. Bytes given to Update show up in GetHexDigest
 * only after Final, which stores the result and at once opens a new message. HexDigestOf runs that
 * whole sequence on a local object.
 */
#include "common/crypto/Md5.h"

#include <openssl/evp.h>

#include "common/runtime/DyxError.h"

namespace {
[[noreturn]] void DigestFailed(const char* method)
{
    // Only an exhausted heap or a crypto library without MD5 gets here.
    FatalError("CMd5", method, 0, "The MD5 digest could not be computed.");
}
}  // namespace

CMd5::CMd5()
{
    m_Context = EVP_MD_CTX_new();
    if (m_Context == nullptr)
        DigestFailed("CMd5()");
    Init();
}

CMd5::~CMd5()
{
    EVP_MD_CTX_free(m_Context);
}

void CMd5::Init()
{
    if (EVP_DigestInit_ex(m_Context, EVP_md5(), nullptr) != 1)
        DigestFailed("CMd5()");
}

void CMd5::Update(const void* data, std::uint32_t length)
{
    // Comes before the null test, so an empty span whose data() is null is accepted.
    if (length == 0)
        return;
    if (data == nullptr)
        FatalError("CMd5", "Update(const void*, UINT32)", 0, "MD5 input is missing.");
    if (EVP_DigestUpdate(m_Context, data, length) != 1)
        DigestFailed("Update(const void*, UINT32)");
}

void CMd5::Final()
{
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_Context, m_Digest.data(), &size) != 1 || size != m_Digest.size())
        DigestFailed("Final()");
    // A finalised context takes no more input until it is initialised again.
    Init();
}

std::string CMd5::GetHexDigest() const
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * m_Digest.size());
    for (std::uint8_t b : m_Digest) {
        // High half first: the byte 0xA7 becomes "a7".
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

std::string CMd5::HexDigestOf(std::span<const std::uint8_t> data)
{
    CMd5 md5;
    md5.Update(data.data(), static_cast<std::uint32_t>(data.size()));
    md5.Final();
    return md5.GetHexDigest();
}
