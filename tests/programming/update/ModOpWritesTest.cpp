// The newest family's applet, PIB and softloader writes against the emulated device on the
// wire: the parts each write sends, how resends, short and empty echoes are met, the PIB under
// the interim MAC with the catalogue's own PIB left alone, the interim-MAC refusals, and the
// softloader write with the session start that asks for it.

#include "programming/ProgrammingFixture.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/device/ModOpPauses.h"
#include "common/crypto/Md5.h"
#include "common/crypto/Sha256.h"
#include "common/images/Checksum.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/values/ByteCodec.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"

namespace progfix {
namespace {

using std::chrono::milliseconds;

// The message types are taken from the request classes, and the same constant serves both to pick
// messages out of the sent log and to aim a fault at one kind of request.
constexpr std::uint16_t kApplet = CWriteAndExecuteAppletReq::kMmType;
constexpr std::uint16_t kModOp = CModuleOperationReq::kMmType;
constexpr std::uint32_t kLoad = 0x00400000;
// The entry lies 0x80 past the load address, so a part that carried the load address in its start
// field would not pass the check for the entry.
constexpr std::uint32_t kEntry = 0x00400080;
constexpr std::uint32_t kPibLoad = 0x01F00000;
// The first octet 02 marks a locally administered unicast address. It is also an address the
// interim-MAC refusals accept, unlike several close neighbours with the same 02:e3:d7 start.
constexpr const char* kInterim = "02:e3:d7:55:00:01";
// Block offset within a module-operation request message.
constexpr std::size_t kBlockAt = 11;

// One applet part as the station sent it (message offsets from the MMV byte).
struct Part {
    // The whole message is kept and the accessors read it in place, so a check that fails shows
    // what was on the wire rather than what the sender meant to put there.
    Bytes m;
    // Reads four bytes, low byte first, at a byte offset. There is no length check, so the message
    // must reach at least four bytes past the offset; the highest one used is 42.
    std::uint32_t Word(std::size_t at) const { return bytes::LoadLE32(m.data() + at); }
    std::uint32_t First() const { return Word(6); }
    std::uint32_t Second() const { return Word(10); }
    // In these tests an applet's last part carries 3 and the parts before it 2, while a PIB's
    // parts carry 2 throughout, the last one included.
    std::uint32_t Mode() const { return Word(14); }
    Bytes Options() const { return Bytes(m.begin() + 18, m.begin() + 26); }
    std::uint32_t Total() const { return Word(26); }
    std::uint32_t Length() const { return Word(30); }
    // The load address plus the part's offset into the image, so the tests read the sender's
    // progress from it: with a load address of 0x00400000, an offset of 1000 shows as 0x004003E8.
    std::uint32_t Address() const { return Word(34); }
    std::uint32_t Start() const { return Word(38); }
    std::uint32_t Checksum() const { return Word(42); }
    // The payload starts at 54 and its size comes from the message's own length field, so the
    // message must hold at least 54 plus that many bytes.
    Bytes Data() const { return Bytes(m.begin() + 54, m.begin() + 54 + Length()); }
};

// Hashes the bytes afresh, so the result does not lean on any digest text the PIB object itself
// hands out.
std::string Md5Of(std::span<const std::uint8_t> data)
{
    CMd5 md5;
    md5.Update(data.data(), static_cast<std::uint32_t>(data.size()));
    md5.Final();
    return md5.GetHexDigest();
}

// Shared ground for the cases: one emulated device in the boot loader state, helpers that put
// packages into the catalogue, and views of the sent log cut down to the current table row. The
// log itself keeps growing through a test; the two marks say where the row began.
class ModOpWrites : public ProgrammingFixture {
protected:
    void SetUp() override
    {
        ProgrammingFixture::SetUp();
        dut = AddDut(emulator::FirmwareState::BootLoader, 33);
        // A run image does not silence the device into the next case.
        Device(dut, [](emulator::EmulatedDevice& d) { d.config.runSilence = Duration{}; });
        // Cases that overwrite this setting must restore it themselves, since NewCase leaves the
        // settings alone.
        exec.settings.dutIntermMacAddr = kInterim;
    }

