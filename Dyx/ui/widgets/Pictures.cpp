/*
 * Paints the pictures with QPainter on pixmaps that start out transparent. The verdict and station
 * pictures begin with the same plate, the station and product pictures share the wave, and the
 * icon is the product picture drawn at three sizes. No state is kept between calls, so a picture
 * depends on its arguments and the constants here. QPixmap needs the GUI application to exist
 * first.
 */
#include "Dyx/ui/widgets/Pictures.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// A mains wave with a data carrier riding on it, across the given rectangle.
QPainterPath CarrierWave(const QRectF& r)
{
    QPainterPath path;
    // The carrier makes 14 swings, so 200 steps give it about 14 points a swing, enough to look
    // smooth.
    const int steps = 200;
    for (int i = 0; i <= steps; ++i) {
        double t = double(i) / steps;
        // The two heights add up to at most 0.41, so the curve stays inside the rectangle, which
        // reaches 0.5 either way from its centre.
        double y = std::sin(t * 2 * M_PI) * 0.35 + std::sin(t * 2 * M_PI * 14) * 0.06;
        // Subtracted because y grows downwards in Qt.
        QPointF p(r.left() + t * r.width(), r.center().y() - y * r.height());
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

constexpr int kPlateWidth = 150;
constexpr int kPlateHeight = 96;

// An empty plate of the form's picture size: rounded, in `fill` with a darker rim.
QPixmap Plate(const QColor& fill)
{
    QPixmap pixmap(kPlateWidth, kPlateHeight);
    // A new pixmap's content is undefined; this also leaves the corners outside the rounding
    // clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(fill.darker(140), 3));
    painter.setBrush(fill);
    // Half of the 3-pixel rim lies outside the rectangle, so the inset of 2 keeps it from being
    // cut off at the edge.
    painter.drawRoundedRect(QRectF(2, 2, kPlateWidth - 4, kPlateHeight - 4), 14, 14);
    return pixmap;
}

// A plug-in adapter: its body, a status light and its name below.
void DrawAdapter(QPainter& painter, const QRectF& body, const QString& name, const QColor& ink)
{
    painter.setPen(QPen(ink, 2));
    painter.setBrush(QColor(250, 251, 253));
    painter.drawRoundedRect(body, 5, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(body.center().x(), body.top() + body.height() * 0.3), 2.5, 2.5);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(ink);
    // The name's box is 10 pixels wider than the body on both sides. A body from 16 to 44 gives a
    // name 6 to 54, still on the plate.
    painter.drawText(QRectF(body.left() - 10, body.bottom() + 2, body.width() + 20, 14), Qt::AlignCenter, name);
}

}  // namespace

QPixmap DyxVerdictPicture(const QString& word, const QColor& fill, const QColor& ink)
{
    QPixmap pixmap = Plate(fill);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setBold(true);
    // The word fills the picture with a margin, however long it is.
    for (int size = 38; size > 10; size -= 2) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(word) <= kPlateWidth - 28)
            break;
    }
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(0, 0, kPlateWidth, kPlateHeight), Qt::AlignCenter, word);
    return pixmap;
}

QPixmap DyxStationPicture()
{
    const QColor ink(60, 74, 92);
    QPixmap pixmap = Plate(QColor(214, 222, 232));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF left(16, 22, 28, 40);
    // Starts at 106 and ends at 134, as far from the right edge as the left adapter is from the
    // left.
    const QRectF right(kPlateWidth - 44, 22, 28, 40);
    // The line between them, with its carrier, drawn first so the adapters sit on it.
    painter.setPen(QPen(QColor(31, 95, 168), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(CarrierWave(QRectF(left.right(), left.top() + 4, right.left() - left.right(), left.height() - 8)));
    DrawAdapter(painter, left, "GN", ink);
    DrawAdapter(painter, right, "DUT", ink);
    return pixmap;
}

QPixmap DyxProductPicture(int width, int height)
{
    QPixmap pixmap(width, height);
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
    // At height 120 the line is 3 wide; the small icon sizes fall back to 2.
    painter.setPen(QPen(QColor(255, 200, 40), std::max(2.0, height / 40.0)));
    // The gradient brush is still set and would fill the open wave.
    painter.setBrush(Qt::NoBrush);
    // At 120 by 120 the wave gets the band from y 55 to 113, below the text's box, which ends at
    // 59.
    painter.drawPath(CarrierWave(area.adjusted(width * 0.06, height * 0.45, -width * 0.06, -height * 0.05)));
    QFont font = painter.font();
    font.setBold(true);
    // Height 120 gives 40 pixels; a 16-pixel icon would get 5 and is raised to 10.
    font.setPixelSize(std::max(10, height / 3));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area.adjusted(0, height * 0.06, 0, -height * 0.5), Qt::AlignCenter, "Dyx");
    return pixmap;
}

QIcon DyxIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(DyxProductPicture(size, size));
    return icon;
}
