#pragma once
// The MAC database builder's About box.

#include <QDialog>

class DBAboutDlg final : public QDialog {
    Q_OBJECT

public:
    explicit DBAboutDlg(QWidget* parent = nullptr);
};
