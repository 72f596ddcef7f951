/*
 * Lets code that drives device steps run without a device or a wire, with results set beforehand
 * and calls recorded for comparison. StepPorts holds the shared state, namely the side selected
 * last and the PIB translator. SidedReads and ScriptedSteps keep a reference to it, so it has to
 * outlive both. A PIB read succeeds only while the target's side is selected, and polls and writes
 * note the side they were made on. PIBs are built from a set of fields and read back into the same
 * set, so tests compare values and not image bytes.
 */
#pragma once
// Fakes for the collaborators built on the programming module's steps: the executive's ports
// with a DUT and a Golden Node on their two sides, the devices' PIBs as the keyless read finds
// them on their side, and the steps recorded as they are called.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/programming/device/DevicePib.h"
#include "Dyx/programming/device/DeviceSteps.h"
#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/programming/personalisation/Personalisation.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "common/images/Pib.h"
#include "platform/system/Clock.h"
#include "support/builders/PibBuilder.h"
#include "support/station/FakeProgrammingPorts.h"

namespace stepsfix {

using Bytes = std::vector<std::uint8_t>;

inline const CMAC_ADDR kDut("02e3d7300002");
inline const CMAC_ADDR kNode("02e3d7300001");
inline const CMAC_ADDR kPackageMac("02e3d7999999");
inline constexpr const char* kNodeVersion = "ZEV2180-MAC-5-2-5212-1234";

// Makes a repeatable key in which each byte is 5 above the one before, modulo 256. Seed 1 gives 1,
// 6, 11 and so on up to 76; seed 200 wraps at index 12, where 260 becomes 4. Different seeds
// differ in every byte.
inline CCEncryptionKey KeyOf(std::uint8_t seed)
{
    std::array<std::uint8_t, 16> k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<std::uint8_t>(seed + 5 * i);
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(k));
}

// The NMK (`nmk`) or DAK a pass phrase derives.
inline CCEncryptionKey Derived(const char* passPhrase, bool nmk)
{
    CSha256 sha;
    if (nmk)
        sha.DeriveNmk(passPhrase);
    else
        sha.DeriveDak(passPhrase);
    std::array<std::uint8_t, 16> bytes{};
    // Only the first 16 bytes of the digest become the key.
    std::memcpy(bytes.data(), sha.GetDigest().data(), bytes.size());
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(bytes));
}

// The upgrade log's entries by name and by the MAC text of their record.
struct RecordingLog : IUpgradeLog {
    bool IsResultLogging() const override { return logging; }
    // Adds to both lists on each call, so equal indexes belong to the same call; a null record
    // leaves an empty MAC text. It records whatever `logging` says, so an entry written while
    // logging is off shows up too.
    std::int32_t LogUpgradeResult(const std::string& entryName, const CDutLogRecord* record) override
    {
        entries.push_back(entryName);
        macs.push_back(record ? record->GetMacText() : "");
        return 0;
    }
    bool logging = false;
    std::vector<std::string> entries;
    std::vector<std::string> macs;
};

// The part of a PIB the tests compare. The defaulted operator covers all five fields, so one
// comparison checks the addresses, both keys and the NVAK with its level.
struct PibFields {
    CMAC_ADDR mac;
    CCEncryptionKey dak;
    CCEncryptionKey nmk;
    std::uint8_t nvakLevel = 0;
    CCEncryptionKey nvak;
    bool operator==(const PibFields&) const = default;
};

// Reads the fields through a handle that this same translator has bound. A getter that fails is
// reported as a test failure, and reading goes on with the next field.
inline PibFields FieldsOf(CPibTranslator& t, void* h)
{
    PibFields f;
    CCMACAddress mac;
    EXPECT_EQ(t.GetMacAddress(h, mac), 0);
    f.mac = CMAC_ADDR(mac.data());
    EXPECT_EQ(t.GetDAK(h, f.dak), 0);
    EXPECT_EQ(t.GetNMK(h, f.nmk), 0);
    EXPECT_EQ(t.GetNVAK(h, f.nvakLevel, f.nvak), 0);
    return f;
}

