/*
 * Checks the exclusive-or checksum, the MD5 and SHA-256 classes, the two HomePlug AV key
 * derivations and the 16-byte key type. Plain hashes are compared with published digests, and
 * derived keys with what OpenSSL makes from the same pass phrase and salt. The hash classes are
 * used in a fixed order: Update for each piece, Final, then the digest is read; Final also makes
 * the object ready for the next message. A derivation leaves its result in the same digest, so it
 * must be read before the object is used again.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypto/EncryptionKey.h"
#include "common/crypto/Md5.h"
#include "common/crypto/Sha256.h"
#include "common/images/Checksum.h"
#include "common/runtime/DyxError.h"

namespace {
std::string Hex(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        out += pair;
    }
    return out;
}

template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes)
{
    return Hex(bytes.data(), N);
}

// Final has to come before the digest is read, since it adds the padding and the message length
// and hashes the last partial block.
std::string Md5Hex(const std::string& text)
{
    CMd5 md5;
    md5.Update(text.data(), static_cast<std::uint32_t>(text.size()));
    md5.Final();
    return md5.GetHexDigest();
}

std::string Sha256Hex(const std::string& text)
{
    CSha256 sha;
    sha.Update(text.data(), static_cast<std::uint32_t>(text.size()));
    sha.Final();
    return Hex(sha.GetDigest());
}

// The HomePlug AV key as OpenSSL's own PBKDF1-style derivation gives it: EVP_BytesToKey with
// SHA-256 and 1000 rounds hashes pass phrase + salt, then the digest 999 more times; the first
// 16 bytes of that first block are the key.
std::string ReferenceKey(const std::string& passPhrase, const std::array<std::uint8_t, 8>& salt)
{
    // Key and IV together take 32 bytes, exactly one SHA-256 digest, so OpenSSL does not have to
    // chain a second block.
    unsigned char key[16];
    unsigned char iv[16];
    const int made = EVP_BytesToKey(EVP_aes_128_cbc(), EVP_sha256(), salt.data(),
                                    reinterpret_cast<const unsigned char*>(passPhrase.data()),
                                    static_cast<int>(passPhrase.size()), 1000, key, iv);
    // EVP_BytesToKey returns the key length of the cipher, 16 for AES-128, and 0 on failure.
    EXPECT_EQ(made, 16);
    return Hex(key, sizeof key);
}

// The key is the first half of the 32-byte digest, the same cut that ReferenceKey makes.
std::string KeyHex(const CSha256& sha)
{
    CCEncryptionKey key;
    key.Set(std::span(sha.GetDigest()).first<16>());
    return Hex(key.Bytes());
}
}  // namespace

// Words are combined by exclusive or and the result is inverted. No words give 0, inverted
// 0xFFFFFFFF, and two equal words cancel to the same value. The three single-byte masks combine to
// 0x00FFFFFF, inverted 0xFF000000. Bytes are read as little-endian words: 0x04030201 ^ 0x05030201
// = 0x01000000 before the inversion.
TEST(Checksum32, ComplementOfExclusiveOr)
{
    const std::uint32_t ones = 0xFFFFFFFF;
    const std::uint32_t pair[2] = {0x12345678, 0x12345678};
    const std::uint32_t three[3] = {0x000000FF, 0x0000FF00, 0x00FF0000};
    EXPECT_EQ(Checksum32(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Checksum32(&ones, 1), 0u);
    EXPECT_EQ(Checksum32(pair, 2), 0xFFFFFFFFu);
    EXPECT_EQ(Checksum32(three, 3), 0xFF000000u);
    const std::uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x05};
    EXPECT_EQ(Checksum32(std::span<const std::uint8_t>(bytes)), ~0x01000000u);
}

TEST(Checksum32, ByteLengthFormTakesWholeWordsOnly)
{
    const std::uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x05};
    const struct {
        std::uint32_t length;
        std::uint32_t result;
        std::uint32_t checksum;  // left as it was when the result is 0
    } cases[] = {
        {0, 1, 0xFFFFFFFF}, {4, 1, ~0x04030201u}, {8, 1, ~0x01000000u},
        {1, 0, 0xABCD}, {3, 0, 0xABCD}, {5, 0, 0xABCD}, {7, 0, 0xABCD},
    };
    // The checksum starts with a recognisable value, so a refused length shows that the output was
    // not touched. Length 5 is refused as a whole and not rounded down to one word.
    for (const auto& c : cases) {
        std::uint32_t checksum = 0xABCD;
        EXPECT_EQ(Checksum32(bytes, c.length, checksum), c.result) << c.length;
        EXPECT_EQ(checksum, c.checksum) << c.length;
    }
    // A null buffer with a length above zero is refused in the same way, although 4 is a whole
    // word.
    std::uint32_t checksum = 0xABCD;
    EXPECT_EQ(Checksum32(nullptr, 4, checksum), 0u);
    EXPECT_EQ(checksum, 0xABCDu);
}

// The last two messages reach the block handling: 62 bytes leave no room for the padding byte and
// the 8-byte length in one 64-byte block, and 80 bytes fill one block and start another.
TEST(CMd5, Rfc1321TestSuite)
{
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Md5Hex(c.text), c.digest);
    }
}

TEST(CMd5, PiecewiseInputAndReuseAfterFinal)
{
    // In pieces of 7 these 80 bytes make eleven full pieces and one of 3. The tenth piece covers
    // offsets 63 to 69 and so crosses the block boundary at 64.
    const std::string text = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    CMd5 md5;
    // Before the first Final the digest can be read and is all zeros.
    EXPECT_EQ(md5.GetHexDigest(), std::string(32, '0'));
    // Pieces that straddle the 64-byte blocks.
    for (std::size_t at = 0; at < text.size(); at += 7)
        md5.Update(text.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(7, text.size() - at)));
    md5.Update(nullptr, 0);
    md5.Final();
    EXPECT_EQ(md5.GetHexDigest(), "57edf4a22be3c955ac49da2e2107b67a");
    // Final starts a new message.
    md5.Update("abc", 3);
    md5.Final();
    EXPECT_EQ(md5.GetHexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CSha256, Fips180Examples)
{
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These are 56 bytes; with the padding byte and the 8-byte length that makes 65, so the
    // padding spills into a second block.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    CSha256 sha;
    // A million letters in pieces of 1000. As 1000 leaves 40 over after whole 64-byte blocks, the
    // fill of the block shifts from call to call.
    const std::string thousand(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        sha.Update(thousand.data(), 1000);
    sha.Final();
    EXPECT_EQ(Hex(sha.GetDigest()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(CSha256, ResetDropsPartialMessage)
{
    CSha256 sha;
    sha.Update("xyz", 3);
    sha.Reset();
    sha.Update("abc", 3);
    sha.Final();
    EXPECT_EQ(Hex(sha.GetDigest()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CSha256, KeyDerivationsEqualTheHomePlugAvReference)
{
    // The lengths run from empty to the limit. At 64 characters the pass phrase with its 8 salt
    // bytes takes 72 bytes, more than one SHA-256 block.
    const std::vector<std::string> passPhrases = {
        "",
        "a",
        "HomePlugAV",
        "HomePlugAV0123",
        "ABCD-EFGH-IJKL-MNOP",                   // a device password
        "3f2504e0-4f89-11d3-9a0c-0305e82c3301",  // a GUID's text
        std::string(64, 'k'),
        std::string(kMaxPassPhraseLength, 'z'),  // the longest accepted
    };
    // One object serves all the derivations, so anything left over from one would spoil the next.
    CSha256 sha;
    for (const std::string& pass : passPhrases) {
        SCOPED_TRACE("length " + std::to_string(pass.size()));
        // The key is turned into text at once, because the NMK derivation below overwrites the
        // digest of the same object.
        const std::string dak = KeyHex(sha.DeriveDak(pass.c_str()));
        EXPECT_EQ(dak, ReferenceKey(pass, kDakSalt));
        const std::string nmk = KeyHex(sha.DeriveNmk(pass.c_str()));
        EXPECT_EQ(nmk, ReferenceKey(pass, kNmkSalt));
        EXPECT_NE(dak, nmk);
    }
}

TEST(CSha256, KnownDefaultNetworkKey)
{
    // The well-known NMK of the HomePlug AV default pass phrase.
    CSha256 sha;
    // The comparison with OpenSSL takes kNmkSalt from the code under test, so a changed salt would
    // still agree there. This fixed value would not.
    EXPECT_EQ(KeyHex(sha.DeriveNmk("HomePlugAV")), "50d3e4933f855b7040784df815aa8db7");
}

TEST(CSha256, NullPassPhraseIsEmpty)
{
    CSha256 a;
    CSha256 b;
    EXPECT_EQ(a.DeriveDak(nullptr).GetDigest(), b.DeriveDak("").GetDigest());
    EXPECT_EQ(a.DeriveNmk(nullptr).GetDigest(), b.DeriveNmk("").GetDigest());
}

TEST(CSha256, DerivationInterleavedWithPlainHash)
{
    // A derivation between two plain messages leaves the object fit for the next one.
    CSha256 sha;
    sha.DeriveDak("HomePlugAV0123");
    sha.Update("abc", 3);
    sha.Final();
    EXPECT_EQ(Hex(sha.GetDigest()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CSha256, RefusesOverlongPassPhrase)
{
    CSha256 sha;
    // A copy, not a reference: the checks below compare the object's digest with it after each
    // refusal, and a reference would compare the digest with itself.
    const CSha256::Digest before = sha.DeriveDak("before").GetDigest();
    for (std::size_t length : {std::size_t{256}, std::size_t{257}, std::size_t{512}, std::size_t{100000}}) {
        SCOPED_TRACE(length);
        const std::string pass(length, 'p');
        for (bool dak : {true, false}) {
            try {
                dak ? sha.DeriveDak(pass.c_str()) : sha.DeriveNmk(pass.c_str());
                ADD_FAILURE() << "accepted a pass phrase of " << length << " bytes";
            } catch (const CDyxError& e) {
                EXPECT_EQ(e.m_Code, kErrPassPhrase);
                EXPECT_EQ(e.m_ClassName, "CSha256");
                EXPECT_NE(e.m_Message.find("too long"), std::string::npos);
                // The pass phrase is nothing but the letter p, so three in a row in the message
                // could come only from it; the words "pass phrase" hold no such run.
                EXPECT_EQ(e.m_Message.find("ppp"), std::string::npos) << "the message shows the secret";
            }
            EXPECT_EQ(sha.GetDigest(), before);
        }
    }
}

TEST(CCEncryptionKey, SetAndCompare)
{
    CCEncryptionKey zero;
    EXPECT_EQ(zero.Bytes(), (std::array<std::uint8_t, 16>{}));

    std::array<std::uint8_t, 32> digest{};
    // Sixteen different bytes go into the key, so a swapped or shifted byte shows in the
    // comparison.
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(i + 1);
    std::uint32_t words[8];
    // Copying the memory keeps the byte order, so the key set from words must equal the one set
    // from bytes on any machine.
    std::memcpy(words, digest.data(), sizeof words);

    CCEncryptionKey fromWords;
    fromWords.Set(words);
    const CCEncryptionKey fromBytes{std::span(digest).first<16>()};
    EXPECT_EQ(std::memcmp(fromWords.data(), digest.data(), 16), 0);
    EXPECT_EQ(fromWords, fromBytes);
    EXPECT_NE(fromWords, zero);

    // One differing byte, the last one, is enough.
    digest[15] ^= 0x80;
    // fromBytes was made from the same array before the change. The two differ only because a key
    // holds its own copy of the bytes.
    const CCEncryptionKey other{std::span(digest).first<16>()};
    EXPECT_NE(other, fromBytes);
    EXPECT_FALSE(other == fromBytes);
}
