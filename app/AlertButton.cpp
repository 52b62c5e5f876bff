/*
 * Draws and hit-tests the push button only inside its bezel, which is narrowed by the sheets'
 * button spacing, so clicks in the side margins miss.
 */
#include "app/AlertButton.h"

#include "app/SheetLayout.h"

#include <QStyleOptionButton>
#include <QStylePainter>

AlertButton::AlertButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
}

QRect AlertButton::bezelRect() const
{
    const int spacing = SheetLayout::buttonSpacing(this);
    // The left inset takes the rounded-down half and the right inset the remainder, so odd spacing
    // still totals it: spacing 7 gives 3 on the left and 4 on the right.
    return rect().adjusted(spacing / 2, 0, -(spacing - spacing / 2), 0);
}

void AlertButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = bezelRect();
    painter.drawControl(QStyle::CE_PushButton, option);
}

bool AlertButton::hitButton(const QPoint &position) const
{
    return bezelRect().contains(position);
}
