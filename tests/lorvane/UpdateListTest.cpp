// The translator's update list: ownership, the cursor, ids of added packages, the lookups
// and the PIB/firmware version check.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "Lorvane/PibTranslator.h"

namespace {

// A package whose firmware has the version `versionText` and whose PIB has `pib`.
std::unique_ptr<CUpdate> Package(std::uint64_t id, const std::string& versionText = "",
                                 CPibVersion pib = CPibVersion())
{
    // The firmware and the PIB are set separately, so a test can pair a version text with a PIB
    // that does not fit it.
    auto u = std::make_unique<CUpdate>();
    u->SetUpdateId(id);
    CFirmware firmware;
    firmware.SetVersion(CFirmwareVersion(versionText));
    u->SetFirmware(std::move(firmware));
    CPib p;
    p.SetVersion(pib);
    u->SetPackagePib(std::move(p));
    return u;
}

// As the lookup tests below take it apart: family ZEV2180, type MAC, major 1, minor 2, composite
// 1200, sustaining 3, build 468, build date 20060629, release type FINAL, SDRAM type A.
constexpr const char* kVersion = "ZEV2180-MAC-1-2-1200-3-468-20060629-FINAL-A";

}  // namespace

TEST(UpdateList, CursorWalk)
{
    CPibTranslator t;
    EXPECT_EQ(t.GetFirst(), nullptr);
    EXPECT_EQ(t.GetNext(), nullptr);

    // release() hands the package over: the translator deletes what it still holds when it is
    // destroyed, so a unique_ptr kept here would free it a second time.
    CUpdate* a = Package(1).release();
    EXPECT_EQ(t.AddUpdate(a), 0);
    EXPECT_EQ(t.GetFirst(), a);
    EXPECT_EQ(t.GetNext(), nullptr) << "one package: nothing after the first";
    EXPECT_EQ(t.GetNext(), nullptr);

    CUpdate* b = Package(2).release();
    CUpdate* c = Package(3).release();
    t.AddUpdate(b);
    t.AddUpdate(c);
    EXPECT_EQ(t.GetFirst(), a);
    EXPECT_EQ(t.GetNext(), b);
    // Taking packages out keeps the cursor, so the walk may end at once.
    EXPECT_EQ(t.RemoveUpdate(0), 0);
    // The walk had reached b at position 1. With a gone the list is b, c, and the next step asks
    // for position 2, which is past the end, so c is passed over until GetFirst starts again.
    EXPECT_EQ(t.GetNext(), nullptr);
    EXPECT_EQ(t.GetFirst(), b);
    EXPECT_EQ(t.GetNext(), c);
    delete a;  // taken out: the caller's again
}

TEST(UpdateList, IndexLookupsAndRemoval)
{
    CPibTranslator t;
    CUpdate* a = Package(1).release();
    CUpdate* b = Package(2).release();
    t.AddUpdate(a);
    t.AddUpdate(b);
    t.AddUpdate(a);  // the same package twice
    EXPECT_EQ(t.GetUpdate(0), a);
    EXPECT_EQ(t.GetUpdate(2), a);
    // Three entries are held, the repeated one counted, so 3 is the first index out of range.
    EXPECT_EQ(t.GetUpdate(3), nullptr);
    EXPECT_EQ(t.GetUpdate(0xFFFFFFFF), nullptr);
    EXPECT_EQ(a->GetUpdateId(), 1u) << "a package does not clash with itself";

    // RemoveUpdate(2) takes out the first entry holding that package: position 0.
    EXPECT_EQ(t.RemoveUpdate(2), 0);
    // Removing position 0 from a, b, a leaves b, a; removing position 2 itself would have left a,
    // b.
    EXPECT_EQ(t.GetUpdate(0), b);
    EXPECT_EQ(t.GetUpdate(1), a);
    EXPECT_EQ(t.GetUpdate(2), nullptr);
    EXPECT_EQ(t.RemoveUpdate(5), 0) << "beyond the count: nothing";
    EXPECT_EQ(t.GetUpdate(1), a);
    // The list still owns a and b, and deletes each once.
}

