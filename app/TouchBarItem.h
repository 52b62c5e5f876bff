#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// One item of a Touch Bar: its identifier and the one view it shows. The item owns its view
// until a bar strip takes it (gives it a parent); the shared progress view is never owned.
class TouchBarItem
{
public:
    static constexpr double highVisibilityPriority = 1000.0;

    TouchBarItem(const QString &identifier, QWidget *view, bool ownsView = true);
    ~TouchBarItem();
    TouchBarItem(const TouchBarItem &) = delete;
    TouchBarItem &operator=(const TouchBarItem &) = delete;

    QString identifier() const { return m_identifier; }
    QWidget *view() const { return m_view; }
    double visibilityPriority() const { return m_visibilityPriority; }

private:
    QString m_identifier;
    QPointer<QWidget> m_view;
    bool m_ownsView;
    double m_visibilityPriority = highVisibilityPriority;
};
