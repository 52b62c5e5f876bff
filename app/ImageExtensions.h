#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

class QPainter;

// Screen-scale helpers and image effects: inversion and tinting for highlighted buttons, and an
// etched look.
class ImageExtensions
{
public:
    // True when the primary screen's device pixel ratio is above 1.0.
    static bool isRetina();
    static double screenScale();
    static QSizeF convertPixelSizeToPointSize(const QSizeF &size);
    static QSizeF convertPointSizeToPixelSize(const QSizeF &size);

    // A new image of the given size showing the image at its origin with its colours inverted
    // (alpha kept).
    static QImage invert(const QImage &image, const QSize &size);
    // The same at the image's own (pixel) size.
    static QImage invert(const QImage &image);
    // A copy in which every opaque pixel takes the colour and transparent pixels stay
    // transparent; an invalid colour leaves the copy as it is.
    static QImage imageTintedWithColor(const QImage &image, const QColor &color);
    // The image in grey (luminance times 0.75) multiplied by the colour; a copy when the colour
    // is invalid.
    static QImage tint(const QImage &image, const QColor &color);
    static QImage tint(const QImage &image, const QColor &color, const QSize &size);
    // Draws an etched rendering of the image at the origin of the painter: a white drop shadow
    // below, a grey gradient in the image's shape and an inner shadow.
    static void etch(QPainter &painter, const QImage &image);
};
