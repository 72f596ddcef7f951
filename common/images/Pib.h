#pragma once
// The parameter block (PIB) of an update package.
//
// A PIB comes as a plain PIB file, wrapped in an NVM container (image type 15, with or without
// a manifest), or as bytes read back from a device or decoded from the update catalogue. With
// a container the object keeps the whole container and the PIB image lies inside it, so that
// changes made to the PIB image change the container's bytes too.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/images/Nvm.h"
#include "common/images/Versions.h"
#include "common/values/PacketData.h"

class CPib {
public:
    // The empty PIB: unknown version, lengths 0, empty texts, no image, not in a container.
    CPib() = default;

    // Loads a plain PIB file or an NVM container holding a PIB. Throws CDyxError (class
    // "CPib", method "CPib(const tstring&)", code 0x80042305) for an empty path, a file that
    // cannot be opened, allocated or read, an empty file, a container whose header chain runs
    // past its end, and a container that holds no PIB image.
    explicit CPib(const std::filesystem::path& path);

    // Builds a PIB from bytes in memory (a device's PIB or NVM read back, or catalogue data),
    // which are copied. In an NVM container the PIB image lies at the container's start + the
    // type-15 header's image NVM offset; a container whose PIB image does not lie inside the
    // bytes gives the empty PIB, as do no bytes. Throws CDyxError (code 0x80053030) only when
    // the copy cannot be allocated.
    explicit CPib(const PACKET_DATA& image);

    // Builds a PIB from the bytes of a PIB file held in memory (the update catalogue keeps a
    // package's PIB file so) by the rule of loading the file: a PIB inside an NVM container
    // lies right behind its type-15 header, whatever the header's image NVM offset says. No
    // bytes give the empty PIB. Throws CDyxError as the file loader does (class "CPib", code
    // 0x80042305, the message naming `source`) for a container whose header chain runs past
    // its end or that holds no PIB image, and with code 0x80053030 when the copy cannot be
    // allocated.
    static CPib FromFileBytes(const PACKET_DATA& bytes, const std::string& source);

    // Copies version, lengths, MD5 text, the in-container flag and the image (with its
    // container); the source file stays empty.
    CPib(const CPib& other);
    CPib& operator=(const CPib& other);
    // Moves keep every field, the source file included, and leave the empty PIB.
    CPib(CPib&& other) noexcept;
    CPib& operator=(CPib&& other) noexcept;
    ~CPib() = default;

    void swap(CPib& other) noexcept;

    const CPibVersion& GetVersion() const { return m_Version; }
    std::uint32_t GetPibLength() const { return m_PibLength; }
    // The whole container's length, 0 when the PIB came plain.
    std::uint32_t GetContainerLength() const { return m_ContainerLength; }
    const std::string& GetMd5Text() const { return m_Md5Text; }
    const std::string& GetSourceFile() const { return m_SourceFile; }
    bool IsInContainer() const { return m_InContainer != 0; }
    bool HasImage() const { return !m_Buffer.empty(); }

    // The PIB image (PIB length bytes), inside the container when there is one; null / empty
    // when the object has no image.
    std::uint8_t* GetPibImage() { return HasImage() ? m_Buffer.data() + m_PibOffset : nullptr; }
    const std::uint8_t* GetPibImage() const { return HasImage() ? m_Buffer.data() + m_PibOffset : nullptr; }
    std::span<std::uint8_t> PibImage() { return {GetPibImage(), HasImage() ? m_PibLength : 0u}; }
    std::span<const std::uint8_t> PibImage() const { return {GetPibImage(), HasImage() ? m_PibLength : 0u}; }
    // The whole container; empty when the PIB came plain.
    std::span<std::uint8_t> Container() { return {m_Buffer.data(), m_ContainerLength}; }
    std::span<const std::uint8_t> Container() const { return {m_Buffer.data(), m_ContainerLength}; }
    // Where the PIB image lies in the container (0 without one).
    std::uint64_t GetPibOffset() const { return m_PibOffset; }

    // For records filled from the update catalogue.
    void SetVersion(const CPibVersion& version) { m_Version = version; }
    void SetMd5Text(std::string text) { m_Md5Text = std::move(text); }
    void SetSourceFile(std::string path) { m_SourceFile = std::move(path); }

    // As CFirmware::FindImageHeader, on the container when there is one, else on the PIB
    // image; none when the object has no image.
    std::optional<NvmHeaderRecord> FindImageHeader(std::uint32_t type) const;

private:
    // Takes the first `size` bytes of `buffer` as a PIB file's contents (a plain PIB, or an NVM
    // container whose PIB lies behind its header); `source` and `method` name them in errors.
    void TakeFileImage(std::vector<std::uint8_t>&& buffer, std::size_t size, const std::string& source,
                       const char* method);
    // The digest and version of the bytes just taken: over the container and from its
    // manifest when there is one, else over the PIB and from the PIB itself.
    void TakeDigestAndVersion(const std::optional<CNvmManifest>& manifest);

    CPibVersion m_Version;
    std::uint32_t m_PibLength = 0;
    std::uint32_t m_ContainerLength = 0;
    std::string m_Md5Text;
    std::string m_SourceFile;
    // The container when there is one, else the PIB image's own buffer; empty for no image.
    std::vector<std::uint8_t> m_Buffer;
    std::uint64_t m_PibOffset = 0;
    std::uint32_t m_InContainer = 0;
};
