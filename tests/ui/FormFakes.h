#pragma once
// The main form's test bench: a station folder with its configuration, catalogue, test
// definition and MAC database; a fake executive on a FakeClock that records what the form
// asks of it and posts notifications through the form's own sink; the form's waits on a timer
// that the bench steps on the same clock; and the form in its frame.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/executive/ports/NotificationSink.h"
#include "Dyx/executive/ports/NotificationType.h"
#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TestSuite.h"
#include "Dyx/ui/form/DyxFormView.h"
#include "Dyx/ui/form/FormExecutive.h"
#include "Dyx/ui/form/FormTimer.h"
#include "Dyx/ui/station/MainFrame.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigRecords.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/system/Clock.h"
#include "common/runtime/DyxError.h"
#include "support/builders/CatalogueBuilder.h"
#include "support/clock/FakeClock.h"
#include "support/printing/LabelPrintFakes.h"
#include "ui/UiTestSupport.h"

namespace formtest {

inline const CMAC_ADDR kGnMac{std::string_view("02:e3:d7:20:00:01")};
inline const CMAC_ADDR kDutMac{std::string_view("02:e3:d7:20:00:02")};

class CFakeFormExecutive final : public IFormExecutive {
public:
    explicit CFakeFormExecutive(testclock::FakeClock& clock) : m_Clock(clock) {}
    // Its worker ends with it, as the executive's threads do.
    ~CFakeFormExecutive() override
    {
        if (m_Asker.joinable())
            m_Asker.join();
    }