TEST(UpdateList, NullPackagesAreIgnored)
{
    CPibTranslator t;
    EXPECT_EQ(t.AddUpdate(nullptr), 0);
    EXPECT_EQ(t.GetFirst(), nullptr);
    EXPECT_EQ(t.GetUpdate(0), nullptr);
    // Each form of lookup runs after the null was offered, so a stored null entry would be met
    // here.
    EXPECT_EQ(t.Find(std::uint64_t(0)), nullptr);
    EXPECT_EQ(t.Find(CFirmwareVersion()), nullptr);
    EXPECT_EQ(t.Find(std::string(kVersion)), nullptr);
    EXPECT_EQ(t.ValidateUpdate(nullptr), -1);
}

TEST(UpdateList, ClearGivesPackagesBackWithoutDeleting)
{
    // The unique_ptrs keep ownership while the translator holds bare pointers to the same
    // packages.
    auto a = Package(1);
    auto b = Package(2);
    {
        CPibTranslator t;
        t.AddUpdate(a.get());
        t.AddUpdate(b.get());
        // This must come before the translator goes out of scope, or its destructor and the
        // unique_ptrs would both delete the packages.
        EXPECT_EQ(t.ClearUpdates(), 0);
        EXPECT_EQ(t.GetFirst(), nullptr);
    }
    // Still ours: the translator deleted nothing.
    EXPECT_EQ(a->GetUpdateId(), 1u);
    EXPECT_EQ(b->GetUpdateId(), 2u);
}

TEST(UpdateList, AddedPackagesGetIdsNotInUse)
{
    CPibTranslator t;
    std::vector<CUpdate*> added;
    for (int i = 0; i < 200; ++i) {
        // Each package arrives with id 7, so from the second one on AddUpdate has to replace the
        // id.
        CUpdate* u = Package(7).release();
        t.AddUpdate(u);
        added.push_back(u);
    }
    std::set<std::uint64_t> ids;
    for (CUpdate* u : added) {
        // 32767 is the top of the range for generated ids; the kept 7 lies within it too.
        EXPECT_LE(u->GetUpdateId(), 32767u);
        ids.insert(u->GetUpdateId());
    }
    // The set drops duplicates, so equal sizes mean 200 different ids.
    EXPECT_EQ(ids.size(), added.size()) << "no two packages share an id";
    EXPECT_EQ(added.front()->GetUpdateId(), 7u) << "the first keeps its id";
    EXPECT_EQ(t.Find(std::uint64_t(7)), added.front());
}

TEST(UpdateList, FindByIdTakesTheFirst)
{
    CPibTranslator t;
    CUpdate* a = Package(40000).release();
    CUpdate* b = Package(41000).release();
    t.AddUpdate(a);
    t.AddUpdate(b);
    EXPECT_EQ(a->GetUpdateId(), 40000u) << "ids above the generator's range are kept";
    // Setting the id after AddUpdate gets round its clash check, which leaves two entries with
    // 40000 and makes the search order visible.
    b->SetUpdateId(40000);  // as a catalogue may hold them
    EXPECT_EQ(t.Find(std::uint64_t(40000)), a);
    // The lookup reads the id a package has now, not the one it was added with.
    EXPECT_EQ(t.Find(std::uint64_t(41000)), nullptr);
}

