#pragma once

#include <QWidget>

// A window background: a vertical gradient from white at the top to light grey at the bottom.
class AboutView : public QWidget
{
    Q_OBJECT
public:
    explicit AboutView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
