#pragma once
// Test fixtures for NVM images and PIBs: newer-format chains (96-byte headers, the first
// marked by 0xFFFFFFFF at offset 32), older-format chains (44-byte headers), manifests and
// plain PIB images, built in memory and written to files in a scratch folder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/images/Checksum.h"
#include "common/values/ByteCodec.h"

namespace nvmfix {

using Bytes = std::vector<std::uint8_t>;

// Firmware image bytes of `size` with `versionText` zero-terminated at `at`, where a device
// (and the emulator) finds the version of the firmware it runs or commits. The filler never
// forms a version text of its own.
inline Bytes FirmwareImage(std::string_view versionText, std::size_t size = 4096, std::size_t at = 64)
{
    if (at + versionText.size() + 1 > size)
        throw std::invalid_argument("firmware image of " + std::to_string(size) + " bytes has no room for its version text");
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = std::uint8_t(i * 13 + 5);
    std::copy(versionText.begin(), versionText.end(), b.begin() + std::ptrdiff_t(at));
    b[at + versionText.size()] = 0;
    return b;
}

// The boot-loader applet of a firmware file: code without a version text.
inline Bytes AppletImage(std::size_t size = 700)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = std::uint8_t(i * 13 + 0x77);
    return b;
}

// Manifest records {u32 type; u32 length; value} back to back.
class ManifestBuilder {
public:
    ManifestBuilder& Word(std::uint32_t type, std::uint32_t value)
    {
        Bytes v(4);
        bytes::StoreLE32(v.data(), value);
        return Raw(type, v);
    }
    // The text's bytes and a terminating zero.
    ManifestBuilder& Text(std::uint32_t type, std::string_view text)
    {
        Bytes v(text.begin(), text.end());
        v.push_back(0);
        return Raw(type, v);
    }
    ManifestBuilder& Raw(std::uint32_t type, const Bytes& value)
    {
        return Record(type, static_cast<std::uint32_t>(value.size()), value);
    }
    // A record whose length word says `length`, whatever the value holds.
    ManifestBuilder& Record(std::uint32_t type, std::uint32_t length, const Bytes& value)
    {
        const std::size_t at = m_Bytes.size();
        m_Bytes.resize(at + 8);
        bytes::StoreLE32(&m_Bytes[at], type);
        bytes::StoreLE32(&m_Bytes[at + 4], length);
        m_Bytes.insert(m_Bytes.end(), value.begin(), value.end());
        return *this;
    }
    // The usual manifest of a firmware file.
    static ManifestBuilder Firmware(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                                    std::uint32_t date, std::string_view release, std::string_view versionText,
                                    std::uint32_t chipWord = 0)
    {
        ManifestBuilder m;
        m.Word(0, 1).Word(2, major).Word(3, minor).Text(7, release).Word(9, build).Word(10, date);
        if (chipWord != 0)
            m.Word(12, chipWord);
        m.Text(16, versionText);
        return m;
    }
    // The manifest whose numbers agree with a device version text
    // "Family-Type-Major-Minor-Composite-...-Build-YYYYMMDD-Release": major, minor, build
    // number, the date's digits read as hex (20240301 -> 0x20240301), the release type.
    static ManifestBuilder ForVersionText(std::string_view versionText, std::uint32_t chipWord = 0)
    {
        std::vector<std::string_view> f;
        for (std::size_t start = 0;;) {
            const std::size_t dash = versionText.find('-', start);
            f.push_back(versionText.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
            if (dash == std::string_view::npos)
                break;
            start = dash + 1;
        }
        auto number = [](std::string_view t, int base) {
            std::uint32_t v = 0;
            for (char c : t) {
                const int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (d < 0)
                    break;
                v = v * std::uint32_t(base) + std::uint32_t(d);
            }
            return v;
        };
        std::uint32_t build = 0, date = 0;
        std::string_view release;
        for (std::size_t i = 5; i < f.size(); ++i) {
            if (f[i].size() != 8)
                continue;
            build = number(f[i - 1], 10);
            date = number(f[i], 16);
            if (i + 1 < f.size())
                release = f[i + 1];
            break;
        }
        return Firmware(f.size() > 2 ? number(f[2], 10) : 0, f.size() > 3 ? number(f[3], 10) : 0, build, date, release,
                        versionText, chipWord);
    }
    const Bytes& Build() const { return m_Bytes; }

private:
    Bytes m_Bytes;
};

// One image of a newer-format chain.
struct Image96 {
    std::uint32_t type = 0;
    Bytes data;
    // The image's offset in the device's NVM; by default where its data lies in the file.
    std::int64_t nvmOffset = -1;
    std::uint32_t loadAddress = 0;
    std::uint32_t startAddress = 0;
    // The length word; by default the data's size.
    std::int64_t lengthWord = -1;
};

// A chain of 96-byte headers, each followed by its image data.
class Nvm96Builder {
public:
    Nvm96Builder& Add(std::uint32_t type, Bytes data, std::uint32_t loadAddress = 0, std::uint32_t startAddress = 0)
    {
        Image96 i;
        i.type = type;
        i.data = std::move(data);
        i.loadAddress = loadAddress;
        i.startAddress = startAddress;
        m_Images.push_back(std::move(i));
        return *this;
    }
    Nvm96Builder& Add(Image96 image)
    {
        m_Images.push_back(std::move(image));
        return *this;
    }
    Nvm96Builder& Manifest(const ManifestBuilder& m) { return Add(14, m.Build()); }