TEST(UpdateList, FindByFirmwareVersion)
{
    CPibTranslator t;
    // This version differs from the wanted one in the minor number alone, 3 against 2, and stands
    // first, so Find has to compare that field and go on to the second entry.
    CUpdate* other = Package(1, "ZEV2180-MAC-1-3-1200-3-468-20060629-FINAL-A").release();
    CUpdate* mac = Package(2, kVersion).release();
    t.AddUpdate(other);
    t.AddUpdate(mac);

    const CFirmwareVersion wanted(kVersion);
    EXPECT_EQ(t.Find(wanted), mac);

    CFirmwareVersion anyType = wanted;
    // The wildcard is on the side of the version searched for; the stored package still has the
    // type MAC.
    anyType.SetType("");
    EXPECT_EQ(t.Find(anyType), mac) << "an empty Type matches any";
    CFirmwareVersion otherFamily = wanted;
    otherFamily.SetFamily("ZEV3500");
    EXPECT_EQ(t.Find(otherFamily), mac) << "the family is not compared";

    // Each compared field on its own makes the version miss.
    std::vector<std::pair<const char*, CFirmwareVersion>> misses;
    auto miss = [&](const char* what, auto change) {
        // Each change starts from a fresh copy of the wanted version, so exactly one field differs
        // and a match would point to that field being left out of the comparison.
        CFirmwareVersion v = wanted;
        change(v);
        misses.emplace_back(what, v);
    };
    miss("Type", [](CFirmwareVersion& v) { v.SetType("SFLD"); });
    miss("major", [](CFirmwareVersion& v) { v.SetFwMajorVersion(2); });
    miss("minor", [](CFirmwareVersion& v) { v.SetFwMinorVersion(9); });
    miss("build", [](CFirmwareVersion& v) { v.SetBuildNumber(469); });
    miss("build date", [](CFirmwareVersion& v) { v.SetBuildDate("20060630"); });
    miss("composite", [](CFirmwareVersion& v) { v.SetCompositeVersion(1201); });
    miss("sustaining", [](CFirmwareVersion& v) { v.SetSustainingVersion(4); });
    miss("release type", [](CFirmwareVersion& v) { v.SetReleaseType("BETA"); });
    miss("SDRAM type", [](CFirmwareVersion& v) { v.SetSDRAMType(U'B'); });
    for (const auto& [what, v] : misses)
        EXPECT_EQ(t.Find(v), nullptr) << what;
}

TEST(UpdateList, FindByVersionText)
{
    CPibTranslator t;
    // Same build date as the other package but composite 1100 instead of 1200, so a lookup by date
    // alone would wrongly stop here.
    CUpdate* a = Package(1, "ZEV2180-MAC-1-2-1100-3-468-20060629-FINAL-A").release();
    CUpdate* b = Package(2, kVersion).release();
    t.AddUpdate(a);
    t.AddUpdate(b);
    // Composite number and build date decide, nothing else.
    EXPECT_EQ(t.Find(std::string("ZEV3500-SFLD-9-9-1200-7-1-20060629-BETA-C")), b);
    // Here the text equals the second package's version except for the date, one day later, and
    // that is enough to miss.
    EXPECT_EQ(t.Find(std::string("ZEV2180-MAC-1-2-1200-3-468-20060630-FINAL-A")), nullptr);
}

TEST(UpdateList, ValidateUpdateComparesMajorAndMinor)
{
    CPibTranslator t;
    // The fourth character of the composite field is the PIB minor version the firmware expects.
    const std::string expects52 = "ZEV2180-MAC-5-0-1202-3-468-20060629-FINAL-A";
    // Composite 1202 ends in 2 and the firmware major is 5, so PIB 5.2 fits. The package is never
    // added to the list, and the temporary lives until the call has returned.
    EXPECT_EQ(t.ValidateUpdate(Package(1, expects52, CPibVersion(5, 2, 0)).get()), 0);
    EXPECT_EQ(t.ValidateUpdate(Package(1, expects52, CPibVersion(5, 2, 0x3520)).get()), 0) << "chip word not compared";
    // One mismatch at a time: first the minor, 1 against 2, then the major, 4 against 5.
    EXPECT_EQ(t.ValidateUpdate(Package(1, expects52, CPibVersion(5, 1, 0)).get()), -1);
    EXPECT_EQ(t.ValidateUpdate(Package(1, expects52, CPibVersion(4, 2, 0)).get()), -1);
}

TEST(UpdateList, LoadUpdatesLoadsNothing)
{
    CPibTranslator t;
    CUpdate* a = Package(1).release();
    t.AddUpdate(a);
    // The call reports failure, and the package added before must still be in the list afterwards.
    EXPECT_EQ(t.LoadUpdates("Updates.xml"), -1);
    EXPECT_EQ(t.GetFirst(), a);
    EXPECT_EQ(t.GetNext(), nullptr);
}
