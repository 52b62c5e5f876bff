/*
 * A flat push button that keeps two images: the given one and an inverted copy tinted with the
 * main colour. It swaps them when the mouse enters or leaves while the button is enabled. Each
 * change of the enabled state resets the image, border colour and cursor through
 * updateEnabledLook. paintEvent draws its gradient under the base button's painting and its border
 * over it.
 */
#include "app/HighlightButton.h"

#include "app/ColorExtensions.h"
#include "app/ImageExtensions.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal cornerRadius = 7.0;
}

HighlightButton::HighlightButton(const QImage &image, const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    // Flat, so the base class draws no bevel over the custom gradient.
    setFlat(true);
    buildImages(image);
    showImage(m_normalImage);
    updateEnabledLook();
}

void HighlightButton::buildImages(const QImage &image)
{
    m_normalImage = image;
    // A null image gives a null highlight, so hovering then shows no icon.
    m_highlightImage = image.isNull()
        ? QImage()
        : ImageExtensions::imageTintedWithColor(ImageExtensions::invert(image, image.size()),
                                                ColorExtensions::appMainColor().toQColor());
}

void HighlightButton::setButtonImage(const QImage &image)
{
    buildImages(image);
    // Rebuilding while the mouse is over an enabled button keeps the highlighted look.
    showImage(underMouse() && isEnabled() ? m_highlightImage : m_normalImage);
}

void HighlightButton::showImage(const QImage &image)
{
    m_shownImage = image;
    setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    // The icon is shown at the image's own size; a null image keeps the previous icon size.
    if (!image.isNull())
        setIconSize(image.size());
    update();
}

void HighlightButton::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void HighlightButton::updateEnabledLook()
{
    // A button disabled while hovered drops the highlight it was showing.
    if (!isEnabled())
        showImage(m_normalImage);
    setBorderColor(isEnabled() ? QColor(Qt::black) : QColor(Qt::darkGray));
    if (isEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void HighlightButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    // The base handler runs first, and only changes of the enabled state matter here.
    if (event->type() == QEvent::EnabledChange)
        updateEnabledLook();
}

void HighlightButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    if (isEnabled())
        showImage(m_highlightImage);
}

void HighlightButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    // Leaving restores the normal image whether or not the button is enabled.
    showImage(m_normalImage);
}

void HighlightButton::paintEvent(QPaintEvent *event)
{
    // The half-pixel inset puts the 1-pixel border on pixel centres, so the widget edge does not
    // cut it.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(bounds, cornerRadius, cornerRadius);
    {
        // This painter is scoped to end before the base class paints, since only one painter may
        // be active on a widget at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isEnabled()) {
            // White at the bottom to light grey at the top.
            QLinearGradient gradient(0, height(), 0, 0);
            gradient.setColorAt(0.0, Qt::white);
            gradient.setColorAt(1.0, Qt::lightGray);
            painter.fillPath(outline, gradient);
        }
    }
    // The base class draws the icon and title over the gradient.
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is drawn last, so neither the gradient nor the base painting covers it.
    painter.setPen(QPen(m_borderColor, 1.0));
    painter.drawPath(outline);
}
