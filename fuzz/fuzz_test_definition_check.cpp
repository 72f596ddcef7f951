// The test-definition check on a user's file: 1 exactly for a well-formed document whose root
// is TestSuite in any letter case. The input is the file.

#include <cstdint>
#include <string>

#include "Lorvane/PibTranslator.h"
#include "common/config/XmlDocument.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    const auto path = fuzz::WriteScratchFile("TestDefinition.xml", std::span(data, size));
    CPibTranslator translator;
    const std::int32_t result = translator.ValidateTestDefFile(path.string());
    fuzz::Check(result == 0 || result == 1, "the check gives 1 or 0");

    // The same file through the document helper the check uses.
    CXmlDocument document;
    const bool loaded = document.Load(path);
    fuzz::Check(result == (loaded && NodeNameIs(document.GetRoot(), "TestSuite") ? 1 : 0),
                "1 exactly for a document whose root is TestSuite");
    if (loaded)
        (void)document.Serialize();
    // A translator made without the document helper checks nothing.
    CPibTranslator withoutDocument{std::string()};
    fuzz::Check(withoutDocument.ValidateTestDefFile(path.string()) == 0, "no document helper, no check");
    return 0;
}
