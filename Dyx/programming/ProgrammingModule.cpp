#include "Dyx/programming/ProgrammingModule.h"

#include <algorithm>
#include <chrono>

#include "Dyx/link/Frame.h"
#include "Dyx/link/Mme.h"
#include "common/DyxError.h"

CProgrammingModule::CProgrammingModule(const ProgrammingPorts& ports, platform::IClock* clock)
    : m_Ports(ports), m_Clock(clock ? clock : &platform::DefaultClock())
{
    m_Status.Reset();
    SeedSessionIds();
    // Fixed for the module's life: upgrade entries are written only when a log is configured.
    if (const StationSettings settings = Settings(); !settings.LogFile.empty())
        m_ResultLogging = settings.ResultLogging ? 1 : 0;
}

CProgrammingModule::~CProgrammingModule() = default;

CStatus CProgrammingModule::GetStatus() const { return m_Status; }

void CProgrammingModule::ClearError() { m_Status.Reset(); }

CLabelData CProgrammingModule::GetLabelData() const { return m_LabelData; }

void CProgrammingModule::PostStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value)
{
    if (!record)
        return;
    record->Value = value;
    m_Ports.notices.PostGuiMessage(type, *record, value);
}

void CProgrammingModule::QueueStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value)
{
    if (!record)
        return;
    m_Ports.notices.QueueGuiMessage(type, *record, value);
}

void CProgrammingModule::PostReasonAndFile(const std::string& reason, const std::string& label, const std::string& path)
{
    constexpr std::size_t kFits = DYX_WM_MESSAGE::kDetailChars - 1;
    const auto post = [this](const std::string& text) {
        DYX_WM_MESSAGE line;
        line.Reset();
        line.SetText(text);
        line.SetDetail(text);
        PostStatus(NotificationType::ErrorDetail, &line, 0);
    };
    post(reason);
    if (label.empty())
        return;
    std::string where = label + path;
    if (where.size() > kFits) {
        const std::string cut = label + "...";
        where = cut + path.substr(path.size() - std::min(path.size(), kFits - std::min(kFits, cut.size())));
    }
    post(where);
}

std::uint32_t CProgrammingModule::ScaleValue(std::uint32_t value) { return value * 500 / 50; }

std::int32_t CProgrammingModule::TransactRaw(const CMAC_ADDR& target, const MME& request,
                                             std::unique_ptr<MME>& reply)
{
    reply.reset();
    CFrame frame(target, request, kEtherTypeMme);
    return m_Ports.link.TransactFrame(&frame, &reply);
}

std::int32_t CProgrammingModule::Fail(CStatus& local, std::int32_t code, std::string message)
{
    local.Fail(code, std::move(message));
    m_Status = local;
    return -1;
}
