#pragma once
// Device passwords: the text a device's DAK is derived from, computed from its MAC address
// under the production line's key.
//
// The password is HMAC-SHA-256 of the six MAC bytes under a 32-byte line key, read as a
// stream of bytes and turned into letters: a byte below 234 (9 × 26) gives the letter
// 'A' + byte % 26, a larger byte is skipped, so every letter is equally likely. The stream is
// the digest of the six bytes, then, should 16 letters not have come out of it, the digests
// of the six bytes followed by the big-endian 32-bit counter 1, 2, …
// Without the key nobody can compute a device's password from its MAC, and every station
// holding the same key gives the same password, as does the MAC database builder.
//
// The key lives in the file DevicePassword.key in the configuration folder, readable only by
// its owner; scripts/new-line-key.sh makes it once for the line and it is copied to every
// station. The station never makes a key of its own.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/values/MacAddr.h"

inline constexpr const char* kLineKeyFileName = "DevicePassword.key";
inline constexpr std::size_t kLineKeySize = 32;
// The code of a line-key file that cannot be used (an invalid station data file).
inline constexpr std::uint32_t kErrLineKeyFile = 0x80042305;

// The 32 key bytes; wiped when the object goes.
class CLineKey {
public:
    using Bytes = std::array<std::uint8_t, kLineKeySize>;

    explicit CLineKey(const Bytes& bytes) : m_Bytes(bytes) {}
    CLineKey(const CLineKey&) = default;
    CLineKey& operator=(const CLineKey&) = default;
    ~CLineKey();

    const Bytes& bytes() const { return m_Bytes; }

private:
    Bytes m_Bytes;
};

// The key file's place: the configuration folder / DevicePassword.key; empty when the
// configuration folder is not available (the operator has then been told).
std::filesystem::path LineKeyPath();

// Reads the key. A missing, unreadable, wrong-sized or not-private file throws CDyxError
// (code kErrLineKeyFile) whose message names the file, what is wrong with it and the step
// that makes the key; the key's bytes never appear in it.
CLineKey LoadLineKey(const std::filesystem::path& file);
// The same for the key in the configuration folder.
CLineKey LoadLineKey();

class CDevicePasswordGenerator {
public:
    explicit CDevicePasswordGenerator(const CLineKey& key) : m_Key(key) {}
    // The generator of the key in the configuration folder; throws as LoadLineKey does.
    static CDevicePasswordGenerator FromConfigurationFolder();

    // out := the device password of mac: "XXXX-XXXX-XXXX-XXXX", letters A to Z. Each call
    // keeps its own state, so calls from several threads may overlap.
    void GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const;
    std::string GenerateDevicePassword(const CMAC_ADDR& mac) const;

private:
    CLineKey m_Key;
};

// The letter-picking step alone, over any byte stream: block(n) gives the n-th 32-byte block
// of the stream. Exposed so that the skipping of large bytes can be shown.
std::string DevicePasswordFromStream(const std::function<std::array<std::uint8_t, 32>(std::uint32_t)>& block);
