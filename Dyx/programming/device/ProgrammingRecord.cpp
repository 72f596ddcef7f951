/*
 * Stores the programming module's last failure and hands operator lines to the notice port, at
 * once or through its queue. A failing step passes its local status in and returns the -1 it gets
 * back.
 */
#include "Dyx/programming/device/ProgrammingRecord.h"

#include <algorithm>

std::int32_t CProgrammingRecord::Fail(CStatus& local, std::int32_t code, std::string message)
{
    local.Fail(code, std::move(message));
    m_Status = local;
    return -1;
}

void CProgrammingRecord::PostStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value)
{
    if (!record)
        return;
    record->Value = value;
    m_Notices.PostGuiMessage(type, *record, value);
}

void CProgrammingRecord::QueueStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value)
{
    if (!record)
        return;
    m_Notices.QueueGuiMessage(type, *record, value);
}

void CProgrammingRecord::PostReasonAndFile(const std::string& reason, const std::string& label, const std::string& path)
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
        // With room for 99 characters and a 10-character label, the last 86 of the path follow the
        // label and dots. The inner minimum keeps an overlong label from wrapping the subtraction.
        const std::string cut = label + "...";
        where = cut + path.substr(path.size() - std::min(path.size(), kFits - std::min(kFits, cut.size())));
    }
    post(where);
}
