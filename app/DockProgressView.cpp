/*
 * A widget that keeps a value within a min–max range and paints the fraction reached as a tinted
 * rectangle over an optional background, clipped to rounded corners. drawInto serves both its own
 * paintEvent and painting into other images. Changing the value or a colour schedules a repaint;
 * changing the range does not.
 */
#include "app/DockProgressView.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal cornerRadius = 6.0;
}

DockProgressView::DockProgressView(QWidget *parent)
    : QWidget(parent)
{
}

void DockProgressView::setDoubleValue(double value)
{
    m_value = value;
    update();
}

double DockProgressView::fraction() const
{
    const double range = m_maxValue - m_minValue;
    // Example: min 0, max 200 and value 50 give 0.25. A value outside the range is not limited
    // here, so the fraction can drop below 0 or pass 1.
    return range == 0.0 ? 0.0 : (m_value - m_minValue) / range;
}

void DockProgressView::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    update();
}

void DockProgressView::setTintColor(const QColor &color)
{
    m_tintColor = color;
    update();
}

QRectF DockProgressView::filledRect(const QRectF &bounds) const
{
    // The fill starts at the left edge and its width scales with the fraction: bounds 100 wide at
    // 0.25 give 25.
    return {bounds.x(), bounds.y(), bounds.width() * fraction(), bounds.height()};
}

void DockProgressView::drawInto(QPainter &painter, const QRectF &bounds) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The rounded clip also rounds the ends of the fill.
    clip.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    // An invalid colour, the default, leaves the area behind the bar unpainted.
    if (m_backgroundColor.isValid())
        painter.fillRect(bounds, m_backgroundColor);
    painter.fillRect(filledRect(bounds), m_tintColor);
    // Restoring keeps the clip and antialiasing out of a painter the caller goes on using.
    painter.restore();
}

void DockProgressView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawInto(painter, rect());
}
