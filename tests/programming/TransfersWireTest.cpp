// The transfers on a live packet engine against emulated devices: an applet loaded, started
// and found again, module data on the wire, PIB reads with and without the device's key, the
// newest family's read through the module operation, and commits of a device that restarts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "common/crypto/Sha256.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/values/ByteCodec.h"
#include "programming/ProgrammingFixture.h"
#include "support/builders/NvmBuilder.h"

namespace progfix {
namespace {

using std::chrono::milliseconds;

using Wire = ProgrammingFixture;

PACKET_DATA Block(Bytes& b) { return PACKET_DATA(b.data(), std::uint32_t(b.size())); }

emulator::Key KeyOf(std::uint8_t seed)
{
    emulator::Key k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = std::uint8_t(seed + 11 * i);
    return k;
}

CCEncryptionKey ToKey(const emulator::Key& k) { return CCEncryptionKey(std::span<const std::uint8_t, 16>(k)); }

std::uint64_t AddPackage(CPibTranslator& translator, const Bytes& image)
{
    auto* update = new CUpdate();
    CFirmware firmware;
    firmware.SetImage(image, std::uint32_t(image.size()));
    update->SetFirmware(std::move(firmware));
    translator.AddUpdate(update);
    return update->GetUpdateId();
}

TEST_F(Wire, AppletIsLoadedStartedAndTheDeviceFoundAgain)
{
    const std::size_t dut = AddDut(emulator::FirmwareState::BootLoader);
    constexpr std::uint32_t kLoad = 0x00300000;
    const Bytes applet = nvmfix::Pattern(2600, 5);
    const std::uint64_t id = AddPackage(
        *exec.get_Translator(), nvmfix::Nvm44Builder().Add(4, nvmfix::Pattern(100, 1)).Add(7, applet, kLoad).Build());

    ASSERT_EQ(Module().WriteAndExecuteApplet(kDut, 7, id), 0);
    EXPECT_EQ(Module().GetStatus().m_Code, 0);
    EXPECT_EQ(SentCount(CWriteMemoryReq::kMmType), 3u);
    EXPECT_EQ(SentCount(CRunImageReq::kMmType), 1u);
    Device(dut, [&](emulator::EmulatedDevice& d) {
        EXPECT_EQ(d.ReadRam(kLoad, std::uint32_t(applet.size())), applet);
    });
    // Started, 3 s, then the poll: the device, back from its restart, answers at once.
    const std::vector<Duration> sleeps = Sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps[0], milliseconds(3000));
    EXPECT_GE(SentCount(CSwVersionReq::kMmType), 1u);
    EXPECT_NE(Map().Find(kDut), nullptr);

    // A device that never comes back: the start went, the poll gave up.
    ClearSleeps();
    Device(dut, [](emulator::EmulatedDevice& d) { d.config.runSilence = std::chrono::hours(1); });
    EXPECT_EQ(Module().WriteAndExecuteApplet(kDut, 7, id), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3065);  // the poll's own entry

