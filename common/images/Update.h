#pragma once
// An update package: a named set of images (SDRAM configuration, PIB, firmware, custom
// module, softloader) under a 64-bit id, to which a device is brought.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/images/Firmware.h"
#include "common/images/Module.h"
#include "common/images/Pib.h"
#include "common/images/SdramConfig.h"

// The station's pseudo-random numbers for package ids (and the catalogue's PIB ids): 0 to
// 32767, the sequence of the classic run-time library generator
// (x = x * 214013 + 2531011, result bits 16 to 30), seeded once from the system's random
// source so that sessions do not repeat each other's ids. Safe from any thread.
std::uint32_t NextPackageRandom();

// Replaces the source of NextPackageRandom, for tests; an empty function restores the
// built-in generator. Values above 32767 are cut to their low 15 bits. Returns the previous
// source (empty for the built-in one).
using PackageRandomSource = std::function<std::uint32_t()>;
PackageRandomSource SetPackageRandomSource(PackageRandomSource source);

class CUpdate {
public:
    // Name empty, every image empty, id := NextPackageRandom().
    CUpdate();

    // Loads a package from image files, in this order: SDRAM configuration (an empty path
    // leaves it empty), PIB, firmware, then the custom module and softloader as each form
    // says; then id := NextPackageRandom(). A failing image throws its CDyxError, so the
    // first image that fails is the one reported.
    // No custom module and no softloader.
    CUpdate(const std::string& name, const std::filesystem::path& sdramPath, const std::filesystem::path& firmwarePath,
            const std::filesystem::path& pibPath);
    // The custom module from `modulePath` (an empty path fails); no softloader.
    CUpdate(const std::string& name, const std::filesystem::path& sdramPath, const std::filesystem::path& firmwarePath,
            const std::filesystem::path& pibPath, const std::filesystem::path& modulePath);
    // The custom module and the softloader, each only when its path is not empty.
    CUpdate(const std::string& name, const std::filesystem::path& sdramPath, const std::filesystem::path& firmwarePath,
            const std::filesystem::path& pibPath, const std::filesystem::path& modulePath,
            const std::filesystem::path& softloaderPath);

    // Deep copies of every image (whose source-file names the image copies leave empty).
    CUpdate(const CUpdate&) = default;
    CUpdate& operator=(const CUpdate&) = default;
    CUpdate(CUpdate&&) noexcept = default;
    CUpdate& operator=(CUpdate&&) noexcept = default;
    ~CUpdate() = default;

    std::uint64_t GetUpdateId() const { return m_UpdateId; }
    const std::string& GetName() const { return m_Name; }
    const CSDRAMConfig& GetSDRAMConfig() const { return m_SDRAMConfig; }
    CSDRAMConfig& GetSDRAMConfig() { return m_SDRAMConfig; }
    const CPib& GetPackagePib() const { return m_Pib; }
    CPib& GetPackagePib() { return m_Pib; }
    const CFirmware& GetFirmware() const { return m_Firmware; }
    CFirmware& GetFirmware() { return m_Firmware; }
    const CModule& GetModule() const { return m_Module; }
    CModule& GetModule() { return m_Module; }
    const CSoftloader& GetSoftloader() const { return m_Softloader; }
    CSoftloader& GetSoftloader() { return m_Softloader; }

    // For packages filled from the update catalogue.
    void SetUpdateId(std::uint64_t id) { m_UpdateId = id; }
    void SetName(std::string name) { m_Name = std::move(name); }
    void SetSDRAMConfig(CSDRAMConfig config) { m_SDRAMConfig = std::move(config); }
    void SetPackagePib(CPib pib) { m_Pib = std::move(pib); }
    void SetFirmware(CFirmware firmware) { m_Firmware = std::move(firmware); }
    void SetModule(CModule module) { m_Module = std::move(module); }
    void SetSoftloader(CSoftloader softloader) { m_Softloader = std::move(softloader); }

private:
    enum class ModuleForm { None, Required, WhenNamed };
    CUpdate(const std::string& name, const std::filesystem::path& sdramPath, const std::filesystem::path& firmwarePath,
            const std::filesystem::path& pibPath, const std::filesystem::path& modulePath, ModuleForm moduleForm,
            const std::filesystem::path& softloaderPath);

    std::uint64_t m_UpdateId = 0;
    std::string m_Name;
    CSDRAMConfig m_SDRAMConfig;
    CPib m_Pib;
    CFirmware m_Firmware;
    CModule m_Module;
    CSoftloader m_Softloader;
};
