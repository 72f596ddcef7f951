// Module data transfer and commit: memory writes and the image start, classic module data
// writes and reads, the PIB read-back and the commits, each judged on the frames it sends and
// on the answers of an emulated device (or of a scripted one where a test needs an answer no
// device gives).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "common/images/Checksum.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/values/ByteCodec.h"
#include "emulator/DeviceEmulator.h"
#include "platform/system/Clock.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"
#include "support/clock/FakeClock.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace nvmfix;
using std::chrono::milliseconds;

// WireExec registers kDut as emulator device 0 and stamps kStation into bytes 6 to 11 of a frame.
// Tests that address kDut therefore reach the emulator without further setup.
const CMAC_ADDR kStation("02e3d7400010");
const CMAC_ADDR kDut("02e3d7400001");

// A message here starts at the MMV byte, with the type little-endian in bytes 1 and 2: 05 A0 reads
// as 0xA005. The length is not checked, so a caller must hold at least 3 bytes.
std::uint16_t MmTypeOf(const Bytes& message) { return std::uint16_t(message[1] | (message[2] << 8)); }

// A confirm message (from the MMV byte) of `size` bytes with the vendor OUI.
Bytes Confirm(std::uint16_t mmType, std::size_t size)
{
    // Size must be at least 6, since the header bytes are written unconditionally. The rest stays
    // zero, so an untouched status byte (offset 6) reads as success. A size just past the header
    // makes a confirm too short to parse, which tests use on purpose.
    Bytes b(size, 0);
    b[0] = 0;
    b[1] = std::uint8_t(mmType);
    b[2] = std::uint8_t(mmType >> 8);
    b[3] = 0x02;
    b[4] = 0xE3;
    b[5] = 0xD7;
    return b;
}

// The confirm classes the link builds for the answers these operations get.
std::unique_ptr<MME> ParseConfirm(const Bytes& message)
{
    // PACKET_DATA takes a mutable pointer, hence the const_cast. The confirm constructors may
    // throw on a message they cannot parse, and TransactFrame catches that, so a caller elsewhere
    // must do the same.
    PACKET_DATA view(const_cast<std::uint8_t*>(message.data()), std::uint32_t(message.size()));
    switch (MmTypeOf(message)) {
    case CWriteMemoryCnf::kMmType: return std::make_unique<CWriteMemoryCnf>(view);
    case CRunImageCnf::kMmType: return std::make_unique<CRunImageCnf>(view);
    case CWriteModuleDataCnf::kMmType: return std::make_unique<CWriteModuleDataCnf>(view);
    case CReadModuleDataCnf::kMmType: return std::make_unique<CReadModuleDataCnf>(view);
    // The plain and the keyed commit answers build the same class, so both kinds are judged on the
    // same status and module fields.
    case CCommitModuleCnf::kMmType:
    case CCommitModuleCnf::kKeyedMmType: return std::make_unique<CCommitModuleCnf>(view);
    case CSetAccessLevelCnf::kMmType: return std::make_unique<CSetAccessLevelCnf>(view);
    case CModuleOperationCnf::kMmType: return std::make_unique<CModuleOperationCnf>(view);
    // An unlisted type gives null, which TransactFrame reports as -1. A test for a new kind of
    // answer needs a case here first, or the answer looks like silence.
    default: return nullptr;
    }
}

// A stand-in executive whose transactions go to an emulated device and come back as the
// link delivers them: the confirm of the request's answer, or no answer (-1) when the device
// stayed silent or its answer does not parse. A script replaces the device for a request
// when it is set; a tamper hook changes the device's answers before they are parsed.
class WireExec : public FakeProgrammingPorts {
public:
    // The single device sits at index 0, which Device() and the WithDevice(0, ...) calls rely on.
    explicit WireExec(platform::IClock& clock) : emu(clock)
    {
        emulator::DeviceConfig config;
        config.mac = kDut;
        emu.AddDevice(config);
    }

    // The path is: copy the frame, stamp the source, record the request, get an answer from the
    // script or the emulator, let the hook spoil an emulated answer, parse it. Silence, a dropped
    // answer, a parse failure and an unknown type all end in -1, so the module cannot tell them
    // apart.
    std::int32_t TransactFrame(CFrame* frame, std::unique_ptr<MME>* reply) override
    {
        // Working on a copy keeps the caller's frame as it was when the source address is written
        // below.
        Bytes bytes(frame->GetData(), frame->GetData() + frame->GetLength());
        // 17 is the 14-byte Ethernet header plus the MMV byte and the two type bytes. Anything
        // shorter would make the MmTypeOf calls below read past the end.
        if (bytes.size() < 17)
            return -1;
        // The adapter fills in the station's source address.
        std::memcpy(&bytes[6], kStation.data(), 6);
        const Bytes message(bytes.begin() + 14, bytes.end());
        // Recording happens before any answer is sought, so unanswered requests count too. It also
        // makes requests.size() the 1-based number of this request, which scripts and hooks
        // receive. A test that clears the list restarts that count at 1.
        requests.push_back(message);
        std::optional<Bytes> answer;
        if (script) {
            answer = script(message, requests.size());
        } else {
            // The emulator may hand back several frames for one request. The first whose type is
            // the request's plus one is taken as the confirm, for example 0xA021 for 0xA020, and
            // the rest are ignored.
            for (const Bytes& out : emu.OnFrame(bytes)) {
                Bytes m(out.begin() + 14, out.end());
                if (MmTypeOf(m) == MmTypeOf(message) + 1) {
                    answer = std::move(m);
                    break;
                }
            }
            // The hook runs only when the device did answer, and not at all for scripted answers.
            // It edits the bytes in place, and returning false turns the answer into silence.
            if (answer && tamper && !tamper(*answer, requests.size()))
                answer.reset();
        }
        if (!answer)
            return -1;
        try {
            *reply = ParseConfirm(*answer);
        } catch (const std::exception&) {
            return -1;  // dropped as malformed
        }
        // A null reply means ParseConfirm did not know the type, which counts as no answer.
        return *reply ? 0 : -1;
    }

    // Copies come back in the order they were sent, so an index into the result is the position
    // among requests of that type, not among all requests.
    std::vector<Bytes> RequestsOf(std::uint16_t mmType) const
    {
        std::vector<Bytes> out;
        for (const Bytes& r : requests)
            if (MmTypeOf(r) == mmType)
                out.push_back(r);
        return out;
    }

    // Only the presence of the address counts, not the mapped value. A test puts a device in the
    // newest family by adding its key and takes it out by erasing or clearing.
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) const override { return newFamily.count(mac) ? 1 : 0; }
    void get_DutDeviceMac(CMAC_ADDR& mac) const override { mac = dutMac; }
    void GenerateDevicePassword(const CMAC_ADDR&, std::string& out) const override { out = password; }
    CPibTranslator* get_Translator() const override { return translator.get(); }
    std::shared_ptr<const CDevice> get_DutEntry() const override { return dutEntry; }
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR& mac) const override
    {
        // Only kDut can be found, and even that gives null until a test sets dutEntry. Null stands
        // for a device whose firmware version is not known.
        return mac == kDut ? dutEntry : nullptr;
    }

    emulator::EmulatedDevice& Device() { return emu.Device(0); }

    emulator::DeviceEmulator emu;
    std::vector<Bytes> requests;
    // While this is set, the emulator sees none of the requests, so nothing is staged or written
    // to flash. Returning nullopt plays a device that stays silent.
    std::function<std::optional<Bytes>(const Bytes& request, std::size_t count)> script;
    // Changes the device's answer to the request of this count; false drops it.
    std::function<bool(Bytes& answer, std::size_t count)> tamper;
    // The order is given explicitly by comparing the address bytes. The lambda captures nothing,
    // so it converts to the plain function pointer the map type names.
    std::map<CMAC_ADDR, int, bool (*)(const CMAC_ADDR&, const CMAC_ADDR&)> newFamily{
        [](const CMAC_ADDR& a, const CMAC_ADDR& b) { return a.bytes() < b.bytes(); }};
    CMAC_ADDR dutMac;
    std::string password;
    // A real translator, not a fake: the module looks up PIB handles and update packages in it, so
    // tests bind and add through this same object.
    std::unique_ptr<CPibTranslator> translator = std::make_unique<CPibTranslator>();
    std::shared_ptr<const CDevice> dutEntry;
};

