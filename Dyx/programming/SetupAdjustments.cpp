// PIB changes that test atoms need: the smart-coupling setting of a Golden Node or a DUT, and
// the host interface of a DUT. Each reads the device's own PIB, changes one field, repairs the
// checksum, writes the PIB back and commits it.
//
// A field setter that refuses (a layout without that field) leaves the image as read; it still
// goes out and is committed, so the device ends as it was. A write that failed is never
// committed: the device would otherwise make whatever part of the PIB it had taken permanent.

#include <exception>
#include <string>

#include "Dyx/programming/ProgrammingModule.h"
#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "common/images/Pib.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kSigGetCoupling = "GetSmartCouplingState(const CMAC_ADDR& iTarget, BOOL isDut, bool& state)";
constexpr const char* kSigSetCoupling =
    "SetSmartCouplingState(const CMAC_ADDR& iTarget, BOOL isDut, BOOL lineGround, BOOL toDefault)";
constexpr const char* kSigHostInterface = "SetPibHostInterface(const CMAC_ADDR& iTarget, UINT8 mode)";

constexpr const char* kBindFailed = "The PIB read from the Device could not be Bound";

constexpr std::uint32_t kLineValue = 100;
constexpr std::uint8_t kPibModule = 2;
constexpr std::uint32_t kCommitPauseMs = 4000;
constexpr std::uint8_t kModOpExtra = 3;
constexpr std::uint32_t kWriteOption = 1;

// Selector of SelectPacketHandler: 0 the DUT side, 1 the Golden Node.
constexpr std::uint32_t kDutSide = 0;
constexpr std::uint32_t kGoldenNodeSide = 1;

constexpr std::uint8_t kModeSpiSlave = 1;
constexpr std::uint8_t kModeUart = 2;

std::uint32_t SideOf(std::int32_t isDut) { return isDut ? kDutSide : kGoldenNodeSide; }

// "Default" wins over the line choice.
const char* CouplingText(std::int32_t isDut, std::int32_t lineGround, std::int32_t toDefault)
{
    if (isDut) {
        if (toDefault)
            return "DUT: Setting Smart Coupling PIB to default state";
        return lineGround ? "DUT: Setting Smart Coupling PIB to L-G state" : "DUT: Setting Smart Coupling PIB to L-N";
    }
    if (toDefault)
        return "GN: Setting Smart Coupling PIB to default state";
    return lineGround ? "GN: Setting Smart Coupling PIB to L-G state" : "GN: Setting Smart Coupling PIB to L-N";
}

const char* HostInterfaceText(std::uint8_t mode)
{
    switch (mode) {
    case kModeSpiSlave: return "KZTW: Enabling Spi in PIB.";
    case kModeUart: return "KZTW: Enabling Uart in PIB.";
    default: return "KZTW: Disabling Spi and Uart, Enabling Ethernet in PIB";
    }
}

}  // namespace

std::int32_t CProgrammingModule::GetSmartCouplingState(const CMAC_ADDR& target, std::int32_t isDut, bool& state)
{
    CStatus local(kClassName, kSigGetCoupling);
    try {
        m_Ports.link.SelectPacketHandler(SideOf(isDut));
        CPib pib;
        if (const std::int32_t r = ReadDevicePib(target, pib); r != 0)
            return r;
        CPibBinding bound(m_Ports.catalogue.get_Translator(), pib);
        if (!bound.Get())
            return Fail(local, ProgrammingCode::Communication, kBindFailed);
        bool value = false;
        if (bound.Translator().GetHwCouplingState(bound.Get(), value) != 0)
            return Fail(local, ProgrammingCode::PibRead, "The Smart Coupling State could not be read from the PIB");
        state = value;
        return 0;
    } catch (const CDyxError& e) {
        return Fail(local, e.m_Code ? static_cast<std::int32_t>(e.m_Code) : ProgrammingCode::Communication,
                    e.GetMessage());
    } catch (const std::exception& e) {
        return Fail(local, ProgrammingCode::Communication, e.what());
    }
}

