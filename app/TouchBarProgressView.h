#pragma once

#include <QColor>
#include <QWidget>

// The progress bar of the Touch Bar: a gradient bar lightest along its middle line, a status
// text at the left and the percentage at the right.
class TouchBarProgressView : public QWidget
{
    Q_OBJECT
public:
    // Corner radius 6.
    explicit TouchBarProgressView(QWidget *parent = nullptr);
    // Corner radius 8, placed at the given geometry.
    explicit TouchBarProgressView(const QRect &frame, QWidget *parent = nullptr);

    void setMinValue(double value) { m_minValue = value; }
    void setMaxValue(double value) { m_maxValue = value; }
    double value() const { return m_value; }
    void setDoubleValue(double value);
    QString statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const QString &message);

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);
    QColor tintColor() const { return m_tintColor; }
    void setTintColor(const QColor &color);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    // A 1-point border in this colour when set.
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);
    qreal cornerRadius() const { return m_cornerRadius; }

    // Width of the filled part within a bar of the given width.
    double filledWidth(double width) const;
    // "45%" for the value 0.456.
    QString percentText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawProgressBar(QPainter &painter);
    void showPercentComplete(QPainter &painter);

    double m_minValue = 0.0;
    double m_maxValue = 1.0;
    double m_value = 0.0;
    QColor m_backgroundColor;
    QColor m_tintColor;
    QColor m_textColor;
    QColor m_borderColor;
    QString m_statusMessage;
    qreal m_cornerRadius = 6.0;
};