// Each test gets a fresh module wired to WireExec and a fake clock. A test usually leaves a
// failure in the record, runs one operation, then checks the return value, the record, the
// requests sent and the pauses taken.
class Transfers : public ::testing::Test {
protected:
    Transfers()
    {
        // Pauses are recorded through the fake clock's hook, so tests can check their number and
        // length. The cast cuts anything below a millisecond.
        clock.OnSleep([this](platform::Duration d) {
            sleeps.push_back(std::chrono::duration_cast<milliseconds>(d));
        });
    }

    // Code and success flag must agree: code 0 goes with success 1, any other code with success 0.
    // The method signature is not checked here, so tests that care about which layer wrote the
    // record compare it themselves.
    void ExpectRecord(std::int32_t code, const std::string& message, const std::string& context = "")
    {
        const CStatus s = module.GetStatus();
        EXPECT_EQ(s.m_Code, code) << context;
        EXPECT_EQ(s.m_Message, message) << context;
        EXPECT_EQ(s.m_Success, code == 0 ? 1 : 0) << context;
    }
    // A cleared record has no message and no signature as well as success 1 and code 0. A leftover
    // from an earlier failure in any of the four fields is caught.
    void ExpectCleared(const std::string& context = "")
    {
        const CStatus s = module.GetStatus();
        EXPECT_EQ(s.m_Success, 1) << context;
        EXPECT_EQ(s.m_Code, 0) << context;
        EXPECT_TRUE(s.m_Message.empty()) << context;
        EXPECT_TRUE(s.m_MethodSignature.empty()) << context;
    }
    // Leaves a failure in the record, to show that the next operation clears it.
    void LeaveAFailure()
    {
        // An empty block is refused before anything is sent, so this leaves a record without
        // needing the device or a script. The ASSERTs end only this helper, not the test that
        // called it.
        PACKET_DATA none;
        ASSERT_EQ(module.WriteMemory(kDut, 0, none), -1);
        ASSERT_EQ(module.GetStatus().m_Success, 0);
    }

    // Declaration order matters: exec takes the clock when it is built, and module takes both, so
    // the clock has to come first and the module last.
    testclock::FakeClock clock;
    std::vector<milliseconds> sleeps;
    WireExec exec{clock};
    CProgrammingModule module{exec.Ports(), clock};
};

// The block points at the vector's own memory: ReadModuleData fills the vector through it. The
// vector must outlive the block and must not be resized while the block is in use.
PACKET_DATA Block(Bytes& b) { return PACKET_DATA(b.data(), std::uint32_t(b.size())); }

// ---- WriteMemory ---------------------------------------------------------------------------

TEST_F(Transfers, WriteMemoryJudgesStatusAndBothEchoes)
{
    // The write counts as done only when the status is 0 and the confirm repeats both the address
    // and the length of the request. A single request goes out in every case, so a failed write is
    // not tried again.
    Bytes data = Pattern(100, 3);
    constexpr std::uint32_t kAddress = 0x00120000;
    struct Case {
        const char* name;
        std::function<std::optional<Bytes>()> answer;
        std::int32_t result;
    };
    // In the confirm the status is at 6, the address echo at 7 to 10 and the length echo at 11 to
    // 12, which makes 13 bytes. The length echo is 16 bits wide although the request carries 32.
    const auto answer = [](std::uint8_t status, std::uint32_t address, std::uint16_t length) {
        Bytes b = Confirm(0xA005, 13);
        ByteWriter w(b);
        w.U8(6, status);
        w.LE32(7, address);
        w.LE16(11, length);
        return b;
    };
    // The second good answer comes right after two failures, so it also shows that a success wipes
    // the record they left.
    const Case cases[] = {
        {"answered", [&] { return answer(0, kAddress, 100); }, 0},
        {"silent", [] { return std::nullopt; }, -1},
        {"refused", [&] { return answer(1, kAddress, 100); }, -1},
        {"answered again", [&] { return answer(0, kAddress, 100); }, 0},
        {"malformed", [] { return Confirm(0xA005, 6); }, -1},  // no status byte
        {"wrong address echo", [&] { return answer(0, kAddress + 4, 100); }, -1},
        {"wrong length echo", [&] { return answer(0, kAddress, 99); }, -1},
    };
    for (const Case& c : cases) {
        exec.requests.clear();
        exec.script = [&](const Bytes&, std::size_t) { return c.answer(); };
        EXPECT_EQ(module.WriteMemory(kDut, kAddress, Block(data)), c.result) << c.name;
        ASSERT_EQ(exec.requests.size(), 1u) << c.name;
        // In the request the address is at 6, the length at 10 and the data from 14 on.
        const ByteView sent(exec.requests[0]);
        EXPECT_EQ(MmTypeOf(exec.requests[0]), 0xA004);
        EXPECT_EQ(sent.LE32(6), kAddress);
        EXPECT_EQ(sent.LE32(10), 100u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), exec.requests[0].begin() + 14));
        if (c.result == 0)
            ExpectCleared(c.name);
        else
            ExpectRecord(-1005, "The Target Device Failed to Respond as Expected", c.name);
    }
}

TEST_F(Transfers, WriteMemoryRefusesUnusableBlocksWithoutSending)
{
    // 1024 bytes is the most one memory write takes. The two buffers lie on either side of that
    // limit: 1025 is refused, 1024 goes out as one request.
    Bytes big(1025, 1), one(1024, 1);
    // This answer echoes address 0 and length 1024, so it suits only the last write of the test.
    // The refused blocks must not get as far as asking for it.
    exec.script = [](const Bytes&, std::size_t) {
        Bytes b = Confirm(0xA005, 13);
        ByteWriter w(b);
        w.U8(6, 0);
        w.LE32(7, 0);
        w.LE16(11, 1024);
        return std::optional<Bytes>(b);
    };
    // Setting a length without data gives a block that claims 10 bytes behind a null pointer. The
    // length alone would pass a check for emptiness, so the pointer has to be checked too.
    PACKET_DATA nullData;
    nullData.SetLength(10);
    for (const PACKET_DATA& bad : {PACKET_DATA(), nullData, Block(big)}) {
        EXPECT_EQ(module.WriteMemory(kDut, 0, bad), -1);
        ExpectRecord(-1005, "Invalid Input Parameter");
        EXPECT_EQ(module.GetStatus().m_MethodSignature, "WriteMemory(const CMAC_ADDR&, const PACKET_DATA&)");
    }
    EXPECT_TRUE(exec.requests.empty());
    EXPECT_EQ(module.WriteMemory(kDut, 0, Block(one)), 0);
    EXPECT_EQ(exec.requests.size(), 1u);
    ExpectCleared();
}

// ---- WriteModuleData -----------------------------------------------------------------------

TEST_F(Transfers, ModuleDataGoesInChunksOf1024)
{
    // Chunks are filled to 1024 and the last takes the rest: 3000 gives 1024, 1024 and 952 at
    // offsets 0, 1024 and 2048. An empty block succeeds with nothing sent, whereas WriteMemory
    // refuses one.
    struct Case {
        std::size_t size;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> chunks;  // offset, length
    } cases[] = {
        {0, {}},
        {1, {{0, 1}}},
        {1024, {{0, 1024}}},
        {1025, {{0, 1024}, {1024, 1}}},
        {3000, {{0, 1024}, {1024, 1024}, {2048, 952}}},
    };
    for (const Case& c : cases) {
        exec.requests.clear();
        LeaveAFailure();
        exec.requests.clear();
        Bytes data = Pattern(c.size, std::uint8_t(c.size));
        // Session 0 selects the classic write. A positive id would send the data through the
        // module operation instead.
        const std::uint32_t session = 0;
        PACKET_DATA block = c.size ? Block(data) : PACKET_DATA();
        EXPECT_EQ(module.WriteModuleData(kDut, MODULE_ID_PIB, 0, block, session), 0) << c.size;
        ExpectCleared();
        const std::vector<Bytes> sent = exec.RequestsOf(0xA020);
        // Equal counts show that no request of another type was mixed in with the chunks.
        EXPECT_EQ(sent.size(), exec.requests.size());
        ASSERT_EQ(sent.size(), c.chunks.size()) << c.size;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // The request holds the module at 6, the length at 8, the offset at 10, the checksum
            // at 14 and the data from 18. The checksum covers this chunk alone, not the whole
            // block.
            const ByteView v(sent[i]);
            EXPECT_EQ(v.U8(6), 2);
            EXPECT_EQ(v.LE16(8), c.chunks[i].second);
            EXPECT_EQ(v.LE32(10), c.chunks[i].first);
            EXPECT_EQ(v.LE32(14), Checksum32(v.Bytes(18, c.chunks[i].second)));
        }
        // The device puts the chunks together under module id 2. Comparing its copy with the
        // source shows that offsets and data fit, which the header checks alone would not. An
        // empty write has staged nothing to compare.
        if (c.size) {
            const Bytes staged = exec.emu.WithDevice(0, [](emulator::EmulatedDevice& d) { return d.state.staged[2]; });
            EXPECT_EQ(staged, data) << c.size;
        }
    }
}

