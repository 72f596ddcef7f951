// The update editor's package build as a function of the form's values, without widgets: each
// refusal of the form with its message, the question on a short NMK, the start values of empty
// names, and a good package with its PIB's values.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Dyx/ui/editors/PackageBuild.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"
#include "ui/UiTestSupport.h"

using namespace uitest;
using nvmfix::Bytes;

namespace {

// Drives BuildPackage with plain form values and checks the result: a package, an error text, or
// neither when the user declines a question. The fixture writes firmware and PIB files into a
// temporary folder, GoodForm describes a form that builds from them, and each test spoils or
// varies that form before passing it to Build. Build records the questions asked, so a test can
// tell a refusal from a declined question. The last test reads the finished package back through a
// separate CPibTranslator. The phrase below has 31 characters, enough to raise no question about a
// short NMK.
constexpr const char* kLongNmk = "a pass phrase that asks nothing";

// Firmware whose manifest expects PIB (major, minor), and a plain PIB of a version.
Bytes FirmwareExpecting(int major, int minor)
{
    // The version string carries the expected PIB version: (5, 3) gives
    // "ZEV7420-MAC-5-3-5000-0-1200-20240301-FINAL-A". GoodForm's firmware and PIB therefore match,
    // while the 5.2 PIB does not.
    const std::string version = "ZEV7420-MAC-" + std::to_string(major) + "-" + std::to_string(minor) + "-" +
                                std::to_string(major * 1000) + "-0-1200-20240301-FINAL-A";
    return nvmfix::Nvm96Builder::FirmwareFile(version).Build();
}

// Computes the expected NMK independently of the form: the pass phrase goes through DeriveNmk and
// the first 16 bytes of the digest become the key. The fixed-extent span needs exactly that count.
CCEncryptionKey Derived(const std::string& passPhrase)
{
    CSha256 sha;
    sha.DeriveNmk(passPhrase.c_str());
    CCEncryptionKey key;
    key.Set(std::span<const std::uint8_t, 16>(sha.GetDigest().data(), 16));
    return key;
}

class PackageBuildTest : public ::testing::Test {
protected:
    // gtest makes a new fixture for each test, so each one starts with its own folder, these three
    // files and an empty catalogue.
    PackageBuildTest()
    {
        m_Firmware = Write("fw5_3.nvm", FirmwareExpecting(5, 3));
        m_Pib = Write("pib5_3.pib", pibfix::PibBuilder(5, 3).Build());
        m_OtherPib = Write("pib5_2.pib", pibfix::PibBuilder(5, 2).Build());
    }

    // Binary mode keeps the image bytes unchanged, and a second write under the same name replaces
    // the first file. The returned path is what the form takes.
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = m_Station.Root() + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A form that builds: a matching pair, a long NMK, the three names typed, no security.
    PackageForm GoodForm(const std::string& name = "Unit-B") const
    {
        PackageForm form;
        form.name = name;
        form.firmwarePath = m_Firmware;
        form.pibPath = m_Pib;
        form.nmk = kLongNmk;
        form.manufacturing = {"Maker", true};
        form.deviceName = {"Device", true};
        form.networkName = {"Network", true};
        return form;
    }

    // Builds with a question answerer that records each question and gives `answer`.
    PackageBuild Build(const PackageForm& form, bool answer = true)
    {
        // Cleared on each call, so m_Questions describes the latest build only. The same answer is
        // given to every question of that build.
        m_Questions.clear();
        return BuildPackage(form, m_Catalogue, [&](const std::string& q) {
            m_Questions.push_back(q);
            return answer;
        });
    }

    // The catalogue's packages: one named "Unit-A".
    void AddUnitA()
    {
        // release() hands the raw package to the catalogue, so the local unique pointer no longer
        // deletes it. The ASSERT needs this helper to return void.
        PackageBuild built = Build(GoodForm("Unit-A"));
        ASSERT_NE(built.package, nullptr) << built.error;
        m_Catalogue.AddUpdate(built.package.release());
    }

