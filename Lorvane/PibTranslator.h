#pragma once
// CPibTranslator: the one class that liblorvane.so exports.
//
// One object bundles the update catalogue (a list of CUpdate packages), the station
// configuration (Configuration.xml) and the test-definition check, the binding of PIB images
// and the PIB field operations. It runs on the caller's thread and takes no locks: calls on
// one object must not overlap. CUpdate and COperationParameters objects cross the library's
// boundary in both directions; both sides build the foundation (common/) from the same
// sources and share one heap.
//
// Ownership: the translator owns the packages in its list (handed over with AddUpdate or read
// from a catalogue) and deletes each once when it goes; RemoveUpdate and ClearUpdates give
// packages back to the caller without deleting them. A bound-PIB handle lives from BindPib to
// UnbindPib; the bound image stays owned by its CPib, which must outlive the binding. A
// COperationParameters returned by ParseConfigurationXml belongs to the caller.
//
// Results: field operations, UpdateCheckSumForDownload and UnbindPib return 0 or -1; lookups
// a pointer or null; BindPib null for a refused image; AddUpdate, RemoveUpdate and
// ClearUpdates always 0. Field operations never log or report the keys and texts they move.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "Lorvane/catalogue/CatalogueNodes.h"
#include "Lorvane/catalogue/UpdateList.h"
#include "Lorvane/pib/PibLayout.h"
#include "common/config/ConfigRecords.h"
#include "common/config/XmlDocument.h"
#include "common/crypto/EncryptionKey.h"
#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"

#define LORVANE_API __attribute__((visibility("default")))

// A 6-byte MAC address value of a PIB, copied byte for byte.
class CCMACAddress {
public:
    static constexpr std::size_t kSize = 6;

    CCMACAddress() = default;
    explicit CCMACAddress(std::span<const std::uint8_t, kSize> bytes) { std::memcpy(m_Bytes.data(), bytes.data(), kSize); }
    explicit CCMACAddress(const CMAC_ADDR& mac) { std::memcpy(m_Bytes.data(), mac.data(), kSize); }

    const std::array<std::uint8_t, kSize>& Bytes() const { return m_Bytes; }
    std::uint8_t* data() { return m_Bytes.data(); }
    const std::uint8_t* data() const { return m_Bytes.data(); }
    static constexpr std::size_t size() { return kSize; }

    friend bool operator==(const CCMACAddress&, const CCMACAddress&) = default;

private:
    std::array<std::uint8_t, kSize> m_Bytes{};
};

// A 64-byte HFID text of a PIB; a full field has no terminating zero.
class CCHFID {
public:
    static constexpr std::size_t kSize = 64;

    const std::array<std::uint8_t, kSize>& Bytes() const { return m_Bytes; }
    std::uint8_t* data() { return m_Bytes.data(); }
    const std::uint8_t* data() const { return m_Bytes.data(); }
    static constexpr std::size_t size() { return kSize; }
    // The text up to its first zero byte or the field's end.
    std::string ToString() const
    {
        const auto* text = reinterpret_cast<const char*>(m_Bytes.data());
        return std::string(text, ::strnlen(text, kSize));
    }

    friend bool operator==(const CCHFID&, const CCHFID&) = default;

private:
    std::array<std::uint8_t, kSize> m_Bytes{};
};

// The CCo selection mode of a PIB: one byte, 0 to 3.
struct EECCoModeSelect {
    enum tSelect : std::uint8_t {};
};

class LORVANE_API CPibTranslator {
public:
    // ---- Lifetime ----
    // With the XML document helper that the configuration members use.
    CPibTranslator();
    // Without the XML document helper (so the configuration members fail); runs
    // LoadUpdateValidator(validatorPath) and ignores its result.
    explicit CPibTranslator(const std::string& validatorPath);
    // A copy would release the same packages and handles as its source.
    CPibTranslator(const CPibTranslator&) = delete;
    CPibTranslator& operator=(const CPibTranslator&) = delete;
    // Deletes every package still in the list; releases the handles still bound (their
    // images are left as they are).
    ~CPibTranslator();