TEST_F(Transfers, ModuleDataFailuresTellRefusedFromUnanswered)
{
    // The record's code is a signed 32-bit value, so these constants with the top bit set are cast
    // and compare as negative numbers.
    constexpr std::int32_t kRefused = static_cast<std::int32_t>(0x80043005);
    constexpr std::int32_t kUnanswered = static_cast<std::int32_t>(0x80043010);
    // Silence gets its own code only while more chunks are to follow: dropping answer 1 of 2 gives
    // kUnanswered, dropping answer 2 of 2 or the only one gives kRefused. A malformed answer
    // counts as silence, because it is dropped before the module sees it. A wrong echo counts as a
    // refusal.
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t failingRequest;  // 1-based
        std::function<void(Bytes&)> spoil;  // empty: the answer is dropped
        std::int32_t code;
    } cases[] = {
        {"refused first of two", 2000, 1, [](Bytes& a) { a[6] = 0x0E; }, kRefused},
        {"refused last of two", 2000, 2, [](Bytes& a) { a[6] = 0x01; }, kRefused},
        {"silent first of two", 2000, 1, {}, kUnanswered},
        {"silent last of two", 2000, 2, {}, kRefused},
        {"silent only chunk", 10, 1, {}, kRefused},
        {"malformed first of two", 2000, 1, [](Bytes& a) { a.resize(10); }, kUnanswered},
        {"module echo wrong", 2000, 1, [](Bytes& a) { a[7] = 1; }, kRefused},
        {"length echo wrong", 10, 1, [](Bytes& a) { a[9] = 9; }, kRefused},
        {"offset echo wrong", 2000, 2, [](Bytes& a) { a[11] ^= 1; }, kRefused},
    };
    for (const Case& c : cases) {
        exec.requests.clear();
        // Requests before the failing one get the device's real answer. In that answer the status
        // is at 6, the module echo at 7, the length echo from 9 and the offset echo from 11, which
        // are the bytes the table spoils.
        exec.tamper = [&](Bytes& a, std::size_t n) {
            if (n != c.failingRequest)
                return true;
            if (!c.spoil)
                return false;
            c.spoil(a);
            return true;
        };
        Bytes data = Pattern(c.size, 7);
        EXPECT_EQ(module.WriteModuleData(kDut, MODULE_ID_PIB, 0, Block(data), 0), -1) << c.name;
        ExpectRecord(c.code, "Communication Error: Error Writing Data Frame to Device", c.name);
        EXPECT_EQ(module.GetStatus().m_MethodSignature,
                  "WriteModuleData(const CMAC_ADDR&, MODULE_ID, UINT32, const PACKET_DATA&)");
        EXPECT_EQ(exec.requests.size(), c.failingRequest) << c.name << ": nothing is retried";
    }
    // The hook refers to the loop variable of the table above, so it has to go before the next
    // write. That write then shows that the same data passes and clears the record.
    exec.tamper = nullptr;
    Bytes data = Pattern(2000, 7);
    EXPECT_EQ(module.WriteModuleData(kDut, MODULE_ID_PIB, 0, Block(data), 0), 0);
    ExpectCleared();
}

TEST_F(Transfers, ASessionIdAbove0HandsTheWriteToTheModuleOperation)
{
    Bytes data = Pattern(300, 1);
    // The id is judged as a signed number: 0x7FFFFFFF is the largest that selects the module
    // operation, while 0x80000000 and 0xFFFFFFFF count as negative and stay with the classic
    // write.
    struct Case {
        std::uint32_t session;
        std::uint16_t expectedType;
    } cases[] = {{0, 0xA020}, {1, 0xA0B0}, {0x7FFFFFFF, 0xA0B0}, {0x80000000, 0xA020}, {0xFFFFFFFF, 0xA020}};
    for (const Case& c : cases) {
        // The three writers share this rule. Their return values are left alone because only the
        // type and fields of the first request matter here.
        for (int writer = 0; writer < 3; ++writer) {
            exec.requests.clear();
            if (writer == 0)
                module.WriteFirmwareImage(kDut, Block(data), c.session);
            else if (writer == 1)
                module.WritePibImage(kDut, Block(data), c.session);
            else
                module.WriteModuleData(kDut, MODULE_ID_PIB, 0, Block(data), c.session);
            ASSERT_FALSE(exec.requests.empty()) << c.session;
            EXPECT_EQ(MmTypeOf(exec.requests[0]), c.expectedType) << std::hex << c.session << " writer " << writer;
            const ByteView v(exec.requests[0]);
            if (c.expectedType == 0xA020) {
                // The firmware writer names module 1, the two PIB writes name module 2. The module
                // operation uses 0x7001 and 0x7002 for the same two.
                EXPECT_EQ(v.U8(6), writer == 0 ? 1 : 2);
            } else {
                // The write block carries the session id and the module-operation id.
                EXPECT_EQ(v.LE16(11), 0x0011);
                EXPECT_EQ(v.LE32(19), c.session);
                EXPECT_EQ(v.LE16(24), writer == 0 ? 0x7001 : 0x7002);
            }
        }
    }
}

TEST_F(Transfers, BoundPibGoesBackAsItCame)
{
    // Plain: the PIB image; in a container: the whole container.
    const Bytes plain = pibfix::PibBuilder(4, 1).Rich().Build();
    const Bytes container = pibfix::PibBuilder::Container(plain, 4, 1, 0);
    for (const Bytes& source : {plain, container}) {
        // The PIB is built over a copy, so source stays untouched as the reference for the size
        // check below.
        Bytes copy = source;
        CPib pib(Block(copy));
        ASSERT_TRUE(pib.HasImage());
        // The handle comes from the same translator that the module gets through get_Translator,
        // otherwise WriteBoundPib could not resolve it.
        void* handle = exec.translator->BindPib(pib);
        ASSERT_NE(handle, nullptr);
        exec.requests.clear();
        EXPECT_EQ(module.WriteBoundPib(kDut, handle, 0), 0);
        const Bytes staged = exec.emu.WithDevice(0, [](emulator::EmulatedDevice& d) { return d.state.staged[2]; });
        const Bytes expected = pib.IsInContainer() ? Bytes(pib.Container().begin(), pib.Container().end())
                                                   : Bytes(pib.PibImage().begin(), pib.PibImage().end());
        EXPECT_EQ(staged, expected);
        EXPECT_EQ(staged.size(), source.size());
        // The translator outlives this iteration's PIB, so the handle is released while the PIB
        // still exists.
        exec.translator->UnbindPib(handle);
    }
    exec.requests.clear();
    EXPECT_EQ(module.WriteBoundPib(kDut, nullptr, 0), -1);
    // The address of an unrelated variable is a pointer the translator did not hand out. It is
    // refused like null, before any request goes out.
    int unknown = 0;
    EXPECT_EQ(module.WriteBoundPib(kDut, &unknown, 0), -1);
    EXPECT_TRUE(exec.requests.empty());
}

// ---- ReadModuleData ------------------------------------------------------------------------

constexpr const char* kReadSignature =
    "ReadModuleData(const CMAC_ADDR&, MODULE_ID, UINT32, const PACKET_DATA&, UINT8, CCEncryptionKey)";

