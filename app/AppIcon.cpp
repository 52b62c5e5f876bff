/*
 * Paints the application icon, a rounded tile with a vertical gradient of the main color, a white
 * shield and a check mark, into a square image of any size, and gathers several sizes into one
 * icon.
 */
#include "app/AppIcon.h"

#include "app/ColorExtensions.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QImage AppIcon::image(int size)
{
    QImage result(size, size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // All drawing uses a 64-unit design grid; scaling maps it to the pixel size, so size 16 gives
    // a factor of 0.25.
    painter.scale(size / 64.0, size / 64.0);

    const RGBColor main = ColorExtensions::appMainColor();
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0.0, ColorExtensions::lighterColor(main).toQColor());
    tile.setColorAt(1.0, ColorExtensions::darkerColor(main).toQColor());
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    // The tile leaves a 2-unit transparent margin on each side.
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);

    QPainterPath shield;
    shield.moveTo(32, 10);
    shield.lineTo(50, 17);
    shield.cubicTo(50, 36, 44, 47, 32, 55);
    shield.cubicTo(20, 47, 14, 36, 14, 17);
    shield.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(shield);

    QPen check(main.toQColor(), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(check);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(23, 32), QPointF(30, 39), QPointF(42, 25)}));
    return result;
}

QIcon AppIcon::icon()
{
    QIcon icon;
    // Each size becomes a separate pixmap, so Qt picks the closest one instead of scaling a single
    // image.
    for (const int size : {16, 32, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(image(size)));
    return icon;
}