    // What the devices report. Both firmware texts appear once the Golden Node's has been
    // asked for `pollsUntilFound` times; never when negative.
    std::string gnFirmware = "ZEV2480-MAC-5-1-5121-01-3954-20110421-FINAL-B";
    std::string dutFirmware = "ZEV2180-MAC-5-1-5121-01-3954-20110421-FINAL-B";
    int pollsUntilFound = 0;
    CMAC_ADDR gnMac = kGnMac;
    CMAC_ADDR dutMac = kDutMac;
    std::int32_t gnId = 3;
    std::int32_t dutId = 3;
    std::uint32_t gnChip = 0;
    std::uint32_t dutChip = 0;
    std::string interimMac = "02:e3:d7:00:00:99";
    std::int32_t startResult = 0;
    // What a STOP finds: a cycle to stop, or none.
    bool cycleToStop = true;
    // A cycle handed over has not ended: set by a cycle that StartTestCycle took, cleared by
    // the test when the executive has ended it.
    std::atomic<bool> cycleUnderWay{false};
    std::atomic<std::uint32_t> power{16};
    // The switch board: its answer to a mode (0 confirmed); while held, the answer waits for
    // AnswerSwitch.
    std::function<std::int32_t(std::int32_t mode)> switchBoard;
    bool holdSwitch = false;
    std::uint8_t autoGeneration = 0;
    std::uint32_t defaultPower = 16;
    // What a template reload answers.
    CStatus templateLoad;

    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Calls;
    }
    void ClearCalls()
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.clear();
    }
    bool Called(const std::string& call) const
    {
        for (const std::string& c : Calls())
            if (c == call)
                return true;
        return false;
    }

    // Posts one notification through the registered window, from any thread.
    bool Notify(std::int32_t type, std::int32_t param = -1, const std::string& text = {},
                const std::string& detail = {})
    {
        auto envelope = std::make_unique<DYX_WM_ENVELOPE>();
        envelope->ClientId = m_ClientId.load();
        envelope->Record = std::make_unique<DYX_WM_MESSAGE>();
        envelope->Record->Type = type;
        envelope->Record->Param = param;
        envelope->Record->SetText(text);
        envelope->Record->SetDetail(detail);
        return Post(std::move(envelope));
    }
    bool Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope)
    {
        INotificationSink* window = m_Window.load();
        return window && window->Post(std::move(envelope));
    }
    std::uint32_t ClientId() const { return m_ClientId.load(); }
    CTestSuite* Suite() const { return m_Suite.get(); }
    // A worker thread of the executive asks the operator; its answer goes to `answer`.
    void AskFromWorker(MessageBoxRequest request, std::shared_ptr<std::atomic<int>> answer)
    {
        m_Asker = std::thread([request, answer] { answer->store(static_cast<int>(GetMessageBoxes()->Show(request))); });
    }
    // The held answer of the switch board goes out; false when none is held.
    bool AnswerSwitch()
    {
        if (!m_HeldSwitch)
            return false;
        const std::int32_t mode = *m_HeldSwitch;
        m_HeldSwitch.reset();
        const std::int32_t result = switchBoard ? switchBoard(mode) : 0;
        return Notify(TypeValue(NotificationType::HostInterfaceSwitched), result == 0 ? 0 : -1, {},
                      result == 0 ? "" : "the board did not answer");
    }

    // --- IFormExecutive --------------------------------------------------------------------
    void set_ExecState(std::uint32_t state) override { Record("exec state " + std::to_string(state)); }
    std::uint32_t RegisterNotificationWindow(INotificationSink* window) override
    {
        Record("register");
        m_Window.store(window);
        m_ClientId.store(window->RegisterMessage(kStatusUpdateNotification));
        return m_ClientId.load();
    }
    void SetRunState(std::uint32_t state) override { Record("run state " + std::to_string(state)); }
    bool CancelCycle() override
    {
        Record("cancel 1");
        return cycleToStop;
    }
    bool IsCycleUnderWay() const override { return cycleUnderWay.load(); }
    void Stop(std::uint32_t code) override { Record("stop " + std::to_string(code)); }
    std::int32_t ReloadConfiguration() override
    {
        Record("reload");
        return 1;
    }
    std::int32_t StartTestCycle(std::uint64_t updateId, std::uint32_t update, std::uint32_t personalise,
                                std::uint32_t runTests, std::uint64_t goldenNodeUpdateId) override
    {
        Record("cycle " + std::to_string(updateId) + " " + std::to_string(update) + std::to_string(personalise)
               + std::to_string(runTests) + " gn " + std::to_string(goldenNodeUpdateId));
        if (startResult == 0)
            cycleUnderWay.store(true);
        return startResult;
    }
    void set_SynchronizeGnFwToDut(std::uint32_t flag) override { Record("sync " + std::to_string(flag)); }
    void set_DeviceNmk(const std::string& text) override { Record("nmk " + text); }
    void set_TestLimitsFile(const std::string& path) override
    {
        Record("limits " + std::filesystem::path(path).filename().string());
        m_Suite = DeserializeTestSuite(path);
    }
    CTestSuite* get_TestSuite() const override { return m_Suite.get(); }
    void RequestDutPowerState(std::uint32_t state) override
    {
        const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(m_Clock.Slept()).count();
        Record("power " + std::to_string(state) + " at " + std::to_string(slept) + " ms");
        power.store(state);
    }
    std::uint32_t GetDutPowerState() const override { return power.load(); }
    void RequestHostInterface(std::int32_t mode) override
    {
        Record("switch " + std::to_string(mode));
        m_HeldSwitch = mode;
        if (!holdSwitch)
            AnswerSwitch();
    }
    void get_GoldenNodeFirmwareVersion(std::string& text) const override
    {
        ++m_Polls;
        text = Found() ? gnFirmware : std::string();
    }
    void get_DutFirmwareVersion(std::string& text) const override { text = Found() ? dutFirmware : std::string(); }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return gnMac; }
    void get_DutDeviceMac(CMAC_ADDR& mac) const override { mac = dutMac; }
    std::int32_t get_GoldenNodeDeviceId() const override { return Found() ? gnId : 0; }
    std::int32_t get_DutDeviceId() const override { return Found() ? dutId : 0; }
    // The station's own rule, so that the labels read as the station's would.
    std::string DisplayVersionText(const std::string& text, std::int32_t deviceId) const override
    {
        return CDyxExec::DisplayVersionText(text, deviceId);
    }
    std::uint32_t get_GoldenNodeChipId() const override { return gnChip; }
    std::uint32_t get_DutChipId() const override { return dutChip; }
    std::string get_DutIntermMacAddr() const override { return interimMac; }
    std::uint8_t get_PasswordAutoGeneration() const override { return autoGeneration; }
    std::uint32_t get_DutDefaultPowerState() const override { return defaultPower; }
    void ResetDatabaseModule() override { Record("reset database"); }
    CStatus ReloadPrintTemplate(const std::string& path) override
    {
        Record("template " + path);
        return templateLoad;
    }

private:
    bool Found() const { return pollsUntilFound >= 0 && m_Polls > pollsUntilFound; }
    void Record(std::string call)
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(std::move(call));
    }

    testclock::FakeClock& m_Clock;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
    mutable int m_Polls = 0;
    std::optional<std::int32_t> m_HeldSwitch;
    std::thread m_Asker;
    std::atomic<INotificationSink*> m_Window{nullptr};
    std::atomic<std::uint32_t> m_ClientId{0};
    std::unique_ptr<CTestSuite> m_Suite;
};

