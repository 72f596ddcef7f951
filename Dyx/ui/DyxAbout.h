#pragma once
// The station's About box and the plain About dialog.

#include <QDialog>
#include <string>

// "Version: v<major>.<minor>, Build <build, at least four digits>".
std::string AboutVersionLine(unsigned major, unsigned minor, unsigned build);
// "Released: <Month> <day>,<yyyy>"; a month outside 1 to 12 has no name.
std::string AboutReleaseLine(int year, int month, int day);

inline constexpr const char* kDyxWebAddress = "https://dyx.varrowkelmin.example/";

class CDyxAbout final : public QDialog {
public:
    explicit CDyxAbout(QWidget* parent = nullptr);
};

class CAboutDlg final : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
