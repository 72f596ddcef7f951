#pragma once
// The main form's two lists: the results list (one row per test atom, by the atom's index)
// and the status list (a running log of the executive's texts), and the CSV report of the
// results list.

#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/ui/form/FormModel.h"

class QListWidget;
class QTableWidget;
class QWidget;
class CTestSuite;


// Grid lines and the five titled columns; rows are not editable.
void InitResultsList(QTableWidget& list);
// One row per atom of the suite, in suite order, each inserted at the atom's index: name,
// "IDLE", the two limits and "----". A suite without atoms leaves the list as it is.
void FillResultsList(QTableWidget& list, CTestSuite& suite);
// The list as the rows: built anew when `anew` (the rows were filled from a suite), else each
// cell that differs written again.
void ShowResultsRows(QTableWidget& list, const std::vector<FormResultsRow>& rows, bool anew);

// The status list: one column without header; lines go in at the status row, which "Clear"
// does not reset (later lines then land at the end).
class CStatusList {
public:
    explicit CStatusList(QListWidget& list) : m_List(list) {}
    void Init();
    // An empty text adds nothing.
    void Append(const std::string& text);
    void Clear();
    int Row() const { return m_Row; }

private:
    QListWidget& m_List;
    int m_Row = 0;
};

// One cell of the report: as shown, or, when it holds a comma, a double quote or a line break,
// in double quotes with each quote inside doubled (RFC 4180), so that no cell breaks a line
// into more fields or lines.
std::string CsvCell(const std::string& text);

// The report's text: one line per row, the five cells joined by ",", CR LF after each.
std::string ResultsCsvText(const QTableWidget& list);

// "Export": asks for the file (TestReport.csv in the configuration folder proposed) and writes
// the report in one step. Cancel writes nothing; a failure names the file and the reason
// ("Dyx - Error") and leaves an existing file as it was. The file written, none otherwise.
std::optional<std::string> ExportResultsReport(const QTableWidget& list);
