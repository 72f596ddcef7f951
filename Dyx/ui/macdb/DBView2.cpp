/*
 * Reads a database file once, while the dialog is being constructed, and shows its lines in a
 * read-only table, so later changes to the file do not appear in an open view. The constructor
 * makes the table first because Fill appends its rows to it.
 */
#include "Dyx/ui/macdb/DBView2.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Dyx/ui/macdb/DBBuilderFiles.h"
#include "Dyx/ui/widgets/EditorSupport.h"
#include "common/values/TextLines.h"

namespace {

// The file is 8-bit text: each byte shows as its own character.
QString Cell(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

DBView2::DBView2(std::string path, QWidget* parent) : QDialog(parent), m_Path(std::move(path))
{
    setObjectName("DBView2");
    TurnOffTitleBarClose(*this);

    m_List = new QTableWidget(0, 3, this);
    m_List->setObjectName("List");
    m_List->setHorizontalHeaderLabels({"Used", "MAC Address", "DAK Password"});
    m_List->setColumnWidth(0, 50);
    m_List->setColumnWidth(1, 165);
    m_List->setColumnWidth(2, 200);
    m_List->verticalHeader()->hide();
    m_List->verticalHeader()->setDefaultSectionSize(m_List->fontMetrics().height() + 6);
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The columns take 50 + 165 + 200 = 415 pixels and the minimum is 439, so a changed column
    // width has to be changed here too.
    m_List->setMinimumSize(50 + 165 + 200 + 24, 320);

    QPushButton* ok = MakeEditorButton("OK", "OK", this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_List);
    layout->addLayout(buttons);

    Fill();
    setWindowTitle(QString::fromStdString(m_Path));
}

void DBView2::Fill()
{
    // A file that cannot be read lists nothing.
    const std::string text = dbbuilder::ReadTextFile(m_Path).value_or(std::string());
    // The line "0", TAB, "02E3D7000450", TAB, "AB12" becomes the cells "0", "02:E3:D7:00:04:50"
    // and "AB12".
    text::ForEachLine(text, [this](std::string_view line) {
        const dbbuilder::DbViewRow row = dbbuilder::SplitDbViewLine(line);
        const int at = m_List->rowCount();
        m_List->insertRow(at);
        m_List->setItem(at, 0, new QTableWidgetItem(Cell(row.m_Used)));
        // Cells that a short line does not fill get no item, so item() returns null for them.
        if (row.m_Cells >= 2)
            m_List->setItem(at, 1, new QTableWidgetItem(Cell(row.m_MacAddress)));
        if (row.m_Cells >= 3)
            m_List->setItem(at, 2, new QTableWidgetItem(Cell(row.m_Password)));
    });
}
