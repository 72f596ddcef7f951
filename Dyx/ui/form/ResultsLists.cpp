/*
 * Turns result rows into table cells and the cells back into CSV text. ShowResultsRows writes the
 * rows into the table, ResultsCsvText reads them from there, and ExportResultsReport saves that
 * text under the path the operator picks, so the report holds what the table shows.
 * InitResultsList has to run first, because cells can only be set in columns the table already
 * has. The status list is independent of all this and keeps its own insertion row.
 */
#include "Dyx/ui/form/ResultsLists.h"

#include <QHeaderView>
#include <QListWidget>
#include <QTableWidget>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/config/ConfigFolder.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/ReplaceFile.h"

namespace {

constexpr const char* kReportName = "TestReport.csv";
constexpr const char* kReportFilter = "CSV Files(*.csv)|*.csv||";

QTableWidgetItem* Cell(const std::string& text)
{
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    // These two flags leave out Qt::ItemIsEditable, so the cell stays read-only whatever edit
    // triggers the table has.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

void InitResultsList(QTableWidget& list)
{
    list.setColumnCount(kResultsColumnCount);
    list.setHorizontalHeaderLabels({"Test Name", "Status", "MIN PHY Rate", "MAX PHY Rate", "PHY Rate"});
    list.setShowGrid(true);
    list.verticalHeader()->setVisible(false);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Five columns of equal width.
    list.horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

void FillResultsList(QTableWidget& list, CTestSuite& suite)
{
    std::vector<FormResultsRow> rows;
    if (FillResultsRows(rows, suite))
        ShowResultsRows(list, rows, true);
}

void ShowResultsRows(QTableWidget& list, const std::vector<FormResultsRow>& rows, bool anew)
{
    const int count = static_cast<int>(rows.size());
    // A different row count forces the rebuild even when the caller did not ask for it. With equal
    // counts the rows stay in place, and with them the selection and the scroll position.
    if (anew || list.rowCount() != count) {
        list.setRowCount(0);
        for (int row = 0; row < count; ++row) {
            list.insertRow(row);
            for (int column = 0; column < kResultsColumnCount; ++column)
                list.setItem(row, column, Cell(rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]));
        }
        return;
    }
    for (int row = 0; row < count; ++row)
        for (int column = 0; column < kResultsColumnCount; ++column) {
            const std::string& text = rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
            const QTableWidgetItem* item = list.item(row, column);
            // A cell without an item counts as different. The table owns its items: setItem
            // deletes the one it replaces.
            if (!item || item->text().toStdString() != text)
                list.setItem(row, column, Cell(text));
        }
}

void CStatusList::Init()
{
    m_List.clear();
    m_List.setUniformItemSizes(true);
}

void CStatusList::Append(const std::string& text)
{
    if (text.empty())
        return;
    // After five lines and a Clear, m_Row is 5 and the count 0, so the next line goes in at 0 and
    // m_Row becomes 6.
    m_List.insertItem(std::min(m_Row, m_List.count()), QString::fromStdString(text));
    ++m_Row;
    m_List.scrollToBottom();
}

void CStatusList::Clear() { m_List.clear(); }

std::string CsvCell(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // The extra quote goes in ahead of the original: 5" pipe becomes "5"" pipe", outer quotes
        // included.
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string ResultsCsvText(const QTableWidget& list)
{
    std::string text;
    for (int row = 0; row < list.rowCount(); ++row) {
        for (int column = 0; column < kResultsColumnCount; ++column) {
            if (column > 0)
                text += ',';
            // The comma is already written, so a cell without an item leaves an empty field and
            // the line keeps its five.
            if (const QTableWidgetItem* item = list.item(row, column))
                text += CsvCell(item->text().toStdString());
        }
        text += "\r\n";
    }
    return text;
}

std::optional<std::string> ExportResultsReport(const QTableWidget& list)
{
    const std::string folder = GetConfigurationFolder();
    FileDialogRequest request;
    request.m_Kind = FileDialogKind::Save;
    request.m_InitialName = folder.empty() ? std::string(kReportName) : folder + "/" + kReportName;
    request.m_Filter = kReportFilter;
    request.m_DefaultExtension = "csv";
    request.m_PromptToCreate = true;
    std::string chosen = GetFileDialogs()->Choose(request);
    if (chosen.empty())
        return std::nullopt;

    // The dialog adds the extension before it asks about an existing file; a name that only
    // gets it here is asked about here.
    if (std::filesystem::path(chosen).extension().empty()) {
        chosen += ".csv";
        std::error_code ec;
        // With the error code a path that cannot be examined gives false instead of throwing; no
        // question is asked then, and the write below decides.
        if (std::filesystem::exists(chosen, ec)
            && ShowMessageBox(chosen + " already exists.\nDo you want to replace it?", "Dyx - Warning",
                              MessageButtons::OkCancel, MessageIcon::Warning)
                   != MessageAnswer::Ok)
            return std::nullopt;
    }

    const platform::ReplaceFileResult written = platform::ReplaceFileContents(chosen, ResultsCsvText(list));
    if (!written) {
        ShowMessageBox("The test report " + chosen + " could not be written: " + written.m_Message, "Dyx - Error",
                       MessageButtons::Ok, MessageIcon::Error);
        return std::nullopt;
    }
    return chosen;
}
