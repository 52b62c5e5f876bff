/*
 * Makes premultiplied ARGB copies of images and builds effects from them: colour inversion onto a
 * canvas of a chosen size, two kinds of tinting, and an etched rendering painted onto a caller's
 * painter. The screen-scale helpers convert between pixel and point sizes with the primary
 * screen's device pixel ratio. Helpers in the anonymous namespace supply the shared steps: format
 * conversion, a transparent canvas, a one-colour silhouette and a grey copy. No state is kept
 * between calls.
 */
#include "app/ImageExtensions.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

namespace {
QImage argb(const QImage &image)
{
    // Every effect works on this format, so the composition modes below act on premultiplied
    // pixels.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage blank(const QSize &size)
{
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    // A newly constructed QImage holds uninitialised data, so this fill keeps undrawn areas
    // transparent rather than random.
    result.fill(Qt::transparent);
    return result;
}

// The image's shape in one colour.
QImage silhouette(const QImage &image, const QColor &color)
{
    QImage result = argb(image);
    QPainter painter(&result);
    // SourceIn keeps each destination pixel's alpha and takes the source colour, so the shape
    // keeps its soft edges and transparent pixels stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

// Grey of luminance times 0.75, alpha kept.
QImage monochrome(const QImage &image)
{
    // Unpremultiplied ARGB32 gives qGray the true colour channels, and its 32 bits per pixel make
    // the QRgb cast of each scan line valid.
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb pixel = line[x];
            // Adding 0.5 rounds to the nearest value: white gives qGray 255, then 255 * 0.75 + 0.5
            // = 191.75, which truncates to 191; black stays 0.
            const int grey = int(qGray(pixel) * 0.75 + 0.5);
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
        }
    }
    return argb(result);
}
} // namespace

double ImageExtensions::screenScale()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen the scale is 1.0, so both size conversions return their input
    // unchanged.
    return screen ? screen->devicePixelRatio() : 1.0;
}

bool ImageExtensions::isRetina()
{
    return screenScale() > 1.0;
}

QSizeF ImageExtensions::convertPixelSizeToPointSize(const QSizeF &size)
{
    // At a ratio of 2.0, 200x100 pixels become 100x50 points; the reverse conversion multiplies
    // instead.
    return size / screenScale();
}

QSizeF ImageExtensions::convertPointSizeToPixelSize(const QSizeF &size)
{
    return size * screenScale();
}

QImage ImageExtensions::invert(const QImage &image, const QSize &size)
{
    // Inversion runs on unpremultiplied data, so InvertRgb flips each colour channel to 255 minus
    // its value and leaves alpha alone.
    QImage inverted = image.convertToFormat(QImage::Format_ARGB32);
    inverted.invertPixels(QImage::InvertRgb);
    QImage result = blank(size);
    QPainter painter(&result);
    // Source copies the pixels with their alpha instead of blending; parts of the image beyond the
    // given size are clipped, and extra canvas stays transparent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, inverted);
    return result;
}

QImage ImageExtensions::invert(const QImage &image)
{
    return invert(image, image.size());
}

QImage ImageExtensions::imageTintedWithColor(const QImage &image, const QColor &color)
{
    QImage result = argb(image);
    if (!color.isValid())
        return result;
    QPainter painter(&result);
    // SourceAtop paints the colour only where the image has alpha, at that alpha, so the outline
    // and its opacity are kept.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(result.rect(), color);
    return result;
}

QImage ImageExtensions::tint(const QImage &image, const QColor &color)
{
    return tint(image, color, image.size());
}

QImage ImageExtensions::tint(const QImage &image, const QColor &color, const QSize &size)
{
    if (!color.isValid())
        return argb(image);
    // The constant colour multiplied over the grey image: where the image is transparent the
    // colour shows unchanged, as multiply compositing gives.
    QImage result = blank(size);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, monochrome(image));
    // Multiply scales each grey channel by the colour: grey 191 under pure red gives red 191,
    // green 0, blue 0.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.fillRect(result.rect(), color);
    return result;
}

void ImageExtensions::etch(QPainter &painter, const QImage &image)
{
    painter.save();
    // Images up to 64 pixels wide get a 1-pixel drop, wider ones 2.
    const int shadowOffset = image.width() <= 64 ? 1 : 2;
    // The white silhouette goes down first, offset downward, so the face drawn over it leaves a
    // white rim along the lower edge.
    painter.drawImage(0, shadowOffset, silhouette(image, Qt::white));

    QImage face = argb(image);
    {
        QPainter facePainter(&face);
        facePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The gradient runs from the bottom (position 0, grey 0.5) to the top (position 1, grey
        // 0.25), so the face is darker at the top.
        QLinearGradient gradient(0, face.height(), 0, 0);
        gradient.setColorAt(0.0, QColor::fromRgbF(0.5, 0.5, 0.5));
        gradient.setColorAt(1.0, QColor::fromRgbF(0.25, 0.25, 0.25));
        facePainter.fillRect(face.rect(), gradient);
    }
    painter.drawImage(0, 0, face);

    // Inner shadow: the inverse of the shape, moved down, kept only inside the shape.
    QImage inverse(image.size(), QImage::Format_ARGB32_Premultiplied);
    inverse.fill(Qt::black);
    {
        QPainter inversePainter(&inverse);
        // DestinationOut erases the black wherever the image is opaque, which leaves black only
        // outside the shape.
        inversePainter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        inversePainter.drawImage(0, 0, argb(image));
    }
    QImage inner = blank(image.size());
    {
        QPainter innerPainter(&inner);
        // Images up to 32 pixels wide get a stronger shadow (0.6) than larger ones (0.4).
        innerPainter.setOpacity(image.width() <= 32 ? 0.6 : 0.4);
        // Shifting the outside-black down one pixel pushes its top border into the shape, where it
        // shows as a shadow under the upper edge.
        innerPainter.drawImage(0, 1, inverse);
        innerPainter.setOpacity(1.0);
        // DestinationIn trims the shifted black to the image's alpha, so nothing is drawn outside
        // the shape.
        innerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        innerPainter.drawImage(0, 0, argb(image));
    }
    painter.drawImage(0, 0, inner);
    painter.restore();
}
