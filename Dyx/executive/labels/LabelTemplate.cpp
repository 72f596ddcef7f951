/*
 * Turns a label template and a set of field texts into the bytes to print, and reads such
 * templates whole from disk. Filling first collects its edits against the untouched template, then
 * copies the template around them in one forward pass. A failed read yields a sentence fragment in
 * m_Reason, which LabelTemplateMessage sets behind the file's path.
 */
#include "Dyx/executive/labels/LabelTemplate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

std::string PadCustomTag(std::string_view tag)
{
    std::string out(tag);
    if (tag.empty())
        return out;
    const std::size_t chars = static_cast<std::size_t>(
        std::count_if(tag.begin(), tag.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // A tag of 5 characters gets 9 spaces and one of 12 gets 2, both 14 wide; 13 or more stay as
    // they are and are never cut.
    if (chars < kCustomTagWidth)
        out.append(kCustomTagWidth - chars + 1, ' ');
    return out;
}

std::string FillLabelTemplate(std::string_view labelTemplate, const LabelFields& fields)
{
    struct Edit {
        std::size_t m_At;
        std::size_t m_Length;
        std::string m_Text;
    };
    // The four placeholders cannot overlap one another ('<' begins each and occurs nowhere
    // else in them), so their first occurrences are disjoint edits.
    std::vector<Edit> edits;
    edits.reserve(4);
    const auto add = [&](std::string_view placeholder, bool replace, std::string text) {
        const std::size_t at = labelTemplate.find(placeholder);
        if (replace && at != std::string_view::npos)
            edits.push_back(Edit{at, placeholder.size(), std::move(text)});
    };
    add(kMacAddressPlaceholder, !fields.m_MacText.empty(), std::string(fields.m_MacText));
    add(kEncryptionKeyPlaceholder, !fields.m_KeyText.empty(), std::string(fields.m_KeyText));
    add(kCustomTag1Placeholder, true, PadCustomTag(fields.m_CustomTag1));
    add(kCustomTag2Placeholder, true, PadCustomTag(fields.m_CustomTag2));
    // The template may hold the placeholders in any order, but the copy below only moves forward;
    // unsorted edits would make e.m_At - from wrap around.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.m_At < b.m_At; });

    std::string label;
    std::size_t size = labelTemplate.size();
    for (const Edit& e : edits)
        size = size - e.m_Length + e.m_Text.size();
    label.reserve(size);
    std::size_t from = 0;
    for (const Edit& e : edits) {
        label.append(labelTemplate.substr(from, e.m_At - from));
        label.append(e.m_Text);
        from = e.m_At + e.m_Length;
    }
    label.append(labelTemplate.substr(from));
    return label;
}

namespace {

std::string SystemReason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

}  // namespace

LabelTemplateFile ReadLabelTemplateFile(const std::string& path)
{
    LabelTemplateFile f;
    if (path.empty()) {
        f.m_Reason = "no template file is given";
        return f;
    }
    // Cleared so that a failed open which sets no errno reads as "unknown error" and not as some
    // earlier call's error.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        f.m_Reason = "cannot be opened: " + SystemReason(errno);
        return f;
    }
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        if (n > 0) {
            // Tested before the append, so the buffer never exceeds the limit; a file of exactly
            // the limit still passes.
            if (bytes.size() + n > kMaxLabelTemplateBytes) {
                f.m_Reason = "is larger than " + std::to_string(kMaxLabelTemplateBytes) + " bytes";
                return f;
            }
            bytes.append(chunk, n);
        }
        // A short read means the end or an error, and only ferror tells them apart. A file of
        // exactly 4096 bytes needs a second read, which returns 0.
        if (n < sizeof chunk) {
            if (std::ferror(file.get())) {
                f.m_Reason = "cannot be read: " + SystemReason(errno);
                return f;
            }
            break;
        }
    }
    if (bytes.empty()) {
        f.m_Reason = "is empty";
        return f;
    }
    f.m_Ok = true;
    f.m_Bytes = std::move(bytes);
    return f;
}

std::string LabelTemplateMessage(const std::string& path, const std::string& reason)
{
    return "Print Template File \"" + path + "\" " + reason;
}

std::optional<std::string> LabelTemplateProblem(const std::string& path)
{
    const LabelTemplateFile file = ReadLabelTemplateFile(path);
    if (file.m_Ok)
        return std::nullopt;
    return LabelTemplateMessage(path, file.m_Reason);
}
