// Every confirm and indication parser of the device link on a message as it arrives (the view
// from the MMV byte, padding included): the first byte picks the parser, the rest is the view.
// A parser either builds its object, whose every accessor then stays inside it, or throws the
// message layer's error; a copy reads the same as its original.

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/messages/FirmwareCapabilities.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "platform/system/Clock.h"
#include "support/FuzzSupport.h"
#include "support/clock/FakeClock.h"

namespace {

// Turns each input into one message view and hands it to one runner from a fixed table. The
// runners for message classes go through Parse, which builds the object, reads it, copies it and
// reads the copy; the last three runners check derived records and layout conversions by hand.
// Values read on the way are stored in this variable. It is volatile, so the compiler must keep
// the stores and the reads that feed them, and a read out of range really happens where a memory
// checker can catch it.
volatile std::uint32_t g_Sink;

void Touch(const PACKET_DATA& d)
{
    // A null pointer is accepted only with length zero. The loop then reads each byte up to the
    // reported length, so a view reaching past its buffer is really read there.
    fuzz::Check(d.GetLength() == 0 || d.GetData() != nullptr, "a data view with a length has bytes");
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < d.GetLength(); ++i)
        sum += d.GetData()[i];
    g_Sink = sum;
}

// Folds the message type and each byte of the image into the sink, which holds GetLength to what
// GetData can deliver.
template <class T>
void Image(const T& m)
{
    std::uint32_t sum = m.GetMmType();
    for (std::uint16_t i = 0; i < m.GetLength(); ++i)
        sum += m.GetData()[i];
    g_Sink = sum;
}

// Parses, reads every field of the object and of its copy, and compares the two images.
template <class T, class Fields>
void Parse(const PACKET_DATA& view, Fields fields)
{
    // Only CDyxError counts as a rejection. An exception of another type leaves Parse and the
    // entry point uncaught and ends the fuzzer with a report.
    try {
        const T parsed(view);
        Image(parsed);
        fields(parsed);
        // The original is still alive here and has been read once. Running the same accessors on
        // the copy shows whether they depend on state that copying drops.
        const T copy(parsed);
        // The lengths are compared first, so memcmp gets a size that holds for both buffers.
        fuzz::Check(copy.GetLength() == parsed.GetLength() &&
                        std::memcmp(copy.GetData(), parsed.GetData(), parsed.GetLength()) == 0,
                    "a copy of a parsed message holds the same bytes");
        fields(copy);
    } catch (const CDyxError&) {
        // Rejected: the message layer's error, nothing else.
    }
}

using Runner = std::function<void(const PACKET_DATA&)>;

