#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TouchBarItem;
class TouchBarProvider;

// A bar as a window or sheet asks for it: who makes its items and which items it shows.
struct TouchBar
{
    TouchBarProvider *delegate = nullptr;
    QString customizationIdentifier;
    // Null for a context that has no bar.
    std::optional<QStringList> defaultItemIdentifiers;
    QStringList customizationAllowedItemIdentifiers;
};

// A window or sheet controller with a Touch Bar: it names its context and the object that
// receives the bar buttons' actions (slots such as clickCancelButton(QObject *)), and makes its
// items through the shared TouchBarController.
class TouchBarProvider
{
public:
    virtual ~TouchBarProvider() = default;
    virtual int touchBarContext() const = 0;
    virtual QObject *touchBarResponder() = 0;

    std::unique_ptr<TouchBar> makeTouchBar();
    // Makes the controller's context and responder this provider's, then asks it for the item.
    std::unique_ptr<TouchBarItem> makeItemForIdentifier(const QString &identifier);
};