TEST_F(Transfers, ModuleReadsComeInChunksWithAccessAndKey)
{
    // 2500 bytes need two full chunks and a last one of 452, so the test covers both the split and
    // the short end.
    const Bytes pib = MakePib(5, 6, 2500, 4);
    exec.Device().SetFlash(emulator::module::Pib, pib);
    Bytes buffer(2500, 0);
    const Bytes keyBytes = Pattern(16, 9);
    const CCEncryptionKey key(std::span<const std::uint8_t, 16>(keyBytes.data(), 16));
    LeaveAFailure();
    exec.requests.clear();
    EXPECT_EQ(module.ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 3, key), 0);
    ExpectCleared();
    EXPECT_EQ(buffer, pib);
    ASSERT_EQ(exec.requests.size(), 3u);
    const std::pair<std::uint32_t, std::uint16_t> chunks[] = {{0, 1024}, {1024, 1024}, {2048, 452}};
    for (std::size_t i = 0; i < 3; ++i) {
        // The read request holds the module at 6, the access level at 7, the length at 8, the
        // offset at 10 and the 16 key bytes from 14. Access level and key are repeated in every
        // chunk, not only in the first.
        const ByteView v(exec.requests[i]);
        EXPECT_EQ(MmTypeOf(exec.requests[i]), 0xA024);
        EXPECT_EQ(v.U8(6), 2);
        EXPECT_EQ(v.U8(7), 3);
        EXPECT_EQ(v.LE16(8), chunks[i].second);
        EXPECT_EQ(v.LE32(10), chunks[i].first);
        EXPECT_TRUE(std::equal(key.Bytes().begin(), key.Bytes().end(), exec.requests[i].begin() + 14));
    }

    // A read from an offset asks from there.
    Bytes part(100, 0);
    // The offset is a position in the module, not in the buffer: 100 bytes from 2000 land at the
    // start of part and take a single request.
    exec.requests.clear();
    EXPECT_EQ(module.ReadModuleData(kDut, MODULE_ID_PIB, 2000, Block(part), 0, CCEncryptionKey()), 0);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), pib.begin() + 2000));
    EXPECT_EQ(ByteView(exec.requests.at(0)).LE32(10), 2000u);
}

TEST_F(Transfers, ModuleReadRefusalsAndSilence)
{
    // These six status values each have a message of their own and end the read at the first
    // answer. Silence ends it just as quickly. All share code -3005, so only the message tells
    // them apart. ModuleReadAsksAgainAtMostTenTimes covers a status outside this list.
    exec.Device().SetFlash(emulator::module::Pib, MakePib(5, 6, 2000, 4));
    struct Case {
        std::optional<std::uint8_t> refusal;  // none: silent
        const char* message;
    } cases[] = {
        {0x0A, "Communication Error: Invalid Module ID"},
        {0x0C, "Communication Error: Bad Length"},
        {0x0E, "Communication Error: Bad Checksum"},
        {0x14, "Communication Error: Unexpected Offset"},
        {0x32, "Communication Error: Fail to lock NVM"},
        {0x3A, "Communication Error: Current DAK Mismatch"},
        {std::nullopt, "Communication Error: Error Writing Data Frame to Device"},
    };
    for (const Case& c : cases) {
        emulator::Faults f;
        if (c.refusal)
            f.refusal = *c.refusal;
        else
            f.dropAnswers = emulator::kAlways;
        // The fault is tied to the read request type and set again for each row, so a row replaces
        // the fault of the one before.
        exec.Device().SetFaults(0xA024, f);
        exec.requests.clear();
        Bytes buffer(2000, 0);
        EXPECT_EQ(module.ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 0, CCEncryptionKey()), -1);
        ExpectRecord(-3005, c.message, c.message);
        EXPECT_EQ(module.GetStatus().m_MethodSignature, kReadSignature);
        EXPECT_EQ(exec.requests.size(), 1u) << c.message << ": a refusal ends the read at once";
    }
    // With the fault gone the same read succeeds, which shows that a refused read leaves nothing
    // behind in the module or its record.
    exec.Device().ClearFaults();
    Bytes buffer(2000, 0);
    EXPECT_EQ(module.ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 0, CCEncryptionKey()), 0);
    ExpectCleared();
}

TEST_F(Transfers, ModuleReadAsksAgainAtMostTenTimes)
{
    // An answer that arrives but does not fit (an unlisted status or a wrong echo) is asked for
    // again, unlike a listed refusal or silence. In the read confirm the status is at 6, the
    // module echo at 10 and the offset echo at 14.
    exec.Device().SetFlash(emulator::module::Pib, MakePib(5, 6, 2000, 4));
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"other status", [](Bytes& a) { a[6] = 0x01; }},
        {"offset echo wrong", [](Bytes& a) { a[14] ^= 0x10; }},
        {"module echo wrong", [](Bytes& a) { a[10] = 1; }},
    };
    for (const Case& c : cases) {
        // Always wrong: the first ask and ten more, then the read ends.
        exec.requests.clear();
        exec.tamper = [&](Bytes& a, std::size_t) {
            c.spoil(a);
            return true;
        };
        Bytes buffer(2000, 0);
        EXPECT_EQ(module.ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 0, CCEncryptionKey()), -1) << c.name;
        ExpectRecord(-3005, "Communication Error: An Invalid MME Response was Received", c.name);
        // Eleven is the first ask plus ten repeats, all for the first chunk. The second chunk is
        // not reached.
        ASSERT_EQ(exec.requests.size(), 11u) << c.name;
        for (const Bytes& r : exec.requests)
            EXPECT_EQ(r, exec.requests[0]) << c.name << ": the same chunk each time";

        // Wrong ten times, then right: the read goes on and the repeats start again per chunk.
        exec.requests.clear();
        // 2000 bytes take two chunks. Requests 1 to 10 are spoiled and 11 is good, then 12 to 21
        // are spoiled and 22 is good. Each chunk uses up its ten repeats, so a count shared by the
        // whole read would fail here.
        exec.tamper = [&](Bytes& a, std::size_t n) {
            if (n <= 10 || (n > 11 && n <= 21))
                c.spoil(a);
            return true;
        };
        EXPECT_EQ(module.ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 0, CCEncryptionKey()), 0) << c.name;
        EXPECT_EQ(exec.requests.size(), 22u) << c.name;
        ExpectCleared(c.name);
    }
}

TEST_F(Transfers, ModuleReadOfAnEmptyBufferSendsNothing)
{
    // The call returns -1 yet leaves a cleared record, so here the return value is the only sign
    // of failure. WriteMemory, given the same kinds of block, records an invalid parameter.
    LeaveAFailure();
    exec.requests.clear();
    PACKET_DATA nullData;
    nullData.SetLength(10);
    EXPECT_EQ(module.ReadModuleData(kDut, MODULE_ID_PIB, 0, PACKET_DATA(), 0, CCEncryptionKey()), -1);
    EXPECT_EQ(module.ReadModuleData(kDut, MODULE_ID_PIB, 0, nullData, 0, CCEncryptionKey()), -1);
    EXPECT_TRUE(exec.requests.empty());
    ExpectCleared();
}

TEST_F(Transfers, NewestFamilyReadsGoThroughTheModuleOperation)
{
    // Adding the address is enough to switch the module to the other read path, although the
    // caller uses the same function.
    exec.newFamily[kDut] = 1;
    Bytes buffer(600, 0);
    // The result is left unchecked: the test is about which request goes out first and what it
    // carries.
    module.ReadModuleData(kDut, MODULE_ID_PIB, 0, Block(buffer), 3, CCEncryptionKey());
    ASSERT_FALSE(exec.requests.empty());
    EXPECT_TRUE(exec.RequestsOf(0xA024).empty());
    const Bytes& r = exec.requests[0];
    EXPECT_EQ(MmTypeOf(r), 0xA0B0);
    const ByteView v(r);
    EXPECT_EQ(v.LE16(11), 0x0000);  // read
    // The module-operation id sits at 19 in a read. In a write the session id takes that place and
    // the module id follows at 24.
    EXPECT_EQ(v.LE16(19), 0x7002);  // the PIB's module-operation id
    EXPECT_EQ(v.LE16(23), 600);
}


// ---- ReadDevicePib -------------------------------------------------------------------------

constexpr const char* kPibSignature = "ReadDevicePib(const CMAC_ADDR&, const CPib&)";
// The signature in the record tells which layer failed. A failed header read carries this one,
// while a failure in the whole read keeps the signature that ReadModuleData wrote.
constexpr const char* kKeyedPibSignature = "ReadDevicePib(const CMAC_ADDR&, CPib&, CCEncryptionKey&, UINT8)";

