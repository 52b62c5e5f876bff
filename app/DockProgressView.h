#pragma once

#include <QColor>
#include <QWidget>

// A flat progress bar drawn over the application icon in the dock tile while a scan, removal or
// rules download runs.
class DockProgressView : public QWidget
{
    Q_OBJECT
public:
    explicit DockProgressView(QWidget *parent = nullptr);

    void setMinValue(double value) { m_minValue = value; }
    void setMaxValue(double value) { m_maxValue = value; }
    double minValue() const { return m_minValue; }
    double maxValue() const { return m_maxValue; }
    double value() const { return m_value; }
    void setDoubleValue(double value);
    // The fraction of the range the value reaches (0 for an empty range).
    double fraction() const;

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);
    QColor tintColor() const { return m_tintColor; }
    void setTintColor(const QColor &color);

    // The bar's filled rectangle within the given bounds.
    QRectF filledRect(const QRectF &bounds) const;
    // Draws the bar into bounds (also used for the dock tile image).
    void drawInto(QPainter &painter, const QRectF &bounds) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_minValue = 0.0;
    double m_maxValue = 1.0;
    double m_value = 0.0;
    QColor m_backgroundColor;
    QColor m_tintColor = QColor(0, 0, 255);
};
