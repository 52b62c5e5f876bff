#pragma once

#include <QPushButton>

// A push button of the alert panel. Its bezel stands inside its frame with half the sheets'
// button spacing on each side, so buttons whose frames touch (the panel lays them edge to edge)
// show the same gap as the buttons of a sheet.
class AlertButton : public QPushButton
{
    Q_OBJECT
public:
    AlertButton(const QString &title, QWidget *parent);

    // The bezel within the button's own rectangle.
    QRect bezelRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override;
};
