/*
 * Computes SHA-256 digests and stretches pass phrases into key digests, both over the one OpenSSL
 * context the object owns. Update and Final hash a plain message, while Derive runs its own
 * complete sequence on the same context. Either way the result lands in m_Digest and the context
 * is left ready for a new message.
 */
#include "common/crypto/Sha256.h"

#include <cstring>
#include <string>

#include <openssl/evp.h>

#include "common/crypto/Wiped.h"
#include "common/runtime/DyxError.h"

namespace {
// Counts the first hash, the one over pass phrase and salt, so 999 rounds over the digest follow
// it.
constexpr int kIterations = 1000;

[[noreturn]] void DigestFailed(const char* method)
{
    // Only an exhausted heap or a crypto library without SHA-256 gets here.
    FatalError("CSha256", method, 0, "The SHA-256 digest could not be computed.");
}
}  // namespace

CSha256::CSha256()
{
    m_Context = EVP_MD_CTX_new();
    if (m_Context == nullptr)
        DigestFailed("CSha256()");
    Reset();
}

CSha256::~CSha256()
{
    EVP_MD_CTX_free(m_Context);
    // After a derivation the digest holds key bytes.
    WipeSecret(m_Digest.data(), m_Digest.size());
}

void CSha256::Reset()
{
    if (EVP_DigestInit_ex(m_Context, EVP_sha256(), nullptr) != 1)
        DigestFailed("Reset()");
}

void CSha256::Update(const void* data, std::uint32_t length)
{
    if (length == 0)
        return;
    if (data == nullptr)
        FatalError("CSha256", "Update(const void*, UINT32)", 0, "SHA-256 input is missing.");
    if (EVP_DigestUpdate(m_Context, data, length) != 1)
        DigestFailed("Update(const void*, UINT32)");
}

void CSha256::Final()
{
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_Context, m_Digest.data(), &size) != 1 || size != m_Digest.size())
        DigestFailed("Final()");
    Reset();
}

CSha256& CSha256::DeriveDak(const char* passPhrase)
{
    return Derive(passPhrase, kDakSalt, "DeriveDak(const char*)");
}

CSha256& CSha256::DeriveNmk(const char* passPhrase)
{
    return Derive(passPhrase, kNmkSalt, "DeriveNmk(const char*)");
}

// Hashes pass phrase and salt together, then hashes each 32-byte result again. The caller's name
// comes in as `method` so that errors name the public call.
CSha256& CSha256::Derive(const char* passPhrase, const std::array<std::uint8_t, 8>& salt, const char* method)
{
    // Looks one byte past the limit, so that an over-long text is seen without reading it all.
    const std::size_t length = passPhrase == nullptr ? 0 : strnlen(passPhrase, kMaxPassPhraseLength + 1);
    // 255 bytes pass; for anything longer strnlen stops at 256 and the throw comes before the
    // context or the digest is touched.
    if (length > kMaxPassPhraseLength)
        throw MakeDyxError("CSha256", method, kErrPassPhrase,
                           "The pass phrase is too long: more than " + std::to_string(kMaxPassPhraseLength) +
                               " bytes.");

    // Pass phrase followed by the salt; wiped on the way out.
    WipedArray<kMaxPassPhraseLength + 8> salted;
    // A null pass phrase has length 0 and must not reach memcpy.
    if (length != 0)
        std::memcpy(salted.bytes.data(), passPhrase, length);
    // The salt follows the last character with no zero byte between: a 5-byte phrase puts it at
    // offsets 5 to 12, and 13 bytes are hashed.
    std::memcpy(salted.bytes.data() + length, salt.data(), salt.size());

    WipedArray<32> digest;
    unsigned int size = 0;
    if (EVP_DigestInit_ex(m_Context, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(m_Context, salted.bytes.data(), length + salt.size()) != 1 ||
        EVP_DigestFinal_ex(m_Context, digest.bytes.data(), &size) != 1)
        DigestFailed(method);
    for (int i = 1; i < kIterations; ++i) {
        // A null type keeps the context's digest, which saves a look-up per round.
        if (EVP_DigestInit_ex2(m_Context, nullptr, nullptr) != 1 ||
            EVP_DigestUpdate(m_Context, digest.bytes.data(), digest.bytes.size()) != 1 ||
            EVP_DigestFinal_ex(m_Context, digest.bytes.data(), &size) != 1)
            DigestFailed(method);
    }
    // Copied only after the last round, so m_Digest never holds an intermediate result.
    std::memcpy(m_Digest.data(), digest.bytes.data(), m_Digest.size());
    Reset();
    return *this;
}
