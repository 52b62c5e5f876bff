#pragma once

#include <QWidget>

#include <memory>
#include <vector>

class QHBoxLayout;
class TouchBarItem;
class TouchBarProvider;

// The Touch Bar drawn as a black strip at the bottom of a window: the items of its provider's
// bar, left to right. Shown exactly while the bar is enabled (TouchBarController::enableTouchBar).
class TouchBarStrip : public QWidget
{
    Q_OBJECT
public:
    explicit TouchBarStrip(QWidget *parent = nullptr);
    ~TouchBarStrip() override;

    // Rebuilds the strip from the provider's bar (its context may have changed); null empties it.
    void setProvider(TouchBarProvider *provider);
    QStringList itemIdentifiers() const;
    QWidget *viewForIdentifier(const QString &identifier) const;
    // Visible exactly when the Touch Bar is enabled.
    void updateVisibility();

private:
    void clear();

    QHBoxLayout *m_layout;
    std::vector<std::unique_ptr<TouchBarItem>> m_items;
};
