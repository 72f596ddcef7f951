// LoadUpdateValidator on a file as a user would name it: an ELF library read as data. The
// result is 0 exactly when the file carries the resource section with data inside the file.
// The input is the file.

#include <cstdint>
#include <string>

#include "Lorvane/PibTranslator.h"
#include "Lorvane/catalogue/UpdateList.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    const auto path = fuzz::WriteScratchFile("validator.so", std::span(data, size));
    CPibTranslator translator;
    const std::int32_t result = translator.LoadUpdateValidator(path.string());
    fuzz::Check(result == 0 || result == -1, "the load gives 0 or -1");
    const lorvane::ElfSection section = lorvane::ReadElfSection(path.string(), lorvane::kValidatorResourceSection);
    fuzz::Check((result == 0) == (section.fault == lorvane::ElfReadFault::None), "0 exactly when the section is there");
    // Other section names walk the same tables.
    for (const char* name : {".text", ".shstrtab", ""})
        (void)lorvane::ReadElfSection(path.string(), name);
    return 0;
}