TEST_F(Transfers, DevicePibIsReadHeaderFirstThenWhole)
{
    // The length is not known beforehand, so a first read of 1024 bytes fetches the header and its
    // length field sizes the second. The second starts at offset 0 again and does not reuse the
    // header bytes: 1024 plus 1024, 1024 and 952 makes four requests.
    const Bytes image = MakePib(5, 6, 3000, 5);
    exec.Device().SetFlash(emulator::module::Pib, image);
    CPib pib;
    LeaveAFailure();
    exec.requests.clear();
    EXPECT_EQ(module.ReadDevicePib(kDut, pib), 0);
    ExpectCleared();
    ASSERT_TRUE(pib.HasImage());
    EXPECT_FALSE(pib.IsInContainer());
    EXPECT_EQ(Bytes(pib.PibImage().begin(), pib.PibImage().end()), image);
    // Header (1024 bytes), then 3000 bytes in three chunks, keyless.
    ASSERT_EQ(exec.requests.size(), 4u);
    const std::uint16_t lengths[] = {1024, 1024, 1024, 952};
    const std::uint32_t offsets[] = {0, 0, 1024, 2048};
    for (std::size_t i = 0; i < 4; ++i) {
        const ByteView v(exec.requests[i]);
        EXPECT_EQ(v.U8(6), 2);
        EXPECT_EQ(v.U8(7), 0);
        EXPECT_EQ(v.LE16(8), lengths[i]);
        EXPECT_EQ(v.LE32(10), offsets[i]);
        EXPECT_TRUE(std::all_of(exec.requests[i].begin() + 14, exec.requests[i].begin() + 30,
                                [](std::uint8_t b) { return b == 0; }));
    }
    // Pauses belong to failed tries only, so a read that works at once takes none.
    EXPECT_TRUE(sleeps.empty());

    // A PIB in an NVM container comes back as the container it is.
    const Bytes container = Nvm96Builder().Add(15, MakePib(5, 6, 2000, 6)).Build();
    // The same CPib is read into again, so this also shows that a new read replaces the plain
    // image it held.
    exec.Device().SetFlash(emulator::module::Pib, container);
    EXPECT_EQ(module.ReadDevicePib(kDut, pib), 0);
    EXPECT_TRUE(pib.IsInContainer());
    EXPECT_EQ(Bytes(pib.Container().begin(), pib.Container().end()), container);
}

TEST_F(Transfers, DevicePibFailures)
{
    const Bytes image = MakePib(5, 6, 3000, 5);
    // Bytes 4 and 5 hold the PIB's length. With both at 0 the header arrives in order but gives no
    // size for the whole read.
    Bytes zeroLength = image;
    zeroLength[4] = zeroLength[5] = 0;
    // The header and the whole read have ten tries each, with 20 ms after every failed one, the
    // tenth included. A whole read that fails on its first chunk costs one request per try, so
    // those rows count 1 + 10 = 11. A length of 0 ends the read after the header, with no further
    // try.
    struct Case {
        const char* name;
        Bytes flash;
        std::function<bool(Bytes&, std::size_t)> tamper;
        std::int32_t code;
        const char* message;
        std::size_t requests;
        std::size_t pauses;  // of 20 ms
    } cases[] = {
        {"header never answered", image, [](Bytes&, std::size_t) { return false; }, -3005,
         "Communication Error: Error Reading PIB Data Frame from Device", 10, 10},
        {"header refused every time", image,
         [](Bytes& a, std::size_t) {
             a[6] = 0x32;
             return true;
         },
         -3005, "Communication Error: Error Reading PIB Data Frame from Device", 10, 10},
        {"header length 0", zeroLength, nullptr, -3005, "Communication Error: Error Writing Data Frame to Device", 1,
         0},
        {"whole read never answered", image, [](Bytes&, std::size_t n) { return n == 1; }, -3005,
         "Communication Error: Error Writing Data Frame to Device", 11, 10},
        {"whole read refused", image,
         [](Bytes& a, std::size_t n) {
             if (n > 1)
                 a[6] = 0x0E;
             return true;
         },
         -3005, "Communication Error: Bad Checksum", 11, 10},
    };
    for (const Case& c : cases) {
        exec.Device().SetFlash(emulator::module::Pib, c.flash);
        exec.tamper = c.tamper;
        exec.requests.clear();
        sleeps.clear();
        // The target starts with a valid image. Otherwise the check for no image after a failure
        // would pass even if the read had left the old contents in place.
        Bytes old = MakePib(5, 6, 2000, 1);
        CPib pib(Block(old));
        ASSERT_TRUE(pib.HasImage());
        EXPECT_EQ(module.ReadDevicePib(kDut, pib), -1) << c.name;
        EXPECT_FALSE(pib.HasImage()) << c.name << ": a failed read leaves no image";
        ExpectRecord(c.code, c.message, c.name);
        EXPECT_EQ(exec.requests.size(), c.requests) << c.name;
        EXPECT_EQ(sleeps, std::vector<milliseconds>(c.pauses, milliseconds(20))) << c.name;
    }

    // The header and the whole read each get their ten tries; a late answer still reads.
    exec.Device().SetFlash(emulator::module::Pib, image);
    // Tries 1 to 9 of the header fail and request 10 succeeds. The whole read then fails with
    // requests 11 to 19 and gets its first chunk on 20, its tenth try, with 21 and 22 for the
    // other two chunks. That gives 22 requests and 9 + 9 pauses, as a try that works is not
    // followed by one.
    exec.tamper = [](Bytes&, std::size_t n) { return n == 10 || n >= 20; };
    exec.requests.clear();
    sleeps.clear();
    CPib pib;
    EXPECT_EQ(module.ReadDevicePib(kDut, pib), 0);
    EXPECT_EQ(exec.requests.size(), 10u + 10u + 2u);
    EXPECT_EQ(sleeps.size(), 9u + 9u);
    ExpectCleared();
}

TEST_F(Transfers, KeyedPibReadUsesTheKeyAndTriesTheWholeReadOnce)
{
    const Bytes image = MakePib(5, 6, 3000, 5);
    exec.Device().SetFlash(emulator::module::Pib, image);
    const Bytes keyBytes = Pattern(16, 0x21);
    CCEncryptionKey key(std::span<const std::uint8_t, 16>(keyBytes.data(), 16));
    CPib pib;
    // Every request carries the key and access level 1, the header read included. The loop below
    // checks them all.
    EXPECT_EQ(module.ReadDevicePib(kDut, pib, key, 1), 0);
    EXPECT_EQ(Bytes(pib.PibImage().begin(), pib.PibImage().end()), image);
    for (const Bytes& r : exec.requests) {
        EXPECT_EQ(r[7], 1);
        EXPECT_TRUE(std::equal(keyBytes.begin(), keyBytes.end(), r.begin() + 14));
    }

    // A device that refuses the key: its message, and the whole read is not tried again.
    exec.requests.clear();
    // The first answer passes so that the header is read. The refusal then meets the first chunk
    // of the whole read, which makes two requests in total.
    exec.tamper = [](Bytes& a, std::size_t n) {
        if (n > 1)
            a[6] = 0x3A;
        return true;
    };
    EXPECT_EQ(module.ReadDevicePib(kDut, pib, key, 1), -1);
    ExpectRecord(-3005, "Communication Error: Current DAK Mismatch");
    // The whole read's record is left as ReadModuleData wrote it, so its signature shows here and
    // not that of the keyed PIB read.
    EXPECT_EQ(module.GetStatus().m_MethodSignature, kReadSignature);
    EXPECT_EQ(exec.requests.size(), 2u);
    EXPECT_FALSE(pib.HasImage());

    // The header's failures are the keyed read's own.
    exec.tamper = [](Bytes&, std::size_t) { return false; };
    EXPECT_EQ(module.ReadDevicePib(kDut, pib, key, 1), -1);
    ExpectRecord(-3005, "Communication Error: Error Reading PIB Data Frame from Device");
    EXPECT_EQ(module.GetStatus().m_MethodSignature, kKeyedPibSignature);
}