    // A table row starts without faults, with nothing sent, slept or posted so far.
    void NewCase()
    {
        ClearFaults(dut);
        // Only run-time state is wiped. The device's config stays, so a flag such as
        // requiresSoftloader lasts into later rows, and packages already in the catalogue keep
        // their ids. The empty flash is what lets a later null from Flash() prove that nothing was
        // committed in this row.
        Device(dut, [](emulator::EmulatedDevice& d) {
            d.state.applet.reset();
            d.state.ramPib.reset();
            d.state.sessions.clear();
            d.state.flash.clear();
        });
        // The marks are log lengths, not copies. Whatever was sent before this point falls below
        // them and drops out of Parts() and ModOpsOf().
        m_AppletMark = SentCount(kApplet);
        m_ModOpMark = SentCount(kModOp);
        ClearSleeps();
        exec.ClearNotices();
        Module().ClearError();
    }
    // Builds the list anew from the mark to the end of the log on each call, so a result fetched
    // before a further write does not grow; call it again after the write.
    std::vector<Part> Parts() const
    {
        std::vector<Part> out;
        const auto sent = Sent(kApplet);
        for (std::size_t i = m_AppletMark; i < sent.size(); ++i)
            out.push_back(Part{MessageOf(sent[i])});
        return out;
    }
    // The module-operation blocks sent in this row with the operation.
    std::vector<Bytes> ModOpsOf(std::uint16_t operation) const
    {
        // The operation is the 16-bit little-endian word at the start of the block. Start, write
        // and commit share one message type, and this word is what tells them apart.
        std::vector<Bytes> out;
        const auto sent = Sent(kModOp);
        for (std::size_t i = m_ModOpMark; i < sent.size(); ++i) {
            Bytes m = MessageOf(sent[i]);
            if (bytes::LoadLE16(m.data() + kBlockAt) == operation)
                out.push_back(std::move(m));
        }
        return out;
    }
    // Notice texts in the order posted. Type and value are left out, so tests that care for those
    // go to exec.Notices() directly.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const Notice& n : exec.Notices())
            out.push_back(n.text);
        return out;
    }

    // A package whose firmware holds an applet (type 7) of `size` bytes; its id.
    std::uint64_t AppletPackage(std::size_t size)
    {
        // The type 4 image stands in front of the applet, so a lookup that took the first image
        // instead of searching by type would send 64 wrong bytes. Tests rebuild the expected
        // applet with Pattern(size, 3), so the 3 here and there must stay the same.
        const Bytes firmware = nvmfix::Nvm96Builder()
                                   .Add(4, nvmfix::Pattern(64, 9), 0x00100000)
                                   .Add(7, nvmfix::Pattern(size, 3), kLoad, kEntry)
                                   .Build();
        // The raw pointer goes to the translator and is not deleted here. It is read once more for
        // the id, so the update must still be alive after AddUpdate.
        auto* update = new CUpdate();
        CFirmware fw;
        fw.SetImage(firmware, static_cast<std::uint32_t>(firmware.size()));
        update->SetFirmware(std::move(fw));
        exec.get_Translator()->AddUpdate(update);
        return update->GetUpdateId();
    }
    // A package whose PIB comes in the container; its id.
    std::uint64_t PibPackage(const Bytes& container)
    {
        auto* update = new CUpdate();
        // The bytes may also be a bare PIB without a container around it;
        // PibWriteNeedsAPackageAndAPibHeader relies on that to get a package with no image header.
        update->SetPackagePib(pibfix::MakePib(container));
        exec.get_Translator()->AddUpdate(update);
        return update->GetUpdateId();
    }
    // A package with a softloader of `size` bytes; its id.
    std::uint64_t SoftloaderPackage(std::size_t size)
    {
        auto* update = new CUpdate();
        // The 5 is the pattern's seed, and the flash checks compare against Pattern(size, 5). A
        // size of 0 gives a package that the write treats as having no softloader.
        Bytes image = nvmfix::Pattern(size, 5);
        CSoftloader softloader;
        PACKET_DATA copied;
        softloader.Assign(copied, PACKET_DATA(image.data(), static_cast<std::uint32_t>(image.size())));
        update->SetSoftloader(std::move(softloader));
        exec.get_Translator()->AddUpdate(update);
        return update->GetUpdateId();
    }
    // Find's result is dereferenced unchecked, so the id must come from one of the package
    // helpers. The reference is to the catalogue's own entry, which is what lets a test see
    // whether a write changed it.
    const CUpdate& Package(std::uint64_t id) const { return *exec.get_Translator()->Find(id); }

    // Goes the same way the expected key must have gone: device password from the MAC, digest from
    // the password, then the first k.size() bytes of the digest. A PIB still holding the key of
    // another MAC will not match.
    emulator::Key DakOf(const CMAC_ADDR& mac) const
    {
        std::string password;
        exec.GenerateDevicePassword(mac, password);
        CSha256 sha;
        sha.DeriveDak(password.c_str());
        emulator::Key k{};
        std::copy_n(sha.GetDigest().begin(), k.size(), k.begin());
        return k;
    }

