// A PIB image as a file or a device gives it, bound by the PIB library: BindPib with its
// validator, then every field operation on the bound image with values from the input, the
// checksum repair and the unbinding; and the exported length and version forms on a buffer of
// exactly the input's size. A field that was set reads back as set; a refused operation
// changes no byte of the image.
//
// Input: one mode byte (bit 0: wrap the image in an NVM container with a manifest; bit 1:
// with the PX3520 chip word), 64 bytes of values, then the image.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Lorvane/PibTranslator.h"
#include "common/images/Pib.h"
#include "common/values/PacketData.h"
#include "support/FuzzSupport.h"
#include "support/builders/NvmBuilder.h"

namespace {

// Takes a PIB image through one whole binding and checks each change made to it. The entry
// function splits the input into mode, values and image, tries the length and version calls on a
// bare copy, binds the image, lets Fields work on it and unbinds it. Fields needs a bound handle,
// so a refused image ends the run before it. Around each setter, Snapshot keeps the bytes from
// before and Unchanged compares them if the call was refused. g_Sink is volatile, so reading a
// result into it is not optimised away.
volatile std::uint64_t g_Sink;

// Returns a copy of its own, so later writes through the translator do not reach it. It covers
// just the bytes PibImage gives.
std::vector<std::uint8_t> Snapshot(const CPib& pib)
{
    const auto image = pib.PibImage();
    return {image.begin(), image.end()};
}

// A refused operation leaves every byte as it was.
void Unchanged(const CPib& pib, const std::vector<std::uint8_t>& before, std::int32_t result, const char* what)
{
    // Zero means accepted, and then nothing is compared; every other result counts as a refusal.
    if (result != 0)
        fuzz::Check(Snapshot(pib) == before, what);
}

template <class Key>
Key KeyFrom(fuzz::Input& in)
{
    std::uint8_t bytes[16];
    for (std::uint8_t& b : bytes)
        b = in.U8();
    return Key(std::span<const std::uint8_t, 16>(bytes, 16));
}

// The length byte is reduced modulo limit + 1, so the limit itself can be reached: with a limit of
// 80, byte 80 asks for 80 characters, 81 for none and 200 for 38. The text may come out shorter,
// because it is cut at its first zero to match what a setter sees through c_str().
std::string TextFrom(fuzz::Input& in, std::size_t limit)
{
    std::string text = in.Text(in.U8() % (limit + 1));
    // A C string ends at its first zero.
    text = text.substr(0, text.find('\0'));
    return text;
}

// The order of the reads fixes what each value byte means: 0 to 5 are the MAC, 6 to 21 the DAK, 22
// to 37 the NMK, 38 the NVAK level, 39 to 54 its key and 55 the CCo mode. A read added in between
// shifts the meaning of all that follow in stored inputs.
void Fields(CPibTranslator& t, void* h, const CPib& pib, fuzz::Input& in)
{
    CCMACAddress mac;
    if (t.GetMacAddress(h, mac) == 0)
        g_Sink = mac.data()[0];
    std::uint8_t macBytes[6];
    for (std::uint8_t& b : macBytes)
        b = in.U8();
    const CCMACAddress newMac(std::span<const std::uint8_t, 6>(macBytes, 6));
    auto before = Snapshot(pib);
    std::int32_t r = t.SetMacAddress(h, newMac);
    Unchanged(pib, before, r, "a refused MAC changes nothing");
    if (r == 0) {
        fuzz::Check(t.GetMacAddress(h, mac) == 0 && mac == newMac, "a MAC that was set reads back");
        // The lowest bit of the first byte marks a group address, so a MAC starting with 0x01 must
        // have been refused, while one starting with 0x02 may pass.
        fuzz::Check((macBytes[0] & 1) == 0, "no group address is set");
    }

    for (int which = 0; which < 2; ++which) {
        const CCEncryptionKey key = KeyFrom<CCEncryptionKey>(in);
        CCEncryptionKey got;
        before = Snapshot(pib);
        r = which == 0 ? t.SetDAK(h, key) : t.SetNMK(h, key);
        Unchanged(pib, before, r, "a refused key changes nothing");
        if (r == 0)
            fuzz::Check((which == 0 ? t.GetDAK(h, got) : t.GetNMK(h, got)) == 0 && got.Bytes() == key.Bytes(),
                        "a key that was set reads back");
    }

    {
        // Gives 0 to 5, so the refused levels 4 and 5 come up as well as the allowed ones.
        const unsigned char count = in.U8() % 6;
        const CCEncryptionKey key = KeyFrom<CCEncryptionKey>(in);
        before = Snapshot(pib);
        r = t.SetNVAK(h, count, key);
        Unchanged(pib, before, r, "a refused NVAK changes nothing");
        unsigned char gotCount = 0;
        CCEncryptionKey got;
        // Level 0 may be accepted, but no read-back is expected of it.
        if (r == 0 && count != 0)
            fuzz::Check(t.GetNVAK(h, gotCount, got) == 0 && gotCount == count && got.Bytes() == key.Bytes(),
                        "an NVAK that was set reads back");
        if (count > 3)
            fuzz::Check(r != 0, "an NVAK level above 3 is refused");
    }

    {
        EECCoModeSelect::tSelect mode{};
        (void)t.GetCCoSelection(h, mode);
        const auto wanted = static_cast<EECCoModeSelect::tSelect>(in.U8() % 5);
        before = Snapshot(pib);
        r = t.SetCCoSelection(h, wanted);
        Unchanged(pib, before, r, "a refused CCo mode changes nothing");
        if (r == 0)
            fuzz::Check(t.GetCCoSelection(h, mode) == 0 && mode == wanted, "a CCo mode that was set reads back");
    }

    using Set = std::int32_t (CPibTranslator::*)(void*, const char*);
    using GetId = std::int32_t (CPibTranslator::*)(void*, CCHFID&);
    // Pairs each setter with its getter, so one loop body checks all three names; a new name needs
    // only another row.
    const std::pair<Set, GetId> ids[] = {
        {&CPibTranslator::SetManufacturerString, &CPibTranslator::GetManufacturerString},
        {&CPibTranslator::SetDeviceName, &CPibTranslator::GetDeviceName},
        {&CPibTranslator::SetNetworkName, &CPibTranslator::GetNetworkName},
    };
    for (const auto& [set, get] : ids) {
        CCHFID id;
        (void)(t.*get)(h, id);
        const std::string text = TextFrom(in, 80);
        before = Snapshot(pib);
        r = (t.*set)(h, text.c_str());
        Unchanged(pib, before, r, "a refused name changes nothing");
        // An accepted name is compared up to 64 characters, so one of 70 characters must read back
        // as its first 64.
        if (r == 0)
            fuzz::Check((t.*get)(h, id) == 0 && id.ToString() == text.substr(0, 64), "a name that was set reads back");
    }

    std::uint32_t signature = 0;
    (void)t.GetChipSignatureId(h, signature);
    bool flag = false;
    (void)t.GetTR069Enabled(h, flag);
    const bool enable = in.Bool();
    before = Snapshot(pib);
    r = t.SetTR069Enabled(h, enable);
    Unchanged(pib, before, r, "a refused TR-069 switch changes nothing");
    if (r == 0)
        fuzz::Check(t.GetTR069Enabled(h, flag) == 0 && flag == enable, "the TR-069 switch reads back");

    using SetText = std::int32_t (CPibTranslator::*)(void*, const char*);
    using GetText = std::int32_t (CPibTranslator::*)(void*, const char**);
    const std::pair<SetText, GetText> acs[] = {
        {&CPibTranslator::SetACSUrl, &CPibTranslator::GetACSUrl},
        {&CPibTranslator::SetACSUserName, &CPibTranslator::GetACSUserName},
        {&CPibTranslator::SetACSPassword, &CPibTranslator::GetACSPassword},
    };
    for (const auto& [set, get] : acs) {
        const char* text = nullptr;
        // The strlen runs to the closing zero, so a stored text without one would be read past its
        // end here.
        if ((t.*get)(h, &text) == 0 && text)
            g_Sink = std::strlen(text);
        const std::string wanted = TextFrom(in, 300);
        before = Snapshot(pib);
        r = (t.*set)(h, wanted.c_str());
        Unchanged(pib, before, r, "a refused ACS text changes nothing");
        if (r == 0) {
            fuzz::Check(wanted.size() <= 256, "an ACS text above 256 characters is refused");
            // The text is fetched again, since the pointer from before the set may not show the
            // new value. The null test must come before the comparison, which would otherwise read
            // through a null pointer.
            fuzz::Check((t.*get)(h, &text) == 0 && text && wanted == text, "an ACS text that was set reads back");
        }
    }

    (void)t.GetHwCouplingState(h, flag);
    const bool first = in.Bool();
    const bool second = in.Bool();
    before = Snapshot(pib);
    // The setter takes two flags and the getter fills one, so only a refusal is checked here.
    r = t.SetHwCouplingState(h, first, second);
    Unchanged(pib, before, r, "a refused coupling state changes nothing");

    before = Snapshot(pib);
    // The snapshot needs a statement of its own. The setter runs as an argument, before the body
    // of Unchanged takes its second snapshot, so the two show the image before and after the call.
    Unchanged(pib, before, t.HostInterface_Ethernet_SetInterfaceToEnabled(h, in.Bool()), "refused: nothing changes");
    before = Snapshot(pib);
    Unchanged(pib, before, t.HostInterface_SpiSlave_SetInterfaceEnabled(h, in.Bool()), "refused: nothing changes");
    before = Snapshot(pib);
    Unchanged(pib, before, t.HostInterface_Uart_SetInterfaceEnabled(h, in.Bool()), "refused: nothing changes");

    // Comes last, so the repair works on an image that holds every change accepted above.
    before = Snapshot(pib);
    Unchanged(pib, before, t.UpdateCheckSumForDownload(h), "a refused checksum repair changes nothing");
}

// The bounded version form, where the library has it; otherwise the exported one.
template <class T>
auto PibVersionOf(T& t, unsigned char* image, std::uint32_t available, int)
    -> decltype(t.GetPibVersion(static_cast<const unsigned char*>(image), available))
{
    return t.GetPibVersion(static_cast<const unsigned char*>(image), available);
}
// Callers pass 0 as the last argument. That is an exact match for the int form, which wins if
// GetPibVersion takes a length; if not, that form drops out and 0 converts to long for this one.
template <class T>
CPibVersion PibVersionOf(T& t, unsigned char* image, std::uint32_t /*available*/, long)
{
    return t.GetPibVersion(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.U8();
    // A second reader over bytes 1 to 64, so the field values stay apart from the image, which
    // starts at byte 65. An input of 10 bytes leaves 9 for it, an empty one none.
    fuzz::Input values(data + std::min<std::size_t>(size, 1), std::min<std::size_t>(size > 0 ? size - 1 : 0, 64));
    in.Take(64);
    std::vector<std::uint8_t> image = in.Rest();
    // The manifest takes the first two image bytes, so a shorter image stays unwrapped. Bit 1
    // counts only together with bit 0: mode 3 adds the chip word, mode 2 leaves the image plain.
    if ((mode & 1) != 0 && image.size() >= 2) {
        nvmfix::ManifestBuilder manifest;
        manifest.Word(2, image[0]).Word(3, image[1]);
        if ((mode & 2) != 0)
            manifest.Word(12, 0x3520);
        image = nvmfix::Nvm96Builder().Manifest(manifest).Add(15, image).Build();
    }

    CPibTranslator translator;
    // The exported forms on a buffer of exactly the image's size.
    {
        std::vector<unsigned char> exact(image.begin(), image.end());
        if (!exact.empty()) {
            const std::uint32_t length = translator.GetPibLength(exact.data(), static_cast<std::uint32_t>(exact.size()));
            fuzz::Check(length <= lorvane::pib::kMaxPibLength, "a believed length stays within 1 MiB");
            const CPibVersion v = PibVersionOf(translator, exact.data(), static_cast<std::uint32_t>(exact.size()), 0);
            g_Sink = v.GetMajorVersion() + v.GetChipWord();
        }
    }

    CPib pib(PACKET_DATA(image.empty() ? nullptr : image.data(), static_cast<std::uint32_t>(image.size())));
    // Taken before BindPib, so that a change made by a failed binding shows up below.
    const std::vector<std::uint8_t> unbound = Snapshot(pib);
    void* handle = translator.BindPib(pib);
    if (!handle) {
        fuzz::Check(Snapshot(pib) == unbound, "a refused image is left unchanged");
        return 0;
    }
    // Fields writes through the handle but takes its snapshots from pib, so its checks mean
    // something only if both reach the same object.
    fuzz::Check(translator.GetBoundPib(handle) == &pib, "the handle names its PIB");
    Fields(translator, handle, pib, values);
    fuzz::Check(translator.UnbindPib(handle) == 0, "a bound handle unbinds");
    // The PIB's address is a valid pointer but not the handle BindPib gave, and by now nothing is
    // bound.
    fuzz::Check(translator.UnbindPib(&pib) == -1, "an unknown handle is refused");
    return 0;
}