    // ---- Update list ----
    // Appends a package and takes ownership; null is ignored. A package whose id another
    // package of the list already has gets a new id (0 to 32767). Always 0.
    std::int32_t AddUpdate(CUpdate* update);
    // Takes out, without deleting, the first entry holding the package at `index`; nothing
    // for an index at or beyond the count. Always 0.
    std::int32_t RemoveUpdate(std::uint32_t index);
    // Takes out every package without deleting any. Always 0.
    std::int32_t ClearUpdates();
    CUpdate* GetFirst();
    // Null at the end of the list and for an empty list.
    CUpdate* GetNext();
    // The package at `index`; null at or beyond the count.
    const CUpdate* GetUpdate(std::uint32_t index) const;
    // The first package with the id; with the firmware version (an empty Type matches any);
    // with the composite number and build date of the firmware version text.
    const CUpdate* Find(std::uint64_t id) const;
    const CUpdate* Find(const CFirmwareVersion& version) const;
    const CUpdate* Find(const std::string& versionText) const;
    // 0 when the package's PIB major and minor version are those its firmware expects, -1
    // otherwise and for no package.
    std::int32_t ValidateUpdate(const CUpdate* update);

    // ---- Catalogue ----
    // 0 when the library file at `path` carries data resource 110 (an ELF section
    // ".rcdata.110", read as data, never loaded); -1 with the error record filled otherwise.
    std::int32_t LoadUpdateValidator(const std::string& path);
    // Loads nothing: always -1.
    std::int32_t LoadUpdates(const std::string& path);
    // Reads the update catalogue at `path` into the list: 1 when it was read, the list then
    // holding exactly its packages (those it held before are given back, not deleted); 0 when
    // it was not, with a message box saying why and the list unchanged.
    std::int32_t ParseUpdatesXml(std::string path);
    // Writes the list, first to last, as the update catalogue at `path`; the list's cursor ends
    // on its last package. Returns the translator's own model of the written catalogue, valid
    // until the next save or the translator's end; null when the catalogue could not be
    // written (the file at `path` is then unchanged and a message box says so).
    MUpdatePackages* SaveXmlPackageXmlNode(std::string path);

    // ---- Configuration ----
    // The station configuration read from `path`, or null when the file does not load or is
    // not a configuration, and always null on a translator made with a validator path.
    std::unique_ptr<COperationParameters> ParseConfigurationXml(std::string path);
    // 1 when the configuration was written to `path`, 0 otherwise.
    std::int32_t CreateConfigurationXml(const COperationParameters* params, std::string path);
    // 1 when `path` is an XML document whose root is TestSuite (any case), else 0.
    std::int32_t ValidateTestDefFile(std::string path);

    // ---- PIB binding ----
    // Binds the CPib's own image in place (no copy) after validating it, and returns its
    // handle; null for a refused image, which is then left unchanged. Images of the PX3520
    // family (chip word 0x3520) get the marker 0x3520 at offset 2 and their length at offset
    // 4. Also null when the handle cannot be allocated, the error record then holding code
    // 0x80053030.
    void* BindPib(CPib& pib);
    // The same for the package's own CPib; null for no package.
    void* BindPib(CUpdate* update);
    // 0 for a null handle and after unbinding (the u16 at offset 6 is cleared); -1 for a
    // handle this translator did not bind.
    std::int32_t UnbindPib(void* handle);
    // The CPib bound under the handle; null for a null or unknown handle.
    const CPib* GetBoundPib(void* handle) const;
    // The length of a raw PIB or of the PIB part of an NVM container, for a caller that holds
    // the whole image; 0 when it cannot be read.
    std::uint32_t GetPibLength(unsigned char* image);
    // The same when only `available` bytes are at hand (a header read from a device): 0 when a
    // header needed lies beyond them, and for a length above 1 MiB.
    std::uint32_t GetPibLength(const unsigned char* image, std::uint32_t available);
    // The version of a raw PIB (bytes 0 and 1, chip word 0) or of an NVM container (from its
    // manifest), for a caller that holds the whole image.
    static CPibVersion GetPibVersion(unsigned char* image);
    // The same when only `available` bytes are at hand: nothing beyond them is read. A
    // manifest whose header or data lies beyond them is not taken (the PIB's own bytes 0 and 1
    // give the version); fewer than two bytes, or none, give the unknown version.
    static CPibVersion GetPibVersion(const unsigned char* image, std::uint32_t available);
    // Repairs the bound image's checksum: marker and checksum fields := 0, then the checksum
    // of the image's (u16 at offset 4) / 4 words at offset 8. -1 for an unknown handle and
    // when that length does not fit the image.
    std::int32_t UpdateCheckSumForDownload(void* handle);