    std::size_t dut = 0;

private:
    std::size_t m_AppletMark = 0;
    std::size_t m_ModOpMark = 0;
};

// ---- Applet write --------------------------------------------------------------------------

TEST_F(ModOpWrites, AppletPartsBySize)
{
    struct Case {
        std::size_t size;
        std::int32_t result;
        std::vector<std::uint32_t> lengths;
        std::vector<std::uint32_t> modes;
    };
    // The sizes sit around the part limit of 1400. At 1400 one final part is enough, at 1401 a
    // second part carries a single byte, and 2801 is two full parts and one byte. An empty image
    // fails without a part.
    const Case cases[] = {
        {1400, 0, {1400}, {3}},
        {1401, 0, {1400, 1}, {2, 3}},
        {2801, 0, {1400, 1400, 1}, {2, 2, 3}},
        {0, -1, {}, {}},
    };
    for (const Case& c : cases) {
        NewCase();
        const std::uint64_t id = AppletPackage(c.size);
        const Bytes image = nvmfix::Pattern(c.size, 3);
        EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, id), c.result) << c.size;
        // Holds for the empty image too: the call returns -1 there but leaves the status code at
        // 0, so a caller has to look at the return value.
        EXPECT_EQ(Module().GetStatus().m_Code, 0) << c.size;
        const std::vector<Part> parts = Parts();
        ASSERT_EQ(parts.size(), c.lengths.size()) << c.size;
        Bytes sent;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const Part& p = parts[i];
            EXPECT_EQ(p.Length(), c.lengths[i]) << c.size << " part " << i;
            EXPECT_EQ(p.Mode(), c.modes[i]) << c.size << " part " << i;
            // The device takes whole parts here, so the address moves by 1400 a part; for 2801
            // bytes the last part sits at load + 2800.
            EXPECT_EQ(p.Address(), kLoad + 1400 * i) << c.size << " part " << i;
            EXPECT_EQ(p.Total(), c.size);
            EXPECT_EQ(p.First(), 0u);
            EXPECT_EQ(p.Second(), 0u);
            EXPECT_EQ(p.Options(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(p.Start(), kEntry);
            // Total, entry and checksum describe the whole image and are repeated in the parts, so
            // the checksum is compared with that of the full image, not of the part's bytes.
            EXPECT_EQ(p.Checksum(), Checksum32(image));
            const Bytes d = p.Data();
            sent.insert(sent.end(), d.begin(), d.end());
        }
        // The parts joined in order must give the image back. For size 0 both sides are empty, so
        // the comparison holds there as well.
        EXPECT_EQ(sent, image) << c.size;
        if (c.result == 0)
            Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.ReadRam(kLoad, std::uint32_t(c.size)), image); });
        EXPECT_TRUE(Sleeps().empty()) << c.size;
    }

    // No package, or no image of the type: nothing on the wire.
    NewCase();
    const std::uint64_t id = AppletPackage(100);
    EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, id + 1), -1);
    // The firmware holds types 4 and 7, so 9 finds no image even though the package exists. The
    // call above it tries an id that no package was given.
    EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 9, id), -1);
    EXPECT_TRUE(Parts().empty());
}

TEST_F(ModOpWrites, FailedSendsAreResentTenTimes100msApart)
{
    const std::uint64_t id = AppletPackage(1401);
    struct Case {
        std::uint32_t lost;  // sends of the first part lost on the wire
        std::int32_t result;
        std::size_t parts;
    };
    // One send and ten resends make eleven tries. With ten lost, the eleventh arrives and the
    // second part follows, twelve messages in all. With eleven lost, the tries are used up and the
    // second part is never sent.
    for (const Case c : {Case{10, 0, 12}, Case{11, -1, 11}}) {
        NewCase();
        emulator::Faults f;
        f.dropRequests = c.lost;
        SetFaults(dut, kApplet, f);
        EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, id), c.result) << c.lost;
        const std::vector<Part> parts = Parts();
        ASSERT_EQ(parts.size(), c.parts) << c.lost;
        // Every resend is the same part.
        for (std::size_t i = 0; i < 11; ++i) {
            EXPECT_EQ(parts[i].Address(), kLoad);
            EXPECT_EQ(parts[i].Mode(), 2u);
        }
        // Ten pauses in both rows: one before each resend, none after the last try and none
        // between parts that went through.
        EXPECT_EQ(Sleeps(), std::vector<Duration>(10, milliseconds(100))) << c.lost;
    }
    // A final part's resends keep mode 3.
    NewCase();
    emulator::Faults f;
    f.dropRequests = 3;
    SetFaults(dut, kApplet, f);
    const std::uint64_t one = AppletPackage(200);
    EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, one), 0);
    const std::vector<Part> parts = Parts();
    ASSERT_EQ(parts.size(), 4u);
    for (const Part& p : parts)
        EXPECT_EQ(p.Mode(), 3u);
}

