// Fills label templates built from arbitrary bytes and checks that every template byte
// outside the replaced placeholders comes out unchanged and in order, and that each
// placeholder becomes exactly its value.
//
// Input: four length bytes (MAC, key, tag 1, tag 2 texts, each 0..63), the four texts, then
// the template (the rest, any bytes).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Dyx/executive/labels/LabelTemplate.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Span {
    std::size_t m_At;
    std::size_t m_Length;
    std::string m_Value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t lengths[4];
    for (int i = 0; i < 4; ++i)
        lengths[i] = static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) % 64;
    in.remove_prefix(4);
    std::string_view texts[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t n = std::min(lengths[i], in.size());
        texts[i] = in.substr(0, n);
        in.remove_prefix(n);
    }
    const std::string_view labelTemplate = in;
    const LabelFields fields{texts[0], texts[1], texts[2], texts[3]};
    const std::string label = FillLabelTemplate(labelTemplate, fields);

    // What each placeholder's first occurrence must become, found here independently.
    const std::string_view placeholders[4] = {kMacAddressPlaceholder, kEncryptionKeyPlaceholder,
                                              kCustomTag1Placeholder, kCustomTag2Placeholder};
    std::vector<Span> spans;
    for (int i = 0; i < 4; ++i) {
        const auto it = std::search(labelTemplate.begin(), labelTemplate.end(), placeholders[i].begin(),
                                    placeholders[i].end());
        if (it == labelTemplate.end())
            continue;
        const std::size_t at = static_cast<std::size_t>(it - labelTemplate.begin());
        std::string value;
        if (i < 2) {
            if (texts[i].empty())
                continue;
            value = std::string(texts[i]);
        } else {
            value = PadCustomTag(texts[i]);
            Check(value.substr(0, texts[i].size()) == texts[i]);
            Check(value.find_first_not_of(' ', texts[i].size()) == std::string::npos);
        }
        spans.push_back(Span{at, placeholders[i].size(), value});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.m_At < b.m_At; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        Check(spans[i - 1].m_At + spans[i - 1].m_Length <= spans[i].m_At);

    // Walk the template and the label side by side.
    std::size_t from = 0;
    std::size_t out = 0;
    for (const Span& s : spans) {
        const std::string_view kept = labelTemplate.substr(from, s.m_At - from);
        Check(label.compare(out, kept.size(), kept) == 0);
        out += kept.size();
        Check(label.compare(out, s.m_Value.size(), s.m_Value) == 0);
        out += s.m_Value.size();
        from = s.m_At + s.m_Length;
    }
    const std::string_view rest = labelTemplate.substr(from);
    Check(label.size() == out + rest.size());
    Check(label.compare(out, rest.size(), rest) == 0);
    return 0;
}
