#pragma once
// The node models from which the update catalogue Updates.xml is written.
//
// A node set takes the values of one image object of the update model, creates the child
// elements of its catalogue section in the catalogue's order and forms, and gathers them in
// one document fragment; the package model creates the section element and moves the
// fragment's children into it. Numbers are written in unsigned decimal (the firmware
// version's in signed decimal, see MFirmwareVersion), byte blocks as
// upper-case hexadecimal, texts as held (bounded by their field widths), and an element
// whose text would be empty gets no content at all.
//
// Every node is created in the document that is saved. Element handles are shared by copies
// of a node set, as is an owned nested node set or byte block; the handles stay valid as long
// as that document lives.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/config/XmlDocument.h"
#include "common/images/Firmware.h"
#include "common/images/Module.h"
#include "common/images/Pib.h"
#include "common/images/SdramConfig.h"
#include "common/images/Update.h"

// Where the PIB section's ID comes from: numbers 0 to 32767, one per PIB written. An empty
// function stands for NextPackageRandom.
using CatalogueIdSource = std::function<std::uint32_t()>;

// The bytes a node set renders, shared by its copies.
using CatalogueBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// MajorVersion and MinorVersion inside the PIB section's Version.
class MPibVersion {
public:
    MPibVersion() = default;
    // The low 8 bits of the version's major and minor numbers.
    static MPibVersion Build(CXmlDocument& doc, const CPibVersion& version);

    std::uint8_t GetMajor() const { return m_Major; }
    std::uint8_t GetMinor() const { return m_Minor; }
    pugi::xml_node GetChildren() const { return m_Children; }

private:
    pugi::xml_node m_MajorVersionElement;
    std::uint8_t m_Major = 0;
    pugi::xml_node m_MinorVersionElement;
    std::uint8_t m_Minor = 0;
    pugi::xml_node m_Children;
};

// SourceFile, ID, Version, Size, Hash, Data of a PIB section.
class MPib {
public:
    MPib() = default;
    // Data is the whole NVM container when the PIB came inside one, else the PIB image.
    // ID is drawn from `ids` each time the node set is built.
    static MPib Build(CXmlDocument& doc, const CPib& pib, const CatalogueIdSource& ids = {});

    std::uint64_t GetId() const { return m_Id; }
    std::uint32_t GetSize() const { return m_Size; }
    const MPibVersion* GetVersion() const { return m_Version.get(); }
    pugi::xml_node GetChildren() const { return m_Children; }

private:
    pugi::xml_node m_SourceFileElement;
    std::string m_SourceFile;
    pugi::xml_node m_IdElement;
    std::uint64_t m_Id = 0;
    pugi::xml_node m_VersionElement;
    std::shared_ptr<MPibVersion> m_Version;
    pugi::xml_node m_SizeElement;
    std::uint32_t m_Size = 0;
    pugi::xml_node m_HashElement;
    std::string m_Md5Text;
    pugi::xml_node m_DataElement;
    CatalogueBytes m_Bytes;
    pugi::xml_node m_Children;
};

// SourceFile, Version, Size, Hash, Data of an SDRAM-configuration section.
class MSDRAMConfig {
public:
    MSDRAMConfig() = default;
    static MSDRAMConfig Build(CXmlDocument& doc, const CSDRAMConfig& config);

    std::uint32_t GetSize() const { return m_Size; }
    pugi::xml_node GetChildren() const { return m_Children; }

private:
    pugi::xml_node m_SourceFileElement;
    std::string m_SourceFile;
    pugi::xml_node m_VersionElement;
    std::uint8_t m_Version = 0;
    pugi::xml_node m_SizeElement;
    std::uint32_t m_Size = 0;
    pugi::xml_node m_HashElement;
    std::string m_Md5Text;
    pugi::xml_node m_DataElement;
    CatalogueBytes m_Bytes;
    pugi::xml_node m_Children;
};

// The ten elements inside the firmware section's Version.
class MFirmwareVersion {
public:
    MFirmwareVersion() = default;
    // Five numbers, each as the signed decimal of its 32 bits (the reader takes the numbers as
    // signed 32-bit decimals, so a number above 2147483647 reads back as it was), Family,
    // Type, BuildDate and ReleaseType as the texts their fields hold
    // (never beyond a field's width), and SDRAMType as one character (its low 8 bits; no
    // text for 0). The third composite character and the PIB version are not written.
    static MFirmwareVersion Build(CXmlDocument& doc, const CFirmwareVersion& version);

    pugi::xml_node GetChildren() const { return m_Children; }

private:
    pugi::xml_node m_MajorVersionElement;
    std::uint32_t m_MajorVersion = 0;
    pugi::xml_node m_MinorVersionElement;
    std::uint32_t m_MinorVersion = 0;
    pugi::xml_node m_CompositeVersionElement;
    std::uint32_t m_CompositeVersion = 0;
    pugi::xml_node m_SustainingVersionElement;
    std::uint32_t m_SustainingVersion = 0;
    pugi::xml_node m_BuildNumberElement;
    std::uint32_t m_BuildNumber = 0;
    pugi::xml_node m_FamilyElement;
    std::string m_Family;
    pugi::xml_node m_TypeElement;
    std::string m_Type;
    pugi::xml_node m_BuildDateElement;
    std::string m_BuildDate;
    pugi::xml_node m_ReleaseTypeElement;
    std::string m_ReleaseType;
    pugi::xml_node m_SDRAMTypeElement;
    std::uint8_t m_SDRAMType = 0;
    pugi::xml_node m_Children;
};

