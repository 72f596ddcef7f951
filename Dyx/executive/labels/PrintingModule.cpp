/*
 * Prints labels one at a time on a worker thread. RequestPrint queues the texts and sets
 * m_PrintEvent; WorkerCode wakes, empties the queue and has Print fill a copy of the template,
 * which PrintLabel sends to the printer. m_Lock guards the queue, the template with its path, and
 * the status, and is not held during printing or calls to the owner. The owner is kept as a plain
 * pointer, so it must outlive the module.
 */
#include "Dyx/executive/labels/PrintingModule.h"

#include "Dyx/executive/labels/LabelTemplate.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kClass = "CPrintingModule";

constexpr std::uint32_t kErrOwner = 0x80045005;
constexpr std::uint32_t kErrTemplatePathEmpty = 0x80045020;
constexpr std::uint32_t kErrTemplateUnreadable = 0x80045025;
constexpr std::uint32_t kErrTemplateEmpty = 0x80045005;

}  // namespace

std::unique_ptr<CPrintingModule> CPrintingModule::Create(IPrintingOwner* owner,
                                                         std::shared_ptr<platform::ILabelPrinter> printer)
{
    return StartOrNone(std::make_unique<CPrintingModule>(owner, std::move(printer)));
}

CPrintingModule::CPrintingModule(IPrintingOwner* owner, std::shared_ptr<platform::ILabelPrinter> printer)
    : m_Owner(owner), m_Printer(printer ? std::move(printer) : platform::CupsLabelPrinter())
{
    if (!m_Owner)
        FatalError(kClass, kClass, kErrOwner, "Parent Object is Invalid");
    const std::string path = m_Owner->get_PrintTemplateFile();
    // ReadLabelTemplateFile would refuse an empty path too; testing it here gives the missing
    // setting its own error code.
    if (path.empty())
        FatalError(kClass, kClass, kErrTemplatePathEmpty, "Print Template File is Empty");
    // A station that cannot print its labels must not start: labels would be missing for
    // every DUT of the run.
    LabelTemplateFile file = ReadLabelTemplateFile(path);
    if (!file.m_Ok)
        FatalError(kClass, kClass, kErrTemplateUnreadable, LabelTemplateMessage(path, file.m_Reason));
    m_Template = std::move(file.m_Bytes);
    m_TemplatePath = path;
    m_Status = CStatus(kClass, kClass);
}

// The thread is joined here, while the members WorkerCode uses and the RequestStop override still
// exist; in the base destructor both would be gone.
CPrintingModule::~CPrintingModule() { StopAndJoin(); }

std::int32_t CPrintingModule::RequestPrint(const std::string& macText, const std::string& keyText)
{
    {
        std::lock_guard lock(m_Lock);
        m_Requests.push_back(Request{macText, keyText});
    }
    // Set after the push: set earlier, the worker could wake, reset the event, find the queue
    // empty and sleep with this request waiting.
    m_PrintEvent.Set();
    return 0;
}

std::int32_t CPrintingModule::Stop()
{
    RequestStop();
    return 0;
}

void CPrintingModule::RequestStop()
{
    // The stop comes first: the other way round, the worker could wake, see no stop, reset
    // m_PrintEvent and wait again with nothing left to wake it.
    m_StopEvent.Set();
    m_PrintEvent.Set();
}

bool CPrintingModule::LoadTemplate(const std::string& path)
{
    CStatus status(kClass, "LoadTemplate(const char*)");
    // The file is read before the lock is taken, so a slow disk holds up neither RequestPrint nor
    // the worker.
    LabelTemplateFile file = ReadLabelTemplateFile(path);
    std::lock_guard lock(m_Lock);
    if (!file.m_Ok) {
        status.Fail(DyxCode::State, LabelTemplateMessage(path, file.m_Reason) + "; the label template \"" + m_TemplatePath
                                        + "\" stays in use");
        m_Status = std::move(status);
        return false;
    }
    m_Template = std::move(file.m_Bytes);
    m_TemplatePath = path;
    m_Status = std::move(status);
    return true;
}

std::int32_t CPrintingModule::PrintLabel(const std::string& label)
{
    CStatus status(kClass, "PrintLabel(CString)");
    const std::string printer = m_Owner->get_PrinterName();
    const platform::LabelPrintResult result = m_Printer->PrintRaw(printer, kJobName, label);
    if (result) {
        SetStatus(std::move(status));
        return 1;
    }
    status.Fail(DyxCode::Communication, "Label not printed on \"" + printer + "\": " + result.m_Reason);
    SetStatus(std::move(status));
    // Called without m_Lock and after the status is set, so the owner can call GetStatus or
    // RequestPrint from here without a deadlock.
    m_Owner->ReportPrintFailure(printer, result.m_Reason);
    return 0;
}

CStatus CPrintingModule::GetStatus() const
{
    std::lock_guard lock(m_Lock);
    return m_Status;
}

void CPrintingModule::SetStatus(CStatus status)
{
    std::lock_guard lock(m_Lock);
    m_Status = std::move(status);
}

std::optional<CPrintingModule::Request> CPrintingModule::TakeRequest()
{
    std::lock_guard lock(m_Lock);
    if (m_Requests.empty())
        return std::nullopt;
    Request r = std::move(m_Requests.front());
    m_Requests.pop_front();
    return r;
}

void CPrintingModule::Print(const Request& request)
{
    std::string labelTemplate;
    {
        std::lock_guard lock(m_Lock);
        // The copy lets LoadTemplate swap the template while this label is built and printed; the
        // new one applies from the next label.
        labelTemplate = m_Template;
    }
    // Loading never leaves the template empty; kept as the last guard before printing.
    if (labelTemplate.empty())
        FatalError(kClass, "WorkerCode", kErrTemplateEmpty, "The Print Template file was not specified");
    // LabelFields holds only views, so both tags need locals that live through the call below.
    const std::string tag1 = m_Owner->get_CustomTag1();
    const std::string tag2 = m_Owner->get_CustomTag2();
    PrintLabel(FillLabelTemplate(labelTemplate, LabelFields{request.m_MacText, request.m_KeyText, tag1, tag2}));
}

void CPrintingModule::WorkerCode()
{
    SetRunState(Running);
    while (GetRunState() == Running) {
        m_PrintEvent.Wait();
        if (m_StopEvent.IsSet())
            break;
        // Reset before the queue is read: a request queued from here on sets it again.
        m_PrintEvent.Reset();
        // The stop is checked before each request: when it comes during the first of four labels,
        // that one is finished and the other three are reported below.
        while (!m_StopEvent.IsSet()) {
            std::optional<Request> request = TakeRequest();
            if (!request)
                break;
            Print(*request);
        }
    }
    SetRunState(StopRequested);
    // Labels still waiting are not printed; the owner hears of each.
    while (TakeRequest())
        m_Owner->ReportPrintFailure(m_Owner->get_PrinterName(), "the printing module stopped before the label was printed");
}