    // A firmware file as a package of the newer format carries it: the manifest of
    // `versionText`, the boot-loader applet (type 7) and the firmware image (type 4) that
    // carries the text.
    static Nvm96Builder FirmwareFile(std::string_view versionText, std::size_t imageSize = 4096,
                                     std::uint32_t loadAddress = 0x00100000, std::uint32_t entry = 0x00100040)
    {
        Nvm96Builder b;
        b.Manifest(ManifestBuilder::ForVersionText(versionText))
            .Add(7, AppletImage(), 0x00200000, 0x00200000)
            .Add(4, FirmwareImage(versionText, imageSize), loadAddress, entry);
        return b;
    }
    // The last header's next-header word: 0 or 0xFFFFFFFF.
    Nvm96Builder& LastNext(std::uint32_t word)
    {
        m_LastNext = word;
        return *this;
    }

    // The offset of image i's data in the built file.
    std::uint64_t DataOffset(std::size_t index) const
    {
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < index; ++i)
            at += 96 + m_Images[i].data.size();
        return at + 96;
    }

    Bytes Build() const
    {
        Bytes out;
        std::uint32_t previous = 0xFFFFFFFF;
        for (std::size_t i = 0; i < m_Images.size(); ++i) {
            const Image96& img = m_Images[i];
            const std::size_t at = out.size();
            out.resize(at + 96 + img.data.size());
            ByteWriter w(out);
            const bool last = i + 1 == m_Images.size();
            const auto length = img.lengthWord >= 0 ? std::uint32_t(img.lengthWord) : std::uint32_t(img.data.size());
            w.LE16(at + 0, 1);  // header version 1.1
            w.LE16(at + 2, 1);
            w.LE32(at + 8, img.nvmOffset >= 0 ? std::uint32_t(img.nvmOffset) : std::uint32_t(at + 96));
            w.LE32(at + 12, img.loadAddress);
            w.LE32(at + 16, length);
            w.LE32(at + 20, Checksum32(img.data));
            w.LE32(at + 24, img.startAddress);
            w.LE32(at + 28, last ? m_LastNext : std::uint32_t(at + 96 + img.data.size()));
            w.LE32(at + 32, previous);
            w.LE32(at + 36, img.type);
            w.Bytes(at + 96, img.data);
            previous = std::uint32_t(at);
        }
        return out;
    }

private:
    std::vector<Image96> m_Images;
    std::uint32_t m_LastNext = 0;
};

// A chain of 44-byte headers (older format), each followed by its image data.
class Nvm44Builder {
public:
    // `minor` 0 makes a header that never matches by its type.
    Nvm44Builder& Add(std::uint8_t type, Bytes data, std::uint32_t loadAddress = 0, std::uint8_t minor = 1)
    {
        m_Images.push_back({type, minor, loadAddress, std::move(data)});
        return *this;
    }
    std::uint64_t DataOffset(std::size_t index) const
    {
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < index; ++i)
            at += 44 + m_Images[i].data.size();
        return at + 44;
    }

    // A firmware file of the older format: the boot-loader applet (type 7) and the firmware
    // image (type 4) that carries `versionText`.
    static Nvm44Builder FirmwareFile(std::string_view versionText, std::size_t imageSize = 4096,
                                     std::uint32_t loadAddress = 0x00100000)
    {
        Nvm44Builder b;
        b.Add(7, AppletImage(), 0x00200000).Add(4, FirmwareImage(versionText, imageSize), loadAddress);
        return b;
    }
    Bytes Build() const
    {
        Bytes out;
        for (std::size_t i = 0; i < m_Images.size(); ++i) {
            const Entry& e = m_Images[i];
            const std::size_t at = out.size();
            out.resize(at + 44 + e.data.size());
            ByteWriter w(out);
            const bool last = i + 1 == m_Images.size();
            w.LE32(at + 8, e.loadAddress);
            w.LE32(at + 12, std::uint32_t(e.data.size()));
            w.LE32(at + 16, Checksum32(e.data));
            w.U8(at + 24, e.minor);
            w.U8(at + 25, e.type);
            w.LE32(at + 36, last ? 0 : std::uint32_t(at + 44 + e.data.size()));
            w.Bytes(at + 44, e.data);
        }
        return out;
    }

private:
    struct Entry {
        std::uint8_t type;
        std::uint8_t minor;
        std::uint32_t loadAddress;
        Bytes data;
    };
    std::vector<Entry> m_Images;
};

// A plain PIB image of `size` bytes: version bytes, its length at offset 4, and a pattern
// that differs between seeds so that images can be told apart.
inline Bytes MakePib(std::uint8_t major, std::uint8_t minor, std::size_t size = 256, std::uint8_t seed = 1)
{
    Bytes pib(size);
    for (std::size_t i = 0; i < size; ++i)
        pib[i] = std::uint8_t(i * 7 + seed);
    if (size >= 1)
        pib[0] = major;
    if (size >= 2)
        pib[1] = minor;
    if (size >= 6)
        bytes::StoreLE16(&pib[4], std::uint16_t(size));
    if (size >= 36)
        bytes::StoreLE32(&pib[32], 0);  // never the container marker
    return pib;
}

// Bytes of a pattern, for image data.
inline Bytes Pattern(std::size_t size, std::uint8_t seed = 0)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = std::uint8_t(i * 13 + seed);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        std::random_device rd;
        for (int tries = 0; tries < 100; ++tries) {
            m_Path = std::filesystem::temp_directory_path() / ("dyx-nvm-" + std::to_string(rd()));
            if (std::filesystem::create_directory(m_Path))
                return;
        }
        throw std::runtime_error("cannot create a scratch folder");
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }

    // Writes `data` to the file `name` in the folder and returns its path.
    std::filesystem::path Write(const std::string& name, const Bytes& data) const
    {
        const auto path = m_Path / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
        return path;
    }

private:
    std::filesystem::path m_Path;
};

}  // namespace nvmfix
