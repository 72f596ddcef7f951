#pragma once
// The station's About box and the plain About dialog.

#include <QDialog>
#include <string>

class QLayout;
class QPushButton;

// "Version: v<major>.<minor>, Build <build, at least four digits>".
std::string AboutVersionLine(unsigned major, unsigned minor, unsigned build);
// "Released: <Month> <day>,<yyyy>"; a month outside 1 to 12 has no name.
std::string AboutReleaseLine(int year, int month, int day);

// An About box's frame: the `top` row over `close` at the right; the box keeps the size its
// contents need. The builder's About box shares it.
void LayOutAboutBox(QDialog& box, QLayout* top, QPushButton* close);

inline constexpr const char* kDyxWebAddress = "https://dyx.varrowkelmin.example/";

class CDyxAbout final : public QDialog {
public:
    explicit CDyxAbout(QWidget* parent = nullptr);
};

class CAboutDlg final : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