TEST_F(ModOpWrites, EchoesMoveTheOffsetByWhatTheDeviceTook)
{
    const std::uint64_t id = AppletPackage(2801);
    const Bytes image = nvmfix::Pattern(2801, 3);

    // The device takes 1000 bytes of each part: the applet's parts stay 1400 long.
    NewCase();
    emulator::Faults f;
    // Trace for 2801 bytes: 1400 sent from 0 and 1000 taken; 1400 sent from 1000 and 1000 taken;
    // the remaining 801 sent from 2000 as the final part and taken whole.
    f.acceptLimit = 1000;
    SetFaults(dut, kApplet, f);
    EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, id), 0);
    std::vector<Part> parts = Parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].Address(), kLoad);
    EXPECT_EQ(parts[1].Address(), kLoad + 1000);
    EXPECT_EQ(parts[2].Address(), kLoad + 2000);
    EXPECT_EQ(parts[1].Length(), 1400u);
    EXPECT_EQ(parts[2].Length(), 801u);
    EXPECT_EQ(parts[2].Mode(), 3u);
    Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.ReadRam(kLoad, 2801), image); });

    // A final part taken short: its rest goes again, as the final part.
    NewCase();
    // With 500 bytes the first part is already the final one. The device takes 300, so 200 are
    // left from offset 300, and the write must go on although it has sent its final part.
    f.acceptLimit = 300;
    SetFaults(dut, kApplet, f);
    const std::uint64_t small = AppletPackage(500);
    EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, small), 0);
    parts = Parts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].Address(), kLoad + 300);
    EXPECT_EQ(parts[1].Length(), 200u);
    EXPECT_EQ(parts[1].Mode(), 3u);

    struct Case {
        const char* what;
        std::uint32_t echo;
        std::size_t parts;
    };
    const Case cases[] = {
        // An echo of 0 leaves the offset: the part goes ten more times, then the write fails.
        {"zero", 0, 11},
        // More than the part held.
        {"too long", 1401, 1},
    };
    for (const Case& c : cases) {
        NewCase();
        // A part holds 1400 bytes here, so an echo of 1401 is one more than was sent and ends the
        // write at once, whereas an echo of 0 is treated as no progress and retried.
        WrongCount(dut, kApplet, c.echo);
        EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, id), -1) << c.what;
        parts = Parts();
        EXPECT_EQ(parts.size(), c.parts) << c.what;
        for (const Part& p : parts)
            EXPECT_EQ(p.Address(), kLoad) << c.what;
        // Unlike lost sends, resends after a zero echo follow without a pause.
        EXPECT_TRUE(Sleeps().empty()) << c.what;
    }

    // Refused: at once, no resend.
    NewCase();
    Refuse(dut, kApplet, 1);
    EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, id), -1);
    EXPECT_EQ(Parts().size(), 1u);
}

// ---- PIB write -----------------------------------------------------------------------------

TEST_F(ModOpWrites, PibGoesOutUnderTheInterimMacFromAPrivateCopy)
{
    const Bytes pib = pibfix::PibBuilder(5, 0).Build();
    nvmfix::ManifestBuilder manifest;
    manifest.Word(2, 5).Word(3, 0);
    struct Case {
        const char* what;
        Bytes container;
    };
    // The second container puts a manifest in front of the PIB, so the image header is no longer
    // the first one and the positions of the MAC, the key and the checksums all shift. They have
    // to be found through the headers.
    const Case cases[] = {
        {"PIB first", nvmfix::Nvm96Builder().Add(15, pib, kPibLoad).Build()},
        {"behind a manifest", nvmfix::Nvm96Builder().Manifest(manifest).Add(15, pib, kPibLoad).Build()},
    };
    const CMAC_ADDR interim{std::string_view(kInterim)};
    for (const Case& c : cases) {
        NewCase();
        const std::uint64_t id = PibPackage(c.container);
        const CPib& own = Package(id).GetPackagePib();
        // A copy, not a reference: own points into the catalogue, so comparing it with itself
        // after the write would prove nothing.
        const Bytes ownBefore(own.Container().begin(), own.Container().end());
        const std::string md5Before = own.GetMd5Text();

        ASSERT_EQ(Module().ModOpWritePib(kDut, 15, id), 0) << c.what;
        EXPECT_EQ(Module().GetStatus().m_Code, 0);

        // The catalogue's package is as it was.
        EXPECT_EQ(Bytes(own.Container().begin(), own.Container().end()), ownBefore) << c.what;
        EXPECT_EQ(Md5Of(own.Container()), Md5Of(ownBefore)) << c.what;
        EXPECT_EQ(own.GetMd5Text(), md5Before) << c.what;

        // The device got the whole container: the interim MAC, the DAK of its device
        // password, and the type-15 header's checksums of the changed PIB.
        const std::vector<Part> parts = Parts();
        ASSERT_FALSE(parts.empty());
        Bytes sent;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // No mode 3 on the last part and a zero start address: the PIB is loaded, not run.
            EXPECT_EQ(parts[i].Mode(), 2u);
            EXPECT_EQ(parts[i].Options(), Bytes(8, 0));
            EXPECT_EQ(parts[i].Start(), 0u);
            EXPECT_EQ(parts[i].Total(), ownBefore.size());
            EXPECT_EQ(parts[i].Address(), kPibLoad + 1400 * i);
            const Bytes d = parts[i].Data();
            sent.insert(sent.end(), d.begin(), d.end());
        }
        // Stops here on a short or overlong transfer, since the lines below look into the joined
        // bytes as a complete container.
        ASSERT_EQ(sent.size(), ownBefore.size());
        // The checksum is over the bytes as sent, with the interim MAC already in them. One taken
        // from the catalogue's container before the change would not match.
        EXPECT_EQ(parts[0].Checksum(), Checksum32(sent));
        EXPECT_EQ(emulator::PibMacAddress(sent), interim) << c.what;
        EXPECT_EQ(emulator::PibDak(sent), DakOf(interim)) << c.what;
        const CPib sentPib = pibfix::MakePib(sent);
        ASSERT_TRUE(sentPib.IsInContainer());
        const auto header = sentPib.FindImageHeader(15);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->GetImageChecksum(), Checksum32(sentPib.PibImage())) << c.what;
        // The header's own checksum covers its 24 words, itself zero.
        const std::size_t at = static_cast<std::size_t>(header->GetDataOffset()) - 96;
        Bytes h(sent.begin() + at, sent.begin() + at + 96);
        const std::uint32_t stored = bytes::LoadLE32(&h[92]);
        bytes::StoreLE32(&h[92], 0);
        EXPECT_EQ(stored, Checksum32(h)) << c.what;
        Device(dut, [&](emulator::EmulatedDevice& d) {
            // A fatal assertion inside the lambda leaves the lambda, not the test. It is there to
            // keep the next line from dereferencing an empty optional.
            ASSERT_TRUE(d.state.ramPib);
            EXPECT_EQ(*d.state.ramPib, sent);
        });

        // The same bytes again on a second write.
        NewCase();
        // The first write must leave no trace that changes the second, neither in the catalogue's
        // PIB nor in the key derived for the interim MAC.
        ASSERT_EQ(Module().ModOpWritePib(kDut, 15, id), 0);
        Bytes again;
        for (const Part& p : Parts()) {
            const Bytes d = p.Data();
            again.insert(again.end(), d.begin(), d.end());
        }
        EXPECT_EQ(again, sent) << c.what;
    }
}