// The form's waits on a fake clock: a wait ends when the test steps it, which moves the clock
// on by the time left of it (as a sleep of the clock, so that the time is counted).
class CSteppedTimer final : public IFormTimer {
public:
    explicit CSteppedTimer(testclock::FakeClock& clock) : m_Clock(clock) {}

    void Start(platform::Duration delay, std::function<void()> due) override
    {
        m_Due = std::move(due);
        m_Deadline = m_Clock.Now() + delay;
        ++m_Started;
    }
    void Stop() override { m_Due = nullptr; }
    bool IsActive() const override { return static_cast<bool>(m_Due); }

    // The time left of the pending wait.
    platform::Duration Left() const { return m_Deadline - m_Clock.Now(); }
    // How many waits have begun.
    int Started() const { return m_Started; }
    // Ends the pending wait; false when none is pending.
    bool Step()
    {
        if (!m_Due)
            return false;
        const platform::SteadyTime now = m_Clock.Now();
        if (m_Deadline > now)
            m_Clock.SleepFor(m_Deadline - now);
        std::function<void()> due = std::move(m_Due);
        m_Due = nullptr;
        due();
        return true;
    }

private:
    testclock::FakeClock& m_Clock;
    std::function<void()> m_Due;
    platform::SteadyTime m_Deadline{};
    int m_Started = 0;
};

