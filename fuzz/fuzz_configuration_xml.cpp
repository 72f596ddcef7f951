// The station configuration Configuration.xml as a user's file: read by the PIB library, then
// written and read again. The record comes back as it was read (the version apart, which
// every written file carries as this system's), and a second write writes the same bytes.
// The input is the file.

#include <cstdint>
#include <memory>
#include <string>

#include "Lorvane/PibTranslator.h"
#include "Lorvane/configuration/ConfigurationFormat.h"
#include "common/config/ConfigRecords.h"
#include "support/FuzzSupport.h"

namespace {

// Takes one input through read, write, read and write again, and stops at the first disagreement.
// The entry point keeps the record parsed from the input and the one parsed from its rewritten
// form, and the text of their first difference goes into the failure message. Comparing records
// finds values lost on the way; comparing the two written files finds what records cannot show,
// such as order or spacing.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// What differs between two records, empty when nothing does.
std::string Difference(const COperationParameters& a, const COperationParameters& b)
{
    // The walk follows the format's element table, so an element added there is compared without a
    // change here.
    for (const lorvane::detail::PlainElement& element : lorvane::detail::kPlainElements) {
        if (std::string_view(element.m_Name) == "Version")
            continue;
        // m_Field is a variant of pointers to members, and the lambda is instantiated for each
        // kind. The if constexpr keeps text away from std::to_string, which would not compile. A
        // number going from 5 to 6 yields "5 became 6"; equal values yield an empty string and the
        // walk goes on.
        const std::string differs = std::visit(
            [&](auto field) -> std::string {
                if (a.*field == b.*field)
                    return {};
                if constexpr (std::is_same_v<decltype(field), lorvane::detail::TextField>)
                    return Quoted(a.*field) + " became " + Quoted(b.*field);
                else
                    return std::to_string(a.*field) + " became " + std::to_string(b.*field);
            },
            element.m_Field);
        if (!differs.empty())
            return std::string(element.m_Name) + " " + differs;
    }
    // From here on fields are compared by hand: one that is neither in the table nor named below
    // can change without being reported.
    if (a.LogFile != b.LogFile)
        return "LogFile " + Quoted(a.LogFile) + " became " + Quoted(b.LogFile);
    if (a.Continous != b.Continous)
        return "Continous";
    // The ! reduces each side to present or absent. Past this line both sections exist or neither
    // does, so testing a alone is enough before b is dereferenced.
    if (!a.NetworkPassword != !b.NetworkPassword)
        return "NetworkPassword section";
    if (a.NetworkPassword) {
        const CNetworkPassword& x = *a.NetworkPassword;
        const CNetworkPassword& y = *b.NetworkPassword;
        if (x.EnableEdit != y.EnableEdit || x.AutoGeneration != y.AutoGeneration)
            return "NetworkPassword flags";
        if (x.DefaultPassword != y.DefaultPassword)
            return "DefaultPassword";  // a secret: not shown
    }
    if (!a.LabelPrinting != !b.LabelPrinting)
        return "LabelPrinting section";
    if (a.LabelPrinting) {
        const CLabelPrinting& x = *a.LabelPrinting;
        const CLabelPrinting& y = *b.LabelPrinting;
        if (x.PrinterName != y.PrinterName)
            return "PrinterName " + Quoted(x.PrinterName) + " became " + Quoted(y.PrinterName);
        if (x.PrintLayout.TemplateFile != y.PrintLayout.TemplateFile)
            return "TemplateFile " + Quoted(x.PrintLayout.TemplateFile) + " became " + Quoted(y.PrintLayout.TemplateFile);
        if (x.PrintLayout.CustomTag1 != y.PrintLayout.CustomTag1)
            return "CustomTag1 " + Quoted(x.PrintLayout.CustomTag1) + " became " + Quoted(y.PrintLayout.CustomTag1);
        if (x.PrintLayout.CustomTag2 != y.PrintLayout.CustomTag2)
            return "CustomTag2 " + Quoted(x.PrintLayout.CustomTag2) + " became " + Quoted(y.PrintLayout.CustomTag2);
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    const auto path = fuzz::WriteScratchFile("Configuration.xml", std::span(data, size));

    CPibTranslator translator;
    std::unique_ptr<COperationParameters> read = translator.ParseConfigurationXml(path.string());
    if (!read)
        return 0;
    const auto written = fuzz::ScratchFolder() / "Written.xml";
    fuzz::Check(translator.CreateConfigurationXml(read.get(), written.string()) == 1,
                "a configuration that was read can be written");
    std::unique_ptr<COperationParameters> back = translator.ParseConfigurationXml(written.string());
    fuzz::Check(back != nullptr, "a written configuration reads back");
    // Checked apart because Difference skips Version.
    fuzz::Check(back->Version == kConfigurationVersion, "a written file carries this system's version");
    const std::string difference = Difference(*read, *back);
    if (!difference.empty())
        fuzz::Fail("the configuration read back with another " + difference);

    // The second write starts from the record read back and goes to its own file, so that both
    // outputs still exist for the byte comparison.
    const auto again = fuzz::ScratchFolder() / "WrittenAgain.xml";
    fuzz::Check(translator.CreateConfigurationXml(back.get(), again.string()) == 1,
                "a configuration read back can be written");
    const fuzz::Bytes once = fuzz::ReadWholeFile(written);
    const fuzz::Bytes twice = fuzz::ReadWholeFile(again);
    if (once != twice)
        fuzz::Fail("a second write writes other bytes:\n" + std::string(once.begin(), once.end()) + "\n---\n" +
                   std::string(twice.begin(), twice.end()));
    return 0;
}
