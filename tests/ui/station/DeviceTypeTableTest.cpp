// The device-type table and the combination check on it: every row's ids and DUT list as
// the station knows them, the lists' ends never taken for entries, names without regard to
// case.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Dyx/ui/editors/DeviceTypeTable.h"
#include "Dyx/ui/form/StartChecks.h"
#include "common/devices/DeviceFamilies.h"
#include "platform/dialogs/MessageBox.h"

namespace {

using Names = std::vector<std::string>;

// Each list extends the one before it: kB is kA with four more names, kC is kB with another four,
// so they hold 4, 8 and 12 names. The order counts, because the row test compares whole lists and
// not sets.
const Names kA = {"ZEV/PX2480", "PX2485", "VKT2490", "VKT3170"};
const Names kB = {"ZEV/PX2480", "PX2485", "VKT2490", "VKT3170", "PX3500", "VKT3520", "VKT3550", "Brelo"};
const Names kC = {"ZEV/PX2480", "PX2485", "VKT2490",   "VKT3170",   "PX3500",    "VKT3520",
                  "VKT3550",    "Brelo",  "PX3500VD", "VKT3520VD", "VKT3550KQ", "Brelo-VD"};

// One row as the test expects it, written out by hand and not read from the table, so that a
// change to the table has to be repeated here on purpose. An empty `duts` means that the type can
// be no golden node at all.
struct ExpectedRow {
    std::string name;
    std::vector<std::int32_t> ids;
    Names duts;
};

// Same order as the table, since the rows are compared by index. VKT3170 stands in all three DUT
// lists but has an empty list of its own: it can be tested by others and tests none.
const std::vector<ExpectedRow> kExpected = {
    {"ZEV/PX2480", {3}, kA},      {"PX2485", {5}, kA},     {"PX3500", {4}, kB},
    {"PX3500VD", {4}, kC},        {"VKT3520", {32}, kB},   {"VKT3520VD", {32}, kC},
    {"VKT3550", {32}, kB},        {"VKT3550KQ", {32}, kC}, {"VKT2490", {33}, kA},
    {"Brelo-VD", {4, 32}, kC},    {"Brelo", {3, 4, 5, 32, 33}, kB},
    {"VKT3170", {34}, {}},
};

// "Brelo" becomes "BrElO": even positions go up, odd ones down, and digits and signs stay. The
// casts to unsigned char are needed because the cctype functions are undefined for negative
// values.
std::string Mixed(std::string text)
{
    // Alternating case, so that neither all-upper nor all-lower passes by accident.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i % 2 ? std::tolower(static_cast<unsigned char>(text[i]))
                                          : std::toupper(static_cast<unsigned char>(text[i])));
    return text;
}

TEST(DeviceTypeTable, RowsInOrderWithTheirIdsAndDutTypes)
{
    // Stops the test on a mismatch, because the loop below indexes the table by the size of
    // kExpected. The rows leave out the closing entry with the empty name, which the next line
    // looks for at the table's back.
    ASSERT_EQ(DeviceTypeRows().size(), kExpected.size());
    EXPECT_TRUE(DeviceTypeTable.back().m_Name.empty());
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        const DeviceTypeRow& row = DeviceTypeTable[i];
        SCOPED_TRACE(kExpected[i].name);
        EXPECT_EQ(row.m_Name, kExpected[i].name);
        const auto ids = row.DeviceIds();
        EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.end()), kExpected[i].ids);
        const auto duts = row.DutTypes();
        EXPECT_EQ(Names(duts.begin(), duts.end()), kExpected[i].duts);
        // Both lists carry their ends inside the row.
        EXPECT_EQ(row.m_DeviceIds[ids.size()], kEndOfDeviceIds);
        EXPECT_TRUE(row.m_DutTypes[duts.size()].empty());
    }
}

