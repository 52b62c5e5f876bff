/*
 * Paints the widget's whole rectangle with a top-to-bottom white-to-light-grey gradient on each
 * repaint.
 */
#include "app/AboutView.h"

#include <QLinearGradient>
#include <QPainter>

AboutView::AboutView(QWidget *parent)
    : QWidget(parent)
{
}

void AboutView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, Qt::white);
    gradient.setColorAt(1.0, Qt::lightGray);
    painter.fillRect(rect(), gradient);
}
