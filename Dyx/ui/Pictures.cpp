/*
 * Draws the product picture with QPainter at any requested size, and builds the window icon from
 * it.
 */
#include "Dyx/ui/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// A mains wave with a data carrier riding on it, across the given rectangle.
QPainterPath CarrierWave(const QRectF& r)
{
    QPainterPath path;
    const int steps = 200;
    for (int i = 0; i <= steps; ++i) {
        double t = double(i) / steps;
        // The amplitudes add up to at most 0.41 of the height either side of the centre, so the
        // curve stays inside the rectangle. With 200 steps, each of the 14 carrier periods gets
        // about 14 points.
        double y = std::sin(t * 2 * M_PI) * 0.35 + std::sin(t * 2 * M_PI * 14) * 0.06;
        QPointF p(r.left() + t * r.width(), r.center().y() - y * r.height());
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

}  // namespace

QPixmap DyxProductPicture(int width, int height)
{
    QPixmap pixmap(width, height);
    // A new pixmap has undefined content; clearing it keeps the area outside the rounded corners
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF area(1, 1, width - 2, height - 2);
    QLinearGradient fill(area.topLeft(), area.bottomRight());
    fill.setColorAt(0, QColor(18, 62, 120));
    fill.setColorAt(1, QColor(40, 140, 190));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, 10, 10);
    // The line is a fortieth of the height but at least 2 wide: 48 gives 2, 160 gives 4.
    painter.setPen(QPen(QColor(255, 200, 40), std::max(2.0, height / 40.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(CarrierWave(area.adjusted(width * 0.06, height * 0.45, -width * 0.06, -height * 0.05)));
    QFont font = painter.font();
    font.setBold(true);
    // At height 48 the text is 16 pixels; at 16 the minimum of 10 applies.
    font.setPixelSize(std::max(10, height / 3));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area.adjusted(0, height * 0.06, 0, -height * 0.5), Qt::AlignCenter, "Dyx");
    return pixmap;
}

QIcon DyxIcon()
{
    QIcon icon;
    // Each size is drawn separately, so the minimum line and text sizes apply to each.
    for (int size : {16, 32, 48})
        icon.addPixmap(DyxProductPicture(size, size));
    return icon;
}
