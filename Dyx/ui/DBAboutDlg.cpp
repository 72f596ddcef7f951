/*
 * Builds the About box of DBBuilder entirely in its constructor: picture and name on top, a Close
 * button below that ends the dialog with accept.
 */
#include "Dyx/ui/DBAboutDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dyx/ui/Pictures.h"

DBAboutDlg::DBAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("DBAboutDlg");
    setWindowTitle("About DBBuilder");
    // CustomizeWindowHint makes Qt take the title bar hints one by one; the close button is then
    // masked out.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
                   & ~(Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint));
    setWindowIcon(DyxIcon());

    auto* icon = new QLabel(this);
    icon->setObjectName("Icon");
    icon->setPixmap(DyxProductPicture(48, 48));
    auto* name = new QLabel("Varrow Kelmin VI Vuroruv", this);
    name->setObjectName("Name");

    auto* close = new QPushButton("&Close", this);
    close->setObjectName("Close");
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press this one.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(name, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Ties the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
