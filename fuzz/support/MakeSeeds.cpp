// Makes the seed corpora of the fuzz targets from the test fixture builders, so that no
// binary input is kept in the tree: fuzz_make_seeds <folder> writes <folder>/<target>/<n>.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Lorvane/catalogue/Catalogue.h"
#include "Lorvane/configuration/Configuration.h"
#include "common/config/XmlDocument.h"
#include "common/values/Hex.h"
#include "link/LinkTestFrames.h"
#include "lorvane/ConfigTestSupport.h"
#include "support/FuzzSupport.h"
#include "support/builders/CatalogueBuilder.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Set by main before the first seed is written.
fs::path g_Root;

// Numbers a target's files from 0 by taking the first name that does not exist yet, so callers
// keep no counter. The number depends on the order of the calls.
void Seed(const std::string& target, const Bytes& bytes)
{
    const fs::path dir = g_Root / target;
    fs::create_directories(dir);
    std::size_t n = 0;
    while (fs::exists(dir / std::to_string(n)))
        ++n;
    std::ofstream out(dir / std::to_string(n), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the characters as they are, zero bytes included, and adds no terminator.
void Seed(const std::string& target, const std::string& text) { Seed(target, Bytes(text.begin(), text.end())); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::uint8_t kOui[3] = {0x02, 0xE3, 0xD7};

// A message: MMV, MMTYPE, the OUI (behind an FMI for MMV 1), then `body`.
Bytes Message(std::uint16_t mmType, Bytes body, std::uint8_t mmv = 0)
{
    // The type goes in low byte first: 0xA025 becomes 25 A0. The body starts at offset 6, or at 8
    // when mmv is 1.
    Bytes m = {mmv, static_cast<std::uint8_t>(mmType), static_cast<std::uint8_t>(mmType >> 8)};
    if (mmv == 1)
        m.insert(m.end(), {0, 0});
    m.insert(m.end(), std::begin(kOui), std::end(kOui));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Messages builds two bodies for each type here, so an added type also shifts which messages the
// parser seeds get.
const std::uint16_t kConfirms[] = {0xA001, 0xA005, 0xA009, 0xA00D, 0xA011, 0xA01D, 0xA021, 0xA025, 0xA029, 0xA031,
                                   0xA039, 0xA049, 0xA04D, 0xA05D, 0xA069, 0xA081, 0xA099, 0xA0B1, 0xA0F1, 0xA149};

// Returns 47 messages: two version confirms, two for each of the 20 types in kConfirms, and five
// special ones. ReceivePath takes the first one again through front().
std::vector<Bytes> Messages()
{
    std::vector<Bytes> out;
    out.push_back(dyxtest::VersionConfirm(4, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A"));
    out.push_back(dyxtest::VersionConfirm(0x23, "PX3500-MAC-5-6-0506-01-1410-20211103-FINAL-B", 0x35000001, true));
    for (std::uint16_t type : kConfirms) {
        out.push_back(Message(type, Bytes(40, 0)));
        // Bytes 0 to 3 stay zero and each later byte holds its own offset, 4 to 79, so a value
        // found in a field tells where it was read from.
        Bytes counted(80, 0);
        for (std::size_t i = 0; i < counted.size(); ++i)
            counted[i] = static_cast<std::uint8_t>(i < 4 ? 0 : i);
        out.push_back(Message(type, counted));
    }
    // A read-module confirm carrying 64 bytes, and the network-information confirm of the
    // older devices (MMV 0, short layout).
    Bytes read(16, 0);
    // The count has to match the 64 pattern bytes that follow this 16-byte block.
    read[6] = 64;
    out.push_back(Message(0xA025, Cat({read, nvmfix::Pattern(64, 3)})));
    Bytes nw(46, 0);
    nw[1] = 1;
    nw[35] = 1;
    out.push_back(Message(0xA039, nw));
    out.push_back(Message(0xA062, {0x00, 0x00}));
    out.push_back(Message(0xA062, {0x03, 0x00}));
    out.push_back(Message(0xA001, Bytes(40, 0), 1));
    return out;
}

// Wraps each message in an Ethernet frame with one switches byte in front, so the frame itself
// starts at offset 1 of the seed.
void ReceivePath()
{
    const CMAC_ADDR station(std::string_view("02:00:00:00:00:01"));
    const CMAC_ADDR device(std::string_view("02:e3:d7:10:00:07"));
    std::uint8_t switches = 0;
    for (const Bytes& m : Messages()) {
        Bytes frame = dyxtest::EthernetFrame(station, device, 0x88E1, m);
        frame.insert(frame.begin(), switches);
        // The values run 0, 5, 10 up to 30, then 35 & 0x1F gives 3. As 5 and 32 share no factor,
        // 32 messages in a row meet every value from 0 to 31.
        switches = static_cast<std::uint8_t>((switches + 5) & 0x1F);
        Seed("fuzz_receive_path", frame);
    }
    Bytes broadcast = dyxtest::EthernetFrame(CMAC_ADDR::Broadcast(), device, 0x88E1, Messages().front());
    broadcast.insert(broadcast.begin(), 0);
    Seed("fuzz_receive_path", broadcast);
    Bytes tagged = dyxtest::TaggedFrame(station, device, 5, 0x88E1, Messages().front());
    tagged.insert(tagged.begin(), 0);
    Seed("fuzz_receive_path", tagged);
}

void ConfirmParsers()
{
    const std::vector<Bytes> messages = Messages();
    // Each parser gets every message shape once, so that each finds its own type among them.
    for (std::uint8_t parser = 0; parser < 27; ++parser)
        for (std::size_t i = 0; i < messages.size(); i += 3) {
            // The step of 3 gives a parser 16 of the 47 messages, and the parser number shifts the
            // choice: parser 0 gets 0, 3 up to 45, parser 1 gets 1, 4 up to 46. The modulo wraps
            // the index, as for parser 2, where 45 + 2 comes round to 0.
            Bytes seed = messages[(i + parser) % messages.size()];
            seed.insert(seed.begin(), parser);
            Seed("fuzz_confirm_parsers", seed);
        }
}

// The order matters to two callers: UpdatesXml takes the image at index 1 as its PIB container,
// and ImageLoaders puts the index, 0 to 6, in front of each image.
std::vector<Bytes> NvmImages()
{
    using namespace nvmfix;
    std::vector<Bytes> out;
    const Bytes manifest =
        ManifestBuilder::Firmware(1, 2, 468, 0x20060629, "FINAL", "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A").Build();
    out.push_back(Nvm96Builder().Add(14, manifest).Add(9, Pattern(300, 1)).Add(10, Pattern(200, 2)).Build());
    out.push_back(Nvm96Builder()
                      .Manifest(ManifestBuilder::Firmware(5, 6, 1410, 0x20211103, "FINAL",
                                                          "PX3500-MAC-5-6-0506-01-1410-20211103-FINAL-B", 0x3520))
                      .Add(15, MakePib(5, 6, 512))
                      .Build());
    out.push_back(Nvm96Builder().Add(15, MakePib(4, 1, 256)).LastNext(0xFFFFFFFF).Build());
    // Filled by hand, because the two-argument Add has no place for an nvmOffset.
    Image96 moved;
    moved.type = 15;
    moved.data = MakePib(5, 6, 256);
    moved.nvmOffset = 0x40000;
    out.push_back(Nvm96Builder().Manifest(ManifestBuilder().Word(2, 5).Word(3, 6)).Add(moved).Build());
    const std::string text = "ZEV2180-MAC-1-4-1400-468-20060629-FINAL-A";
    out.push_back(Nvm44Builder().Add(2, Bytes(text.begin(), text.end())).Add(4, Pattern(120, 4)).Build());
    // Here the version text has no entry of its own: it lies behind 40 pattern bytes and ends with
    // a zero byte.
    out.push_back(Nvm44Builder().Add(4, Concat({Pattern(40, 5), Bytes(text.begin(), text.end()), Bytes(1, 0)})).Build());
    // A PIB by itself, with no NVM image around it.
    out.push_back(MakePib(5, 6, 300));
    return out;
}

void Nvm()
{
    for (const Bytes& image : NvmImages())
        Seed("fuzz_nvm", image);
    Seed("fuzz_nvm", nvmfix::ManifestBuilder::Firmware(1, 2, 3, 0x20240101, "FINAL", "A-B-1-2").Build());
}

void ImageLoaders()
{
    std::uint8_t name = 0;
    for (const Bytes& image : NvmImages()) {
        Bytes seed = image;
        seed.insert(seed.begin(), name++);
        Seed("fuzz_image_loaders", seed);
    }
}

// Each seed is a mode byte, the 64 value bytes and then the image, which therefore starts at
// offset 65.
void Pib()
{
    Bytes values(64);
    // The cast keeps the low eight bits: index 7 gives 7 * 37 + 11 = 270, stored as 14.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // The formula leaves 11 here, an odd number, and a set low bit in the first byte marks a group
    // address.
    values[0] = 0x02;  // a unicast MAC
    auto seed = [&](std::uint8_t mode, const Bytes& image) { Seed("fuzz_pib", Cat({Bytes{mode}, values, image})); };
    seed(0, pibfix::PibBuilder(5, 6).Rich().Build());
    seed(0, pibfix::PibBuilder(4, 1).Rich().Build());
    seed(0, pibfix::PibBuilder(5, 1).Build());
    seed(1, pibfix::PibBuilder(5, 6).Build());
    seed(3, pibfix::PibBuilder(5, 6).Rich().Build());
    seed(0, pibfix::PibBuilder(5, 6).BuildMarkerContainer());
    seed(0, nvmfix::MakePib(5, 6, 200));
}

// Sends the packages through the catalogue writer and returns the text of the file. The list only
// borrows the pointers, so the packages must live until the save is done. Each call writes to the
// same path and reads the result back before it returns.
std::string SavedCatalogue(const std::vector<std::unique_ptr<CUpdate>>& packages)
{
    std::vector<const CUpdate*> list;
    for (const auto& p : packages)
        list.push_back(p.get());
    const fs::path path = fuzz::ScratchFolder() / "seed-Updates.xml";
    MUpdatePackages model;
    CStatus status;
    if (!lorvane::SaveUpdateCatalogue(model, list, path.string(), status, catfix::CountingIds(7)))
        fuzz::Fail("cannot save a seed catalogue");
    const Bytes bytes = fuzz::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void UpdatesXml()
{
    using namespace catfix;
    std::vector<std::unique_ptr<CUpdate>> packages;
    auto full = MakePackage(12, "Full package");
    full->SetSDRAMConfig(MakeSdram(nvmfix::Pattern(40, 1), "sdram.bin", 3));
    full->SetSoftloader(MakeSoftloader(nvmfix::Pattern(30, 2)));
    full->SetPackagePib(MakePibRecord(nvmfix::MakePib(5, 6, 128), "a.pib"));
    full->SetFirmware(MakeFirmware(nvmfix::Pattern(90, 3), "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A", "fw-A.nvm"));
    full->SetModule(MakeModule(nvmfix::Pattern(20, 4), 0x7001, 2));
    packages.push_back(std::move(full));
    auto contained = MakePackage(13, "PIB in a container");
    // This is the image whose entry 15 holds a PIB; the record is made from the whole image, not
    // from the bare PIB.
    contained->SetPackagePib(MakePibRecord(NvmImages()[1], "c.nvm"));
    packages.push_back(std::move(contained));
    packages.push_back(MakePackage(14, "Empty"));
    Seed("fuzz_updates_xml", SavedCatalogue(packages));

    const std::string pib = BytesToHex(nvmfix::MakePib(4, 1, 64));
    // The number beside each short hex text equals its size in bytes: 4 for 00112233, 2 for ABCD,
    // 1 for EE. Change the two together.
    Seed("fuzz_updates_xml", Catalogue(Package("3", "Hand made", PibXml("64", pib) +
                                                                     FirmwareXml("4", "00112233") +
                                                                     SdramXml("2", "ABCD") +
                                                                     SoftLoaderXml("1", "EE") +
                                                                     CustomXml(ModuleXml("1", "2", "2", "0102")))));
    Seed("fuzz_updates_xml", Catalogue(""));
}

// Both records go to the same path, so the bytes of the first file have to be read before the
// second call replaces it. A result of 1 means success; anything else aborts the run.
void ConfigurationXml()
{
    const COperationParameters filled = configtest::FilledRecord();
    CXmlDocument document;
    CStatus status;
    const fs::path path = fuzz::ScratchFolder() / "seed-Configuration.xml";
    if (lorvane::CreateConfigurationXml(&document, status, &filled, path.string()) != 1)
        fuzz::Fail("cannot write a seed configuration");
    const Bytes bytes = fuzz::ReadWholeFile(path);
    Seed("fuzz_configuration_xml", bytes);
    COperationParameters plain;
    if (lorvane::CreateConfigurationXml(&document, status, &plain, path.string()) != 1)
        fuzz::Fail("cannot write a seed configuration");
    Seed("fuzz_configuration_xml", fuzz::ReadWholeFile(path));
    // Written by hand for forms with odd white space: a CR and LF given as character references
    // before the x, and a number with a leading space.
    Seed("fuzz_configuration_xml",
         std::string("<?xml version='1.0'?><operatingparameters><DutDeviceType>&#13;&#10;x</DutDeviceType>"
                     "<AVLNJoinTimeout> 12</AVLNJoinTimeout><NetworkPassword><EnableEdit>true</EnableEdit>"
                     "</NetworkPassword></operatingparameters>"));
}

void TestDefinition()
{
    Seed("fuzz_test_definition_check", std::string("<?xml version='1.0'?><TestSuite><Test Name='a'/></TestSuite>"));
    Seed("fuzz_test_definition_check", std::string("<testsuite/>"));
    // The second element after the root makes this one not well-formed XML.
    Seed("fuzz_test_definition_check", std::string("<?xml version='1.0'?><!-- c --><TestSuites/><x/>"));
}

// A small ELF file: a null section, the resource section, the section-name table.
Bytes Elf(bool is64, bool bigEndian, const std::string& resource)
{
    // The length is given because the text starts with a zero byte; without it the string would
    // end there and be empty.
    const std::string names = std::string("\0.rcdata.110\0.shstrtab\0", 23);
    const std::size_t ehsize = is64 ? 64 : 52;
    const std::size_t shentsize = is64 ? 64 : 40;
    const std::size_t dataAt = ehsize;
    const std::size_t namesAt = dataAt + resource.size();
    // Rounds up to a multiple of 8. With 64-bit headers and an empty resource the names end at 64
    // + 23 = 87, so the section headers start at 88.
    const std::size_t shoff = (namesAt + names.size() + 7) & ~std::size_t{7};
    // The zero fill also supplies section 0, the null entry, and each header field not written
    // below. The 3 must agree with the section count stored in the header.
    Bytes f(shoff + 3 * shentsize, 0);
    // Writes the low width bytes of value in the file's byte order: 3 over two bytes is 03 00 in
    // little-endian and 00 03 in big-endian. The caller keeps at + width inside f.
    auto put = [&](std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            f[at + (bigEndian ? width - 1 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    f[0] = 0x7F;
    f[1] = 'E';
    f[2] = 'L';
    f[3] = 'F';
    // These two bytes tell a reader the word size and byte order, so they must agree with the
    // layout that put and word produce.
    f[4] = is64 ? 2 : 1;
    f[5] = bigEndian ? 2 : 1;
    f[6] = 1;
    put(16, 3, 2);  // a shared object
    put(18, 62, 2);
    put(20, 1, 4);
    const int word = is64 ? 8 : 4;
    // The entry point is one word wide and follows 24 bytes that both classes share. This gives 32
    // or 28, which places the section header offset at 40 in a 64-bit file and at 32 in a 32-bit
    // one.
    const std::size_t afterEntry = 24 + word;
    put(afterEntry + word, shoff, word);                  // section header offset
    put(afterEntry + 2 * word + 4, ehsize, 2);            // header size
    put(afterEntry + 2 * word + 10, shentsize, 2);        // section header size
    put(afterEntry + 2 * word + 12, 3, 2);                // section count
    put(afterEntry + 2 * word + 14, 2, 2);                // the name table's index
    std::copy(resource.begin(), resource.end(), f.begin() + static_cast<std::ptrdiff_t>(dataAt));
    std::copy(names.begin(), names.end(), f.begin() + static_cast<std::ptrdiff_t>(namesAt));
    // Name and type take 4 bytes in both classes. Offset and size lie further on in a 64-bit
    // entry, because the flags and address before them are 8 bytes wide instead of 4.
    auto section = [&](int index, std::uint32_t name, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
        const std::size_t at = shoff + static_cast<std::size_t>(index) * shentsize;
        put(at, name, 4);
        put(at + 4, type, 4);
        put(at + (is64 ? 24 : 16), offset, word);
        put(at + (is64 ? 32 : 20), size, word);
    };
    // Name offset 1 is where .rcdata.110 begins, just after the leading zero byte of the name
    // table.
    section(1, 1, 1, dataAt, resource.size());
    section(2, 12, 3, namesAt, names.size());
    return f;
}

// The four files cover both word sizes in both byte orders. The one with the empty resource has a
// resource section of size 0.
void UpdateValidator()
{
    const std::string resource = "<?xml version=\"1.0\"?><UpdatePairs><Pairs/></UpdatePairs>";
    Seed("fuzz_update_validator", Elf(true, false, resource));
    Seed("fuzz_update_validator", Elf(false, true, resource));
    Seed("fuzz_update_validator", Elf(true, true, ""));
    Seed("fuzz_update_validator", Elf(false, false, resource));
}

void Text()
{
    Seed("fuzz_text", Cat({Bytes{0, 9, 0}, Bytes{'0', '1', 'a', 'F', ' ', 'g', 'Z', '9', '7'}}));
    // The literal is split because a hex escape takes in every hex digit after it: written as one,
    // the 02 of the address would become part of the escape. The same holds for the texts below
    // that start with A or B.
    Seed("fuzz_text", std::string("\x01") + "02:e3:d7:12:34:56");
    Seed("fuzz_text", std::string("\x01") + "02E3D7123456");
    Seed("fuzz_text", std::string("\x02\x05\x00\x00\x80") + "  -2147483649x");
    Seed("fuzz_text", std::string("\x03") + "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A");
    Seed("fuzz_text", std::string("\x03") + "PX3500-sfld-5-6-0506");
    Seed("fuzz_text", std::string("\x03") + "BootLoader");
    Seed("fuzz_text", std::string("\x03") + "A-B-1-2-3-4-20240101-REL-\xC3\x84");
}

}  // namespace

// Result logs as the two writers leave them: test results and upgrade entries side by side.
void UpgradeLog()
{
    const std::string ns = " xmlns:Dyx=\"http://www.varrowkelmin.com/Dyx\"";
    const std::string entry = "<PostFirmwareUpgradeParameters" + ns
        + "><DutMacAddress>02:e3:d7:00:12:34</DutMacAddress><DutFWVersion>v2</DutFWVersion>"
          "</PostFirmwareUpgradeParameters>";
    Seed("fuzz_upgrade_log", "<?xml version='1.0'?><TestLog><TestResults/><FirmwareUpgradeLog/></TestLog>");
    // The same entry stands twice, so the log holds two identical upgrade records after a test
    // result.
    Seed("fuzz_upgrade_log", "<?xml version=\"1.0\"?><TestLog><TestResults><Name>Suite A</Name><TestResult>PASS"
                             "</TestResult><TestAtoms><TestAtom RetryOnFail=\"true\" MaxRetries=\"2\"><Name>a</Name>"
                             "</TestAtom></TestAtoms></TestResults><FirmwareUpgradeLog>" + entry + entry
                             + "</FirmwareUpgradeLog></TestLog>");
    // The log element is in lower case and holds a comment, and the lines end in CR LF.
    Seed("fuzz_upgrade_log", "<?xml version='1.0'?>\r\n<TestLog>\r\n\t<TestResults/>\r\n\t<firmwareupgradelog>"
                             "<!-- kept -->\r\n\t</firmwareupgradelog>\r\n</TestLog>\r\n");
    // The name holds a raw line feed and a CR as a character reference. XML parsers turn a raw CR
    // into a line feed, so only the reference keeps it.
    Seed("fuzz_upgrade_log", std::string("<TestLog><TestResults><Name>line\nbreak&#13;</Name></TestResults></TestLog>"));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    // Has to come first, since the catalogue and configuration seeds are written through the
    // scratch folder it makes.
    fuzz::Setup();
    g_Root = argv[1];
    std::error_code ec;
    // Deletes everything in the folder named on the command line, so that no old seed stays and
    // the numbers start at 0 again. A folder that does not exist yet is no error.
    fs::remove_all(g_Root, ec);
    fs::create_directories(g_Root);
    ReceivePath();
    ConfirmParsers();
    Nvm();
    ImageLoaders();
    Pib();
    UpdatesXml();
    ConfigurationXml();
    TestDefinition();
    UpdateValidator();
    Text();
    UpgradeLog();
    return 0;
}
