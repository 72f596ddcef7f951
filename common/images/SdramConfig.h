#pragma once
// The SDRAM-configuration image of an update package.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

class CSDRAMConfig {
public:
    // Nothing loaded: version -1, length 0, empty texts, no image.
    CSDRAMConfig() = default;
    // Loads the file at `path` whole: version 0, length = file size, the MD5 text of its
    // bytes. An empty path gives the object of the default constructor and is no error.
    // Throws CDyxError (class "CSDRAMConfig", method "CSDRAMConfig(tstring)", code
    // 0x80042305) for a file that cannot be opened, allocated or read, or is empty.
    explicit CSDRAMConfig(const std::filesystem::path& path);

    // Copies version, length, MD5 text and image; the source file stays empty.
    CSDRAMConfig(const CSDRAMConfig& other);
    CSDRAMConfig& operator=(const CSDRAMConfig& other);
    // Moves keep every field, the source file included, and leave the default object.
    CSDRAMConfig(CSDRAMConfig&& other) noexcept;
    CSDRAMConfig& operator=(CSDRAMConfig&& other) noexcept;
    ~CSDRAMConfig() = default;

    void swap(CSDRAMConfig& other) noexcept;

    std::int8_t GetVersion() const { return m_Version; }
    std::uint32_t GetLength() const { return m_Length; }
    const std::string& GetMd5Text() const { return m_Md5Text; }
    const std::string& GetSourceFile() const { return m_SourceFile; }
    std::span<const std::uint8_t> GetImage() const { return {m_Image.data(), m_Length}; }
    // Null when there is no image.
    const std::uint8_t* GetImageData() const { return m_Image.empty() ? nullptr : m_Image.data(); }

    // For records filled from the update catalogue.
    void SetVersion(std::int8_t version) { m_Version = version; }
    void SetMd5Text(std::string text) { m_Md5Text = std::move(text); }
    void SetSourceFile(std::string path) { m_SourceFile = std::move(path); }
    // The image and its length (the buffer's size).
    void SetImage(std::vector<std::uint8_t> image);

private:
    std::int8_t m_Version = -1;
    std::uint32_t m_Length = 0;
    std::string m_Md5Text;
    std::string m_SourceFile;
    std::vector<std::uint8_t> m_Image;
};