std::int32_t CProgrammingModule::SetSmartCouplingState(const CMAC_ADDR& target, std::int32_t isDut,
                                                       std::int32_t lineGround, std::int32_t toDefault)
{
    CStatus local(kClassName, kSigSetCoupling);
    try {
        const char* text = CouplingText(isDut, lineGround, toDefault);
        m_Ports.link.SelectPacketHandler(SideOf(isDut));
        CPib pib;
        if (const std::int32_t r = ReadDevicePib(target, pib); r != 0)
            return r;
        CPibBinding bound(m_Ports.catalogue.get_Translator(), pib);
        if (!bound.Get())
            return Fail(local, ProgrammingCode::Communication, kBindFailed);
        CPibTranslator& translator = bound.Translator();
        // A layout without coupling bytes refuses; the PIB then goes back as it came.
        translator.SetHwCouplingState(bound.Get(), lineGround != 0, toDefault != 0);
        CCEncryptionKey dak;
        translator.GetDAK(bound.Get(), dak);
        translator.UpdateCheckSumForDownload(bound.Get());
        return WriteAdjustedPib(target, bound.Get(), dak, text, true);
    } catch (const CDyxError& e) {
        return Fail(local, e.m_Code ? static_cast<std::int32_t>(e.m_Code) : ProgrammingCode::Communication,
                    e.GetMessage());
    } catch (const std::exception& e) {
        return Fail(local, ProgrammingCode::Communication, e.what());
    }
}

std::int32_t CProgrammingModule::SetPibHostInterface(const CMAC_ADDR& target, std::uint8_t mode)
{
    CStatus local(kClassName, kSigHostInterface);
    try {
        const char* text = HostInterfaceText(mode);
        const bool spiSlave = mode == kModeSpiSlave;
        const bool uart = mode == kModeUart;
        const bool ethernet = !spiSlave && !uart;
        m_Ports.link.SelectPacketHandler(kDutSide);
        CPib pib;
        if (const std::int32_t r = ReadDevicePib(target, pib); r != 0)
            return r;
        CPibBinding bound(m_Ports.catalogue.get_Translator(), pib);
        if (!bound.Get())
            return Fail(local, ProgrammingCode::Communication, kBindFailed);
        CPibTranslator& translator = bound.Translator();
        // Only the newest PIB layout has the enables; older ones refuse and go back unchanged.
        translator.HostInterface_Uart_SetInterfaceEnabled(bound.Get(), uart);
        translator.HostInterface_SpiSlave_SetInterfaceEnabled(bound.Get(), spiSlave);
        translator.HostInterface_Ethernet_SetInterfaceToEnabled(bound.Get(), ethernet);
        CCEncryptionKey dak;
        translator.GetDAK(bound.Get(), dak);
        translator.UpdateCheckSumForDownload(bound.Get());
        return WriteAdjustedPib(target, bound.Get(), dak, text, false);
    } catch (const CDyxError& e) {
        return Fail(local, e.m_Code ? static_cast<std::int32_t>(e.m_Code) : ProgrammingCode::Communication,
                    e.GetMessage());
    } catch (const std::exception& e) {
        return Fail(local, ProgrammingCode::Communication, e.what());
    }
}

std::int32_t CProgrammingModule::WriteAdjustedPib(const CMAC_ADDR& target, void* hPib, const CCEncryptionKey& dak,
                                                  const char* text, bool moduleOperationOverload)
{
    DYX_WM_MESSAGE line;
    line.Reset();
    line.SetText(text);
    PostStatus(NotificationType::StatusText, &line, kLineValue);

    const PACKET_DATA noFirmware;
    if (m_Ports.link.IsNewChipFamilyDevice(target) == 1) {
        // The module-operation write commits the PIB itself.
        return moduleOperationOverload
                   ? WriteDeviceFirmwareAndPibx(target, noFirmware, hPib, dak, kModOpExtra, kWriteOption)
                   : WriteDeviceFirmwareAndPibx(target, noFirmware, hPib, dak, kWriteOption);
    }
    if (const std::int32_t r = WriteBoundPib(target, hPib, 0); r != 0)
        return r;
    return CommitModuleToFlash(target, kPibModule, kCommitPauseMs);
}
