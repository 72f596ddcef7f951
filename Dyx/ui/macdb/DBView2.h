#pragma once
// DB View: lists a MAC database file, one row per line.

#include <QDialog>
#include <string>

class QTableWidget;

class DBView2 final : public QDialog {
    Q_OBJECT

public:
    explicit DBView2(std::string path, QWidget* parent = nullptr);

    QTableWidget* List() const { return m_List; }

private:
    void Fill();

    std::string m_Path;
    QTableWidget* m_List = nullptr;
};
