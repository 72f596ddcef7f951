#pragma once
// The label printer's worker thread. It holds the label template read from a file, and for
// each print request fills in the DUT's MAC and key texts and the settings' custom tags and
// hands the label to the printer as one raw job "DUT Label".
//
// Requests wait in a locked queue, each with its own MAC and key texts, so that a request
// made while a label is being built or printed is neither lost nor mixed with another.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Dyx/executive/labels/LabelTemplate.h"
#include "Dyx/executive/ports/PrintingOwner.h"
#include "common/runtime/Status.h"
#include "common/runtime/Thread.h"
#include "platform/peripherals/LabelPrinter.h"
#include "platform/system/Event.h"

class CPrintingModule : public CThread {
public:
    static constexpr const char* kJobName = "DUT Label";
    // A template file larger than this is refused rather than read into memory.
    static constexpr std::size_t kMaxTemplateBytes = kMaxLabelTemplateBytes;

    // Makes the module and starts its thread; none when the thread cannot be started. A
    // null printer means the CUPS printer.
    static std::unique_ptr<CPrintingModule> Create(IPrintingOwner* owner,
                                                   std::shared_ptr<platform::ILabelPrinter> printer = nullptr);

    // Reads the label template named by the owner's settings. Fatal: a null owner, an empty
    // template file setting, a template file that cannot be read or holds nothing.
    explicit CPrintingModule(IPrintingOwner* owner, std::shared_ptr<platform::ILabelPrinter> printer = nullptr);
    ~CPrintingModule() override;

    // Queues a label for the DUT with these texts. Returns 0.
    std::int32_t RequestPrint(const std::string& macText, const std::string& keyText);
    // Asks the thread to stop; a label being printed is finished first. Returns 0.
    std::int32_t Stop();

    // Replaces the template with the whole contents of the file. A path that cannot be read,
    // a read error, an empty or oversized file keep the template in use: false, and the
    // status names the file, the reason and the template file kept.
    bool LoadTemplate(const std::string& path);

    // Sends one label to the settings' printer: 1 when the printer accepted all of it, else
    // 0, with the failure in the status and reported to the owner.
    std::int32_t PrintLabel(const std::string& label);

    // The outcome of the last LoadTemplate or PrintLabel.
    CStatus GetStatus() const;

protected:
    void WorkerCode() override;
    void RequestStop() override;

private:
    struct Request {
        std::string m_MacText;
        std::string m_KeyText;
    };

    std::optional<Request> TakeRequest();
    void Print(const Request& request);
    void SetStatus(CStatus status);

    IPrintingOwner* m_Owner;
    std::shared_ptr<platform::ILabelPrinter> m_Printer;
    platform::Event m_StopEvent{platform::Event::Mode::Manual};
    // Set for every request, and by Stop as well so that the waiting thread wakes.
    platform::Event m_PrintEvent{platform::Event::Mode::Manual};

    mutable std::mutex m_Lock;
    std::string m_Template;
    // The file m_Template was read from.
    std::string m_TemplatePath;
    std::deque<Request> m_Requests;
    CStatus m_Status;
};
