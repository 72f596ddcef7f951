#pragma once
// The emulated station every rig builds, chosen by transport and mode:
//   - a documents folder of the test's own, named in DYX_DOCUMENTS, with the configuration
//     folder and the line key (Documents);
//   - the Golden Node and the DUT in device emulators (GoldenNode, Dut in StationCables.h);
//   - what carries the station adapters' frames to them: the in-memory wire (an interface per
//     adapter and the emulator at its far end) or veth pairs in the private network namespace
//     the program made (the emulator on a raw socket at each far end);
//   - the settings file naming the station's adapters (AdapterSettings, WriteSettings).
// HOST gives the DUT an adapter of its own, EMBEDDED puts it behind the Golden Node. What runs
// at the station end (the executive, or a module on handlers of its own: Side) is the suite's.
//
// Calling order: Choose; the devices into the emulators; Connect; the capture backend handed
// to the station (Backend: an executive makes its adapter table from it) or the adapter table
// of a station end of the suite's own (Capture); the station end; Disconnect (or the
// destructor) once the station end has gone.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "common/config/ConfigFolder.h"
#include "emulator/RawSocketTransport.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "platform/system/Clock.h"
#include "support/process/FatalCleanup.h"
#include "support/station/EmulatedLink.h"
#include "support/station/StationCables.h"

namespace stationrig {

// A folder of the test's own under /tmp (or `under`), named in DYX_DOCUMENTS while it lives;
// a fatal exit removes it too (a death test's child, which may end so without its
// destructors, makes it inside its parent's, which the parent removes). With the
// configuration, the station's configuration folder is made and holds the line key the
// device passwords are derived under (bytes 0 to 31, mode 0600).
class Documents {
public:
    enum class With { Nothing, Configuration };

    explicit Documents(const std::string& name, With with = With::Configuration, const std::string& under = "/tmp")
    {
        std::string pattern = under + "/" + name + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder for " + name);
        m_Path = pattern;
        ::setenv("DYX_DOCUMENTS", m_Path.c_str(), 1);
        testsupport::RemoveAtFatalExit(m_Path);
        if (with == With::Configuration) {
            m_Config = GetConfigurationFolder();
            std::filesystem::create_directories(m_Config);
            WriteLineKey();
        }
    }
    ~Documents()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
        testsupport::ForgetAtFatalExit(m_Path);
        ::unsetenv("DYX_DOCUMENTS");
    }
    Documents(const Documents&) = delete;
    Documents& operator=(const Documents&) = delete;

    const std::string& Path() const { return m_Path; }
    const std::string& Config() const { return m_Config; }

    void WriteLineKey() const
    {
        const std::string path = m_Config + "/DevicePassword.key";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (int i = 0; i < 32; ++i)
                out.put(static_cast<char>(i));
        }
        ::chmod(path.c_str(), 0600);
    }

private:
    std::string m_Path;
    std::string m_Config;
};

inline std::string El(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + text + "</" + name + ">";
}

// The settings' elements naming the station's adapters: the Golden Node's and, in HOST mode,
// the DUT's.
inline std::string AdapterSettings(Mode mode, const Cables& cables)
{
    std::string body = El("GoldenNodeAdapterName", cables.goldenNode.station)
        + El("GoldenNodeNIC_Adapter_PhysicalAddress", cables.goldenNode.stationMac.ToString(':'));
    if (mode == Mode::Host)
        body += El("DutAdapterName", cables.dut.station)
            + El("DutNIC_Adapter_PhysicalAddress", cables.dut.stationMac.ToString(':'));
    return body;
}

// Configuration.xml in the configuration folder, with these elements.
inline void WriteSettings(const std::string& configFolder, const std::string& body)
{
    std::ofstream(configFolder + "/Configuration.xml")
        << "<?xml version='1.0'?>\r\n<OperatingParameters>" << body << "</OperatingParameters>";
}

// Nothing of a side in flight: its handler's send queue is empty (looked at under its lock,
// which the send thread holds across each send, inside which the emulator answers) and its
// switch has dispatched every frame the far end delivered (`injected`).
inline bool SideIdle(CPacketHandler* handler, std::uint64_t injected)
{
    if (!handler)
        return true;
    CPackageQue& sendQue = *handler->GetSendQue();
    CCritSectionLock lock(&sendQue.GetLock(), true);
    if (sendQue.GetCount() != 0)
        return false;
    return handler->GetDispatchedFrameCount() >= injected;
}

// A request of a side waits on its pend queue for its confirm.
inline bool SideWaits(CPacketHandler* handler) { return handler && handler->GetPendQue()->GetCount() != 0; }

// One side of a station end of the suite's own: an adapter and its packet handler.
// Calling order: Open, MakeHandler, Bind (a station of two sides makes both handlers before
// it binds either: each looks at both), then Release on every side before Close on any.
struct Side {
    std::unique_ptr<CAdapter> adapter;
    std::unique_ptr<CPacketHandler> handler;

