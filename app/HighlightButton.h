#pragma once

#include <QColor>
#include <QImage>
#include <QPushButton>

// An image button whose image turns into a highlighted version (inverted, tinted with the main
// colour) while the mouse is over it, with a rounded border, a pointing-hand cursor and a soft
// gradient behind the image and title.
class HighlightButton : public QPushButton
{
    Q_OBJECT
public:
    explicit HighlightButton(const QImage &image = {}, const QString &title = {},
                             QWidget *parent = nullptr);

    QImage normalImage() const { return m_normalImage; }
    QImage highlightImage() const { return m_highlightImage; }
    // The image the button shows now.
    QImage shownImage() const { return m_shownImage; }
    QColor borderColor() const { return m_borderColor; }

    void setButtonImage(const QImage &image);
    void setBorderColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildImages(const QImage &image);
    void showImage(const QImage &image);
    void updateEnabledLook();

    QImage m_normalImage;
    QImage m_highlightImage;
    QImage m_shownImage;
    QColor m_borderColor = Qt::black;
};
