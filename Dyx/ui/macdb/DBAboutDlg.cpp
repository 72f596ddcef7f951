/*
 * Puts the product picture beside a name label and hands that row, with a Close button, to the
 * shared layout of the About boxes.
 */
#include "Dyx/ui/macdb/DBAboutDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "Dyx/ui/widgets/DyxAbout.h"
#include "Dyx/ui/widgets/EditorSupport.h"
#include "Dyx/ui/widgets/Pictures.h"

DBAboutDlg::DBAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("DBAboutDlg");
    setWindowTitle("About DBBuilder");
    TurnOffTitleBarClose(*this);
    setWindowIcon(DyxIcon());

    auto* icon = new QLabel(this);
    icon->setObjectName("Icon");
    icon->setPixmap(DyxProductPicture(48, 48));
    auto* name = new QLabel("Varrow Kelmin VI Vuroruv", this);
    name->setObjectName("Name");

    // Never the default button, where the station's About box has its Close as default.
    QPushButton* close = MakeEditorButton("&Close", "Close", this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    // The stretch gives spare width to the name, so the icon keeps its place at the left.
    top->addWidget(name, 1);
    LayOutAboutBox(*this, top, close);
}
