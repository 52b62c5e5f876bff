/*
 * Builds a strip widget from a provider. setProvider asks the provider for a bar, creates one item
 * per default identifier, lays their views out left to right and keeps the items for the
 * identifier lookups. clear tears them down, and visibility follows the controller's enable
 * signal.
 */
#include "app/TouchBarStrip.h"

#include "app/TouchBarController.h"
#include "app/TouchBarItem.h"
#include "app/TouchBarProgressView.h"

#include <QHBoxLayout>

TouchBarStrip::TouchBarStrip(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    // Auto fill makes the black Window colour actually paint; the white WindowText passes down to
    // children such as the progress view.
    setAutoFillBackground(true);
    QPalette strip = palette();
    strip.setColor(QPalette::Window, Qt::black);
    strip.setColor(QPalette::WindowText, Qt::white);
    setPalette(strip);
    setStyleSheet(QStringLiteral(
        "QPushButton { background: #3a3a3c; color: white; border: none; border-radius: 6px;"
        " padding: 6px 14px; min-height: 18px; }"
        "QPushButton:pressed { background: #5a5a5e; }"
        "QPushButton:disabled { color: #7a7a7e; }"));
    m_layout->setContentsMargins(8, 5, 8, 5);
    m_layout->setSpacing(8);
    // Windows are made before start-up enables the bar, so each strip follows the switch.
    connect(&TouchBarController::instance(), &TouchBarController::touchBarEnabledChanged, this,
            &TouchBarStrip::updateVisibility);
    updateVisibility();
}

TouchBarStrip::~TouchBarStrip()
{
    // Without this, the QWidget destructor would delete every child view, the shared progress view
    // included.
    clear();
}

void TouchBarStrip::clear()
{
    TouchBarProgressView *shared = TouchBarController::instance().touchBarProgressView();
    for (const auto &item : m_items) {
        QWidget *view = item->view();
        if (!view)
            continue;
        m_layout->removeWidget(view);
        // The shared progress view is hidden and detached rather than deleted, so the controller's
        // pointer stays live for the next strip.
        if (view == shared) {
            view->hide();
            view->setParent(nullptr);
        } else {
            delete view;
        }
    }
    m_items.clear();
    // Drops the layout entries that have no widget, such as the trailing stretch.
    while (QLayoutItem *rest = m_layout->takeAt(0))
        delete rest;
}

void TouchBarStrip::setProvider(TouchBarProvider *provider)
{
    clear();
    if (!provider)
        return;
    const std::unique_ptr<TouchBar> bar = provider->makeTouchBar();
    // A context with no bar leaves the strip empty.
    if (!bar->defaultItemIdentifiers)
        return;
    for (const QString &identifier : *bar->defaultItemIdentifiers) {
        std::unique_ptr<TouchBarItem> item = provider->makeItemForIdentifier(identifier);
        if (!item || !item->view())
            continue;
        // Only the progress bar takes spare width.
        const bool stretches = qobject_cast<TouchBarProgressView *>(item->view()) != nullptr;
        m_layout->addWidget(item->view(), stretches ? 1 : 0);
        item->view()->show();
        m_items.push_back(std::move(item));
    }
    // When no item stretches, this trailing spacer takes the spare width, so the items stay packed
    // to the left.
    m_layout->addStretch(0);
}

QStringList TouchBarStrip::itemIdentifiers() const
{
    QStringList identifiers;
    for (const auto &item : m_items)
        identifiers.append(item->identifier());
    return identifiers;
}

QWidget *TouchBarStrip::viewForIdentifier(const QString &identifier) const
{
    for (const auto &item : m_items) {
        if (item->identifier() == identifier)
            return item->view();
    }
    return nullptr;
}

void TouchBarStrip::updateVisibility()
{
    setVisible(TouchBarController::instance().isTouchBarEnabled());
}