TEST_F(Transfers, NewestFamilyDutIsGrantedAccessWithItsDakFirst)
{
    // The access request needs both conditions: the target is the DUT's address and it belongs to
    // the newest family. The last part of the test takes away one at a time.
    exec.dutMac = kDut;
    exec.password = "SECRET-PASSWORD-1";
    exec.newFamily[kDut] = 1;
    CPib pib;
    // The outcome of the read is not judged, only the order of requests: access first, then the
    // header.
    module.ReadDevicePib(kDut, pib);
    ASSERT_FALSE(exec.requests.empty());
    const Bytes& grant = exec.requests[0];
    ASSERT_EQ(MmTypeOf(grant), 0xA148);
    // The expected key is derived from the same password with the same class. The request carries
    // the first 16 bytes of the digest from offset 18 and the access level at 13.
    CSha256 sha;
    sha.DeriveDak(exec.password.c_str());
    EXPECT_EQ(grant[13], 1);  // access level
    EXPECT_TRUE(std::equal(sha.GetDigest().begin(), sha.GetDigest().begin() + 16, grant.begin() + 18));
    // Then the header through the module operation, never the classic read.
    ASSERT_GE(exec.requests.size(), 2u);
    EXPECT_EQ(MmTypeOf(exec.requests[1]), 0xA0B0);
    EXPECT_TRUE(exec.RequestsOf(0xA024).empty());
    // The password must not leak into the message that the status record shows to callers.
    EXPECT_EQ(module.GetStatus().m_Message.find(exec.password), std::string::npos);

    // Another device of the newest family, or the DUT of an older one: no access request.
    const CMAC_ADDR other("02e3d7400002");
    // The emulator has no device at this address, so the read itself may fail. The requests are
    // recorded regardless, and they are what is checked.
    exec.newFamily[other] = 1;
    exec.requests.clear();
    module.ReadDevicePib(other, pib);
    EXPECT_TRUE(exec.RequestsOf(0xA148).empty());
    exec.newFamily.clear();
    exec.requests.clear();
    module.ReadDevicePib(kDut, pib);
    EXPECT_TRUE(exec.RequestsOf(0xA148).empty());
}

TEST_F(Transfers, PibIntoAByteBlock)
{
    const Bytes image = MakePib(5, 6, 3000, 5);
    exec.Device().SetFlash(emulator::module::Pib, image);
    // The block may be larger than the PIB. The filler shows that the read stops at the PIB's own
    // length: byte 3000, the first after the image, keeps its value.
    Bytes room(4000, 0xEE);
    EXPECT_EQ(module.ReadDevicePib(kDut, Block(room)), 0);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), room.begin()));
    EXPECT_EQ(room[3000], 0xEE);

    // One byte too few for a PIB of 3000. The size is known only from the header, so one request
    // goes out before the refusal, and the whole read is not started.
    Bytes small(2999, 0);
    exec.requests.clear();
    EXPECT_EQ(module.ReadDevicePib(kDut, Block(small)), -1);
    ExpectRecord(-1005, "Invalid Input Parameter");
    EXPECT_EQ(exec.requests.size(), 1u) << "only the header was read";

    Bytes zeroLength = image;
    zeroLength[4] = zeroLength[5] = 0;
    exec.Device().SetFlash(emulator::module::Pib, zeroLength);
    EXPECT_EQ(module.ReadDevicePib(kDut, Block(room)), -1);
    // A header length of 0 is recorded as -3010 under this overload's own signature, where the
    // CPib overload records -3005.
    ExpectRecord(-3010, "Communication Error: Error Reading PIB Data Frame from Device");
    EXPECT_EQ(module.GetStatus().m_MethodSignature, "ReadDevicePib(const CMAC_ADDR&, const PACKET_DATA&)");
}

// ---- Commits -------------------------------------------------------------------------------

TEST_F(Transfers, CommitsWithAPauseJudgeStatusAndEcho)
{
    const Bytes keyBytes = Pattern(16, 0x44);
    const CCEncryptionKey dak(std::span<const std::uint8_t, 16>(keyBytes.data(), 16));
    // An empty answer means silence, and malformed sends a confirm with a status but no module
    // echo. Status 0x00 or 0x14 with the right echo counts as done. Silence counts as done too,
    // since a device may restart on a commit. An answered 0xFF is treated like silence, so its
    // echo of 7 does not matter. Other statuses and wrong echoes fail.
    struct Case {
        const char* name;
        std::optional<std::pair<std::uint8_t, std::uint8_t>> answer;  // status, module echo
        bool malformed;
        std::int32_t result;
    } cases[] = {
        {"done", std::pair<std::uint8_t, std::uint8_t>{0x00, 2}, false, 0},
        {"done with a note", std::pair<std::uint8_t, std::uint8_t>{0x14, 2}, false, 0},
        {"no answer (the device reset)", std::nullopt, false, 0},
        {"status 0xFF answered", std::pair<std::uint8_t, std::uint8_t>{0xFF, 7}, false, 0},
        {"refused", std::pair<std::uint8_t, std::uint8_t>{0x01, 2}, false, -1},
        {"invalid module", std::pair<std::uint8_t, std::uint8_t>{0x0A, 2}, false, -1},
        {"wrong echo", std::pair<std::uint8_t, std::uint8_t>{0x00, 1}, false, -1},
        {"wrong echo with a note", std::pair<std::uint8_t, std::uint8_t>{0x14, 3}, false, -1},
        {"malformed (no answer)", std::nullopt, true, 0},
    };
    for (const bool keyed : {false, true}) {
        for (const std::uint32_t pause : {0u, 4000u}) {
            for (const Case& c : cases) {
                exec.requests.clear();
                sleeps.clear();
                // Deriving the answer's type from the request lets one script serve the plain
                // commit (0xA028, answered by 0xA029) and the keyed one (0xA080, answered by
                // 0xA081).
                exec.script = [&](const Bytes& request, std::size_t) -> std::optional<Bytes> {
                    if (c.malformed)
                        return Confirm(std::uint16_t(MmTypeOf(request) + 1), 7);
                    if (!c.answer)
                        return std::nullopt;
                    Bytes b = Confirm(std::uint16_t(MmTypeOf(request) + 1), 8);
                    b[6] = c.answer->first;
                    b[7] = c.answer->second;
                    return b;
                };
                // The refused WriteMemory sends nothing, so the script is not asked here. The
                // failure it leaves makes the check for a cleared record meaningful.
                LeaveAFailure();
                exec.requests.clear();
                const std::string name = std::string(c.name) + (keyed ? " keyed" : "") + " pause " +
                                         std::to_string(pause);
                const std::int32_t result = keyed ? module.CommitModuleToFlash(kDut, 2, dak, pause)
                                                  : module.CommitModuleToFlash(kDut, 2, pause);
                EXPECT_EQ(result, c.result) << name;
                ASSERT_EQ(exec.requests.size(), 1u) << name;
                const Bytes& r = exec.requests[0];
                EXPECT_EQ(MmTypeOf(r), keyed ? 0xA080 : 0xA028) << name;
                EXPECT_EQ(r[6], 2);
                // The keyed request puts the key from offset 8, after the module byte at 6.
                if (keyed) {
                    EXPECT_TRUE(std::equal(keyBytes.begin(), keyBytes.end(), r.begin() + 8)) << name;
                }
                // The pause gives a restarting device time and follows a commit that counts as
                // done. With a pause of 0 the clock is not asked to sleep at all, and a refused
                // commit returns at once.
                if (c.result == 0) {
                    ExpectCleared(name);
                    EXPECT_EQ(sleeps, pause ? std::vector<milliseconds>{milliseconds(pause)}
                                            : std::vector<milliseconds>{})
                        << name;
                } else {
                    ExpectRecord(-1005, "Commit Module to non-Volatile Memory Failed", name);
                    EXPECT_EQ(module.GetStatus().m_MethodSignature,
                              keyed ? "CommitModuleToFlash(const CMAC_ADDR& iTarget, UINT8 iModule, const "
                                      "CCEncryptionKey& iDAK, UINT32 iResetPause)"
                                    : "CommitModuleToFlash(const CMAC_ADDR& iTarget, UINT8 iModule, UINT32 "
                                      "iResetPause)")
                        << name;
                    EXPECT_TRUE(sleeps.empty()) << name;
                }
            }
        }
    }
}

TEST_F(Transfers, CommitConfirmsComeBackByValue)
{
    // The confirm echoes whichever module was asked for, so status 0x14 is the only thing out of
    // the ordinary. It reaches the caller unchanged and still leaves a cleared record.
    exec.script = [](const Bytes& request, std::size_t) -> std::optional<Bytes> {
        Bytes b = Confirm(std::uint16_t(MmTypeOf(request) + 1), 8);
        b[6] = 0x14;
        b[7] = request[6];
        return b;
    };
    const CCommitModuleCnf plain = module.CommitModuleToFlash(kDut, 1);
    EXPECT_EQ(plain.GetStatus(), 0x14);
    EXPECT_EQ(plain.GetModule(), 1);
    ExpectCleared();

    // Without a pause argument the confirm itself is returned, and silence shows as a confirm with
    // status 0xFF. Here silence is recorded as a failure, while the overloads with a pause let it
    // count as done. A caller that expects a restart has to know which of the two it uses.
    exec.script = [](const Bytes&, std::size_t) { return std::optional<Bytes>(); };
    const CCommitModuleCnf none = module.CommitModuleToFlash(kDut, 1);
    EXPECT_EQ(none.GetStatus(), 0xFF);
    ExpectRecord(-1005, "The Target Device Failed to Respond as Expected");
    EXPECT_EQ(module.GetStatus().m_MethodSignature, "CommitModuleToFlash(const CDevice& iTarget, UINT8 iModuleId)");
    const CKeyedCommitModuleCnf keyedNone = module.CommitModuleToFlash(kDut, 2, CCEncryptionKey());
    EXPECT_EQ(keyedNone.GetStatus(), 0xFF);
    EXPECT_EQ(module.GetStatus().m_MethodSignature,
              "CommitModuleToFlash(const CDevice& iTarget, UINT8 iModuleId, const CCEncryptionKey& iDAK)");
}

