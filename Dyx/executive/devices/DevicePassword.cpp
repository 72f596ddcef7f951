/*
 * Turns a device's MAC address into a letter password under a key read from a private file. The
 * key path runs from the configuration folder through the guarded file read into a CLineKey, and a
 * failure on the way becomes a CDyxError that ends with the hint on making the key. The password
 * path hands the letter picker a function that computes HMAC blocks on demand, so a further block
 * is computed only while letters are still short. Buffers that held key or digest bytes are wiped
 * after use.
 */
#include "Dyx/executive/devices/DevicePassword.h"

#include <cstring>

#include "common/config/ConfigFolder.h"
#include "common/crypto/Hmac.h"
#include "common/runtime/DyxError.h"
#include "platform/files/SecretFile.h"

namespace {

constexpr const char* kClass = "CDevicePasswordGenerator";
constexpr const char* kLoadMethod = "LoadLineKey(const path&)";

constexpr int kLetters = 16;
constexpr int kGroup = 4;
// The largest multiple of 26 not above 256: bytes from here on would favour the first letters.
constexpr unsigned kAcceptBelow = 26 * 9;

std::string MakeStepHint()
{
    return "The line key is made once for the production line with scripts/new-line-key.sh "
           "and copied to every station's configuration folder.";
}

std::string Describe(const platform::SecretFileResult& r)
{
    using platform::SecretFileStatus;
    switch (r.m_Status) {
    case SecretFileStatus::Ok:
        break;
    case SecretFileStatus::Missing:
        return "is missing";
    case SecretFileStatus::Unreadable:
        return std::string("cannot be read: ") + std::strerror(r.m_SystemError);
    case SecretFileStatus::NotRegular:
        return "is not a regular file";
    case SecretFileStatus::NotPrivate:
        return "can be read by other users; it must be readable by its owner only (mode 0600)";
    case SecretFileStatus::WrongSize:
        return "holds " + std::to_string(r.m_Size) + " bytes instead of " + std::to_string(kLineKeySize);
    }
    return "cannot be used";
}

}  // namespace

CLineKey::~CLineKey()
{
    WipeSecret(m_Bytes.data(), m_Bytes.size());
}

std::filesystem::path LineKeyPath()
{
    std::string folder = GetConfigurationFolder();
    // Joining an empty folder with the file name would give a relative path, and the key would
    // then be looked for in the working directory.
    if (folder.empty())
        return {};
    return std::filesystem::path(folder) / kLineKeyFileName;
}

CLineKey LoadLineKey(const std::filesystem::path& file)
{
    // Caught before the read, so that the message blames the folder and not a missing file.
    if (file.empty())
        throw MakeDyxError(kClass, kLoadMethod, kErrLineKeyFile,
                           std::string("The device password key ") + kLineKeyFileName +
                               " cannot be read: the configuration folder is not available. " + MakeStepHint());
    CLineKey::Bytes bytes{};
    platform::SecretFileResult r = platform::ReadSecretFile(file, bytes);
    if (!r)
        throw MakeDyxError(kClass, kLoadMethod, kErrLineKeyFile,
                           "The device password key file " + file.string() + " " + Describe(r) + ". " +
                               MakeStepHint(),
                           static_cast<std::uint32_t>(r.m_SystemError));
    CLineKey key(bytes);
    // The key object holds its own copy by now and wipes it in its destructor; this local array
    // has no such destructor.
    WipeSecret(bytes.data(), bytes.size());
    return key;
}

CLineKey LoadLineKey()
{
    return LoadLineKey(LineKeyPath());
}

CDevicePasswordGenerator CDevicePasswordGenerator::FromConfigurationFolder()
{
    return CDevicePasswordGenerator(LoadLineKey());
}

std::string DevicePasswordFromStream(const std::function<std::array<std::uint8_t, 32>(std::uint32_t)>& block)
{
    std::string out;
    // 16 letters and 16 / 4 - 1 = 3 dashes make 19 characters.
    out.reserve(kLetters + kLetters / kGroup - 1);
    int letters = 0;
    // Block 0 is enough unless 17 or more of its 32 bytes are skipped.
    for (std::uint32_t n = 0; letters < kLetters; ++n) {
        std::array<std::uint8_t, 32> bytes = block(n);
        for (std::size_t i = 0; i < bytes.size() && letters < kLetters; ++i) {
            // Byte 233 gives 233 % 26 = 25, a 'Z'; 234 would start again at 'A' in a tenth,
            // incomplete round.
            if (bytes[i] >= kAcceptBelow)
                continue;
            // Placed before letters 5, 9 and 13, so the text never ends in a dash.
            if (letters != 0 && letters % kGroup == 0)
                out += '-';
            out += static_cast<char>('A' + bytes[i] % 26);
            ++letters;
        }
        WipeSecret(bytes.data(), bytes.size());
    }
    return out;
}

void CDevicePasswordGenerator::GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const
{
    // The text is built completely before it is assigned: if a block throws, out keeps its old
    // value.
    out = DevicePasswordFromStream([&](std::uint32_t n) {
        std::array<std::uint8_t, 10> message{};
        std::memcpy(message.data(), mac.data(), 6);
        std::size_t length = 6;
        // Block 0 covers the six MAC bytes alone; block 1 covers ten, ending in 00 00 00 01. The
        // shifts fix that order whatever the host's byte order.
        if (n != 0) {
            message[6] = static_cast<std::uint8_t>(n >> 24);
            message[7] = static_cast<std::uint8_t>(n >> 16);
            message[8] = static_cast<std::uint8_t>(n >> 8);
            message[9] = static_cast<std::uint8_t>(n);
            length = message.size();
        }
        return HmacSha256(m_Key.bytes(), std::span<const std::uint8_t>(message.data(), length));
    });
}

std::string CDevicePasswordGenerator::GenerateDevicePassword(const CMAC_ADDR& mac) const
{
    std::string out;
    GenerateDevicePassword(mac, out);
    return out;
}
