// The checks on the devices found and on the packages for them: each rule of the package
// table on both sides of its edge, signatures read from real PIB images of each layout, a PIB
// that does not bind, and every refusal's message, caption and icon.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/ui/form/StartChecks.h"
#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "platform/dialogs/MessageBox.h"
#include "support/builders/PibBuilder.h"

namespace {

using pibfix::Bytes;
using pibfix::PibBuilder;

// Stands for a PIB version that could not be read. A package carrying it must fail the DUT's
// version rule for id 32, although its firmware and chip family fit.
constexpr std::uint32_t kUnknown = CPibVersion::kUnknown;

// The boxes a call showed, with the call's result.
template <class Call>
std::pair<std::int32_t, std::vector<MessageBoxRequest>> Recorded(Call call)
{
    // Ownership is shared so that the recorded boxes can still be read here after the scope has
    // been given them. The scope must exist before the call runs, and it ends on return, so one
    // row's boxes do not show up in the next row's list.
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scope(boxes);
    const std::int32_t result = call();
    return {result, boxes->Shown()};
}

void ExpectOutcome(std::int32_t result, const std::vector<MessageBoxRequest>& shown, const std::string& message,
                   const std::string& caption)
{
    // An empty message stands for a check that passes: result 0 and no box. With any other message
    // the result must be 1, with a single error box that offers just Ok.
    if (message.empty()) {
        EXPECT_EQ(result, 0);
        // The streamed text is evaluated only when the expectation fails, that is when there is a
        // box, so front() is not called on an empty list.
        EXPECT_TRUE(shown.empty()) << shown.front().m_Text;
        return;
    }
    EXPECT_EQ(result, 1);
    // Has to be fatal, since the lines below index the first box. It leaves this helper alone; the
    // caller goes on with its next row.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].m_Text, message);
    EXPECT_EQ(shown[0].m_Caption, caption);
    EXPECT_EQ(shown[0].m_Icon, MessageIcon::Error);
    EXPECT_EQ(shown[0].m_Buttons, MessageButtons::Ok);
}

// The default interim address differs from the golden node's fixed one, so the rule against equal
// addresses stays quiet unless a row asks for it. The chip ids are not set here; a test that needs
// them fills them in.
DeviceReadings Devices(std::int32_t gnId, std::int32_t dutId, std::string dutFirmware = "ZEV2180-MAC-5-3",
                       std::string interim = "02:e3:d7:00:00:99")
{
    DeviceReadings d;
    d.m_GoldenNodeDeviceId = gnId;
    d.m_GoldenNodeFirmwareVersion = "ZEV2180-MAC-5-3";
    d.m_GoldenNodeMac = CMAC_ADDR(std::string_view("02:e3:d7:0a:bc:01"));
    d.m_DutDeviceId = dutId;
    d.m_DutFirmwareVersion = std::move(dutFirmware);
    d.m_DutIntermMacAddr = std::move(interim);
    return d;
}

TEST(ConnectedDevicesCheck, GoldenNodeThenDutByTypeWithTheirMessages)
{
    const std::string same = "GN mac address & DUT Interim mac address is same. \n"
                             "Please configure different DUT Interim Mac address.";
    // The order of the checks shows in rows with two faults: the golden node's message wins over
    // the DUT's. Id 0 means nothing is connected and has its own message, while -1 counts as a
    // wrong device. For "Brelo", ids 3, 5 and 33 pass and 34 does not.
    struct Case {
        const char* name;
        const char* gnType;
        const char* suiteType;
        // A DUT whose firmware version reads "bootloader", in any case, passes even with id 0, but
        // its interim address must differ from the golden node's, again ignoring case. The whole
        // word has to match: "BootLoader2" is treated as ordinary firmware, so id 0 is then
        // reported as no DUT.
        DeviceReadings devices;
        std::string message;
    } const cases[] = {
        {"both fit", "PX3500VD", "VKT3520", Devices(4, 32), ""},
        {"type names ignore case", "brelo-vd", "vkt3550kq", Devices(32, 32), ""},
        {"Brelo GN id 3", "Brelo", "PX2485", Devices(3, 5), ""},
        {"Brelo GN id 5", "Brelo", "PX2485", Devices(5, 5), ""},
        {"Brelo GN id 33", "Brelo", "PX2485", Devices(33, 5), ""},
        {"Brelo GN id 34", "Brelo", "PX2485", Devices(34, 5), "Incorrect GN is connected to the Dyx."},
        {"no GN", "Brelo", "PX2485", Devices(0, 5), "GN is not connected to the Dyx."},
        {"GN id -1 is no list end", "PX2485", "PX2485", Devices(-1, 5), "Incorrect GN is connected to the Dyx."},
        {"GN type without row", "Golden", "PX2485", Devices(5, 5), "Incorrect GN is connected to the Dyx."},
        {"GN fails before the DUT", "PX2485", "PX2485", Devices(3, 0), "Incorrect GN is connected to the Dyx."},
        {"no DUT", "PX2485", "PX2485", Devices(5, 0), "DUT is not connected to the Dyx."},
        {"wrong DUT", "PX2485", "VKT3170", Devices(5, 33), "Incorrect DUT is connected to the Dyx."},
        {"DUT id -1", "PX2485", "VKT3170", Devices(5, -1), "Incorrect DUT is connected to the Dyx."},
        {"boot loader passes untyped", "PX2485", "VKT3170", Devices(5, 0, "bootloader"), ""},
        {"boot loader under the GN's MAC", "PX2485", "PX2485", Devices(5, 5, "BOOTLOADER", "02:E3:D7:0A:BC:01"), same},
        {"boot loader, GN wrong first", "PX2485", "PX2485", Devices(4, 5, "BootLoader", "02:e3:d7:0a:bc:01"),
         "Incorrect GN is connected to the Dyx."},
        {"not quite a boot loader", "PX2485", "PX2485", Devices(5, 0, "BootLoader2"),
         "DUT is not connected to the Dyx."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check reports through message boxes as well as its result, so both are collected for
        // the row and compared together.
        const auto [result, shown] = Recorded([&] { return CheckConnectedDevices(c.gnType, c.suiteType, c.devices); });
        ExpectOutcome(result, shown, c.message, "Dyx - Error");
    }
}

// The signature is optional because "none read" and "read as 0" lead to different verdicts. The
// default PIB version 5.4 lies just above the 5.3 limit, so rows about other rules are not refused
// for their PIB.
PackageReadings Package(std::uint32_t major, std::uint32_t minor, std::optional<std::uint32_t> signature,
                        std::uint32_t pibMajor = 5, std::uint32_t pibMinor = 4)
{
    PackageReadings p;
    p.m_FirmwareMajor = major;
    p.m_FirmwareMinor = minor;
    p.m_PibMajor = pibMajor;
    p.m_PibMinor = pibMinor;
    p.m_ChipSignature = signature;
    return p;
}

TEST(PackageRules, EachDeviceIdOnBothSidesOfItsRule)
{
    constexpr auto Dut = PackageTarget::Dut;
    constexpr auto Gn = PackageTarget::GoldenNode;
    // The rows use these two values both as chip id and as package signature, one for the older
    // family and one for the newer. For id 32 a mixed pair is refused.
    constexpr std::uint32_t kOld = 0x1CFCFC;
    constexpr std::uint32_t kNew = 0x0F001D1A;
    const std::nullopt_t none = std::nullopt;
    struct Case {
        PackageTarget target;
        std::int32_t id;
        // Matters in the rows for id 32, where chip and package must belong to the same family;
        // the other rows pass 0.
        std::uint32_t chip;
        // The DUT's PIB rule for id 32 looks at major and minor separately, not at the version as
        // a whole. PIB 4.4 passes because its minor 4 is above 3, although 4.4 is below 5.3; 5.3
        // and 3.0 meet neither condition.
        PackageReadings package;
        // Neighbouring rows differ in one value where they can, so a failure points at the rule.
        // For id 5, firmware 4.5 fits while 4.4 and 5.5 do not; ids 33 and 34 each accept the
        // signature that the other refuses.
        bool fits;
    } const cases[] = {
        {Dut, 3, 0, Package(4, 0, none), true},
        {Dut, 3, 0, Package(6, 0, none), true},
        {Dut, 3, 0, Package(3, 0, none), false},
        {Dut, 3, 0, Package(5, 0, none), false},
        {Gn, 3, 0, Package(3, 0, none), true},
        {Gn, 3, 0, Package(4, 0, none), true},
        {Gn, 3, 0, Package(6, 0, none), true},
        {Gn, 3, 0, Package(5, 0, none), false},
        {Gn, 3, 0, Package(7, 0, none), false},
        // Id 4: major 7 reads no signature; major 5 needs a signature that was read.
        {Dut, 4, 0, Package(7, 0, none), true},
        {Dut, 4, 0, Package(5, 0, 0u), true},
        {Dut, 4, 0, Package(5, 0, 0x3500u), true},
        {Dut, 4, 0, Package(5, 0, 0x3520u), false},
        {Dut, 4, 0, Package(5, 0, none), false},
        {Gn, 4, 0, Package(5, 0, none), false},
        {Gn, 4, 0, Package(5, 0, 0x3500u), true},
        {Dut, 4, 0, Package(6, 0, 0u), false},
        {Dut, 5, 0, Package(4, 5, none), true},
        {Dut, 5, 0, Package(4, 4, none), false},
        {Dut, 5, 0, Package(5, 5, none), false},
        {Gn, 5, 0, Package(4, 5, none), true},
        // Id 32 below major 4: the chip and the signature of the older family.
        {Dut, 32, kOld, Package(3, 0, kOld), true},
        {Gn, 32, kOld, Package(3, 0, kOld), true},
        {Dut, 32, kNew, Package(3, 0, kOld), false},
        {Dut, 32, kOld, Package(3, 0, kNew), false},
        {Dut, 32, kOld, Package(3, 0, none), false},
        // Major 4 never fits id 32.
        {Dut, 32, kOld, Package(4, 0, kOld), false},
        {Dut, 32, kNew, Package(4, 0, kNew, 6, 0), false},
        {Gn, 32, kNew, Package(4, 0, kNew), false},
        // Major 5 and above: the newer family, and for the DUT a PIB above 5.3 (major above 5
        // or minor above 3).
        {Dut, 32, kNew, Package(5, 0, kNew, 5, 4), true},
        {Dut, 32, kNew, Package(6, 0, kNew, 6, 0), true},
        {Dut, 32, kNew, Package(5, 0, kNew, 4, 4), true},
        {Dut, 32, kNew, Package(5, 0, kNew, 5, 3), false},
        {Dut, 32, kNew, Package(5, 0, kNew, 3, 0), false},
        {Dut, 32, kNew, Package(5, 0, kNew, kUnknown, kUnknown), false},
        {Dut, 32, kOld, Package(5, 0, kNew, 6, 0), false},
        {Dut, 32, kNew, Package(5, 0, none, 6, 0), false},
        {Gn, 32, kNew, Package(5, 0, kNew, 5, 0), true},
        {Gn, 32, kNew, Package(5, 0, none, 5, 0), false},
        {Gn, 32, kOld, Package(5, 0, kNew, 5, 0), false},
        {Dut, 33, 0, Package(1, 0, 0x1B58ECu), true},
        {Dut, 33, 0, Package(1, 0, 0x1B58DCu), false},
        {Gn, 33, 0, Package(1, 0, none), false},
        {Dut, 34, 0, Package(1, 0, 0x1B58DCu), true},
        {Gn, 34, 0, Package(1, 0, 0x1B58ECu), false},
        {Dut, 34, 0, Package(1, 0, none), false},
        // Other ids take any package, also one whose PIB did not bind.
        {Dut, 0, 0, Package(9, 9, none), true},
        {Gn, 35, 0, Package(0, 0, none), true},
        {Dut, -1, 0, Package(4, 0, 0u), true},
    };
    // The rows have no names, so the index is printed to find a failing one; it counts from 0. The
    // expectation is not fatal, and the remaining rows still run.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(PackageFits(c.target, c.id, c.chip, c.package), c.fits)
            << "case " << i << ": id " << c.id << ", major " << c.package.m_FirmwareMajor;
    }
}

// Signature offsets of each layout, counted by hand: the u32 85 bytes before the image's end,
// 53 bytes before it for version 5.6, or at 288 with the marker layout.
struct Layout {
    const char* name;
    std::uint8_t major;
    std::uint8_t minor;
    // Chooses how the image is built. A marker image keeps its signature at a fixed place from the
    // start, whatever its version.
    bool marker;
    // Written out by hand instead of being taken from the code under test, so a wrong offset there
    // cannot cancel itself out here.
    std::size_t signatureAt;
};

// The order matters: the package checks below take entry 0 as the PIB 3.0 layout and entry 1 as
// 5.4. Keep those two in place when adding layouts.
const Layout kLayouts[] = {
    {"3.0", 3, 0, false, pibfix::kStandardSize - 85},
    {"5.4", 5, 4, false, pibfix::kStandardSize - 85},
    {"5.6", 5, 6, false, pibfix::kStandardSize - 53},
    {"marker 5.5", 5, 5, true, 288},
};

Bytes PibWithSignature(const Layout& l, std::uint32_t signature)
{
    PibBuilder b(l.major, l.minor);
    // The signature must be in the builder before the image is made, because the line below
    // returns the finished bytes.
    b.U32(l.signatureAt, signature);
    return l.marker ? b.BuildMarkerContainer() : b.Build();
}

// Builds from the inside out: the version goes into the firmware and the firmware into the update,
// each filled in before it is handed on. With empty bytes no package PIB is set at all, which is
// the "no image" case.
std::unique_ptr<CUpdate> MakeUpdate(std::uint32_t major, std::uint32_t minor, const Bytes& pib)
{
    auto update = std::make_unique<CUpdate>();
    CFirmwareVersion version;
    version.SetFwMajorVersion(major);
    version.SetFwMinorVersion(minor);
    CFirmware firmware;
    firmware.SetVersion(version);
    update->SetFirmware(firmware);
    if (!pib.empty())
        update->SetPackagePib(pibfix::MakePib(pib));
    return update;
}

// Images the PIB library refuses to bind.
Bytes NoImage() { return {}; }
// The third argument cuts the image down to 10, too short to hold its header.
Bytes HeaderCut() { return PibBuilder(5, 4, 10).Build(); }
Bytes GroupMac()
{
    PibBuilder b(5, 4);
    // The lowest bit of a MAC address's first byte marks a group address, and 0x03 has it set. The
    // image is otherwise complete, so it is this address that keeps it from binding.
    b.U8(12, 0x03);
    return b.Build();
}

TEST(PackageReading, SignatureOfACopyOfEachLayoutLeavesThePackageAsItWas)
{
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        // Firmware minor 2 matches no PIB minor in the layouts, which are 0, 4, 6 and 5, so a
        // reading that mixed up the two versions would be noticed.
        const std::unique_ptr<CUpdate> update = MakeUpdate(5, 2, PibWithSignature(l, 0x0F001D1A));
        // Taken before the first reading, to compare with the image afterwards: reading must leave
        // the package's own bytes alone.
        const Bytes before = pibfix::ImageOf(update->GetPackagePib());
        const PackageReadings r = ReadPackage(*update);
        EXPECT_EQ(r.m_FirmwareMajor, 5u);
        EXPECT_EQ(r.m_FirmwareMinor, 2u);
        EXPECT_EQ(r.m_PibMajor, l.major);
        EXPECT_EQ(r.m_PibMinor, l.minor);
        // Guards the dereference below; if no signature was read, the test ends here.
        ASSERT_TRUE(r.m_ChipSignature.has_value());
        EXPECT_EQ(*r.m_ChipSignature, 0x0F001D1Au);
        EXPECT_EQ(pibfix::ImageOf(update->GetPackagePib()), before);
        // A second reading finds the same: nothing stayed bound or changed.
        EXPECT_EQ(ReadPackage(*update).m_ChipSignature, r.m_ChipSignature);
    }
}