TEST_F(ModOpWrites, PibPartsAreSizedByTheEcho)
{
    const Bytes container = nvmfix::Nvm96Builder().Add(15, pibfix::PibBuilder(5, 0).Build(), kPibLoad).Build();
    const std::uint64_t id = PibPackage(container);
    emulator::Faults f;
    // From the first short echo on, the PIB road uses the echoed count as its part size, where the
    // applet road keeps sending 1400.
    f.acceptLimit = 1000;
    SetFaults(dut, kApplet, f);
    ASSERT_EQ(Module().ModOpWritePib(kDut, 15, id), 0);
    const std::vector<Part> parts = Parts();
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[0].Length(), 1400u);
    std::uint32_t offset = 1000;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].Address(), kPibLoad + offset) << i;
        const std::uint32_t rest = std::uint32_t(container.size()) - offset;
        // A rest of up to 1400 still goes out in one part. With 1300 left, 1300 are sent and 1000
        // taken, and a part of 300 follows; with 1500 left, the part is 1000 long.
        EXPECT_EQ(parts[i].Length(), rest > 1400 ? 1000u : rest) << i;
        // Follows the device's side: it advances by what was taken, at most 1000, not by what was
        // sent. The check after the loop then shows that the last part ended exactly at the
        // container's end.
        offset += std::min(parts[i].Length(), 1000u);
    }
    EXPECT_EQ(offset, container.size());

    // Zero echoes: ten more sends of the first part, and the part size never becomes 0.
    NewCase();
    WrongCount(dut, kApplet, 0);
    EXPECT_EQ(Module().ModOpWritePib(kDut, 15, id), -1);
    const std::vector<Part> zero = Parts();
    ASSERT_EQ(zero.size(), 11u);
    for (const Part& p : zero) {
        EXPECT_EQ(p.Address(), kPibLoad);
        EXPECT_EQ(p.Length(), 1400u);
    }
}

