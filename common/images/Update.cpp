/*
 * Draws the 15-bit random numbers that serve as update ids, and builds a CUpdate from the paths of
 * its images. The numbers come from a replaceable source or, without one, from a built-in
 * generator that is seeded at first use. The public path constructors all delegate to one that
 * takes a ModuleForm, which settles whether a custom module is loaded.
 */
#include "common/images/Update.h"

#include <chrono>
#include <mutex>
#include <random>
#include <utility>

namespace {

// Guards the source, the generator's state and the seeded flag below.
std::mutex g_RandomMutex;
PackageRandomSource g_RandomSource;
std::uint32_t g_RandomState = 0;
bool g_RandomSeeded = false;

std::uint32_t SystemSeed()
{
    try {
        // std::random_device may throw where no random source is available; the low 32 bits of the
        // clock then serve as the seed.
        return std::random_device{}();
    } catch (const std::exception&) {
        return static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
}

}  // namespace

std::uint32_t NextPackageRandom()
{
    PackageRandomSource source;
    {
        std::lock_guard lock(g_RandomMutex);
        if (!g_RandomSource) {
            if (!g_RandomSeeded) {
                g_RandomState = SystemSeed();
                g_RandomSeeded = true;
            }
            // Unsigned arithmetic wraps at 32 bits, as this generator needs. Example: state 1
            // becomes 2745024, and its bits 16 to 30 give 41.
            g_RandomState = g_RandomState * 214013u + 2531011u;
            return (g_RandomState >> 16) & 0x7FFFu;
        }
        // The source is copied under the lock but called after its release: the mutex is not
        // recursive, so a source that came back to this function or replaced itself would
        // otherwise lock up. Threads may therefore call the source at the same time.
        source = g_RandomSource;
    }
    // Keeps a source's values in the built-in range of 0 to 32767: 0x12345 becomes 0x2345.
    return source() & 0x7FFFu;
}

// Returns the former source so that a caller can put it back. An empty one brings back the
// built-in generator, which goes on from its last state without a new seed.
PackageRandomSource SetPackageRandomSource(PackageRandomSource source)
{
    std::lock_guard lock(g_RandomMutex);
    return std::exchange(g_RandomSource, std::move(source));
}

CUpdate::CUpdate() : m_UpdateId(NextPackageRandom()) {}

CUpdate::CUpdate(const std::string& name, const std::filesystem::path& sdramPath,
                 const std::filesystem::path& firmwarePath, const std::filesystem::path& pibPath)
    : CUpdate(name, sdramPath, firmwarePath, pibPath, {}, ModuleForm::None, {})
{
}

CUpdate::CUpdate(const std::string& name, const std::filesystem::path& sdramPath,
                 const std::filesystem::path& firmwarePath, const std::filesystem::path& pibPath,
                 const std::filesystem::path& modulePath)
    : CUpdate(name, sdramPath, firmwarePath, pibPath, modulePath, ModuleForm::Required, {})
{
}

CUpdate::CUpdate(const std::string& name, const std::filesystem::path& sdramPath,
                 const std::filesystem::path& firmwarePath, const std::filesystem::path& pibPath,
                 const std::filesystem::path& modulePath, const std::filesystem::path& softloaderPath)
    : CUpdate(name, sdramPath, firmwarePath, pibPath, modulePath, ModuleForm::WhenNamed, softloaderPath)
{
}

namespace {

// With `load` false the path is not looked at. Required passes even an empty path on to CModule,
// while WhenNamed loads only for a path that is not empty.
CModule LoadModule(const std::filesystem::path& path, bool load)
{
    return load ? CModule(path) : CModule();
}

}  // namespace

// Members are built in their order of declaration, so the images load in the order SDRAM
// configuration, PIB, firmware, custom module, softloader.
CUpdate::CUpdate(const std::string& name, const std::filesystem::path& sdramPath,
                 const std::filesystem::path& firmwarePath, const std::filesystem::path& pibPath,
                 const std::filesystem::path& modulePath, ModuleForm moduleForm,
                 const std::filesystem::path& softloaderPath)
    : m_UpdateId(0),
      m_Name(name),
      m_SDRAMConfig(sdramPath),
      m_Pib(pibPath),
      m_Firmware(firmwarePath),
      m_Module(LoadModule(modulePath, moduleForm == ModuleForm::Required ||
                                          (moduleForm == ModuleForm::WhenNamed && !modulePath.empty()))),
      m_Softloader(softloaderPath)
{
    // Drawn only after all images have loaded, so a load that throws uses up no number.
    m_UpdateId = NextPackageRandom();
}
