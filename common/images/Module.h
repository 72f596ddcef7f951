#pragma once
// The custom module of an update package: an image with its own module id and sub id, which
// the device keeps beside firmware and PIB. A length of 0 means the package has none.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

class CModule {
public:
    // Ids 0, length 0, no data.
    CModule() = default;
    // Ids 0, length `size`, a zeroed buffer of that size for the caller to fill (none for 0).
    // Throws CDyxError (code 0x80053030) when it cannot be allocated.
    explicit CModule(std::uint32_t size);
    // Loads the file at `path` whole, ids 0. Throws CDyxError (class "CModule", method
    // "CModule(const tstring&)", code 0x80042305) for an empty path, a file that cannot be
    // opened, allocated or read, or is empty.
    explicit CModule(const std::filesystem::path& path);

    // Ids, length and a new copy of the data.
    CModule(const CModule& other);
    CModule& operator=(const CModule& other);
    // Moves leave the empty module.
    CModule(CModule&& other) noexcept;
    CModule& operator=(CModule&& other) noexcept;
    ~CModule() = default;

    void swap(CModule& other) noexcept;

    std::uint16_t GetModuleId() const { return m_ModuleId; }
    std::uint16_t GetSubId() const { return m_SubId; }
    std::uint32_t GetLength() const { return m_Length; }
    std::span<const std::uint8_t> GetImage() const { return {m_Data.data(), m_Length}; }
    std::span<std::uint8_t> GetImage() { return {m_Data.data(), m_Length}; }
    // Null when there is no data.
    const std::uint8_t* GetData() const { return m_Data.empty() ? nullptr : m_Data.data(); }
    std::uint8_t* GetData() { return m_Data.empty() ? nullptr : m_Data.data(); }

    void SetModuleId(std::uint16_t id) { m_ModuleId = id; }
    void SetSubId(std::uint16_t id) { m_SubId = id; }

private:
    std::uint16_t m_ModuleId = 0;
    std::uint16_t m_SubId = 0;
    std::uint32_t m_Length = 0;
    std::vector<std::uint8_t> m_Data;  // a file's data has one zero byte after its end
};