TEST_F(ModOpWrites, InterimMacThatCannotServeIsRefusedBeforeAnyWrite)
{
    const Bytes container = nvmfix::Nvm96Builder().Add(15, pibfix::PibBuilder(5, 0).Build(), kPibLoad).Build();
    const std::uint64_t id = PibPackage(container);
    const char* refused[] = {
        "",                   // never configured
        "02:e3:d7:55:00",     // too short
        "02:e3:d7:55:00:zz",  // not hex
        "00:00:00:00:00:00",  // zero
        "ff:ff:ff:ff:ff:ff",  // broadcast
        "01:00:5e:00:00:01",  // multicast
        "03:e3:d7:55:00:01",  // group bit
        "02:e3:d7:00:00:00",  // reserved
        "02:E3:D7:00:00:03",  // reserved, the default address
        "02e3d7000004",       // reserved, no separators
        "02:e3:d7:da:da:01",  // reserved
    };
    for (const char* text : refused) {
        NewCase();
        // The setting is changed between writes with nothing else done, so the write must read and
        // check it anew on each call.
        exec.settings.dutIntermMacAddr = text;
        EXPECT_EQ(Module().ModOpWritePib(kDut, 15, id), -1) << text;
        const CStatus status = Module().GetStatus();
        EXPECT_EQ(status.m_Code, -1005) << text;
        // The message quotes the setting as written, upper case and separators included; for the
        // unset address the brackets are empty.
        EXPECT_EQ(status.m_Message, std::string("Invalid Parameter: DUT Interm MAC Address (") + text + ") is Invalid");
        EXPECT_EQ(status.GetMethodName(), "ModOpWritePib(const CMAC_ADDR&, UINT32, UINT64)");
        EXPECT_TRUE(Parts().empty()) << text;
        // The check comes before the first part and before any notice, so a refused address leaves
        // no sign of a started write.
        EXPECT_TRUE(exec.Notices().empty()) << text;
    }
    // Written either way, the same address serves.
    for (const char* text : {"02:e3:d7:55:00:01", "02E3D7550001"}) {
        NewCase();
        exec.settings.dutIntermMacAddr = text;
        EXPECT_EQ(Module().ModOpWritePib(kDut, 15, id), 0) << text;
        Device(dut, [&](emulator::EmulatedDevice& d) {
            ASSERT_TRUE(d.state.ramPib);
            EXPECT_EQ(emulator::PibMacAddress(*d.state.ramPib), CMAC_ADDR(std::string_view(kInterim)));
        });
    }
    // The catalogue's PIB never took any of them.
    EXPECT_EQ(Bytes(Package(id).GetPackagePib().Container().begin(), Package(id).GetPackagePib().Container().end()),
              container);
}

TEST_F(ModOpWrites, PibWriteNeedsAPackageAndAPibHeader)
{
    const std::uint64_t plain = PibPackage(pibfix::PibBuilder(5, 0).Build());
    EXPECT_EQ(Module().ModOpWritePib(kDut, 15, plain), -1);  // no container, no header
    EXPECT_EQ(Module().ModOpWritePib(kDut, 15, plain + 1), -1);
    EXPECT_TRUE(Parts().empty());
    // Neither failure sets a status, in contrast to a bad interim MAC, which reports -1005. Here
    // -1 is the sole sign.
    EXPECT_EQ(Module().GetStatus().m_Code, 0);
}

// ---- Softloader write ----------------------------------------------------------------------

TEST_F(ModOpWrites, SoftloaderIsWrittenAndCommittedWithCode3)
{
    std::uint64_t id = SoftloaderPackage(3000);
    NewCase();
    // The 3 is the code that must come out in the commit block further down; it is passed through
    // rather than fixed in the write.
    ASSERT_EQ(Module().WriteDeviceSoftloader(kDut, id, 3, 0), 0);
    EXPECT_EQ(Module().GetStatus().m_Code, 0);
    Device(dut, [&](emulator::EmulatedDevice& d) {
        const Bytes* flash = d.Flash(emulator::module::Softloader);
        ASSERT_NE(flash, nullptr);
        EXPECT_EQ(*flash, nvmfix::Pattern(3000, 5));
    });
    const std::vector<Bytes> starts = ModOpsOf(kModOpStartSession);
    ASSERT_EQ(starts.size(), 1u);
    // Behind the block's first 12 bytes come a one-byte module count and then the first module's
    // 16-bit id, hence offsets 12 and 13.
    EXPECT_EQ(starts[0][kBlockAt + 12], 1);  // one module
    EXPECT_EQ(bytes::LoadLE16(starts[0].data() + kBlockAt + 13), kModOpSoftloader);
    EXPECT_EQ(ModOpsOf(kModOpWrite).size(), 3u);
    const std::vector<Bytes> commits = ModOpsOf(kModOpCommit);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(bytes::LoadLE32(commits[0].data() + kBlockAt + 12), 3u);
    // The full list is compared, so an extra line, a lost one or a change of order fails. The
    // start is announced before it is tried, and success is posted after each step is done.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "DUT: Start a Session to write the SoftLoader.",
                           "DUT: Session Started successfully",
                           "DUT: Writing Softloader, please wait",
                           "DUT: Softloader is written successfully",
                           "DUT: Committing Changes to Flash - Please wait.",
                           "DUT: Commit to Flash is done successfully",
                       }));
    for (const Notice& n : exec.Notices())
        EXPECT_EQ(n.type, 225);
    // The two pauses with named constants are filtered out, so they can be retuned without
    // touching this test. What is left must be exactly 2000 ms and then 1000 ms; a named pause set
    // to either value would take that entry out with it.
    const std::vector<Duration> own = [&] {
        std::vector<Duration> s = Sleeps();
        std::erase_if(s, [](Duration d) {
            return d == modop::kSoftloaderSessionPause || d == modop::kCommitPause;
        });
        return s;
    }();
    EXPECT_EQ(own, (std::vector<Duration>{milliseconds(2000), milliseconds(1000)}));
}