    // ---- PIB fields (0 done, -1 refused; a refusal changes nothing) ----
    std::int32_t GetMacAddress(void* handle, CCMACAddress& out);
    // Refuses a group address and 02:E3:D7:00:00:01 to 02:E3:D7:00:00:03.
    std::int32_t SetMacAddress(void* handle, const CCMACAddress& mac);
    std::int32_t GetDAK(void* handle, CCEncryptionKey& out);
    std::int32_t SetDAK(void* handle, const CCEncryptionKey& key);
    std::int32_t GetNMK(void* handle, CCEncryptionKey& out);
    // Writes the NMK and the network identifier derived from it (security level 0).
    std::int32_t SetNMK(void* handle, const CCEncryptionKey& key);
    // The NVAK level (0 to 3) and key.
    std::int32_t GetNVAK(void* handle, unsigned char& count, CCEncryptionKey& key);
    // Count 0 clears the NVAK; above 3 is refused.
    std::int32_t SetNVAK(void* handle, unsigned char count, const CCEncryptionKey& key);
    std::int32_t GetCCoSelection(void* handle, EECCoModeSelect::tSelect& out);
    std::int32_t SetCCoSelection(void* handle, const EECCoModeSelect::tSelect& mode);
    std::int32_t GetManufacturerString(void* handle, CCHFID& out);
    std::int32_t GetDeviceName(void* handle, CCHFID& out);
    std::int32_t GetNetworkName(void* handle, CCHFID& out);
    // An empty text is refused; a longer one keeps its first 64 bytes, with no terminator then.
    std::int32_t SetManufacturerString(void* handle, const char* text);
    std::int32_t SetDeviceName(void* handle, const char* text);
    std::int32_t SetNetworkName(void* handle, const char* text);
    std::int32_t GetChipSignatureId(void* handle, std::uint32_t& out);
    std::int32_t GetTR069Enabled(void* handle, bool& out);
    std::int32_t SetTR069Enabled(void* handle, bool enable);
    // *out points at the text inside the bound image (valid while it stays bound and
    // unchanged); refused for a text without a terminator within 257 bytes.
    std::int32_t GetACSUrl(void* handle, const char** out);
    std::int32_t GetACSUserName(void* handle, const char** out);
    std::int32_t GetACSPassword(void* handle, const char** out);
    // At most 256 characters; the rest of the field is cleared.
    std::int32_t SetACSUrl(void* handle, const char* text);
    std::int32_t SetACSUserName(void* handle, const char* text);
    std::int32_t SetACSPassword(void* handle, const char* text);
    std::int32_t GetHwCouplingState(void* handle, bool& out);
    // Refused on images whose coupling bytes lie in their TR-069 block (no marker, major
    // version other than 5).
    std::int32_t SetHwCouplingState(void* handle, bool first, bool second);
    // Only images with the marker layout have host-interface enables.
    std::int32_t HostInterface_Ethernet_SetInterfaceToEnabled(void* handle, bool enable);
    std::int32_t HostInterface_SpiSlave_SetInterfaceEnabled(void* handle, bool enable);
    std::int32_t HostInterface_Uart_SetInterfaceEnabled(void* handle, bool enable);

    // The details of the last operation that reports them (LoadUpdateValidator, the
    // configuration members, allocation failures), for diagnostics.
    const CStatus& GetErrorRecord() const { return m_Status; }

private:
    void ClearError();
    // The accessor of the bound entry for the handle; null for a null or unknown handle.
    lorvane::CPibAccessor* Accessor(void* handle);
    void* Bind(CPib& pib, const char* method);

    // The catalogue's entry readers (Lorvane/catalogue/Catalogue.h): none for an element of another
    // name; a section that cannot be read throws lorvane::CCatalogueFormatError.
    std::unique_ptr<CUpdate> ParsePackage(pugi::xml_node node);
    std::unique_ptr<CFirmware> ParseFW(pugi::xml_node node);
    CFirmwareVersion ParseFwVersion(pugi::xml_node node);
    std::unique_ptr<CPib> ParsePIB(pugi::xml_node node);
    CPibVersion ParsePIBVersion(pugi::xml_node node);
    std::unique_ptr<CSDRAMConfig> ParseSdram(pugi::xml_node node);
    std::unique_ptr<CSoftloader> ParseSoftLoader(pugi::xml_node node);
    std::unique_ptr<CModule> ParseCustomModule(pugi::xml_node node);

    CStatus m_Status;
    lorvane::CBoundPibTable m_BoundPibs;
    lorvane::CUpdateList m_Updates;
    std::uint32_t m_ErrorCode = 0;
    std::string m_ErrorText;
    std::unique_ptr<CXmlDocument> m_XmlDocument;
    // The catalogue written last.
    MUpdatePackages m_UpdatePackages;
};