    // An update not in the catalogue: nothing at all on the wire.
    const std::size_t before = link->Sent().size();
    EXPECT_EQ(Module().WriteAndExecuteApplet(kDut, 7, id + 1), -1);
    EXPECT_EQ(link->Sent().size(), before);
}

TEST_F(Wire, ModuleDataSizesOnTheWire)
{
    const std::size_t dut = AddDut();
    for (const std::size_t size : {std::size_t{0}, std::size_t{1024}, std::size_t{1025}}) {
        const std::size_t before = SentCount(CWriteModuleDataReq::kMmType);
        Bytes data = nvmfix::Pattern(size, 2);
        EXPECT_EQ(Module().WritePibImage(kDut, size ? Block(data) : PACKET_DATA(), 0), 0) << size;
        EXPECT_EQ(SentCount(CWriteModuleDataReq::kMmType) - before, size == 0 ? 0u : size == 1024 ? 1u : 2u);
        if (size)
            Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.state.staged[2], data); });
    }
    // A memory write of 1025 bytes never reaches the wire.
    Bytes big(1025, 0);
    EXPECT_EQ(Module().WriteMemory(kDut, 0, Block(big)), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "Invalid Input Parameter");
    EXPECT_EQ(SentCount(CWriteMemoryReq::kMmType), 0u);

    // Silence on the last chunk and on an earlier one.
    Bytes two(1500, 3);
    DropAnswers(dut, CWriteModuleDataReq::kMmType);
    EXPECT_EQ(Module().WritePibImage(kDut, Block(two), 0), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, static_cast<std::int32_t>(0x80043010));
    Bytes one(100, 3);
    EXPECT_EQ(Module().WritePibImage(kDut, Block(one), 0), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, static_cast<std::int32_t>(0x80043005));
    Refuse(dut, CWriteModuleDataReq::kMmType, 0x0E);
    EXPECT_EQ(Module().WritePibImage(kDut, Block(two), 0), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, static_cast<std::int32_t>(0x80043005));
    EXPECT_EQ(Module().GetStatus().m_Message, "Communication Error: Error Writing Data Frame to Device");
}

TEST_F(Wire, PibReadsAgainstTheDevicesKey)
{
    const std::size_t dut = AddDut();
    const emulator::Key dak = KeyOf(0x30);
    const Bytes image = emulator::MakePibImage(kDut, dak, 3000);
    Device(dut, [&](emulator::EmulatedDevice& d) {
        d.SetFlash(emulator::module::Pib, image);
        d.config.checkKeys = true;
    });

    CCEncryptionKey right = ToKey(dak);
    CPib pib;
    ASSERT_EQ(Module().ReadDevicePib(kDut, pib, right, 1), 0);
    EXPECT_EQ(Bytes(pib.PibImage().begin(), pib.PibImage().end()), image);
    EXPECT_EQ(Module().GetStatus().m_Success, 1);

    // Another key: refused with the DAK mismatch, chunk by chunk; the PIB read gives up
    // after its ten header tries.
    Bytes buffer(1000, 0);
    EXPECT_EQ(Module().ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 1, ToKey(KeyOf(0x31))), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3005);
    EXPECT_EQ(Module().GetStatus().m_Message, "Communication Error: Current DAK Mismatch");
    CCEncryptionKey wrong = ToKey(KeyOf(0x31));
    const std::size_t before = SentCount(CReadModuleDataReq::kMmType);
    EXPECT_EQ(Module().ReadDevicePib(kDut, pib, wrong, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "Communication Error: Error Reading PIB Data Frame from Device");
    EXPECT_EQ(SentCount(CReadModuleDataReq::kMmType) - before, 10u);
    EXPECT_FALSE(pib.HasImage());

    // A keyed commit under another key fails; under the DAK it is done.
    Bytes data = image;
    ASSERT_EQ(Module().WritePibImage(kDut, Block(data), 0), 0);
    EXPECT_EQ(Module().CommitModuleToFlash(kDut, 2, wrong, 4000), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "Commit Module to non-Volatile Memory Failed");
    ClearSleeps();
    EXPECT_EQ(Module().CommitModuleToFlash(kDut, 2, right, 4000), 0);
    EXPECT_EQ(Module().GetStatus().m_Success, 1);
    const std::vector<Duration> sleeps = Sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.back(), milliseconds(4000));
}

