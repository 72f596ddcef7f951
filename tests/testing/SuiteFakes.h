#pragma once
// The test module's ports, stood in for: a device link that counts the frames sent on each side,
// the cycle words, an attenuator that records its commands, notices kept in order, settings of
// the test's choosing and a programming module whose every step the test scripts. Each fake
// says which handler was selected when it was called, so that a test sees the side of a step.
// The link and the notices take calls from the module's sending thread too.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/executive/ports/SuiteDevices.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "common/values/PacketData.h"

namespace suitefake {

inline const CMAC_ADDR kGoldenNode{std::string_view("02:e3:d7:40:00:01")};
inline const CMAC_ADDR kDut{std::string_view("02:e3:d7:40:00:02")};
inline const CMAC_ADDR kGnNic{std::string_view("02:00:00:00:40:01")};
inline const CMAC_ADDR kDutNic{std::string_view("02:00:00:00:40:02")};

class FakeLink final : public IDeviceLink {
public:
    void SelectPacketHandler(std::uint32_t selector) override
    {
        std::lock_guard lock(m_Mutex);
        m_Side = selector;
    }
    std::uint32_t Side() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Side;
    }
    std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>*) override
    {
        std::lock_guard lock(m_Mutex);
        ++m_Frames[{m_Side, request ? request->GetEtherType() : 0}];
        return sendResult;
    }
    // The frames sent on a side (the selector of the last SelectPacketHandler) with an EtherType.
    std::uint64_t Frames(std::uint32_t side, std::uint16_t etherType) const
    {
        std::lock_guard lock(m_Mutex);
        const auto it = m_Frames.find({side, etherType});
        return it == m_Frames.end() ? 0 : it->second;
    }
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR&) const override { return nullptr; }
    void RemoveDevice(const CMAC_ADDR&) override {}
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) const override
    {
        return newChipFamily.count(mac.ToString()) != 0 ? 1 : 0;
    }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return goldenNode; }
    CMAC_ADDR get_DutMacAddress() const override { return dut; }
    void set_DutMacAddress(const CMAC_ADDR& mac) override { dut = mac; }

    CMAC_ADDR goldenNode = kGoldenNode;
    CMAC_ADDR dut = kDut;
    std::int32_t sendResult = 0;
    std::map<std::string, bool> newChipFamily;

private:
    mutable std::mutex m_Mutex;
    std::uint32_t m_Side = 1;
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint64_t> m_Frames;
};

class FakeCycle final : public ISuiteCycle {
public:
    std::uint64_t get_GoldenNodeUpdateId() const override { return goldenNodeUpdateId; }
    std::uint32_t get_CancelWord() const override
    {
        // STOP pressed once the module has read the word this often.
        if (stopAfterReads != 0 && ++m_Reads >= stopAfterReads)
            cancelWord = 1;
        return cancelWord;
    }
    // The operator's STOP, as the executive's word takes it.
    void set_CancelWord(std::uint32_t word) { cancelWord = word; }
    void ClearRunTests() override { ++runTestsCleared; }

    std::uint64_t goldenNodeUpdateId = 0x1122334455667788;
    mutable std::uint32_t cancelWord = 0;
    std::uint32_t stopAfterReads = 0;
    int runTestsCleared = 0;

private:
    mutable std::uint32_t m_Reads = 0;
};

struct AttenuationCall {
    std::uint8_t select;
    std::uint32_t word;
    std::uint8_t value;
    std::uint8_t delayMs;
    bool operator==(const AttenuationCall&) const = default;
};

class FakeAttenuator final : public IAttenuator {
public:
    std::uint8_t SetAttenuation(std::uint8_t select, std::uint32_t attenuationWord, std::uint8_t value,
                                std::uint8_t delayMs) override
    {
        calls.push_back({select, attenuationWord, value, delayMs});
        return result;
    }
    std::string GetAttenuatorLog() const override { return "log " + std::to_string(calls.size()); }
    std::uint32_t get_ChannelSelection() const override { return channel; }
    void set_ChannelSelection(std::uint32_t value) override { channel = value; }
    std::uint32_t get_AttenuationWord() const override { return word; }
    void set_AttenuationWord(std::uint32_t value) override { word = value; }
    std::uint32_t get_SwitchMode() const override { return switchMode; }
    void set_SwitchMode(std::uint32_t mode) override { switchMode = mode; }

