/*
 * Turns the values of a filled-in form into one update package whose PIB already carries them, or
 * into a refusal with a message. BuildPackage first runs the checks that need no file, then has
 * ReadImages load the images, validates the result against the catalogue, and binds its PIB so
 * that the setters can write through one handle. NvakOf and WriteTr069 do the secured and TR-069
 * parts. The catalogue serves for lookup, validation and PIB access; adding the finished package
 * to it is left to the caller.
 */
#include "Dyx/ui/editors/PackageBuild.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "common/runtime/DyxError.h"
#include "common/values/Hex.h"

namespace {

constexpr std::uint16_t kMdioModuleId = 4096;
constexpr int kNmkMin = 8;
constexpr int kNmkMax = 64;
constexpr int kNmkWithoutQuestion = 24;

// The PIB fields take 8-bit texts, one byte per character.
std::string EightBit(const QString& text) { return text.toLatin1().toStdString(); }
// The text goes from UTF-8 to Latin-1, so "é" shrinks from two bytes to one. Characters outside
// Latin-1 cannot survive this step.
std::string EightBit(const std::string& utf8) { return EightBit(QString::fromStdString(utf8)); }

// Both bounds are inclusive. An empty text passes, so callers that need a value must test for
// emptiness themselves.
bool AllIn(const QString& text, char16_t low, char16_t high)
{
    for (QChar c : text)
        if (c.unicode() < low || c.unicode() > high)
            return false;
    return true;
}

// ASCII digits and letters only, unlike QChar::isDigit, which would let through digits of other
// scripts.
bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// A decimal number of digits only; beyond the type's range it stays at the maximum. Not
// FieldDigitsNumber: any Unicode digit counts here (QChar::isDigit), not only 0-9.
std::uint16_t SaturatingUint16(const QString& digits)
{
    std::uint32_t value = 0;
    for (QChar c : digits) {
        // Reading ends at the first non-digit, so "12a3" gives 12 and an empty text gives 0.
        if (!c.isDigit())
            break;
        value = value * 10 + static_cast<std::uint32_t>(c.digitValue());
        // Testing after each digit also keeps the 32-bit sum from overflowing, since it never
        // exceeds 655359 here. "70000" passes 7000, reaches 70000 and returns 65535.
        if (value > std::numeric_limits<std::uint16_t>::max())
            return std::numeric_limits<std::uint16_t>::max();
    }
    return static_cast<std::uint16_t>(value);
}

// The key is the leading kSize bytes of the digest; the rest is dropped.
CCEncryptionKey KeyOfDigest(const CSha256& sha)
{
    CCEncryptionKey key;
    key.Set(std::span<const std::uint8_t, CCEncryptionKey::kSize>(sha.GetDigest().data(), CCEncryptionKey::kSize));
    return key;
}

// The package's images read from their files; a refusal names what could not be read.
std::unique_ptr<CUpdate> ReadImages(const PackageForm& form, std::string& error)
{
    try {
        // A softloader selects the longest constructor, which gets the module path even when that
        // is empty. Without one, the module path decides between the other two.
        if (!form.softloaderPath.empty())
            return std::make_unique<CUpdate>(form.name, "", form.firmwarePath, form.pibPath, form.modulePath,
                                             form.softloaderPath);
        if (!form.modulePath.empty())
            return std::make_unique<CUpdate>(form.name, "", form.firmwarePath, form.pibPath, form.modulePath);
        return std::make_unique<CUpdate>(form.name, "", form.firmwarePath, form.pibPath);
    } catch (const CDyxError& e) {
        // Only these two exception types become a refusal; others pass through to the caller.
        error = "Could not create an instance of CUpdate\n" + e.GetMessage();
        if (!e.m_SystemText.empty())
            error += "\n" + e.m_SystemText;
    } catch (const std::bad_alloc&) {
        error = "Could not create an instance of CUpdate";
    }
    return nullptr;
}

// The NVAK of a secured package: from the key's hex digits, or derived from the password.
// Empty when refused, with the reason in `error`.
std::optional<CCEncryptionKey> NvakOf(const PackageForm& form, std::string& error)
{
    const QString& text = form.nvak;
    if (form.nvakIsKey) {
        if (text.isEmpty()) {
            error = "Please provide NVAK Key";
            return std::nullopt;
        }
        if (!std::all_of(text.begin(), text.end(), IsHexDigit)) {
            error = "An Invalid Character was found in the NVAK Key String. Characters should be 0-9,a-f,A-F";
            return std::nullopt;
        }
        std::array<std::uint8_t, CCEncryptionKey::kSize> bytes{};
        const std::string digits = text.toStdString();
        // Digits beyond kNvakKeyDigits are ignored, and the count never runs past the end of a
        // shorter text.
        HexToBytes(digits, std::min<std::size_t>(digits.size(), kNvakKeyDigits), bytes);
        CCEncryptionKey nvak;
        nvak.Set(bytes);
        return nvak;
    }
    if (text.isEmpty()) {
        error = "Please provide NVAK Password";
        return std::nullopt;
    }
    // The range starts after the space, so a password with a blank in it is refused, while the
    // name fields accept blanks.
    if (!AllIn(text, 0x21, 0x7E)) {
        error = "An Invalid Character was found in the NVAK Password String.";
        return std::nullopt;
    }
    CSha256 sha;
    return KeyOfDigest(sha.DeriveNmk(EightBit(text).c_str()));
}

// The TR-069 values into the bound PIB; false when refused (`error` empty when the library
// refused a field).
bool WriteTr069(CPibTranslator& catalogue, void* handle, const TR069_DETAILS& details, std::string& error)
{
    if (catalogue.SetTR069Enabled(handle, true) != 0)
        return false;
    // User name and password each need a choice, static or random. The texts matter only when at
    // least one choice is static.
    const bool userChoice = details.StaticUserName || details.RandomUserName;
    const bool passwordChoice = details.StaticPassword || details.RandomPassword;
    const bool anyStatic = details.StaticUserName || details.StaticPassword;
    if (!userChoice || !passwordChoice || (anyStatic && details.UserName.empty() && details.Password.empty())) {
        error = "ACS User Name/Password is not Entered";
        return false;
    }
    if (catalogue.SetACSUserName(handle, EightBit(details.UserName).c_str()) != 0 ||
        catalogue.SetACSPassword(handle, EightBit(details.Password).c_str()) != 0)
        return false;
    if (details.AcsUrl.empty()) {
        error = "ACS URL is not Entered";
        return false;
    }
    if (catalogue.SetACSUrl(handle, EightBit(details.AcsUrl).c_str()) != 0)
        return false;
    if (details.ProvisioningDetail.empty()) {
        error = "ACS Provisioning detail is not Entered";
        return false;
    }
    return true;
}

}  // namespace