TEST_F(ModOpWrites, SoftloaderFailures)
{
    std::uint64_t id = SoftloaderPackage(3000);
    std::uint64_t none = SoftloaderPackage(0);
    // Larger than both ids whatever they are, so it cannot name either package.
    std::uint64_t missing = id + none + 1;

    // Neither a package nor a softloader in it: nothing posted, nothing sent.
    for (std::uint64_t* which : {&missing, &none}) {
        NewCase();
        EXPECT_EQ(Module().WriteDeviceSoftloader(kDut, *which, 3, 0), -1);
        EXPECT_TRUE(exec.Notices().empty());
        EXPECT_TRUE(ModOpsOf(kModOpStartSession).empty());
        EXPECT_NE(Module().GetStatus().m_Code, 0);
    }

    struct Case {
        const char* what;
        // The fault is held as a function and run after NewCase, which clears faults; set while
        // the table is built, it would be gone before the write.
        std::function<void()> fault;
        std::string line;
        std::size_t writes;
        std::size_t commits;
    };
    const Case cases[] = {
        // Silence counts as done in every step, yet the device took nothing.
        {"silent", [&] { Silent(dut, kModOp); }, "DUT: Failed to write the Softloader", 3, 0},
        // A device that takes nothing of a frame: it goes ten more times.
        {"zero echoes", [&] { WrongCount(dut, kModOp, 0); }, "DUT: Failed to write the Softloader", 11, 0},
        {"start refused", [&] { Refuse(dut, kModOp, 1); }, "DUT: Session Start Failed.", 0, 0},
    };
    for (const Case& c : cases) {
        NewCase();
        c.fault();
        EXPECT_EQ(Module().WriteDeviceSoftloader(kDut, id, 3, 0), -1) << c.what;
        // Earlier notices differ from case to case, so the last one is checked: it has the failure
        // type, and its text is also what the status carries.
        const std::vector<Notice> notices = exec.Notices();
        ASSERT_FALSE(notices.empty()) << c.what;
        EXPECT_EQ(notices.back().text, c.line) << c.what;
        EXPECT_EQ(notices.back().type, 144) << c.what;
        EXPECT_EQ(notices.back().value, 2000u) << c.what;
        EXPECT_EQ(Module().GetStatus().m_Message, c.line) << c.what;
        EXPECT_EQ(Module().GetStatus().m_Code, ProgrammingCode::Abandoned) << c.what;
        EXPECT_EQ(ModOpsOf(kModOpWrite).size(), c.writes) << c.what;
        EXPECT_EQ(ModOpsOf(kModOpCommit).size(), c.commits) << c.what;
        Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.Flash(emulator::module::Softloader), nullptr); });
    }
}