TEST_F(Transfers, WrittenModuleCommittedOnTheDevice)
{
    Bytes data = MakePib(5, 6, 2100, 8);
    // No script is set, so this runs against the emulated device from end to end: the chunks are
    // staged, the commit moves them to flash, and the flash must equal the data that was sent.
    ASSERT_EQ(module.WritePibImage(kDut, Block(data), 0), 0);
    EXPECT_EQ(module.CommitModuleToFlash(kDut, 2, 12000u), 0);
    EXPECT_EQ(sleeps, std::vector<milliseconds>{milliseconds(12000)});
    const Bytes* flash = exec.Device().Flash(emulator::module::Pib);
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(*flash, data);
    // The device restarts: the next commit goes unanswered and still counts as done.
    exec.emu.WithDevice(0, [&](emulator::EmulatedDevice& d) { d.state.silentUntil = clock.Now() + std::chrono::hours(1); });
    EXPECT_EQ(module.CommitModuleToFlash(kDut, 2, 100u), 0);
    ExpectCleared();
}

// A DUT entry whose firmware reports `major` as its first version number.
std::shared_ptr<const CDevice> DutWithMajor(std::uint32_t major)
{
    // The major number is the first one after "MAC-". The text is carried as in a device's version
    // answer, with its length in byte 8 and the characters from byte 9. It has to fit the 146
    // bytes of the message.
    const std::string text = "ZEV2180-MAC-" + std::to_string(major) + "-2-1200-468-20060629-FINAL-A";
    Bytes b = Confirm(0xA001, 146);
    b[6] = 0;
    b[7] = 4;
    b[8] = std::uint8_t(text.size());
    std::memcpy(b.data() + 9, text.data(), text.size());
    return std::make_shared<CDevice>(kDut, PACKET_DATA(b.data(), std::uint32_t(b.size())), platform::DefaultClock());
}

TEST_F(Transfers, NvmCommitIsKeyedForThePibOfNewerFirmware)
{
    const Bytes keyBytes = Pattern(16, 0x55);
    exec.script = [](const Bytes& request, std::size_t) -> std::optional<Bytes> {
        Bytes b = Confirm(std::uint16_t(MmTypeOf(request) + 1), 8);
        b[7] = request[6];
        return b;
    };
    // The keyed commit needs both a module of 2 or 3 and a DUT entry with major 4 or higher.
    // Module 2 on major 3, module 1 on major 4 and a DUT without an entry all get the plain one.
    struct Case {
        std::uint8_t module;
        std::optional<std::uint32_t> major;
        std::uint16_t expected;
    } cases[] = {{2, 4, 0xA080}, {3, 5, 0xA080}, {2, 3, 0xA028}, {1, 4, 0xA028}, {2, std::nullopt, 0xA028}};
    for (const Case& c : cases) {
        exec.dutEntry = c.major ? DutWithMajor(*c.major) : nullptr;
        if (c.major) {
            // Guards the helper: if the version text were parsed differently, the rows would pass
            // or fail for the wrong reason.
            ASSERT_EQ(exec.dutEntry->GetFwMajorVersion(), *c.major);
        }
        exec.requests.clear();
        const CCommitModuleCnf cnf = module.WriteNvm(kDut, c.module, keyBytes.data());
        EXPECT_EQ(cnf.GetStatus(), 0);
        ASSERT_EQ(exec.requests.size(), 1u);
        EXPECT_EQ(MmTypeOf(exec.requests[0]), c.expected) << int(c.module);
        if (c.expected == 0xA080) {
            EXPECT_TRUE(std::equal(keyBytes.begin(), keyBytes.end(), exec.requests[0].begin() + 8));
        }

        exec.requests.clear();
        sleeps.clear();
        // The same rows go through the form with a pause, which returns a result code in place of
        // the confirm and sleeps once after success.
        EXPECT_EQ(module.CommitModuleToNvm(kDut, MODULE_ID(c.module), keyBytes.data(), 500), 0);
        EXPECT_EQ(sleeps, std::vector<milliseconds>{milliseconds(500)});
        ExpectCleared();
    }

    // Without a key the keyed commit is not sent, and nothing passes.
    exec.dutEntry = DutWithMajor(4);
    exec.requests.clear();
    EXPECT_EQ(module.CommitModuleToNvm(kDut, MODULE_ID_PIB, nullptr, 500), -1);
    ExpectRecord(-1005, "Invalid Input Parameter");
    EXPECT_TRUE(exec.requests.empty());

    exec.script = [](const Bytes& request, std::size_t) -> std::optional<Bytes> {
        Bytes b = Confirm(std::uint16_t(MmTypeOf(request) + 1), 8);
        b[6] = 0x01;
        b[7] = request[6];
        return b;
    };
    // A refusal is recorded under the name of this function, not under that of the commit it uses,
    // and the message is the same as for a direct commit.
    EXPECT_EQ(module.CommitModuleToNvm(kDut, MODULE_ID_PIB, keyBytes.data(), 500), -1);
    ExpectRecord(-1005, "Commit Module to non-Volatile Memory Failed");
    EXPECT_EQ(module.GetStatus().m_MethodSignature, "CommitModuleToNvm(const CMAC_ADDR&, MODULE_ID, UINT32)");
}

// ---- WriteModuleData from a file -----------------------------------------------------------

TEST_F(Transfers, ModuleDataFromAFile)
{
    ScratchDir dir;
    // 2049 is two full chunks plus one byte, so the third request must hold a single byte at
    // offset 2048.
    const Bytes data = Pattern(2049, 3);
    const auto path = dir.Write("module.bin", data);
    EXPECT_EQ(module.WriteModuleData(kDut, path.string(), MODULE_ID_PIB, 0), 0);
    ExpectCleared();
    const std::vector<Bytes> sent = exec.RequestsOf(0xA020);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(ByteView(sent[2]).LE16(8), 1);
    EXPECT_EQ(ByteView(sent[2]).LE32(10), 2048u);
    EXPECT_EQ(exec.emu.WithDevice(0, [](emulator::EmulatedDevice& d) { return d.state.staged[2]; }), data);

    // An empty file is a success with nothing sent, as with an empty block.
    const auto empty = dir.Write("empty.bin", {});
    exec.requests.clear();
    EXPECT_EQ(module.WriteModuleData(kDut, empty.string(), MODULE_ID_PIB, 0), 0);
    EXPECT_TRUE(exec.requests.empty());

    // The codes follow the stages: no path, file not opened, file not read, chunk refused, chunk
    // unanswered. A folder gets past the open and fails on the read. The last row drops the answer
    // to the third and final chunk and still gets the unanswered code, where the block write
    // reports a silent last chunk as refused.
    struct Case {
        const char* name;
        std::string path;
        std::function<bool(Bytes&, std::size_t)> tamper;
        std::uint32_t code;
        const char* message;
    } cases[] = {
        {"no path", "", nullptr, 0x80043005, "Invalid Parameter: The Source File Path is Invalid"},
        {"missing file", (dir.Path() / "missing.bin").string(), nullptr, 0x80043010,
         "File System Error: Failed to Open the Source File for Binary Read"},
        {"a folder", dir.Path().string(), nullptr, 0x80043015, "File System Error: Error Reading Source File"},
        {"refused", path.string(),
         [](Bytes& a, std::size_t n) {
             if (n == 2)
                 a[6] = 0x01;
             return true;
         },
         0x80043020, "Communication Error: Error Writing Data Frame to Device"},
        {"unanswered", path.string(), [](Bytes&, std::size_t n) { return n != 3; }, 0x80043025,
         "Communication Error: Error Writing Data Frame to Device"},
    };
    for (const Case& c : cases) {
        // Rows without a hook get the device's own answers, and they end before anything is sent.
        // Clearing the requests makes the hook's count start at 1 for each file.
        exec.tamper = c.tamper;
        exec.requests.clear();
        EXPECT_EQ(module.WriteModuleData(kDut, c.path, MODULE_ID_PIB, 0), -1) << c.name;
        ExpectRecord(static_cast<std::int32_t>(c.code), c.message, c.name);
        EXPECT_EQ(module.GetStatus().m_MethodSignature,
                  "WriteModuleData(const CMAC_ADDR&, const tstring&, MODULE_ID, UINT32)");
    }
}