TEST_F(Wire, ReadRefusalsRepeatsAndAZeroLengthHeader)
{
    const std::size_t dut = AddDut();
    Bytes image = emulator::MakePibImage(kDut, 3000);
    Device(dut, [&](emulator::EmulatedDevice& d) { d.SetFlash(emulator::module::Pib, image); });
    Bytes buffer(2000, 0);
    for (const std::uint8_t refusal : {0x0A, 0x0C, 0x0E, 0x14, 0x32, 0x3A}) {
        Refuse(dut, CReadModuleDataReq::kMmType, refusal);
        const std::size_t before = SentCount(CReadModuleDataReq::kMmType);
        EXPECT_EQ(Module().ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 0, CCEncryptionKey()), -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -3005);
        EXPECT_EQ(SentCount(CReadModuleDataReq::kMmType) - before, 1u) << int(refusal);
    }
    // A status that is no refusal: the chunk is asked eleven times in all, then the read ends.
    Refuse(dut, CReadModuleDataReq::kMmType, 0x01);
    const std::size_t before = SentCount(CReadModuleDataReq::kMmType);
    EXPECT_EQ(Module().ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 0, CCEncryptionKey()), -1);
    EXPECT_EQ(SentCount(CReadModuleDataReq::kMmType) - before, 11u);
    EXPECT_EQ(Module().GetStatus().m_Message, "Communication Error: An Invalid MME Response was Received");
    // Silence.
    Silent(dut, CReadModuleDataReq::kMmType);
    EXPECT_EQ(Module().ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 0, CCEncryptionKey()), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "Communication Error: Error Writing Data Frame to Device");

    // A header whose length field is 0.
    ClearFaults(dut);
    image[4] = image[5] = 0;
    Device(dut, [&](emulator::EmulatedDevice& d) { d.SetFlash(emulator::module::Pib, image); });
    CPib pib;
    EXPECT_EQ(Module().ReadDevicePib(kDut, pib), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3005);
    EXPECT_EQ(Module().GetStatus().m_Message, "Communication Error: Error Writing Data Frame to Device");
}

TEST_F(Wire, NewestFamilyDutReadsItsPibThroughTheModuleOperation)
{
    const std::size_t dut = AddDut(emulator::FirmwareState::Operational, 33);
    // The device's DAK is the one derived from its device password; it reads its PIB to a
    // module-operation read only after the access level was granted under it.
    std::string password;
    exec.GenerateDevicePassword(kDut, password);
    CSha256 sha;
    sha.DeriveDak(password.c_str());
    emulator::Key dak{};
    std::copy_n(sha.GetDigest().begin(), dak.size(), dak.begin());
    const Bytes image = emulator::MakePibImage(kDut, dak, 3000);
    Device(dut, [&](emulator::EmulatedDevice& d) {
        d.SetFlash(emulator::module::Pib, image);
        d.config.pibReadNeedsAccess = true;
    });
    ASSERT_EQ(Module().PollForDevice(kDut, 3), 0);
    ASSERT_EQ(exec.IsNewChipFamilyDevice(kDut), 1u);

    CPib pib;
    ASSERT_EQ(Module().ReadDevicePib(kDut, pib), 0);
    EXPECT_EQ(Bytes(pib.PibImage().begin(), pib.PibImage().end()), image);
    EXPECT_EQ(SentCount(CSetAccessLevelReq::kMmType), 1u);
    EXPECT_EQ(SentCount(CReadModuleDataReq::kMmType), 0u);
    EXPECT_GE(SentCount(CModuleOperationReq::kMmType), 4u);  // header, then 3000 bytes
    Device(dut, [](emulator::EmulatedDevice& d) { EXPECT_TRUE(d.state.accessGranted); });
    const std::string record = Module().GetStatus().m_Message + Module().GetStatus().m_MethodSignature;
    EXPECT_EQ(record.find(password), std::string::npos);
}

TEST_F(Wire, CommitOfADeviceThatRestartsWithoutAnswering)
{
    const std::size_t dut = AddDut();
    Bytes image = emulator::MakePibImage(kDut, 3000);
    ASSERT_EQ(Module().WritePibImage(kDut, Block(image), 0), 0);
    DropAnswers(dut, CCommitModuleReq::kMmType);
    ClearSleeps();
    EXPECT_EQ(Module().CommitModuleToFlash(kDut, 2, 12000u), 0);
    EXPECT_EQ(Module().GetStatus().m_Success, 1);
    EXPECT_EQ(Sleeps(), (std::vector<Duration>{milliseconds(12000)}));
    Device(dut, [&](emulator::EmulatedDevice& d) {
        ASSERT_NE(d.Flash(emulator::module::Pib), nullptr);
        EXPECT_EQ(*d.Flash(emulator::module::Pib), image);
    });

    // Nothing staged: the device refuses with an invalid module, which is a failure.
    ClearFaults(dut);
    EXPECT_EQ(Module().CommitModuleToFlash(kDut, 2, 12000u), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -1005);
    EXPECT_EQ(Module().GetStatus().m_Message, "Commit Module to non-Volatile Memory Failed");
}