    std::vector<AttenuationCall> calls;
    std::uint8_t result = 0;
    std::uint32_t channel = 7;
    std::uint32_t word = 7;
    std::uint32_t switchMode = 7;
};

// One notification as it reached the notices: how it went, and the record.
struct Notice {
    enum class Way { Post, Queue, Now };
    Way way;
    std::int32_t type;
    std::int32_t param;
    std::uint32_t value;
    std::string text;
    std::string detail;
};

class FakeNotices final : public INotices {
public:
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t) override
    {
        Keep(Notice::Way::Post, type, record);
    }
    void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override
    {
        record.Value = value;
        Keep(Notice::Way::Queue, type, record);
    }
    std::int32_t PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override
    {
        record.Value = value;
        Keep(Notice::Way::Now, type, record);
        return 0;
    }
    void ClearGuiQueue() override { Mark("clear"); }
    void FlushGuiQueue() override { Mark("flush"); }

    std::vector<Notice> Notices() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Notices;
    }
    // "clear" and "flush", each after the notices before it.
    std::vector<std::pair<std::size_t, std::string>> Marks() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Marks;
    }

private:
    void Keep(Notice::Way way, NotificationType type, const DYX_WM_MESSAGE& record)
    {
        std::lock_guard lock(m_Mutex);
        m_Notices.push_back({way, TypeValue(type), record.Param, record.Value, record.GetText(), record.GetDetail()});
    }
    void Mark(const char* what)
    {
        std::lock_guard lock(m_Mutex);
        m_Marks.emplace_back(m_Notices.size(), what);
    }

    mutable std::mutex m_Mutex;
    std::vector<Notice> m_Notices;
    std::vector<std::pair<std::size_t, std::string>> m_Marks;
};

class FakeSettings final : public IStationSettings {
public:
    FakeSettings()
    {
        settings.OperatingMode = OPERATING_MODE::EMBEDDED;
        settings.TestDefinitionFilePath = "tests.xml";
        settings.SynchronizeGnFwToDut = 0;
        settings.AvlnJoinTimeout = 1;
        settings.DutIntermMacAddr = "02:e3:d7:40:00:99";
    }
    StationSettings get_Settings() const override { return settings; }

    StationSettings settings;
};

// What a network-information request gives: answered or not, the networks and the first
// station's rates.
struct NwInfo {
    bool answered = true;
    std::uint8_t networks = 1;
    std::uint8_t stations = 1;
    std::uint16_t txRate = 150;
    std::uint16_t rxRate = 150;
};

// The programming module's steps for the suite. Every call is logged as "Name(device)@side"
// with the handler selected at the time; a step gives the result scripted for its name (0
// when none), and a non-zero result leaves a failed status, as the module's steps do.
class FakeSuiteDevices final : public ISuiteDevices {
public:
    explicit FakeSuiteDevices(const FakeLink& link) : m_Link(link) {}