TEST(DeviceTypeTable, EveryGoldenNodeAndDutPairAsTheListsSay)
{
    Names duts = kC;
    // Near misses: the empty name equals the entry that ends a DUT list, "Brelo-" and "PX" are
    // only beginnings of listed names, and "VKT3170 " has a blank too many. None may match.
    duts.insert(duts.end(), {"", "Brelo-", "PX", "VKT3170 ", "unknown"});
    for (const ExpectedRow& gn : kExpected) {
        for (const std::string& dut : duts) {
            // The expectation comes from an exact search in the hand-written list, so the second
            // call with mixed case passes only if MayTest itself ignores case on both sides.
            const bool listed = std::find(gn.duts.begin(), gn.duts.end(), dut) != gn.duts.end();
            EXPECT_EQ(MayTest(gn.name, dut), listed) << gn.name << " / " << dut;
            EXPECT_EQ(MayTest(Mixed(gn.name), Mixed(dut)), listed) << gn.name << " / " << dut;
        }
    }
    // PX2485 is in every DUT list that is not empty, so a refusal here can only come from the
    // golden node's name. "Brelo-V" is one letter short of a row, "PX35000" one digit too long.
    for (const char* gn : {"", "unknown", "Brelo-V", "PX35000"})
        EXPECT_FALSE(MayTest(gn, "PX2485")) << gn;
}

TEST(DeviceTypeTable, IdsBelongToEveryRowOfTheName)
{
    struct Case {
        const char* type;
        std::int32_t id;
        bool belongs;
    } const cases[] = {
        {"Brelo", 3, true},        {"Brelo", 4, true},      {"Brelo", 5, true},  {"brelo", 32, true},
        {"BRELO", 33, true},       {"Brelo", 34, false},    {"Brelo", 0, false},
        {"Brelo", -1, false},  // the list's end is no id
        {"Brelo-VD", 4, true},     {"Brelo-VD", 33, false}, {"VKT3170", 34, true},
        {"VKT3550KQ", 32, true},   {"ZEV/PX2480", 5, false}, {"", -1, false},     {"none", 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDeviceOfType(c.type, c.id), c.belongs) << c.type << " " << c.id;
}

// The setup editor offers no type the rest of the station would not test, update and
// personalise: every id a type names is a testable row of the family table, and every testable
// family is some type's.
TEST(DeviceTypeTable, TheIdsAreTheTestableFamilies)
{
    // A set, because several types share an id: 32 is named by VKT3520, VKT3550, Brelo and others.
    std::set<std::int32_t> named;
    for (const DeviceTypeRow& row : DeviceTypeRows())
        for (std::int32_t id : row.DeviceIds()) {
            EXPECT_TRUE(FamilyOf(id).testable) << row.m_Name << " names id " << id;
            // Catches a lookup that answers with some other family's row for an id it does not
            // hold.
            EXPECT_EQ(FamilyOf(id).deviceId, id) << row.m_Name << " names id " << id;
            named.insert(id);
        }
    // Checks both directions at once: a testable family that no type names fails, and so does a
    // named family that is not testable.
    for (const DeviceFamily& family : DeviceFamilies())
        EXPECT_EQ(named.count(family.deviceId) == 1, family.testable) << "family " << family.deviceId;
}

TEST(DeviceCombinationCheck, RefusesWithItsMessageAndPassesSilently)
{
    // `result` is what the check returns: 0 lets the pair pass, 1 refuses it.
    struct Case {
        const char* gn;
        const char* suite;
        std::int32_t result;
    } const cases[] = {
        {"Brelo-VD", "brelo-vd", 0}, {"PX3500", "VKT3170", 0}, {"zev/px2480", "VKT2490", 0},
        {"Brelo", "Brelo-VD", 1},    {"VKT3170", "VKT3170", 1}, {"VKT3170", "", 1},
        {"ZEV/PX2480", "", 1},       {"", "", 1},               {"Golden", "PX2485", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gn) + " / " + c.suite);
        // A new recorder for each case, so that the count of boxes below belongs to this pair
        // alone.
        auto boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes scope(boxes);
        EXPECT_EQ(CheckDeviceCombination(c.gn, c.suite), c.result);
        const auto shown = boxes->Shown();
        if (c.result == 0) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].m_Text, "Select valid GN & DUT device combination.");
        EXPECT_EQ(shown[0].m_Caption, "Dyx");
        EXPECT_EQ(shown[0].m_Icon, MessageIcon::Error);
        EXPECT_EQ(shown[0].m_Buttons, MessageButtons::Ok);
    }
}

}  // namespace