// A device that answers each request first with the confirm it gave to the one before it (same
// type, its own MAC): each stale confirm is dropped and the request takes its own. The memory
// road: memory writes, then the run image.
TEST_F(Wire, TheMemoryRoadTakesNoStaleConfirm)
{
    emulator::Faults replay;
    replay.replayPrevious = true;
    CMmeModule& mme = *side.handler->GetMmeModule();
    const std::size_t dut = AddDut(emulator::FirmwareState::BootLoader);
    for (const std::uint16_t road : {CWriteMemoryReq::kMmType, CRunImageReq::kMmType})
        SetFaults(dut, road, replay);
    constexpr std::uint32_t kLoad = 0x00300000;
    const Bytes applet = nvmfix::Pattern(2600, 5);
    const std::uint64_t id = AddPackage(
        *exec.get_Translator(), nvmfix::Nvm44Builder().Add(4, nvmfix::Pattern(100, 1)).Add(7, applet, kLoad).Build());

    std::uint64_t dropped = mme.GetUnechoedConfirmCount();
    ASSERT_EQ(Module().WriteAndExecuteApplet(kDut, 7, id), 0);
    EXPECT_EQ(SentCount(CWriteMemoryReq::kMmType), 3u) << "each piece sent once";
    EXPECT_EQ(mme.GetUnechoedConfirmCount() - dropped, 2u) << "the stale confirms of pieces 2 and 3";
    Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.ReadRam(kLoad, std::uint32_t(applet.size())), applet); });

    // Again: the first piece meets the last one's confirm, the run image the first run's.
    dropped = mme.GetUnechoedConfirmCount();
    ASSERT_EQ(Module().WriteAndExecuteApplet(kDut, 7, id), 0);
    EXPECT_EQ(SentCount(CWriteMemoryReq::kMmType), 6u);
    EXPECT_EQ(mme.GetUnechoedConfirmCount() - dropped, 3u);
}

// The classic module road: chunks, commits and keyed commits.
TEST_F(Wire, TheClassicModuleRoadTakesNoStaleConfirm)
{
    emulator::Faults replay;
    replay.replayPrevious = true;
    CMmeModule& mme = *side.handler->GetMmeModule();
    const std::size_t dut = AddDut();
    for (const std::uint16_t road :
         {CWriteModuleDataReq::kMmType, CCommitModuleReq::kMmType, CKeyedCommitModuleReq::kMmType})
        SetFaults(dut, road, replay);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Bytes image = emulator::MakePibImage(kDut, 3000 + 4 * round);
        const std::uint64_t dropped = mme.GetUnechoedConfirmCount();
        const std::size_t sent = SentCount(CWriteModuleDataReq::kMmType);
        ASSERT_EQ(Module().WritePibImage(kDut, Block(image), 0), 0);
        EXPECT_EQ(SentCount(CWriteModuleDataReq::kMmType) - sent, 3u) << "each chunk sent once";
        // From the second round on, the first chunk meets the last round's last chunk's.
        EXPECT_EQ(mme.GetUnechoedConfirmCount() - dropped, round == 0 ? 2u : 3u);
        Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.state.staged[2], image); });
        const std::int32_t committed = round < 2 ? Module().CommitModuleToFlash(kDut, 2, 12000u)
                                                 : Module().CommitModuleToFlash(kDut, 2, CCEncryptionKey(), 12000u);
        EXPECT_EQ(committed, 0);
        Device(dut, [&](emulator::EmulatedDevice& d) {
            ASSERT_NE(d.Flash(emulator::module::Pib), nullptr);
            EXPECT_EQ(*d.Flash(emulator::module::Pib), image);
        });
    }
}

}  // namespace
}  // namespace progfix
