#pragma once
// Firmware and softloader images of an update package.
//
// A CFirmware holds an NVM image file whole, identified by the MD5 text of its bytes, with
// the firmware version taken from its manifest or, in files without one, from the version
// text inside the image. A CSoftloader is a plain byte block.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/images/Nvm.h"
#include "common/images/Versions.h"
#include "common/values/PacketData.h"

class CFirmware {
public:
    // The empty firmware: default version, empty texts, length 0, no image.
    CFirmware() = default;

    // Loads the file at `path` whole. Throws CDyxError (class "CFirmware", method
    // "CFirmware(const tstring&)") for an empty path, a file that cannot be opened or read,
    // a buffer that cannot be allocated (code 0x80053030), and for a file that is empty, too
    // short for an NVM header, whose newer-format header chain runs past its end, or whose
    // version text gives an SDRAM type above U+00FF (code 0x80042305). The version comes from
    // the manifest, else from the first version text in the image; either way the PIB version
    // it expects is (major, minor, 0), as the update catalogue keeps it.
    explicit CFirmware(const std::filesystem::path& path);

    // Copies version, signature, length, MD5 text and image; the source file stays empty.
    CFirmware(const CFirmware& other);
    CFirmware& operator=(const CFirmware& other);
    // Moves keep every field, the source file included, and leave the empty firmware.
    CFirmware(CFirmware&& other) noexcept;
    CFirmware& operator=(CFirmware&& other) noexcept;
    ~CFirmware() = default;

    void swap(CFirmware& other) noexcept;

    const CFirmwareVersion& GetVersion() const { return m_Version; }
    const std::string& GetSignature() const { return m_Signature; }
    std::uint32_t GetImageLength() const { return m_ImageLength; }
    const std::string& GetMd5Text() const { return m_Md5Text; }
    const std::string& GetSourceFile() const { return m_SourceFile; }
    // The image's bytes (image length of them); empty when there is no image.
    std::span<const std::uint8_t> GetImage() const { return {m_Image.data(), m_ImageLength}; }
    // The image buffer, null when there is none. It holds at least the image length's bytes.
    const std::uint8_t* GetImageData() const { return m_Image.empty() ? nullptr : m_Image.data(); }

    // For records filled from the update catalogue.
    void SetVersion(const CFirmwareVersion& version) { m_Version = version; }
    void SetSignature(std::string text) { m_Signature = std::move(text); }
    void SetMd5Text(std::string text) { m_Md5Text = std::move(text); }
    void SetSourceFile(std::string path) { m_SourceFile = std::move(path); }
    // Takes `buffer` as the image buffer, of which the first `length` bytes are the image.
    // Throws std::invalid_argument when `length` exceeds the buffer.
    void SetImage(std::vector<std::uint8_t> buffer, std::uint32_t length);

    // The header of the first image of `type` (see FindNvmImageHeader); none without an image.
    std::optional<NvmHeaderRecord> FindImageHeader(std::uint32_t type) const;
    // The data of the first image of `type` in a newer-format image; none when absent, when
    // it does not lie inside the image, or for the older format.
    std::optional<std::span<const std::uint8_t>> FindImage(std::uint32_t type) const;
    // True when the newer-format header chain holds an image of type 9 followed later by one
    // of type 10.
    bool HasTwoImages() const;

private:
    CFirmwareVersion m_Version;
    std::string m_Signature;
    std::uint32_t m_ImageLength = 0;
    std::string m_Md5Text;
    std::string m_SourceFile;
    std::vector<std::uint8_t> m_Image;  // a file's image has one zero byte after its end
};

class CSoftloader {
public:
    // The empty softloader: length 0, no bytes.
    CSoftloader() = default;
    // Loads the file at `path` whole; an empty path gives the empty softloader. Throws
    // CDyxError (class "CSoftloader", method "CSoftloader(const CString&)") for a file that
    // cannot be opened or read or is empty, and for a buffer that cannot be allocated.
    explicit CSoftloader(const std::filesystem::path& path);

    CSoftloader(const CSoftloader&) = default;
    CSoftloader& operator=(const CSoftloader&) = default;
    // Moves leave the empty softloader.
    CSoftloader(CSoftloader&& other) noexcept;
    CSoftloader& operator=(CSoftloader&& other) noexcept;

    std::uint32_t GetLength() const { return m_Length; }
    std::span<const std::uint8_t> GetImage() const { return {m_Data.data(), m_Length}; }
    // Null when there are no bytes.
    const std::uint8_t* GetData() const { return m_Data.empty() ? nullptr : m_Data.data(); }

    // Makes this softloader a copy of `source` (a new buffer of the same length) and reports
    // the new {length, bytes} in `result`; an empty source gives the empty softloader.
    void Assign(PACKET_DATA& result, const PACKET_DATA& source);

private:
    std::uint32_t m_Length = 0;
    std::vector<std::uint8_t> m_Data;
};
