#pragma once
// Filling a label template: printer commands with placeholders for the DUT's MAC text, its
// key text and the two custom tags of the settings. Bytes in, bytes out: the template is
// never interpreted beyond finding the placeholders, so NULs and any encoding pass through.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kMacAddressPlaceholder = "<=MACADDRESS>";
inline constexpr std::string_view kEncryptionKeyPlaceholder = "<=ENCRYPTIONKEY>";
inline constexpr std::string_view kCustomTag1Placeholder = "<=CUSTOMTAG1>";
inline constexpr std::string_view kCustomTag2Placeholder = "<=CUSTOMTAG2>";

// A custom tag shorter than this many characters is padded with spaces.
inline constexpr std::size_t kCustomTagWidth = 13;

struct LabelFields {
    std::string_view m_MacText;
    std::string_view m_KeyText;
    std::string_view m_CustomTag1;
    std::string_view m_CustomTag2;
};

// The text a custom tag's placeholder becomes: a non-empty tag of fewer than 13 characters
// gets (13 - length + 1) spaces after it; an empty tag removes the placeholder. Characters
// are counted in UTF-8 (bytes that do not continue a sequence).
std::string PadCustomTag(std::string_view tag);

// The label for `labelTemplate`: the first occurrence of each placeholder in the template
// is replaced (a MAC or key text that is empty leaves its placeholder as it is). The
// placeholders are found in the template itself, never in what was filled in, so a value
// that happens to contain a placeholder is printed as it is, and every template byte outside
// the replaced placeholders is kept in order.
std::string FillLabelTemplate(std::string_view labelTemplate, const LabelFields& fields);

// A template file larger than this is refused rather than read into memory.
inline constexpr std::size_t kMaxLabelTemplateBytes = std::size_t{16} << 20;

// The whole contents of a label template file, or why it is no template: no path given, a
// file that cannot be opened or read, one that is empty or larger than
// kMaxLabelTemplateBytes. A partial read is no template: the label would lose its end.
struct LabelTemplateFile {
    bool m_Ok = false;
    std::string m_Bytes;
    // "is empty", "cannot be opened: No such file or directory", ...; empty when it read.
    std::string m_Reason;
};
LabelTemplateFile ReadLabelTemplateFile(const std::string& path);

// How a template file that does not read is named: `Print Template File "<path>" <reason>`.
std::string LabelTemplateMessage(const std::string& path, const std::string& reason);

// That message for the file at `path`; none when it reads as a template.
std::optional<std::string> LabelTemplateProblem(const std::string& path);
