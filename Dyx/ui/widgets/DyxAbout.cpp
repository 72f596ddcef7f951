/*
 * Builds two About dialogs in their constructors, out of child widgets, layouts and one drawn
 * picture. CDyxAbout formats its version and release lines from the build constants and hands its
 * row and button to LayOutAboutBox; CAboutDlg lays itself out. Both close through QDialog::accept
 * and take their size from their contents. The dialog is the parent of its widgets and deletes
 * them with itself.
 */
#include "Dyx/ui/widgets/DyxAbout.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <array>
#include <cstdio>

#include "Dyx/ui/BuildInfo.h"
#include "Dyx/ui/widgets/Pictures.h"

std::string AboutVersionLine(unsigned major, unsigned minor, unsigned build)
{
    // Three ten-digit numbers and the fixed words need 50 bytes with the NUL, so 64 hold the
    // longest line. Build 7 of 1.2 gives "Version: v1.2, Build 0007"; a build above 9999 keeps its
    // digits.
    char text[64];
    std::snprintf(text, sizeof text, "Version: v%u.%u, Build %04u", major, minor, build);
    return text;
}

std::string AboutReleaseLine(int year, int month, int day)
{
    static constexpr std::array<const char*, 12> kMonths{"January", "February", "March",     "April",
                                                         "May",     "June",     "July",      "August",
                                                         "September", "October", "November", "December"};
    // The range is tested before the index is formed, since month 0 would turn into a huge index
    // after the cast. March 5 of 2024 takes entry 2 and gives "Released: March 5,2024".
    const char* name = month >= 1 && month <= 12 ? kMonths[static_cast<std::size_t>(month - 1)] : "";
    char text[80];
    std::snprintf(text, sizeof text, "Released: %s %d,%04d", name, day, year);
    return text;
}

// The box must not have a layout yet and `top` must not belong to one, because both are taken over
// here.
void LayOutAboutBox(QDialog& box, QLayout* top, QPushButton* close)
{
    auto* buttons = new QHBoxLayout;
    // The stretch takes the spare width and so pushes the button to the right.
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(&box);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CDyxAbout::CDyxAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName("DyxAbout");
    setWindowTitle("About Dyx Bench (Dyx)");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* picture = new QLabel(this);
    picture->setObjectName("Picture");
    picture->setPixmap(DyxProductPicture(120, 120));

    auto* product = new QLabel("Varrow Kelmin Dyx Bench", this);
    product->setObjectName("ProductLine");
    // font() hands out a copy, so the bold setting reaches the label only through setFont.
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    auto* version = new QLabel(QString::fromStdString(AboutVersionLine(kDyxVersionMajor, kDyxVersionMinor,
                                                                       kDyxBuildNumber)),
                               this);
    version->setObjectName("VersionLine");
    auto* release = new QLabel(
        QString::fromStdString(AboutReleaseLine(kDyxReleaseYear, kDyxReleaseMonth, kDyxReleaseDay)), this);
    release->setObjectName("ReleaseLine");

    auto* link = new QPushButton(kDyxWebAddress, this);
    link->setObjectName("Link");
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet("QPushButton { color: #1a55a0; text-decoration: underline; text-align: left; }");
    // The address opened is the button's own text, so what is shown and what is opened cannot
    // differ. StrictMode makes a malformed address invalid instead of repairing it.
    connect(link, &QPushButton::clicked, this,
            [link] { QDesktopServices::openUrl(QUrl(link->text(), QUrl::StrictMode)); });

    auto* close = new QPushButton("Close", this);
    close->setObjectName("Close");
    // Enter presses this button.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(version);
    texts->addWidget(release);
    texts->addWidget(link);
    // Keeps the four lines together at the top when the picture is taller than they are.
    texts->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    LayOutAboutBox(*this, top, close);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("AboutDlg");
    setWindowTitle("About Dyx");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* icon = new QLabel(this);
    icon->setPixmap(DyxProductPicture(48, 48));
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(new QLabel("Dyx", this), 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ok);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