// Builds an image that FieldsOf reads back as the same fields. The MAC goes in while the image is
// built, the keys afterwards through a translator of its own, so no handle of the shared one is
// involved.
inline Bytes PibImage(const PibFields& f)
{
    Bytes image = pibfix::PibBuilder(5, 0).Put(12, Bytes(f.mac.data(), f.mac.data() + 6)).Build();
    CPib pib = pibfix::MakePib(image);
    CPibTranslator t;
    void* h = t.BindPib(pib);
    EXPECT_NE(h, nullptr);
    // The failure is already reported; the image with only the MAC set lets the test go on without
    // using a null handle.
    if (!h)
        return image;
    EXPECT_EQ(t.SetDAK(h, f.dak), 0);
    EXPECT_EQ(t.SetNMK(h, f.nmk), 0);
    EXPECT_EQ(t.SetNVAK(h, f.nvakLevel, f.nvak), 0);
    // Comes after the setters, so that the checksum is brought up to date with the final keys.
    EXPECT_EQ(t.UpdateCheckSumForDownload(h), 0);
    t.UnbindPib(h);
    // Taken from the object the setters worked on through the handle; `image` was filled before
    // them.
    return pibfix::ImageOf(pib);
}

// A version confirm as a device sends it: MMV, type, OUI, status, device id, text.
inline Bytes VersionConfirm(std::uint8_t status, const std::string& text)
{
    // The type is sent low byte first, and the text's length takes one byte, so a text may have at
    // most 255 characters. kNodeVersion has 25, which makes a message of 9 + 25 = 34 bytes.
    Bytes m{0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, status, 4, static_cast<std::uint8_t>(text.size())};
    m.insert(m.end(), text.begin(), text.end());
    return m;
}

// Answers from members that a test can change before the run, and records removals and GUI lines.
// The MAC getters always give kDut and kNode, whichever side is selected.
struct StepPorts : FakeProgrammingPorts {
    void SelectPacketHandler(std::uint32_t side) override { current = side; }
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR& mac) const override
    {
        // Depends only on `present`, not on the selected side. Each hit builds a new device with
        // the same version text, so two calls do not return the same object.
        if (!present.contains(mac.ToString(':')))
            return {};
        Bytes m = VersionConfirm(0, kNodeVersion);
        return std::make_shared<CDevice>(mac, PACKET_DATA(m.data(), static_cast<std::uint32_t>(m.size())),
                                         platform::DefaultClock());
    }
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR&) const override { return newest ? 1 : 0; }
    CMAC_ADDR get_DutMacAddress() const override { return kDut; }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return kNode; }
    void get_DutDeviceMac(CMAC_ADDR& mac) const override { mac = kDut; }
    void GenerateDevicePassword(const CMAC_ADDR&, std::string& out) const override { out = "EXAMPLEPASSWORD1"; }
    // StepPorts keeps ownership. Handles bound with this translator also have to be read and
    // released with it.
    CPibTranslator* get_Translator() const override { return translator.get(); }
    // Only notes the call. The device stays in `present`, so FindDevice still finds it afterwards.
    void RemoveDevice(const CMAC_ADDR& mac) override { removed.push_back(mac); }
    // The database hands out its records in order; none left: -2005.
    std::int32_t GetNextRecord(CLabelData& record, const std::string&, std::uint32_t) override
    {
        // The caller's record is left untouched when none remain.
        if (records.empty())
            return -2005;
        record = records.front();
        records.erase(records.begin());
        return 0;
    }
    std::optional<std::string> get_DeviceNmk() const override { return deviceNmk; }
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override
    {
        // Keeps the text as a string of its own, so the line stays as posted even if the caller
        // reuses the record.
        lines.push_back({type, value, record.GetText()});
    }

    struct Line {
        NotificationType type;
        std::uint32_t value;
        std::string text;
    };
    std::vector<CLabelData> records;
    std::optional<std::string> deviceNmk = "station-nmk-pass-phrase";
    std::vector<CMAC_ADDR> removed;
    std::vector<Line> lines;
    std::unique_ptr<CPibTranslator> translator = std::make_unique<CPibTranslator>();
    // Neither side 0 nor side 1, so a PIB read made before a side is selected fails.
    std::uint32_t current = 99;
    bool newest = false;
    // Holds addresses as text with colons, the form in which the other fakes look them up too.
    std::set<std::string> present{kDut.ToString(':'), kNode.ToString(':')};
};

