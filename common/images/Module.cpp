/*
 * Creates, loads and copies a custom module image. Length and buffer have to change together,
 * since GetImage spans m_Length bytes without a check of its own. File contents come through
 * ReadImageFile, whose faults become CDyxError exceptions; assignment builds its copy completely
 * and then swaps it in, so a failed one leaves the target unchanged.
 */
#include "common/images/Module.h"

#include <new>
#include <utility>

#include "common/images/Nvm.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kClass = "CModule";
constexpr const char* kFileMethod = "CModule(const tstring&)";
constexpr const char* kBufferMessage = "Could not create an instance of Buffer for the XML Data.";

CDyxError ModuleFileError(std::string message, int systemError = 0)
{
    return MakeDyxError(kClass, kFileMethod, kErrImageFile, std::move(message),
                        static_cast<std::uint32_t>(systemError));
}

}  // namespace

CModule::CModule(std::uint32_t size) : m_Length(size)
{
    try {
        m_Data.assign(size, 0);
    } catch (const std::bad_alloc&) {
        throw MakeDyxError(kClass, "CModule(UINT32)", kErrImageAlloc, kBufferMessage);
    }
}

CModule::CModule(const std::filesystem::path& path)
{
    if (path.empty())
        throw ModuleFileError("Empty or Invalid Custom Module Binary File");
    ImageFile file = ReadImageFile(path);
    switch (file.fault) {
    case ImageFileFault::None: break;
    case ImageFileFault::Open: throw ModuleFileError("Invalid Binary File (" + path.string() + ")", file.systemError);
    // A failed allocation carries the file error code here, while the size constructor reports
    // kErrImageAlloc.
    case ImageFileFault::TooLarge:
    case ImageFileFault::Alloc:
        throw ModuleFileError("Could not allocate a buffer of size: " + std::to_string(file.size));
    case ImageFileFault::ShortRead: throw ModuleFileError("Error Reading Custom Module Config File.", file.systemError);
    }
    if (file.size == 0)
        throw ModuleFileError("Empty or Invalid Custom Module Binary File (" + path.string() + "): the file is empty");
    // Fits in 32 bits, as ReadImageFile refuses sizes from 0xFFFFFFFF up.
    m_Length = static_cast<std::uint32_t>(file.size);
    m_Data = std::move(file.bytes);  // keeps the zero byte after the data
}

CModule::CModule(const CModule& other) : m_ModuleId(other.m_ModuleId), m_SubId(other.m_SubId), m_Length(other.m_Length)
{
    try {
        m_Data = other.m_Data;
    } catch (const std::bad_alloc&) {
        throw MakeDyxError(kClass, "CModule(const CModule&)", kErrImageAlloc, kBufferMessage);
    }
}

CModule& CModule::operator=(const CModule& other)
{
    if (this != &other) {
        CModule copy(other);
        swap(copy);
    }
    return *this;
}

CModule::CModule(CModule&& other) noexcept { swap(other); }

CModule& CModule::operator=(CModule&& other) noexcept
{
    if (this != &other) {
        // `taken` carries the old data away, so `other` is left empty rather than holding it.
        CModule taken(std::move(other));
        swap(taken);
    }
    return *this;
}

// Assignments and moves depend on this list: a new field has to be added here and to the copy
// constructor.
void CModule::swap(CModule& other) noexcept
{
    std::swap(m_ModuleId, other.m_ModuleId);
    std::swap(m_SubId, other.m_SubId);
    std::swap(m_Length, other.m_Length);
    m_Data.swap(other.m_Data);
}