// A click on the form's button or check box of that name, where the operator clicks it.
inline void ClickControl(QWidget& form, const char* name)
{
    QAbstractButton* button = form.findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    // A check box takes clicks on its box and text, not on the rest of its row.
    const QPoint at = qobject_cast<QCheckBox*>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

// The operator's choice of an entry of a list.
inline void SelectEntry(QComboBox& combo, int index)
{
    combo.setCurrentIndex(index);
    emit combo.activated(index);
}

struct AtomSpec {
    std::string name;
    int minRate;
    int maxRate;
};

inline std::string DefinitionText(const std::string& deviceType, const std::vector<AtomSpec>& atoms)
{
    using catfix::El;
    std::string text = "<?xml version='1.0'?>\r\n<TestSuite OnFail=\"CONTINUE\">" + El("Name", "Line test")
                       + El("Description", "bench") + El("DeviceType", deviceType) + El("DeviceDescription", "adapter")
                       + El("AttenuationCalibrationFactor", "0") + "<TestAtoms>";
    for (const AtomSpec& a : atoms)
        text += "<TestAtom RetryOnFail=\"false\" MaxRetries=\"0\">" + El("Name", a.name) + El("Duration", "1")
                + El("Attenuation", "10") + El("Direction", "0") + El("MinRate", std::to_string(a.minRate))
                + El("MaxRate", std::to_string(a.maxRate)) + "</TestAtom>";
    return text + "</TestAtoms></TestSuite>\r\n";
}

// The station's files in a fresh documents folder.
class CFormStation {
public:
    CFormStation()
    {
        std::filesystem::create_directories(Folder());
        params.UpdateLibrary = Path("Updates.xml");
        params.TestDefinitionFilePath = Path("TestDefinition_2480.xml");
        params.MacDbFilePath = Path("MacDB.db");
        params.GoldenNodeDeviceType = "ZEV/PX2480";
        params.DutDeviceType = "ZEV/PX2480";
        params.DutDeviceDescription = "Line adapter";
        params.DutIntermMacAddr = "02:e3:d7:00:00:99";
        params.DutDefaultPowerState = "ON";
        params.Continous = 1;
        params.LogFile = Path("TestResultLog.xml");
        params.NetworkPassword = std::make_unique<CNetworkPassword>(1, 0, "random");
        WriteConfiguration();
        Write("Updates.xml", catfix::Catalogue(catfix::Package("11", "Package A") + catfix::Package("22", "Package B")));
        Write("TestDefinition_2480.xml",
              DefinitionText("ZEV/PX2480", {{"Tx 10 dB", 100, 200}, {"Rx 10 dB", 90, 180}, {"Tx 40 dB", 20, 60}}));
        Write("MacDB.db", "00B052000001\tABCDEFGHIJKLMNOP\t0\r\n");
    }

    std::string Folder() const { return m_Fresh.ConfigurationFolder(); }
    std::string Path(const std::string& name) const { return Folder() + "/" + name; }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    void WriteConfiguration()
    {
        ASSERT_EQ(CPibTranslator().CreateConfigurationXml(&params, Path("Configuration.xml")), 1);
    }

    COperationParameters params;

private:
    uitest::CFreshStation m_Fresh;
};

// The form in its frame, on a fake clock with a fake executive; boxes recorded.
class CFormBench {
public:
    // `station`: the station's own executive on the given clock, which the form waits on too,
    // its adapters on `capture` (null: libpcap).
    explicit CFormBench(bool administrator = true, platform::IClock* station = nullptr,
                        std::shared_ptr<platform::ICaptureBackend> capture = nullptr)
        : boxes(std::make_shared<CRecordingMessageBoxes>()), m_ScopedBoxes(boxes)
    {
        DyxFormSeams seams;
        // The station's own executive runs on its clock in real time, and so do the waits.
        if (!station) {
            auto stepped = std::make_unique<CSteppedTimer>(clock);
            timer = stepped.get();
            seams.timer = std::move(stepped);
        }
        seams.createExecutive = [this, station, capture](
                                    const std::string& path,
                                    CPibTranslator* translator) -> std::unique_ptr<IFormExecutive> {
            ++created;
            if (station)
                return StationExecutiveFactory(*station, capture)(path, translator);
            if (!refuseSetting.empty())
                throw MakeDyxError("CDyxExec", "CDyxExec::CDyxExec(const std::wstring&)", 0x80042305, refuseSetting);
            if (refuseExecutive)
                return nullptr;
            auto exec = std::make_unique<CFakeFormExecutive>(clock);
            exec->switchBoard = [this](std::int32_t mode) {
                switchModes.push_back(mode);
                return switchResult;
            };
            if (prepare)
                prepare(*exec);
            executive = exec.get();
            return exec;
        };
        seams.isAdministrator = [administrator] { return administrator; };
        seams.printer = printer;
        seams.endProgram = [this](int code) { endedWith.push_back(code); };
        frame = std::make_unique<CMainFrame>([administrator] { return administrator; });
        seams.frame = frame.get();
        form = new CDyxFormView(station ? *station : clock, std::move(seams));
        frame->SetForm(form);
        EXPECT_TRUE(form->OnInitialUpdate());
        // Clicks reach only laid-out, shown controls.
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }
    ~CFormBench() { frame.reset(); }

    template <class T>
    T* Child(const char* name) const
    {
        T* w = form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* Start() const { return Child<QPushButton>("Start"); }
    QCheckBox* Box(const char* name) const { return Child<QCheckBox>(name); }
    QComboBox* List(const char* name) const { return Child<QComboBox>(name); }
    QString Label(const char* name) const { return Child<QLabel>(name)->text(); }
    // The operator's click, after which the form is left to do what it has in hand.
    void Click(const char* name) const
    {
        Press(name);
        RunWaits();
    }
    // The click alone: START's waits stay pending.
    void Press(const char* name) const { ClickControl(*form, name); }
    // What the form has in hand: the events posted to it, then START's waits one after
    // another on the bench's clock, until no wait is pending.
    void RunWaits() const
    {
        do {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        } while (timer && timer->Step());
    }
    void Select(const char* list, int index) const { SelectEntry(*List(list), index); }
    std::vector<std::string> StatusLines() const
    {
        std::vector<std::string> lines;
        QListWidget* list = Child<QListWidget>("StatusList");
        for (int i = 0; i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
    std::string Cell(int row, int column) const
    {
        QTableWidgetItem* item = Child<QTableWidget>("ResultsList")->item(row, column);
        return item ? item->text().toStdString() : std::string("<none>");
    }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& r : boxes->Shown())
            texts.push_back(r.m_Text);
        return texts;
    }
    // Posts from a thread of its own and waits until the form has handled everything posted.
    void PostFromThread(const std::function<void()>& post)
    {
        std::thread poster(post);
        poster.join();
        QCoreApplication::sendPostedEvents(form);
        QApplication::processEvents();
    }

    testclock::FakeClock clock;
    // The form's, on `clock`; none with the station's own executive.
    CSteppedTimer* timer = nullptr;
    std::shared_ptr<CRecordingMessageBoxes> boxes;
    CFakeFormExecutive* executive = nullptr;
    std::function<void(CFakeFormExecutive&)> prepare;
    bool refuseExecutive = false;
    // Set: making the executive throws this message, as a setting that Dyx Setup mends does.
    std::string refuseSetting;
    int created = 0;
    // The label printer START asks; it has the queue "DutLabel".
    std::shared_ptr<printfix::RecordingLabelPrinter> printer =
        std::make_shared<printfix::RecordingLabelPrinter>(std::set<std::string>{"DutLabel"});
    std::vector<std::int32_t> switchModes;
    std::int32_t switchResult = 0;
    std::vector<int> endedWith;
    std::unique_ptr<CMainFrame> frame;
    CDyxFormView* form = nullptr;

private:
    CScopedMessageBoxes m_ScopedBoxes;
};

}  // namespace formtest