// The devices' PIBs as the keyless read finds them, on the side each is on.
struct SidedReads : IDevicePibReads {
    explicit SidedReads(StepPorts& ports) : m_Ports(ports) {}
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib) override
    {
        const auto it = images.find(target.ToString(':'));
        // The image is looked up first, so `sideOf` needs an entry only for targets that have one;
        // `at` throws if it is missing. With side 1 selected, a read of the DUT on side 0 gives -1
        // and leaves `pib` alone.
        if (it == images.end() || m_Ports.current != sideOf.at(target.ToString(':')))
            return -1;
        pib = pibfix::MakePib(it->second);
        return 0;
    }
    // Ignores the key and behaves like the keyless read.
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib, CCEncryptionKey&, std::uint8_t) override
    {
        return ReadDevicePib(target, pib);
    }
    std::int32_t ModOpReadModule(const CMAC_ADDR&, std::uint32_t, std::uint32_t, const PACKET_DATA&, std::uint8_t,
                                 CCEncryptionKey) override
    {
        ADD_FAILURE() << "the synchronisation reads no module";
        return -1;
    }

    // Empty at the start, so every read fails until a test puts in an image.
    std::map<std::string, Bytes> images;
    std::map<std::string, std::uint32_t> sideOf{{kDut.ToString(':'), 0}, {kNode.ToString(':'), 1}};

private:
    StepPorts& m_Ports;
};

// Records each step with its arguments before giving the result set for it, so failed steps are in
// the lists as well.
struct ScriptedSteps : IDeviceSteps {
    explicit ScriptedSteps(StepPorts& ports) : m_Ports(ports) {}

    struct Poll {
        CMAC_ADDR target;
        std::uint32_t retries;
        std::uint32_t side;
    };
    // Of the firmware only the length is kept. The PIB is kept as decoded fields, which stay valid
    // after the caller's handle is released.
    struct Write {
        CMAC_ADDR target;
        std::uint32_t firmwareLength;
        PibFields pib;
        CCEncryptionKey key;
        std::uint32_t option;
        std::uint32_t side;
    };
    struct Commit {
        CMAC_ADDR target;
        std::uint8_t module;
        CCEncryptionKey key;
        std::uint32_t pauseMs;
    };

    std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) override
    {
        polls.push_back({target, retries, m_Ports.current});
        // Only addresses listed in `silent` fail. GetSwVersion does not look at that list; its
        // outcome is set through versionStatus.
        return silent.contains(target.ToString(':')) ? -1 : 0;
    }
    CSwVersionCnf GetSwVersion(const CMAC_ADDR& target) override
    {
        versionReads.push_back(target);
        Bytes m = VersionConfirm(versionStatus, kNodeVersion);
        return CSwVersionCnf(PACKET_DATA(m.data(), static_cast<std::uint32_t>(m.size())));
    }
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware,
                                            const PACKET_DATA& pib, const CCEncryptionKey& key,
                                            std::uint32_t writeOption) override
    {
        // This overload gets raw bytes, so it binds them for just as long as it takes to read the
        // fields. If binding fails, the write is still recorded, with default fields.
        CPib image(pib);
        void* h = m_Ports.translator->BindPib(image);
        EXPECT_NE(h, nullptr);
        const PibFields fields = h ? FieldsOf(*m_Ports.translator, h) : PibFields{};
        if (h)
            m_Ports.translator->UnbindPib(h);
        writes.push_back({target, firmware.GetLength(), fields, key, writeOption, m_Ports.current});
        return writeResult;
    }
    std::int32_t WriteDeviceFirmwareAndPibx(const CMAC_ADDR& target, const PACKET_DATA& firmware, void* hPib,
                                            const CCEncryptionKey& key, std::uint32_t writeOption) override
    {
        // Here the caller has bound the PIB, so the handle must come from the translator in
        // StepPorts, and it stays bound afterwards.
        writes.push_back({target, firmware.GetLength(), FieldsOf(*m_Ports.translator, hPib), key, writeOption,
                          m_Ports.current});
        return writeResult;
    }
    std::int32_t CommitModuleToFlash(const CMAC_ADDR& target, std::uint8_t module, const CCEncryptionKey& dak,
                                     std::uint32_t resetPauseMs) override
    {
        // Unlike polls and writes, a commit is recorded without the selected side.
        commits.push_back({target, module, dak, resetPauseMs});
        return commitResult;
    }

    std::set<std::string> silent;
    std::uint8_t versionStatus = 0;
    // Applies to every write through either overload until the test changes it.
    std::int32_t writeResult = 0;
    std::int32_t commitResult = 0;
    std::vector<Poll> polls;
    std::vector<CMAC_ADDR> versionReads;
    // Both write overloads add to this list, so it shows their order across the two.
    std::vector<Write> writes;
    std::vector<Commit> commits;

private:
    StepPorts& m_Ports;
};

}  // namespace stepsfix
