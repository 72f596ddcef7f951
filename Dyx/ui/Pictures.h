#pragma once
// The station's own pictures, drawn rather than loaded so that nothing can be missing.

#include <QIcon>
#include <QPixmap>

// The product picture of the About box.
QPixmap DyxProductPicture(int width, int height);
// The station's window icon.
QIcon DyxIcon();