// ---- WriteAndExecuteApplet -----------------------------------------------------------------

// A catalogue package whose firmware is `image`.
std::uint64_t AddPackage(CPibTranslator& translator, const Bytes& image)
{
    // The package is handed over as a raw pointer and not deleted here, and its id is read after
    // the call. The translator must therefore keep the object alive.
    auto* update = new CUpdate();
    CFirmware firmware;
    firmware.SetImage(image, std::uint32_t(image.size()));
    update->SetFirmware(std::move(firmware));
    translator.AddUpdate(update);
    return update->GetUpdateId();
}

TEST_F(Transfers, AppletOfAnUnknownUpdateOrTypeSendsNothing)
{
    // The catalogue holds one package with one image, of type 4. That makes id + 1 an unknown
    // update, and 7 and -1 types without an image. Each returns -1 but leaves a cleared record, so
    // callers have to look at the return value.
    const std::uint64_t id = AddPackage(*exec.translator, Nvm44Builder().Add(4, Pattern(500, 1), 0x1000).Build());
    LeaveAFailure();
    exec.requests.clear();
    EXPECT_EQ(module.WriteAndExecuteApplet(kDut, 7, id + 1), -1);
    ExpectCleared();
    EXPECT_EQ(module.WriteAndExecuteApplet(kDut, 7, id), -1) << "no image of type 7";
    EXPECT_EQ(module.WriteAndExecuteApplet(kDut, -1, id), -1);
    EXPECT_TRUE(exec.requests.empty());
    ExpectCleared();
}

TEST_F(Transfers, AppletFailuresLeaveTheRecordToThePrimitives)
{
    constexpr std::uint32_t kLoad = 0x00200000;
    // 2500 bytes go out as three memory writes, and the start is the fourth request. The request
    // counts in the table follow from that.
    const std::uint64_t id = AddPackage(*exec.translator, Nvm44Builder().Add(7, Pattern(2500, 1), kLoad).Build());
    // Echoes address and length from the request so that each piece is accepted. The status stays
    // 0 from Confirm.
    const auto memoryOk = [](const Bytes& r) {
        Bytes b = Confirm(0xA005, 13);
        ByteWriter w(b);
        w.LE32(7, ByteView(r).LE32(6));
        w.LE16(11, std::uint16_t(ByteView(r).LE32(10)));
        return b;
    };
    // The start is accepted with status 0 and an echo of 1, so {1, 1} plays a refusal and {0, 2} a
    // wrong echo.
    const auto runAnswer = [](std::uint8_t status, std::uint8_t moduleEcho) {
        Bytes b = Confirm(0xA00D, 8);
        b[6] = status;
        b[7] = moduleEcho;
        return b;
    };
    // A failed piece leaves the -1005 that WriteMemory recorded, and the remaining pieces and the
    // start are not sent. A failed start leaves code 0, so only the returned -1 reports it.
    struct Case {
        const char* name;
        std::function<std::optional<Bytes>(const Bytes&, std::size_t)> script;
        std::size_t requests;
        std::int32_t code;
    } cases[] = {
        {"second piece unanswered",
         [&](const Bytes& r, std::size_t n) -> std::optional<Bytes> {
             if (n == 2)
                 return std::nullopt;
             return memoryOk(r);
         },
         2, -1005},
        {"start refused",
         [&](const Bytes& r, std::size_t) -> std::optional<Bytes> {
             return MmTypeOf(r) == 0xA00C ? runAnswer(1, 1) : memoryOk(r);
         },
         4, 0},
        {"start echo wrong",
         [&](const Bytes& r, std::size_t) -> std::optional<Bytes> {
             return MmTypeOf(r) == 0xA00C ? runAnswer(0, 2) : memoryOk(r);
         },
         4, 0},
        {"start unanswered",
         [&](const Bytes& r, std::size_t) -> std::optional<Bytes> {
             if (MmTypeOf(r) == 0xA00C)
                 return std::nullopt;
             return memoryOk(r);
         },
         4, 0},
    };
    for (const Case& c : cases) {
        exec.script = c.script;
        exec.requests.clear();
        sleeps.clear();
        EXPECT_EQ(module.WriteAndExecuteApplet(kDut, 7, id), -1) << c.name;
        EXPECT_EQ(exec.requests.size(), c.requests) << c.name;
        EXPECT_EQ(module.GetStatus().m_Code, c.code) << c.name;
        EXPECT_TRUE(sleeps.empty()) << c.name << ": no pause before a start that failed";
    }
}

TEST_F(Transfers, AppletPiecesAndStartInBothHeaderLayouts)
{
    constexpr std::uint32_t kLoad = 0x00200000;
    const Bytes applet = Pattern(2500, 9);
    // The two containers differ in header layout and in the images around the applet. The newer
    // one also gives a start address, 0x00200040, apart from the load address, which would expose
    // a start request that mixed the two up.
    const Bytes older = Nvm44Builder().Add(4, Pattern(300, 2), 0x10).Add(7, applet, kLoad).Build();
    const Bytes newer = Nvm96Builder().Add(2, Pattern(300, 2)).Add(7, applet, kLoad, 0x00200040).Build();
    for (const Bytes& container : {older, newer}) {
        const std::uint64_t id = AddPackage(*exec.translator, container);
        // The expected checksum and start address are read from the container's own header, so the
        // test holds for both layouts without writing the values out.
        CFirmware probe;
        probe.SetImage(container, std::uint32_t(container.size()));
        const NvmHeaderRecord header = *probe.FindImageHeader(7);
        exec.requests.clear();
        sleeps.clear();
        // Only the start request gets a start answer, with module echo 1. Other requests get a
        // memory confirm that repeats their own address and length fields.
        exec.script = [](const Bytes& r, std::size_t) -> std::optional<Bytes> {
            if (MmTypeOf(r) == 0xA00C) {
                Bytes b = Confirm(0xA00D, 8);
                b[7] = 1;
                return b;
            }
            Bytes b = Confirm(0xA005, 13);
            ByteWriter w(b);
            w.LE32(7, ByteView(r).LE32(6));
            w.LE16(11, std::uint16_t(ByteView(r).LE32(10)));
            return b;
        };
        // The poll after the start is the module's own; whatever it gives decides.
        module.WriteAndExecuteApplet(kDut, 7, id);
        const std::vector<Bytes> pieces = exec.RequestsOf(0xA004);
        ASSERT_EQ(pieces.size(), 3u);
        Bytes loaded;
        for (std::size_t i = 0; i < 3; ++i) {
            const ByteView v(pieces[i]);
            // The pieces follow each other from the load address in steps of 1024: 1024, 1024 and
            // 452 bytes. Putting them together again must give the applet.
            EXPECT_EQ(v.LE32(6), kLoad + 1024 * i);
            const std::uint32_t n = v.LE32(10);
            EXPECT_EQ(n, i < 2 ? 1024u : 452u);
            loaded.insert(loaded.end(), pieces[i].begin() + 14, pieces[i].begin() + 14 + n);
        }
        EXPECT_EQ(loaded, applet);
        const std::vector<Bytes> starts = exec.RequestsOf(0xA00C);
        ASSERT_EQ(starts.size(), 1u);
        // The start request holds the module at 6, the load address at 10, the length at 14, the
        // checksum at 18 and the start address at 22. The length is that of the applet, not of the
        // container.
        const ByteView s(starts[0]);
        EXPECT_EQ(s.U8(6), 1);
        EXPECT_EQ(s.LE32(10), kLoad);
        EXPECT_EQ(s.LE32(14), 2500u);
        EXPECT_EQ(s.LE32(18), header.GetImageChecksum());
        EXPECT_EQ(s.LE32(22), header.GetStartAddress());
        ASSERT_FALSE(sleeps.empty());
        // Only the first pause is fixed: 3 seconds after an accepted start. The polling that
        // follows may add pauses of its own.
        EXPECT_EQ(sleeps[0], milliseconds(3000));
    }
}

}  // namespace