// Position in this table is part of the input format, since the first byte modulo the table's size
// picks the runner. With 26 entries, byte 30 gives 30 % 26 = 4, the CDeviceAttributesCnf runner.
// Adding or removing an entry changes which runner a stored input reaches. The static table is
// built on the first call and reused afterwards.
const std::vector<Runner>& Parsers()
{
    static const std::vector<Runner> parsers = {
        [](const PACKET_DATA& v) { Parse<MME>(v, [](const MME&) {}); },
        [](const PACKET_DATA& v) {
            Parse<CSwVersionCnf>(v, [](const CSwVersionCnf& c) {
                const std::string text = c.GetVersionText();
                g_Sink = c.GetStatus() + c.GetDeviceId() + c.GetVersionLength() + text.size();
            });
        },
        [](const PACKET_DATA& v) {
            Parse<CSwVersionCnfEx>(v, [](const CSwVersionCnfEx& c) {
                g_Sink = c.GetVersionText().size() + c.GetChipId() + c.GetSecondWord();
            });
        },
        [](const PACKET_DATA& v) { Parse<CResetDeviceCnf>(v, [](const CResetDeviceCnf& c) { g_Sink = c.GetStatus(); }); },
        [](const PACKET_DATA& v) {
            Parse<CDeviceAttributesCnf>(v, [](const CDeviceAttributesCnf& c) {
                g_Sink = c.GetStatus() + c.GetCookie() + c.GetReportType() + c.GetDataLength();
                Touch(c.GetAttributeData());
            });
        },
        [](const PACKET_DATA& v) {
            Parse<CDeviceActionInd>(v, [](const CDeviceActionInd& c) { g_Sink = c.GetActionCode(); });
        },
        [](const PACKET_DATA& v) {
            Parse<CNwInfoCnf>(v, [](const CNwInfoCnf& c) {
                fuzz::Check(c.GetNumStations() <= CNwInfoCnf::kMaxStations, "station count within the table");
                g_Sink = c.GetBodyVersion() + c.GetBodyDataLength() + c.GetNumNetworks() + c.GetNid()[0] +
                         c.GetSnid() + c.GetTei() + c.GetRole() + c.GetCcoMacAddr()[0] + c.GetCcoTei();
                // Visits each slot of the table and not just the GetNumStations() reported ones,
                // so GetStation is exercised on unused slots as well.
                for (std::size_t i = 0; i < CNwInfoCnf::kMaxStations; ++i)
                    (void)c.GetStation(i);
            });
        },
        [](const PACKET_DATA& v) {
            Parse<CWriteMemoryCnf>(v, [](const CWriteMemoryCnf& c) { g_Sink = c.GetDataLength(); });
        },
        [](const PACKET_DATA& v) {
            Parse<CReadMemoryCnf>(v, [](const CReadMemoryCnf& c) { Touch(c.GetReadData()); });
        },
        [](const PACKET_DATA& v) { Parse<CRunImageCnf>(v, [](const CRunImageCnf& c) { g_Sink = c.GetModule(); }); },
        [](const PACKET_DATA& v) {
            Parse<CNVMParametersCnf>(v, [](const CNVMParametersCnf& c) {
                // Each store replaces the one before, yet all four reads stay because the sink is
                // volatile.
                for (int i = 0; i < 4; ++i)
                    g_Sink = c.GetParameter(i);
            });
        },
        [](const PACKET_DATA& v) {
            Parse<CWriteModuleDataCnf>(v, [](const CWriteModuleDataCnf& c) { g_Sink = c.GetOffset(); });
        },
        [](const PACKET_DATA& v) {
            Parse<CReadModuleDataCnf>(v, [](const CReadModuleDataCnf& c) {
                fuzz::Check(c.GetReadData().GetLength() <= 1024, "module data within 1024 bytes");
                Touch(c.GetReadData());
            });
        },
        [](const PACKET_DATA& v) { Parse<CCommitModuleCnf>(v, [](const CCommitModuleCnf& c) { g_Sink = c.GetModule(); }); },
        [](const PACKET_DATA& v) {
            Parse<CKeyedCommitModuleCnf>(v, [](const CKeyedCommitModuleCnf& c) { g_Sink = c.GetModule(); });
        },
        [](const PACKET_DATA& v) {
            Parse<CSetAccessLevelCnf>(v, [](const CSetAccessLevelCnf& c) { g_Sink = c.GetResult(); });
        },
        [](const PACKET_DATA& v) {
            Parse<CModuleOperationCnf>(v, [](const CModuleOperationCnf& c) {
                Touch(c.GetReadData());
                // The index runs up to kMaxEntries whatever number of entries the confirm carries,
                // so results that are not present are asked for too.
                for (std::size_t i = 0; i < MODULE_OP_BLOCK::kMaxEntries; ++i)
                    (void)c.GetModuleResult(i);
                for (const MODULE_OP_RESULT& r : c.GetCommitModuleResults())
                    g_Sink = r.m_ModuleId ^ r.m_Result;
                g_Sink = c.GetCommitModuleCount() + c.GetBlockBytesReceived();
                g_Sink = c.GetWriteOffset();
            });
        },
        [](const PACKET_DATA& v) {
            Parse<CWriteAndExecuteAppletCnf>(v,
                                             [](const CWriteAndExecuteAppletCnf& c) { g_Sink = c.GetAbsolutePartAddress(); });
        },
        [](const PACKET_DATA& v) {
            Parse<CPacketGeneratorCnf>(v, [](const CPacketGeneratorCnf& c) { g_Sink = c.GetFrameLength(); });
        },
        [](const PACKET_DATA& v) {
            Parse<CLPBKStatusCnf>(v, [](const CLPBKStatusCnf& c) { g_Sink = c.GetLoopbackState(); });
        },
        [](const PACKET_DATA& v) { Parse<CLinkStatsCnf>(v, [](const CLinkStatsCnf& c) { Touch(c.GetStatistics()); }); },
        [](const PACKET_DATA& v) { Parse<CDataBlockCnf>(v, [](const CDataBlockCnf& c) { g_Sink = c.GetStatus(); }); },
        [](const PACKET_DATA& v) { Parse<CByteParamCnf>(v, [](const CByteParamCnf& c) { g_Sink = c.GetValue(); }); },
        // The records built from confirm data.
        [](const PACKET_DATA& v) {
            // There is no try here: this constructor has to accept a view of any content and
            // length, the empty one included, as an exception would escape to the fuzzer.
            const CFirmwareCapabilities caps(v);
            g_Sink = static_cast<std::uint32_t>(caps.GetZeroCrossStatus() + caps.GetLineFrequency());
        },
        [](const PACKET_DATA& v) {
            // Static, so one clock serves all runs and outlives each device that is given it.
            static testclock::FakeClock clock;
            try {
                // The address is fixed, so the view is what varies from run to run.
                const CDevice device(CMAC_ADDR(std::string_view("02:e3:d7:10:00:07")), v, clock);
                fuzz::Check(device.GetVersionText().size() <= 127 * 4, "a device's text stays short");
                g_Sink = static_cast<std::uint32_t>(device.GetDeviceId() + device.GetFirmwareMode() +
                                                    device.GetFirmwarePrefix().size());
            } catch (const CDyxError&) {
            }
        },
        // The network-information confirm of the older devices, rebuilt into the long layout,
        // apart and in place.
        [](const PACKET_DATA& v) {
            std::vector<std::uint8_t> frame(v.GetData(), v.GetData() + v.GetLength());
            std::vector<std::uint8_t> out(kLongNwInfoCnfLength);
            // This call has to come before the one in place, which writes over frame, the source
            // of both.
            const std::uint32_t n = ConvertNwInfoCnfToLong(frame, out);
            fuzz::Check(n == 0 || n == kLongNwInfoCnfLength, "a rebuilt confirm is 84 bytes");
            // In place the frame is source and destination at once and needs room for the long
            // layout. A frame of 60 bytes is therefore rebuilt only apart, while one of 84 or more
            // goes through both ways.
            if (frame.size() >= kLongNwInfoCnfLength) {
                const std::uint32_t m = ConvertNwInfoCnfToLong(frame, frame);
                fuzz::Check(m == n, "rebuilding in place gives what rebuilding apart gives");
                if (n != 0)
                    fuzz::Check(std::memcmp(frame.data(), out.data(), n) == 0, "same bytes in place and apart");
            }
            std::vector<std::uint8_t> request(v.GetData(), v.GetData() + v.GetLength());
            // Kept to prove that a refused conversion leaves no partial edit behind.
            const std::vector<std::uint8_t> before = request;
            if (!ConvertNwInfoReqToShort(request))
                fuzz::Check(request == before, "a request that is not converted stays as it was");
        },
    };
    return parsers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    // The selector byte has to exist before data[0] and data + 1 are used. An input of just that
    // byte is valid and gives an empty view.
    if (size == 0)
        return 0;
    const auto& parsers = Parsers();
    const Runner& run = parsers[data[0] % parsers.size()];
    // The view as the frame gives it: its own block of exactly its size, so that a read past
    // it is caught; none for an empty rest.
    std::vector<std::uint8_t> message(data + 1, data + size);
    // The null pointer is passed explicitly because data() of an empty vector may or may not be
    // null. message stays alive until run returns, so the view's bytes remain valid throughout.
    const PACKET_DATA view(message.empty() ? nullptr : message.data(), static_cast<std::uint32_t>(message.size()));
    run(view);
    return 0;
}