// SourceFile, Version, Size, Signature, Hash, Data of a firmware section.
class MFirmware {
public:
    MFirmware() = default;
    static MFirmware Build(CXmlDocument& doc, const CFirmware& firmware);

    std::uint32_t GetSize() const { return m_Size; }
    pugi::xml_node GetChildren() const { return m_Children; }

private:
    pugi::xml_node m_SourceFileElement;
    std::string m_SourceFile;
    pugi::xml_node m_VersionElement;
    std::shared_ptr<MFirmwareVersion> m_Version;
    pugi::xml_node m_SizeElement;
    std::uint32_t m_Size = 0;
    pugi::xml_node m_SignatureElement;
    std::string m_Signature;
    pugi::xml_node m_HashElement;
    std::string m_Md5Text;
    pugi::xml_node m_DataElement;
    CatalogueBytes m_Bytes;
    pugi::xml_node m_Children;
};

// Size, Data of a softloader section.
class MSoftLoader {
public:
    MSoftLoader() = default;
    static MSoftLoader Build(CXmlDocument& doc, const CSoftloader& softloader);

    std::uint32_t GetSize() const { return m_Size; }
    pugi::xml_node GetChildren() const { return m_Children; }

private:
    pugi::xml_node m_SizeElement;
    std::uint32_t m_Size = 0;
    pugi::xml_node m_DataElement;
    CatalogueBytes m_Bytes;
    pugi::xml_node m_Children;
};

// ID, SubID, Size, BinaryData of the custom module's Module element.
class MModule {
public:
    MModule() = default;
    static MModule Build(CXmlDocument& doc, const CModule& module);

    std::uint32_t GetSize() const { return m_Size; }
    pugi::xml_node GetChildren() const { return m_Children; }

private:
    pugi::xml_node m_IdElement;
    std::uint16_t m_Id = 0;
    pugi::xml_node m_SubIdElement;
    std::uint16_t m_SubId = 0;
    pugi::xml_node m_SizeElement;
    std::uint32_t m_Size = 0;
    pugi::xml_node m_BinaryDataElement;
    CatalogueBytes m_Bytes;
    pugi::xml_node m_Children;
};

// CustomModules holding the one Module of a package.
class MCustomModules {
public:
    MCustomModules() = default;
    static MCustomModules Build(CXmlDocument& doc, const CModule& module);

    std::uint32_t GetSize() const { return m_Module ? m_Module->GetSize() : 0; }
    // The CustomModules element, which goes into CustomPackages.
    pugi::xml_node GetCustomModules() const { return m_CustomModulesElement; }

private:
    pugi::xml_node m_CustomModulesElement;
    pugi::xml_node m_ModuleElement;
    std::shared_ptr<MModule> m_Module;
};

// One Package element: ID, Deprecated, Descriptor and a section for each image that has
// bytes, in the order SDRAMConfig, SoftLoader, PIB, Firmware, CustomPackages.
class MUpdatePackage {
public:
    MUpdatePackage(CXmlDocument& doc, const CUpdate& update, const CatalogueIdSource& pibIds = {});

    pugi::xml_node GetPackage() const { return m_Package; }
    std::uint64_t GetId() const { return m_Id; }

private:
    pugi::xml_node m_Package;
    pugi::xml_node m_IdElement;
    std::uint64_t m_Id = 0;
    pugi::xml_node m_DeprecatedElement;
    bool m_Deprecated = false;
    pugi::xml_node m_DescriptorElement;
    std::string m_Descriptor;
    pugi::xml_node m_SdramElement;
    std::shared_ptr<MSDRAMConfig> m_Sdram;
    pugi::xml_node m_PibElement;
    std::shared_ptr<MPib> m_Pib;
    pugi::xml_node m_FirmwareElement;
    std::shared_ptr<MFirmware> m_Firmware;
    pugi::xml_node m_SoftLoaderElement;
    std::shared_ptr<MSoftLoader> m_SoftLoader;
    pugi::xml_node m_CustomPackagesElement;
    std::shared_ptr<MCustomModules> m_CustomModules;
    pugi::xml_node m_Children;
};

// The catalogue's root model: PackagedUpdates and its Packages. It keeps the document its
// elements belong to, so that they stay valid until the next Build or Release (or the
// model's end); copies share them.
class MUpdatePackages {
public:
    MUpdatePackages() = default;

    // Releases the previous elements and creates PackagedUpdates, with its namespace
    // declaration, and Packages inside it, in `document`.
    void Build(std::shared_ptr<CXmlDocument> document);
    // Appends a Package element to Packages; false, appending nothing, for none or before
    // Build.
    bool AppendPackage(pugi::xml_node package);
    // Drops the elements and the document: both handles become none.
    void Release();

    pugi::xml_node GetRoot() const { return m_Root; }
    pugi::xml_node GetPackages() const { return m_Packages; }
    const std::shared_ptr<CXmlDocument>& GetDocument() const { return m_Document; }

private:
    std::shared_ptr<CXmlDocument> m_Document;
    pugi::xml_node m_Root;
    pugi::xml_node m_Packages;
};