TEST(PackageReading, APibThatDoesNotBindHasNoSignature)
{
    // The three images fail for different reasons: nothing there, too short, and a forbidden
    // address. In all three cases the signature must be absent rather than 0, since 0 is a value
    // that id 4 accepts.
    for (const auto& [name, pib] : {std::pair{"no image", NoImage()}, std::pair{"cut in its header", HeaderCut()},
                                    std::pair{"group MAC", GroupMac()}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ReadPackage(*MakeUpdate(5, 0, pib)).m_ChipSignature.has_value());
    }
}

TEST(PackageChecks, MessagesForTheDutAndTheGoldenNode)
{
    const std::string dutRefused = "Invalid Firmware Update Package Selected for the DUT.";
    const std::string gnRefused = "Invalid Firmware Update Package Selected for the GN.";
    const Layout& plain = kLayouts[1];
    // This package and the next share firmware 5.0 and differ in whether a signature could be
    // read. For id 4 the first fits and the second is refused, which shows that a missing
    // signature is not taken for 0.
    const auto signed0 = MakeUpdate(5, 0, PibWithSignature(plain, 0));
    const auto unbound = MakeUpdate(5, 0, HeaderCut());
    const auto newer = MakeUpdate(5, 0, PibWithSignature(plain, 0x0F001D1A));
    // PIB 3.0 meets neither half of the DUT's rule, since 3 is not above 5 and 0 is not above 3.
    // The golden node has no such rule, so the same package fits there.
    const auto newer53 = MakeUpdate(5, 0, PibWithSignature(kLayouts[0], 0x0F001D1A));  // PIB 3.0
    // Signature and PIB 5.4 would both suit id 32, so the firmware major 4 alone is the reason for
    // the refusal.
    const auto major4 = MakeUpdate(4, 0, PibWithSignature(plain, 0x0F001D1A));

    DeviceReadings id4 = Devices(4, 4);
    DeviceReadings id32 = Devices(32, 32);
    // The rule for id 32 compares the chip with the package's signature, so both devices need a
    // chip of the newer family before any package can fit.
    id32.m_DutChipId = 0x0F001D1A;
    id32.m_GoldenNodeChipId = 0x0F001D1A;
    // The boot loader has opposite effects on the two devices. The DUT then takes even a package
    // whose PIB does not bind, while the golden node refuses even one that would otherwise fit,
    // with a message of its own.
    DeviceReadings dutInBootLoader = Devices(4, 4, "BootLoader");
    DeviceReadings gnInBootLoader = Devices(4, 4);
    gnInBootLoader.m_GoldenNodeFirmwareVersion = "bootloader";

    struct Case {
        const char* name;
        PackageTarget target;
        // Borrowed from the owners above, which live until the test ends. A null pointer means
        // that no package was given; it is refused even for a DUT in its boot loader, so that
        // check comes before the boot loader exception.
        const CUpdate* package;
        DeviceReadings devices;
        std::string message;
    } const cases[] = {
        {"read signature 0 fits id 4", PackageTarget::Dut, signed0.get(), id4, ""},
        {"unbound PIB is no signature 0", PackageTarget::Dut, unbound.get(), id4, dutRefused},
        {"likewise for the GN", PackageTarget::GoldenNode, unbound.get(), id4, gnRefused},
        {"GN signature 0", PackageTarget::GoldenNode, signed0.get(), id4, ""},
        {"DUT in boot loader takes any", PackageTarget::Dut, unbound.get(), dutInBootLoader, ""},
        {"GN in boot loader takes none", PackageTarget::GoldenNode, signed0.get(), gnInBootLoader,
         "GN is in BootLoader mode."},
        {"id 32, newer family", PackageTarget::Dut, newer.get(), id32, ""},
        {"id 32, DUT PIB not above 5.3", PackageTarget::Dut, newer53.get(), id32, dutRefused},
        {"id 32, GN any PIB version", PackageTarget::GoldenNode, newer53.get(), id32, ""},
        {"id 32, major 4, DUT", PackageTarget::Dut, major4.get(), id32, dutRefused},
        {"id 32, major 4, GN", PackageTarget::GoldenNode, major4.get(), id32, gnRefused},
        {"no package, DUT", PackageTarget::Dut, nullptr, dutInBootLoader, dutRefused},
        {"no package, GN", PackageTarget::GoldenNode, nullptr, id4, gnRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [result, shown] = Recorded([&] {
            return c.target == PackageTarget::Dut ? CheckDutPackage(c.package, c.devices)
                                                  : CheckGnPackage(c.package, c.devices);
        });
        // The package checks use the plain caption, unlike the device check above, whose boxes are
        // titled "Dyx - Error".
        ExpectOutcome(result, shown, c.message, "Dyx");
    }
}

}  // namespace
