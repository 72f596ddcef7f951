#pragma once
// The update-package editor's package build, from the form's values to a package or a refusal:
// the form's checks, the package's images read from their files, and the values written into
// the package's own PIB. No widget takes part: the editor's page (CDeviceUpdate) collects the
// values, asks the operator through `confirm`, shows the refusal and adds the package.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dyx/ui/editors/TR069Details.h"
#include "common/images/Update.h"

class CPibTranslator;

// The values the three name fields start with; an empty field takes its start value.
inline constexpr const char* kStartManufacturing = "Varrow Kelmin HomePlug AV Device";
inline constexpr const char* kStartDeviceName = "Varrow Kelmin Enabled Product";
inline constexpr const char* kStartNetworkName = "Varrow Kelmin Enabled Product";

// A firmware and a PIB whose versions do not belong together.
inline constexpr const char* kFirmwarePibMismatch = "Invalid Firware PIB combination";

// Hex digits of an NVAK key.
inline constexpr int kNvakKeyDigits = 32;

// One of the names written into the PIB: the field's text, and whether the form lets the PIB
// take it (the field is enabled).
struct PackageName {
    QString text;
    bool written = true;
};

// The form's values as the package build reads them.
struct PackageForm {
    std::string name;
    std::string firmwarePath;
    std::string softloaderPath;  // empty: none
    std::string pibPath;
    std::string modulePath;      // empty: no custom module
    QString nmk;
    PackageName manufacturing;
    PackageName deviceName;
    PackageName networkName;
    // NVAK protection ("Configuration Security"): the level's position in its list (0 for
    // level 1), a key of hex digits or else a password.
    bool secured = false;
    int securityIndex = 0;
    bool nvakIsKey = true;
    QString nvak;
    // The custom module's kind: MDIO (block 0 or 1) or custom (the chosen id and the typed
    // sub id).
    bool mdio = false;
    bool custom = false;
    bool block0 = true;
    std::uint16_t moduleId = 0;
    QString subId;
    // The TR-069 page's details when the package switches TR-069 on.
    std::optional<TR069_DETAILS> tr069;
};

struct PackageBuild {
    // The package, its PIB written and its checksum repaired; null when refused.
    std::unique_ptr<CUpdate> package;
    // What the operator is told of a refusal; empty for a declined question and for a field
    // the PIB library refused (neither says more).
    std::string error;
    // The names as the build left them: an empty field it reached took its start value.
    QString manufacturing;
    QString deviceName;
    QString networkName;
};

// `catalogue` holds the packages the name must differ from (letter case aside) and binds the
// new package's PIB while its values go in; the package is not added to it. `confirm` asks an
// OK/Cancel question and gives true for OK (a NMK shorter than 24 characters).
PackageBuild BuildPackage(const PackageForm& form, CPibTranslator& catalogue,
                          const std::function<bool(const std::string&)>& confirm);
