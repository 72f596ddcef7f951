/*
 * Holds the table that ties each device type name to its device ids and to the DUT types it may
 * test, and answers questions from it. Row builds each entry at compile time from shared name
 * lists, and the lookups then walk the rows in order up to the row with the empty name. Names
 * compare through SameDeviceTypeName in each lookup, so letter case does not matter. MayTest rests
 * on the first row of a name, while IsDeviceOfType looks through each row that bears it.
 */
#include "Dyx/ui/editors/DeviceTypeTable.h"

#include <algorithm>
#include <initializer_list>

#include "common/devices/DeviceFamilies.h"
#include "common/values/Text.h"

namespace {

using Names = std::span<const std::string_view>;

// The DUT types the older Golden Nodes test, then those of the newer chips, then their
// variants.
constexpr std::string_view kOlder[] = {"ZEV/PX2480", "PX2485", "VKT2490", "VKT3170"};
// A name added here reaches each row whose DUT list is built from kNewer, from PX3500 to Brelo.
constexpr std::string_view kNewer[] = {"PX3500", "VKT3520", "VKT3550", "Brelo"};
constexpr std::string_view kVariants[] = {"PX3500VD", "VKT3520VD", "VKT3550KQ", "Brelo-VD"};

// A row whose lists are the given ids and the concatenated name lists, each then ended.
constexpr DeviceTypeRow Row(std::string_view name, std::initializer_list<std::int32_t> ids,
                            std::initializer_list<Names> duts)
{
    DeviceTypeRow row{name, {}, {}};
    // The DUT names start out empty, which already is their end mark, but the ids start out as
    // zeros. Without this fill CountUntil would count the unused zeros as ids.
    row.m_DeviceIds.fill(kEndOfDeviceIds);
    std::size_t at = 0;
    for (std::int32_t id : ids)
        row.m_DeviceIds[at++] = id;
    at = 0;
    for (Names list : duts)
        for (std::string_view dut : list)
            row.m_DutTypes[at++] = dut;
    return row;
}

// Stops at the limit even without an end mark. The PX3500VD row joins three lists of four names,
// so it gives 12 of at most 19.
template <class T>
constexpr std::size_t CountUntil(const std::array<T, kMaxDeviceTypeEntries + 1>& list, const T& end)
{
    std::size_t n = 0;
    while (n < kMaxDeviceTypeEntries && list[n] != end)
        ++n;
    return n;
}

}  // namespace

// constexpr so that a list too long for its row fails the build instead of running over.
constexpr std::array<DeviceTypeRow, 13> kTable = {{
    Row("ZEV/PX2480", {kDeviceIdPx2480}, {kOlder}),
    Row("PX2485", {kDeviceIdPx2485}, {kOlder}),
    Row("PX3500", {kDeviceIdPx3500}, {kOlder, kNewer}),
    Row("PX3500VD", {kDeviceIdPx3500}, {kOlder, kNewer, kVariants}),
    Row("VKT3520", {kDeviceIdVkt35x0}, {kOlder, kNewer}),
    Row("VKT3520VD", {kDeviceIdVkt35x0}, {kOlder, kNewer, kVariants}),
    Row("VKT3550", {kDeviceIdVkt35x0}, {kOlder, kNewer}),
    Row("VKT3550KQ", {kDeviceIdVkt35x0}, {kOlder, kNewer, kVariants}),
    Row("VKT2490", {kDeviceIdVkt2490}, {kOlder}),
    Row("Brelo-VD", {kDeviceIdPx3500, kDeviceIdVkt35x0}, {kOlder, kNewer, kVariants}),
    Row("Brelo", {kDeviceIdPx2480, kDeviceIdPx3500, kDeviceIdPx2485, kDeviceIdVkt35x0, kDeviceIdVkt2490},
        {kOlder, kNewer}),
    Row("VKT3170", {kDeviceIdVkt3170}, {}),
    Row("", {}, {}),
}};

// Copied from a constant, so it is filled before code that runs during static initialisation can
// read it.
const std::array<DeviceTypeRow, 13> DeviceTypeTable = kTable;

std::span<const std::int32_t> DeviceTypeRow::DeviceIds() const
{
    return {m_DeviceIds.data(), CountUntil(m_DeviceIds, kEndOfDeviceIds)};
}

std::span<const std::string_view> DeviceTypeRow::DutTypes() const
{
    return {m_DutTypes.data(), CountUntil(m_DutTypes, std::string_view())};
}

std::span<const DeviceTypeRow> DeviceTypeRows()
{
    const auto end = std::find_if(DeviceTypeTable.begin(), DeviceTypeTable.end(),
                                  [](const DeviceTypeRow& row) { return row.m_Name.empty(); });
    return {DeviceTypeTable.begin(), end};
}

bool SameDeviceTypeName(std::string_view a, std::string_view b) { return EqualsIgnoreCase(a, b); }

// The result points into the static table, so it stays valid and is not to be freed. An empty text
// finds nothing, since the walk stops before the end row.
const DeviceTypeRow* FindDeviceType(std::string_view type)
{
    for (const DeviceTypeRow& row : DeviceTypeRows())
        if (SameDeviceTypeName(row.m_Name, type))
            return &row;
    return nullptr;
}

bool IsDeviceOfType(std::string_view type, std::int32_t deviceId)
{
    for (const DeviceTypeRow& row : DeviceTypeRows()) {
        // A matching row without the id does not end the search, so a name could have several
        // rows.
        if (!SameDeviceTypeName(row.m_Name, type))
            continue;
        const auto ids = row.DeviceIds();
        if (std::find(ids.begin(), ids.end(), deviceId) != ids.end())
            return true;
    }
    return false;
}

// An unknown Golden Node type may test nothing, nor may VKT3170, whose DUT list is empty. PX2485
// may test VKT2490, which is in kOlder, but not PX3500.
bool MayTest(std::string_view goldenNodeType, std::string_view dutType)
{
    const DeviceTypeRow* row = FindDeviceType(goldenNodeType);
    if (!row)
        return false;
    const auto duts = row->DutTypes();
    return std::any_of(duts.begin(), duts.end(), [&](std::string_view dut) { return SameDeviceTypeName(dut, dutType); });
}
