#pragma once
// The station's own pictures, drawn rather than loaded so that nothing can be missing.

#include <QIcon>
#include <QPixmap>

// The product picture of the About box.
QPixmap DyxProductPicture(int width, int height);
// The station's window icon.
QIcon DyxIcon();

// The main form's verdict pictures: the word on a rounded plate of the given colours.
QPixmap DyxVerdictPicture(const QString& word, const QColor& fill, const QColor& ink);
// The main form's idle picture, of the same size: the Golden Node and the DUT joined by the
// power line. It claims nothing about the station's state, so it is true at any moment.
QPixmap DyxStationPicture();
