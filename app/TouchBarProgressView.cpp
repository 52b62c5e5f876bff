/*
 * Paints a rounded progress bar. Setters store a value, message or colour and schedule a repaint.
 * paintEvent clips to a rounded rectangle, fills the background and a two-half gradient up to the
 * value's share of the width, and writes the status text and percentage. It then draws the
 * optional border outside the clip.
 */
#include "app/TouchBarProgressView.h"

#include "app/ColorExtensions.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

TouchBarProgressView::TouchBarProgressView(QWidget *parent)
    : QWidget(parent)
    , m_tintColor(ColorExtensions::appMainColor().toQColor())
{
    setMinimumSize(160, 30);
}

TouchBarProgressView::TouchBarProgressView(const QRect &frame, QWidget *parent)
    : TouchBarProgressView(parent)
{
    setGeometry(frame);
    m_cornerRadius = 8.0;
}

void TouchBarProgressView::setDoubleValue(double value)
{
    m_value = value;
    update();
}

void TouchBarProgressView::setStatusMessage(const QString &message)
{
    m_statusMessage = message;
    update();
}

void TouchBarProgressView::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    update();
}

void TouchBarProgressView::setTintColor(const QColor &color)
{
    m_tintColor = color;
    update();
}

void TouchBarProgressView::setTextColor(const QColor &color)
{
    m_textColor = color;
    update();
}

void TouchBarProgressView::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

double TouchBarProgressView::filledWidth(double width) const
{
    // With the default range 0 to 1, a value of 0.25 in a 160-wide bar fills 40; an empty range
    // fills nothing instead of dividing by zero.
    const double range = m_maxValue - m_minValue;
    return range == 0.0 ? 0.0 : width * (m_value - m_minValue) / range;
}

QString TouchBarProgressView::percentText() const
{
    return QStringLiteral("%1%").arg(int(m_value * 100));
}

void TouchBarProgressView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // Clipping to the rounded rectangle gives the background and the fill rounded corners; the
    // border below turns clipping off so its stroke is not cut.
    clip.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.setClipPath(clip);
    drawProgressBar(painter);
    if (m_borderColor.isValid()) {
        painter.setClipping(false);
        painter.setPen(QPen(m_borderColor, 1.0));
        painter.setBrush(Qt::NoBrush);
        // Inset by half a pixel so the 1-point stroke lies wholly inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_cornerRadius,
                                m_cornerRadius);
    }
}

void TouchBarProgressView::drawProgressBar(QPainter &painter)
{
    const QRectF bounds(rect());
    if (m_backgroundColor.isValid())
        painter.fillRect(bounds, m_backgroundColor);

    const double filled = filledWidth(bounds.width());
    // For a 30-high bar at y 0, half is 15: the upper fill spans 0 to 15 with its gradient running
    // from 15 up to 0, and the lower one spans 15 to 30.
    const double half = bounds.height() / 2;
    const RGBColor tint = RGBColor::fromQColor(m_tintColor);
    const QColor lighter = ColorExtensions::lighterColor(tint).toQColor();
    const QColor darker = ColorExtensions::darkerColor(tint).toQColor();
    // Both halves run from the lighter colour at the middle line to the darker one at the edge.
    const auto halfGradient = [&](double from, double to) {
        QLinearGradient gradient(0, from, 0, to);
        gradient.setColorAt(0.0, lighter);
        gradient.setColorAt(0.5, m_tintColor);
        gradient.setColorAt(1.0, darker);
        return gradient;
    };
    const double middle = bounds.y() + half;
    painter.fillRect(QRectF(bounds.x(), bounds.y(), filled, half),
                     halfGradient(middle, bounds.y()));
    painter.fillRect(QRectF(bounds.x(), middle, filled, half),
                     halfGradient(middle, bounds.bottom()));

    painter.setFont(font());
    // Without a text colour the palette's window text is used, which is white when the view sits
    // in a strip.
    painter.setPen(m_textColor.isValid() ? m_textColor : palette().color(QPalette::WindowText));
    // Status text and percentage share this area, inset 8 pixels on each side, one aligned left
    // and the other right.
    const QRectF textArea = bounds.adjusted(8, 0, -8, 0);
    if (!m_statusMessage.isEmpty())
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, m_statusMessage);
    showPercentComplete(painter);
}

void TouchBarProgressView::showPercentComplete(QPainter &painter)
{
    painter.drawText(QRectF(rect()).adjusted(8, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter,
                     percentText());
}