// The checks run in a fixed order and the first failure ends the build, so the operator sees one
// message at a time. An empty `error` together with no package means it stopped without a message,
// as when `confirm` is declined. Until the end the new package is owned by a local pointer, so
// every refusal after loading discards it, including any fields already written.
PackageBuild BuildPackage(const PackageForm& form, CPibTranslator& catalogue,
                          const std::function<bool(const std::string&)>& confirm)
{
    PackageBuild out;
    out.manufacturing = form.manufacturing.text;
    out.deviceName = form.deviceName.text;
    out.networkName = form.networkName.text;
    // Moves `out` away, so its result must be returned at once. The names travel with a refusal
    // too, including start values already filled in.
    const auto refuse = [&out](std::string error) {
        out.error = std::move(error);
        return std::move(out);
    };

    // NMK pass phrase.
    if (form.nmk.size() < kNmkMin || form.nmk.size() > kNmkMax)
        return refuse("The NMK MUST be at least 8 Characters Long & at most 64 Characters Long");
    // Lengths 8 to 23 need the operator's consent; 24 to 64 pass without a question.
    if (form.nmk.size() < kNmkWithoutQuestion && !confirm("The NMK is less than 24 Characters Long"))
        return refuse("");

    // The three names: printable 8-bit characters; an empty field takes its start value.
    struct NameField {
        // A reference into `out`, so a start value assigned in the loop lands in the result
        // although the loop variable is const.
        QString& text;
        const char* startValue;
        const char* invalid;
    };
    for (const NameField& f :
         {NameField{out.manufacturing, kStartManufacturing, "An Invalid Character was found in the Manufacturing String."},
          NameField{out.deviceName, kStartDeviceName, "An Invalid Character was found in the Device Name String."},
          NameField{out.networkName, kStartNetworkName, "An Invalid Character was found in the Network Name String."}}) {
        if (!AllIn(f.text, 0x20, 0x7F))
            return refuse(f.invalid);
        if (f.text.isEmpty())
            f.text = f.startValue;
    }

    // NVAK protection.
    CCEncryptionKey nvak;
    // The list index counts from 0 and the level from 1: index 2 gives 3. It is used only when the
    // package is secured.
    const auto nvakCount = static_cast<unsigned char>(form.securityIndex + 1);
    if (form.secured) {
        std::string error;
        const std::optional<CCEncryptionKey> key = NvakOf(form, error);
        if (!key)
            return refuse(error);
        nvak = *key;
    }

    // A name the catalogue does not hold yet, letter case aside.
    const QString wanted = QString::fromStdString(form.name);
    // GetUpdate ends the loop by returning null past the last package. "Main" and "MAIN" count as
    // the same name.
    for (std::uint32_t i = 0; const CUpdate* existing = catalogue.GetUpdate(i); ++i)
        if (QString::fromStdString(existing->GetName()).compare(wanted, Qt::CaseInsensitive) == 0)
            return refuse("Please provide a unique Descriptive Name");

    if (!form.modulePath.empty() && !form.mdio && !form.custom)
        return refuse("Please select the custom module type");

    std::string error;
    std::unique_ptr<CUpdate> update = ReadImages(form, error);
    if (!update)
        return refuse(error);

    if (!form.modulePath.empty()) {
        CModule& module = update->GetModule();
        // MDIO wins if both types are ticked; its module ID is fixed and the block choice becomes
        // the sub-ID, 0 or 1.
        if (form.mdio) {
            module.SetModuleId(kMdioModuleId);
            module.SetSubId(form.block0 ? 0 : 1);
        } else {
            module.SetModuleId(form.moduleId);
            module.SetSubId(SaturatingUint16(form.subId));
        }
    }

    if (catalogue.ValidateUpdate(update.get()) != 0)
        return refuse(kFirmwarePibMismatch);
    // Declared after `update`, so on an early return the binding is destroyed before the package
    // it refers to.
    CPibBinding bound(catalogue);
    bound.Bind(update.get());
    void* handle = bound.Get();
    if (!handle)
        return refuse("PIB/Firmware Mismatch. The PIB failed to bind to the Lorvane");
    // The text was checked above in any case, but it reaches the PIB only when its `written` flag
    // is set; the same holds for the other two names.
    if (form.manufacturing.written &&
        catalogue.SetManufacturerString(handle, EightBit(out.manufacturing).c_str()) != 0)
        return refuse("Could not update the Manufacturing String");
    if (form.deviceName.written && catalogue.SetDeviceName(handle, EightBit(out.deviceName).c_str()) != 0)
        return refuse("Could not update the Device Name");
    // `error` is still empty here because ReadImages succeeded, so a field refused by the library
    // gives a refusal without a message.
    if (form.tr069 && !WriteTr069(catalogue, handle, *form.tr069, error))
        return refuse(error);
    if (form.networkName.written && catalogue.SetNetworkName(handle, EightBit(out.networkName).c_str()) != 0)
        return refuse("");
    {
        CSha256 sha;
        if (catalogue.SetNMK(handle, KeyOfDigest(sha.DeriveNmk(EightBit(form.nmk).c_str()))) != 0)
            return refuse("");
    }
    if (form.secured && catalogue.SetNVAK(handle, nvakCount, nvak) != 0)
        return refuse("");
    // Must follow every setter, because a field changed afterwards would no longer match the
    // checksum. Put new fields above this step.
    if (catalogue.UpdateCheckSumForDownload(handle) != 0)
        return refuse("");
    // The binding has to be given up successfully before the package leaves this function.
    if (!bound.Release())
        return refuse("");
    out.package = std::move(update);
    return out;
}