TEST_F(ModOpWrites, MissingSoftloaderRoundTripAndItsBound)
{
    // The start call is given no softloader of its own, so this setting tells it which package to
    // take one from when the device asks.
    exec.settings.dutUpdateId = SoftloaderPackage(2000);
    Bytes firmware = nvmfix::Pattern(1400, 7);
    // The view points into the firmware buffer, which has to outlive both session starts below.
    PACKET_DATA fw(firmware.data(), static_cast<std::uint32_t>(firmware.size()));

    // Refused for the missing softloader: the line, the softloader written, then a new start.
    NewCase();
    // Set after NewCase and kept in the config, which NewCase does not reset, so it still applies
    // to the second half of the test.
    Device(dut, [](emulator::EmulatedDevice& d) { d.config.requiresSoftloader = true; });
    std::uint32_t session = 0;
    ASSERT_EQ(Module().StartModuleWriteSession(kDut, 0, &fw, nullptr, nullptr, nullptr, &session), 0);
    const std::vector<Bytes> starts = ModOpsOf(kModOpStartSession);
    ASSERT_EQ(starts.size(), 3u);
    const auto firstModule = [](const Bytes& m) { return bytes::LoadLE16(m.data() + kBlockAt + 13); };
    const auto idOf = [](const Bytes& m) { return bytes::LoadLE32(m.data() + kBlockAt + 8); };
    EXPECT_EQ(firstModule(starts[0]), kModOpFirmware);
    EXPECT_EQ(firstModule(starts[1]), kModOpSoftloader);
    EXPECT_EQ(firstModule(starts[2]), kModOpFirmware);
    // The repeated start must draw a new session id. The caller is handed the id of the third
    // start, the session the device really has open, and not that of the refused first one.
    EXPECT_NE(idOf(starts[2]), idOf(starts[0]));
    EXPECT_NE(idOf(starts[2]), idOf(starts[1]));
    EXPECT_EQ(session, idOf(starts[2]));
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Start session failed with error code 0x71(Missing Softloader)");
    EXPECT_EQ(lines.back(), "DUT: Commit to Flash is done successfully");
    Device(dut, [&](emulator::EmulatedDevice& d) {
        const Bytes* flash = d.Flash(emulator::module::Softloader);
        ASSERT_NE(flash, nullptr);
        EXPECT_EQ(*flash, nvmfix::Pattern(2000, 5));
        EXPECT_EQ(d.state.sessions.count(session), 1u);
    });

    // A device that answers 0x71 also to the softloader's own start: one softloader write,
    // whose start fails, ends the outer start.
    NewCase();
    // The bound on the recursion: the softloader's own start gets the same 0x71, and if that too
    // called for a softloader write the two would go round without end. Exactly two starts show
    // that it does not.
    Refuse(dut, kModOp, 0x71);
    EXPECT_EQ(Module().StartModuleWriteSession(kDut, 0, &fw, nullptr, nullptr, nullptr, &session), -1);
    const std::vector<Bytes> refused = ModOpsOf(kModOpStartSession);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(firstModule(refused[1]), kModOpSoftloader);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Start session failed with error code 0x71(Missing Softloader)",
                           "DUT: Start a Session to write the SoftLoader.",
                           "DUT: Session Start Failed.",
                       }));
    EXPECT_TRUE(ModOpsOf(kModOpWrite).empty());
}

// ---- Stale confirms ------------------------------------------------------------------------

// A device that answers each request first with the confirm it gave to the one before it:
// every applet part and every module operation of a session meets a stale confirm first,
// which is dropped, and the road ends as it would without it.
TEST_F(ModOpWrites, AStaleConfirmReplayedBeforeEachAnswerIsNotTakenForIt)
{
    emulator::Faults replay;
    replay.replayPrevious = true;
    // The counter of dropped confirms runs on for the module's lifetime, so each row notes its
    // value first and compares the difference.
    CMmeModule& mme = *side.handler->GetMmeModule();

    NewCase();
    SetFaults(dut, kApplet, replay);
    std::uint64_t dropped = mme.GetUnechoedConfirmCount();
    EXPECT_EQ(Module().ModOpWriteAndExecuteApplet(kDut, 7, AppletPackage(2801)), 0);
    EXPECT_EQ(Parts().size(), 3u) << "each part sent once";
    // Three requests give two stale confirms, since the first request has no earlier answer to be
    // replayed.
    EXPECT_EQ(mme.GetUnechoedConfirmCount() - dropped, 2u) << "the stale confirms of parts 2 and 3";
    Device(dut, [&](emulator::EmulatedDevice& d) {
        EXPECT_EQ(d.ReadRam(kLoad, 2801), nvmfix::Pattern(2801, 3));
    });

    NewCase();
    SetFaults(dut, kModOp, replay);
    dropped = mme.GetUnechoedConfirmCount();
    std::uint64_t softloader = SoftloaderPackage(3000);
    EXPECT_EQ(Module().WriteDeviceSoftloader(kDut, softloader, 3, 0), 0);
    EXPECT_EQ(ModOpsOf(kModOpWrite).size(), 3u) << "each write sent once";
    // The softloader road makes five module operations, one start, three writes and one commit,
    // and all but the first are preceded by an old confirm.
    EXPECT_EQ(mme.GetUnechoedConfirmCount() - dropped, 4u) << "stale before three writes and the commit";
    Device(dut, [&](emulator::EmulatedDevice& d) {
        const Bytes* flash = d.Flash(emulator::module::Softloader);
        ASSERT_NE(flash, nullptr);
        EXPECT_EQ(*flash, nvmfix::Pattern(3000, 5));
    });

    // The commit refused behind the stale success of the last write: the failure is seen.
    NewCase();
    replay.refusal = 0x0E;
    // Counted over the module operations of this row. The replayed confirm of the third write
    // reports success and arrives just before the refusal, so a sender that took it for the
    // commit's answer would post the success line and return 0.
    replay.refusalAt = 5;  // start, three writes, the commit
    SetFaults(dut, kModOp, replay);
    EXPECT_EQ(Module().WriteDeviceSoftloader(kDut, softloader, 3, 0), -1);
    EXPECT_EQ(ModOpsOf(kModOpCommit).size(), 1u);
    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DUT: Commit to Flash is done successfully"), 0);
    Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.Flash(emulator::module::Softloader), nullptr); });
}

}  // namespace
}  // namespace progfix
