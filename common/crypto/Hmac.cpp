#include "common/crypto/Hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/runtime/DyxError.h"

HmacSha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message)
{
    HmacSha256Digest digest{};
    unsigned int size = 0;
    // OpenSSL takes a null key pointer for an empty key only with a non-null buffer.
    static const std::uint8_t kNoBytes = 0;
    const std::uint8_t* keyBytes = key.empty() ? &kNoBytes : key.data();
    const std::uint8_t* messageBytes = message.empty() ? &kNoBytes : message.data();
    if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), messageBytes, message.size(),
             digest.data(), &size) == nullptr ||
        size != digest.size())
        // Only an exhausted heap or a crypto library without SHA-256 gets here.
        FatalError("CHmacSha256", "HmacSha256()", 0, "The HMAC-SHA-256 digest could not be computed.");
    return digest;
}

void WipeSecret(void* data, std::size_t size)
{
    if (data != nullptr && size != 0)
        OPENSSL_cleanse(data, size);
}

void WipeSecret(std::string& text)
{
    WipeSecret(text.data(), text.size());
    text.clear();
}
