/*
 * Checks HMAC-SHA-256 against published vectors, and that wiping a secret clears a raw buffer and
 * a string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/Hmac.h"
#include "common/values/Hex.h"

namespace {

// Takes the characters without a terminating zero, which would otherwise be hashed as part of the
// key or message.
std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// RFC 4231 test cases 1, 2 and 6 (a key longer than the hash's block).
TEST(HmacSha256, PublishedTestVectors)
{
    struct Vector {
        std::vector<std::uint8_t> m_Key;
        std::string m_Data;
        const char* m_Digest;
    };
    const Vector vectors[] = {
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
        {Bytes("Jefe"), "what do ya want for nothing?",
         "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
        {std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
    };
    for (const Vector& v : vectors) {
        const std::vector<std::uint8_t> data = Bytes(v.m_Data);
        // BytesToHex writes upper-case digits, so the expected digests above are in upper case
        // too.
        EXPECT_EQ(BytesToHex(HmacSha256(v.m_Key, data)), v.m_Digest) << v.m_Data;
    }
    EXPECT_EQ(HmacSha256({}, {}).size(), 32u) << "empty key and message are accepted";
}

TEST(HmacSha256, WipeSecretClears)
{
    std::uint8_t secret[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The raw form overwrites the bytes in place; the array stays valid and can be read
    // afterwards.
    WipeSecret(secret, sizeof secret);
    for (std::uint8_t b : secret)
        EXPECT_EQ(b, 0);
    WipeSecret(nullptr, 0);

    std::string text = "device password";
    WipeSecret(text);
    // The string form also leaves the string empty.
    EXPECT_TRUE(text.empty());
}

}  // namespace
