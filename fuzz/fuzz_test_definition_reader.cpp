// The test-definition reader on a user's file, and the editor's Save of what it read. The
// input is the file. A refused file comes with a reason naming it; an accepted one is saved,
// read back to the same atoms, and saved again to the same bytes.

#include <cstdint>
#include <limits>
#include <string>

#include "Dyx/testing/TestDefinitionFile.h"
#include "support/FuzzSupport.h"

namespace {

// MaxRetries is read through a signed conversion: a value above its range (from a negative
// text) is written back unsigned and reads again as the largest signed value.
std::uint32_t AsReadAgain(std::uint32_t maxRetries)
{
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    return maxRetries > kMax ? kMax : maxRetries;
}

void CheckSameAtoms(const CTestSuite& a, const CTestSuite& b)
{
    fuzz::Check(a.GetCount() == b.GetCount(), "the saved file holds every atom");
    for (std::size_t i = 0; i < a.GetCount(); ++i) {
        const CTestAtom& x = *a.GetAt(i);
        const CTestAtom& y = *b.GetAt(i);
        fuzz::Check(y.GetIndex() == i, "atoms are numbered in file order");
        fuzz::Check(x.GetName() == y.GetName(), "a name survives the save");
        fuzz::Check(x.GetRetryOnFail() == y.GetRetryOnFail() && AsReadAgain(x.GetMaxRetries()) == y.GetMaxRetries()
                        && x.GetDuration() == y.GetDuration() && x.GetAttenuation() == y.GetAttenuation()
                        && x.GetDirection() == y.GetDirection() && x.GetMinRate() == y.GetMinRate()
                        && x.GetMaxRate() == y.GetMaxRate() && x.GetChannelLineGround() == y.GetChannelLineGround()
                        && x.GetSerialHostInterface() == y.GetSerialHostInterface(),
                    "the values survive the save");
        fuzz::Check(y.GetPatternLength() == 1024, "a read atom carries the 1,024-byte pattern");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    const std::string path = fuzz::WriteScratchFile("TestDefinition.xml", std::span(data, size)).string();
    std::string reason;
    const auto suite = DeserializeTestSuite(path, &reason);
    if (!suite) {
        fuzz::Check(reason.starts_with(path + ": ") && reason.size() > path.size() + 2,
                    "a refusal names the file and the fault");
        return 0;
    }
    fuzz::Check(reason.empty(), "no reason for an accepted file");

    const std::string saved = (fuzz::ScratchFolder() / "Saved.xml").string();
    const std::size_t boxes = fuzz::MessageBoxCount();
    fuzz::Check(SaveTestDefinition(saved, suite.get(), suite->GetOnFail() == kOnFailStop ? 1 : 0)
                    == TestDefinitionSave::Written,
                "what was read can be saved");
    fuzz::Check(fuzz::MessageBoxCount() == boxes, "a save that works shows nothing");
    const auto again = DeserializeTestSuite(saved, &reason);
    fuzz::Check(again != nullptr, "a saved file is read");
    CheckSameAtoms(*suite, *again);

    const fuzz::Bytes first = fuzz::ReadWholeFile(saved);
    fuzz::Check(SaveTestDefinition(saved, again.get(), again->GetOnFail() == kOnFailStop ? 1 : 0)
                    == TestDefinitionSave::Written,
                "a read-back file can be saved");
    const auto third = DeserializeTestSuite(saved, &reason);
    fuzz::Check(third != nullptr, "a saved file is read");
    CheckSameAtoms(*again, *third);
    const fuzz::Bytes second = fuzz::ReadWholeFile(saved);
    bool saturated = false;
    for (std::size_t i = 0; i < suite->GetCount(); ++i)
        saturated |= AsReadAgain(suite->GetAt(i)->GetMaxRetries()) != suite->GetAt(i)->GetMaxRetries();
    fuzz::Check(saturated || first == second, "saving what was read back gives the same bytes");
    return 0;
}