    // Opens the entry of `library` with the MAC `nic`; `library` outlives the adapter. Throws
    // std::runtime_error naming the adapter when it does not capture.
    void Open(CCaptureLibrary& library, const std::string& name, const CMAC_ADDR& nic)
    {
        adapter = std::make_unique<CAdapter>(library, name, nic.ToString(), 1);
        adapter->Open();
        if (!adapter->IsCapturing())
            throw std::runtime_error(name + " adapter: " + adapter->GetStatus().GetMessage());
    }
    void MakeHandler(IEngineOwner* owner, platform::IClock& clock)
    {
        handler = CPacketHandler::Create(owner, clock);
        if (!handler)
            throw std::runtime_error(adapter->GetName() + " handler not made");
    }
    void Bind() { handler->Bind(adapter.get()); }
    void Release()
    {
        if (handler)
            handler->Release();
    }
    void Close()
    {
        Release();
        handler.reset();
        if (adapter && adapter->IsOpen())
            adapter->Close();
        adapter.reset();
    }
};

// The emulated devices and what carries the station's frames to them.
class StationRig {
public:
    // Where the DUT's device lives in HOST mode: an emulator of its own, or link 1 of the
    // Golden Node's (one emulator holds both ends of the powerline between them).
    enum class Emulators { PerAdapter, One };

    explicit StationRig(platform::IClock& deviceClock) : gnEmu(deviceClock), dutEmu(deviceClock) {}
    ~StationRig() { Disconnect(); }
    StationRig(const StationRig&) = delete;
    StationRig& operator=(const StationRig&) = delete;

    // What the station is made of; the devices then go into their emulators (DutEmu, DutLink).
    void Choose(Transport t, Mode m, const Cables& c, Emulators e = Emulators::PerAdapter)
    {
        transport = t;
        mode = m;
        cables = c;
        emulators = e;
        capture = std::make_unique<CCaptureLibrary>(Backend());
    }
    // The far ends: on the wire an interface per adapter, each with its emulator at the far
    // end; on veth the emulators on raw sockets at the far ends, started.
    void Connect()
    {
        Attach(cables.goldenNode, gnEmu, 0);
        if (mode == Mode::Host)
            Attach(cables.dut, DutEmu(), DutLink());
        for (auto& far : transports)
            far->Start();
    }
    // The far ends go; the station end must have gone first.
    void Disconnect()
    {
        links.clear();
        for (auto& far : transports)
            far->Stop();
        transports.clear();
    }

    // The capture backend the station's adapters use: the wire, or none (libpcap).
    std::shared_ptr<platform::ICaptureBackend> Backend() const
    {
        return transport == Transport::Wire ? wire : nullptr;
    }
    // The adapter table of a station end of the suite's own, read through Backend(); it
    // outlives the sides opened from it. Filled by its EnumerateAdapters after Connect.
    CCaptureLibrary& Capture() { return *capture; }

    emulator::DeviceEmulator& DutEmu() { return mode == Mode::Host && emulators == Emulators::PerAdapter ? dutEmu : gnEmu; }
    unsigned DutLink() const { return mode == Mode::Host && emulators == Emulators::One ? 1 : 0; }

    // Frames the far end of the wire delivered to the Golden Node's (0) or the DUT's (1)
    // adapter so far; 0 without that link.
    std::uint64_t Injected(std::size_t side) const { return side < links.size() ? links[side]->Injected() : 0; }

    Transport transport = Transport::Wire;
    Mode mode = Mode::Embedded;
    Cables cables;
    Emulators emulators = Emulators::PerAdapter;
    emulator::DeviceEmulator gnEmu;
    emulator::DeviceEmulator dutEmu;
    std::shared_ptr<platform::MemoryWire> wire = std::make_shared<platform::MemoryWire>();
    // The wire's far ends, the Golden Node's first.
    std::vector<std::unique_ptr<enginefix::EmulatedLink>> links;
    // The raw sockets at the veth pairs' far ends, the Golden Node's first.
    std::vector<std::unique_ptr<emulator::RawSocketTransport>> transports;
    // Remade by Choose for the transport chosen (Capture).
    std::unique_ptr<CCaptureLibrary> capture = std::make_unique<CCaptureLibrary>(wire);

private:
    void Attach(const Cable& cable, emulator::DeviceEmulator& emu, unsigned link)
    {
        if (transport == Transport::Veth) {
            transports.push_back(std::make_unique<emulator::RawSocketTransport>(emu, cable.far, link));
            return;
        }
        platform::CaptureDeviceInfo info;
        info.name = cable.station;
        info.mac = cable.stationMac.bytes();
        wire->AddInterface(info);
        links.push_back(std::make_unique<enginefix::EmulatedLink>(emu, *wire, cable.station, link));
    }
};

}  // namespace stationrig