    // Declared first, so it is destroyed last: the folder and DYX_DOCUMENTS stay in place while
    // the other members exist.
    CFreshStation m_Station;
    std::string m_Firmware;
    std::string m_Pib;
    std::string m_OtherPib;
    CPibTranslator m_Catalogue;
    std::vector<std::string> m_Questions;
};

TEST_F(PackageBuildTest, EachRefusalOfTheFormWithItsMessage)
{
    // Gives the catalogue the "Unit-A" that the CaseOnlyDuplicate form, named "UNIT-a", must
    // collide with.
    AddUnitA();
    // A complete set of details; each TR-069 case copies it and spoils one aspect, so the expected
    // message can only come from that change.
    TR069_DETAILS tr069;
    tr069.StaticUserName = 1;
    tr069.StaticPassword = 1;
    tr069.UserName = "user";
    tr069.Password = "secret";
    tr069.AcsUrl = "https://acs.example.net/";
    tr069.ProvisioningDetail = "7KQW-5190-TXMB-80ZR-4DYN";

    struct Case {
        const char* name;
        std::function<void(PackageForm&)> change;
        std::string error;
    };
    const std::string nmkRange = "The NMK MUST be at least 8 Characters Long & at most 64 Characters Long";
    // The lengths 7 and 65 lie just outside the accepted range of 8 to 64.
    const std::vector<Case> cases = {
        {"NmkOf7", [](PackageForm& f) { f.nmk = QString(7, 'n'); }, nmkRange},
        {"NmkOf65", [](PackageForm& f) { f.nmk = QString(65, 'n'); }, nmkRange},
        {"ManufacturingControl", [](PackageForm& f) { f.manufacturing.text = "tab\there"; },
         "An Invalid Character was found in the Manufacturing String."},
        {"DeviceNameAbove7F", [](PackageForm& f) { f.deviceName.text = QString::fromUtf8("Ger\xc3\xa4t"); },
         "An Invalid Character was found in the Device Name String."},
        {"NetworkNameAbove7F", [](PackageForm& f) { f.networkName.text = QString::fromUtf8("\xc3\xa9t\xc3\xa9"); },
         "An Invalid Character was found in the Network Name String."},
        {"KeyEmpty",
         [](PackageForm& f) {
             // nvakIsKey is left at its start value here, so the two key cases rely on a form
             // starting in key mode; the password cases switch it off.
             f.secured = true;
             f.nvak = "";
         },
         "Please provide NVAK Key"},
        {"KeyNotHex",
         [](PackageForm& f) {
             f.secured = true;
             // 31 digits plus "g" make 32 characters, the length of a 16-byte key in hex, so only
             // the last character is wrong.
             f.nvak = QString(31, 'a') + "g";
         },
         "An Invalid Character was found in the NVAK Key String. Characters should be 0-9,a-f,A-F"},
        {"PasswordEmpty",
         [](PackageForm& f) {
             f.secured = true;
             f.nvakIsKey = false;
         },
         "Please provide NVAK Password"},
        {"PasswordBlank",
         [](PackageForm& f) {
             f.secured = true;
             f.nvakIsKey = false;
             f.nvak = "pass word 12";
         },
         "An Invalid Character was found in the NVAK Password String."},
        {"CaseOnlyDuplicate", [](PackageForm& f) { f.name = "UNIT-a"; }, "Please provide a unique Descriptive Name"},
        {"ModuleWithoutKind", [](PackageForm& f) { f.modulePath = "/nonexistent/module.bin"; },
         "Please select the custom module type"},
        {"MismatchedPib", [this](PackageForm& f) { f.pibPath = m_OtherPib; }, "Invalid Firware PIB combination"},
        {"NoUserNameChoice",
         [&](PackageForm& f) {
             f.tr069 = tr069;
             f.tr069->StaticUserName = 0;
         },
         "ACS User Name/Password is not Entered"},
        {"StaticButBothEmpty",
         [&](PackageForm& f) {
             // Both static flags stay set, yet with both texts empty the message is the same as
             // when no user name choice is made.
             f.tr069 = tr069;
             f.tr069->UserName.clear();
             f.tr069->Password.clear();
         },
         "ACS User Name/Password is not Entered"},
        {"NoAcsUrl",
         [&](PackageForm& f) {
             f.tr069 = tr069;
             f.tr069->AcsUrl.clear();
         },
         "ACS URL is not Entered"},
        {"NoProvisioning",
         [&](PackageForm& f) {
             f.tr069 = tr069;
             f.tr069->ProvisioningDetail.clear();
         },
         "ACS Provisioning detail is not Entered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh good form for each case keeps the changes from adding up.
        PackageForm form = GoodForm();
        c.change(form);
        const PackageBuild built = Build(form);
        EXPECT_EQ(built.package, nullptr);
        EXPECT_EQ(built.error, c.error);
        EXPECT_TRUE(m_Questions.empty());
    }

    // Images that do not read: the loader's reason after the editor's line.
    PackageForm missing = GoodForm();
    missing.firmwarePath = m_Station.Root() + "/absent.nvm";
    const PackageBuild unread = Build(missing);
    EXPECT_EQ(unread.package, nullptr);
    // rfind with position 0 tests for a prefix; the loader's own reason after the line break is
    // left open.
    EXPECT_EQ(unread.error.rfind("Could not create an instance of CUpdate\n", 0), 0u) << unread.error;

    // Nothing refused went into the catalogue.
    ASSERT_NE(m_Catalogue.GetUpdate(0), nullptr);
    EXPECT_EQ(m_Catalogue.GetUpdate(1), nullptr);
}

TEST_F(PackageBuildTest, AShortNmkIsAskedAndADeclineSaysNothingMore)
{
    PackageForm form = GoodForm();
    // 12 is within 8 to 64 but below 24, so the NMK is questioned rather than refused.
    form.nmk = QString(12, 'n');
    const PackageBuild declined = Build(form, false);
    EXPECT_EQ(m_Questions, std::vector<std::string>{"The NMK is less than 24 Characters Long"});
    EXPECT_EQ(declined.package, nullptr);
    // An empty error with no package marks a decline; a refusal carries a message.
    EXPECT_EQ(declined.error, "");

    const PackageBuild taken = Build(form, true);
    EXPECT_EQ(m_Questions.size(), 1u);
    ASSERT_NE(taken.package, nullptr) << taken.error;

    form.nmk = QString(24, 'n');
    EXPECT_NE(Build(form).package, nullptr);
    EXPECT_TRUE(m_Questions.empty()) << "24 characters ask nothing";
}

TEST_F(PackageBuildTest, EmptyNamesTakeTheirStartValuesAsFarAsTheBuildGoes)
{
    PackageForm form = GoodForm();
    form.manufacturing.text.clear();
    form.deviceName.text.clear();
    form.networkName.text.clear();
    const PackageBuild built = Build(form);
    ASSERT_NE(built.package, nullptr) << built.error;
    // The start values come back in the result, while the form's own texts stay empty. That is why
    // the next build has to fill the manufacturing name again.
    EXPECT_EQ(built.manufacturing, kStartManufacturing);
    EXPECT_EQ(built.deviceName, kStartDeviceName);
    EXPECT_EQ(built.networkName, kStartNetworkName);

    // Refused at the device name: the manufacturing field took its value, the network name
    // was not reached.
    form.deviceName.text = QString::fromUtf8("\xc3\xa4");
    const PackageBuild refused = Build(form);
    EXPECT_EQ(refused.package, nullptr);
    EXPECT_EQ(refused.manufacturing, kStartManufacturing);
    EXPECT_EQ(refused.deviceName, QString::fromUtf8("\xc3\xa4"));
    EXPECT_EQ(refused.networkName, "");

    // Refused before the names: they stay as typed.
    form.nmk = "short";
    const PackageBuild early = Build(form);
    EXPECT_EQ(early.manufacturing, "");
}

TEST_F(PackageBuildTest, AGoodPackageCarriesTheFormsValuesInItsPib)
{
    PackageForm form = GoodForm();
    form.secured = true;
    form.securityIndex = 1;
    form.nvakIsKey = true;
    form.nvak = "00112233445566778899aabbccddeeff";
    // The text is still "Network", but with written off it must not reach the PIB, hence the
    // EXPECT_NE further down.
    form.networkName.written = false;  // a field the form keeps from the PIB
    const PackageBuild built = Build(form);
    ASSERT_NE(built.package, nullptr) << built.error;
    EXPECT_EQ(built.error, "");
    EXPECT_EQ(built.package->GetName(), "Unit-B");
    EXPECT_EQ(m_Catalogue.GetUpdate(0), nullptr) << "the build adds nothing to the catalogue";

    // The reader binds a local copy that lives past UnbindPib, and a translator separate from the
    // catalogue does the reading.
    CUpdate copy(*built.package);
    CPibTranslator reader;
    void* h = reader.BindPib(&copy);
    ASSERT_NE(h, nullptr);
    CCHFID text;
    ASSERT_EQ(reader.GetManufacturerString(h, text), 0);
    EXPECT_EQ(text.ToString(), "Maker");
    ASSERT_EQ(reader.GetDeviceName(h, text), 0);
    EXPECT_EQ(text.ToString(), "Device");
    ASSERT_EQ(reader.GetNetworkName(h, text), 0);
    EXPECT_NE(text.ToString(), "Network");
    CCEncryptionKey nmk;
    ASSERT_EQ(reader.GetNMK(h, nmk), 0);
    // The PIB holds the derived key, not the pass phrase itself.
    EXPECT_EQ(nmk, Derived(kLongNmk));
    unsigned char level = 0;
    CCEncryptionKey nvak;
    ASSERT_EQ(reader.GetNVAK(h, level, nvak), 0);
    // securityIndex 1 on the form reads back as level 2.
    EXPECT_EQ(level, 2);
    // The 32 hex digits become 16 bytes in the order typed: "00" first, "11" next, "ff" last.
    EXPECT_EQ(nvak.Bytes()[0], 0x00);
    EXPECT_EQ(nvak.Bytes()[1], 0x11);
    EXPECT_EQ(nvak.Bytes()[15], 0xFF);
    reader.UnbindPib(h);
}

}  // namespace