    CStatus GetStatus() const override { return m_Status; }
    std::int32_t SynchronizeFirmwareVersion(const CMAC_ADDR& source, const CMAC_ADDR& target,
                                            std::uint64_t updateId) override
    {
        return Step("SynchronizeFirmwareVersion", target, Name(source) + "," + std::to_string(updateId));
    }
    std::int32_t SetDeviceMacAddress(const CMAC_ADDR& target, const CMAC_ADDR& newMac) override
    {
        return Step("SetDeviceMacAddress", target, newMac.ToString(':'));
    }
    std::int32_t UpdateDeviceOpImage(const CMAC_ADDR& dut, const CMAC_ADDR& goldenNode) override
    {
        return Step("UpdateDeviceOpImage", dut, Name(goldenNode));
    }
    std::int32_t GetSmartCouplingState(const CMAC_ADDR& target, std::int32_t isDut, bool& state) override
    {
        state = couplingState;
        return Step("GetSmartCouplingState", target, std::to_string(isDut));
    }
    std::int32_t SetSmartCouplingState(const CMAC_ADDR& target, std::int32_t isDut, std::int32_t lineGround,
                                       std::int32_t toDefault) override
    {
        return Step("SetSmartCouplingState", target,
                    std::to_string(isDut) + "," + std::to_string(lineGround) + "," + std::to_string(toDefault));
    }
    std::int32_t SetPibHostInterface(const CMAC_ADDR& target, std::uint8_t mode) override
    {
        return Step("SetPibHostInterface", target, std::to_string(mode));
    }
    std::int32_t ResetDevice(const CMAC_ADDR& target) override { return Step("ResetDevice", target); }
    std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) override
    {
        return Step("PollForDevice", target, std::to_string(retries));
    }
    std::int32_t EnablePacketGenerator(const CMAC_ADDR& target, const CFrame& frame, std::uint8_t seconds) override
    {
        return Step("EnablePacketGenerator", target,
                    std::to_string(seconds) + "," + std::to_string(frame.GetEtherType()));
    }
    std::int32_t WaitForLoopback(const CMAC_ADDR& target, std::uint32_t seconds) override
    {
        return Step("WaitForLoopback", target, std::to_string(seconds));
    }
    CNwInfoCnf GetNwInfo(const CMAC_ADDR& target) override
    {
        NwInfo info;
        if (auto& queued = nwInfo[Name(target)]; !queued.empty()) {
            info = queued.front();
            queued.pop_front();
        }
        Log("GetNwInfo", target, "");
        m_Status.Reset();
        if (!info.answered) {
            m_Status.Fail(-1005, "The Target Device Failed to Respond as Expected");
            return CNwInfoCnf();
        }
        return Confirm(info);
    }

    // "GN" or "DUT" for the two devices, the MAC text otherwise.
    static std::string Name(const CMAC_ADDR& mac)
    {
        return mac == kGoldenNode ? "GN" : mac == kDut ? "DUT" : mac.ToString(':');
    }
    const std::vector<std::string>& Calls() const { return m_Calls; }
    // The calls of one step's name.
    std::vector<std::string> CallsOf(const std::string& name) const
    {
        std::vector<std::string> out;
        for (const std::string& call : m_Calls)
            if (call.starts_with(name + "("))
                out.push_back(call);
        return out;
    }

    std::map<std::string, std::int32_t> results;
    // The answers to the network-information requests for "GN" and "DUT", in turn; the default
    // answer once they are used up.
    std::map<std::string, std::deque<NwInfo>> nwInfo;
    bool couplingState = true;

private:
    std::int32_t Step(const std::string& name, const CMAC_ADDR& target, const std::string& args = "")
    {
        Log(name, target, args);
        const auto it = results.find(name);
        const std::int32_t result = it == results.end() ? 0 : it->second;
        m_Status.Reset();
        if (result != 0)
            m_Status.Fail(-3005, name + " failed");
        return result;
    }
    void Log(const std::string& name, const CMAC_ADDR& target, const std::string& args)
    {
        m_Calls.push_back(name + "(" + Name(target) + (args.empty() ? "" : "," + args) + ")@" +
                          std::to_string(m_Link.Side()));
    }
    static CNwInfoCnf Confirm(const NwInfo& info)
    {
        std::vector<std::uint8_t> bytes(46 + 24, 0);
        bytes[0] = 0x01;
        bytes[1] = 0x39;
        bytes[2] = 0xA0;
        bytes[13] = info.networks;
        bytes[40] = info.stations;
        bytes[46 + 16] = static_cast<std::uint8_t>(info.txRate);
        bytes[46 + 17] = static_cast<std::uint8_t>(info.txRate >> 8);
        bytes[46 + 20] = static_cast<std::uint8_t>(info.rxRate);
        bytes[46 + 21] = static_cast<std::uint8_t>(info.rxRate >> 8);
        return CNwInfoCnf(PACKET_DATA(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }

    const FakeLink& m_Link;
    CStatus m_Status;
    std::vector<std::string> m_Calls;
};

}  // namespace suitefake
