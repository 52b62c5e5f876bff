/*
 * A single, program-wide source of Touch Bar content. The button table links each item name to a
 * title key, a tag and the signature of a responder slot. makeTouchBar gives the default item
 * identifiers for a context, and makeItemForIdentifier turns each identifier back into a widget
 * that fits the context set last by setTouchBarContext. A button's click finds its slot through
 * the tag and calls that slot on the current responder. One progress view lives as long as the
 * controller and is shared by every progress item.
 */
#include "app/TouchBarController.h"

#include "app/AppIcon.h"
#include "app/ColorExtensions.h"
#include "app/TouchBarItem.h"
#include "app/TouchBarProgressView.h"
#include "base/Utility.h"
#include "platform/ProductSettings.h"

#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>

namespace {
// One Touch Bar button: its item name, its title key, the tag stored on the widget, and the
// normalized slot signature its click calls on the responder.
struct ButtonDefinition
{
    const char *name;
    const char *titleKey;
    int tag;
    const char *action;
};

// Close and Cancel call the same slot; actionForTag takes the first row whose tag matches.
const ButtonDefinition buttonDefinitions[] = {
    {"scanButton", "TouchBarScanButton", TouchBarController::ScanButtonTag,
     "clickScanAdwareButton(QObject*)"},
    {"cancelButton", "TouchBarCancelButton", TouchBarController::CancelButtonTag,
     "clickCancelButton(QObject*)"},
    {"nextStepsButton", "TouchBarNextStepsButton", TouchBarController::NextStepsButtonTag,
     "clickNextStepsButton(QObject*)"},
    {"helpButton", "TouchBarHelpButton", TouchBarController::HelpButtonTag,
     "clickGetHelpButton(QObject*)"},
    {"closeButton", "TouchBarCloseButton", TouchBarController::CloseButtonTag,
     "clickCancelButton(QObject*)"},
    {"removeThreatsButton", "TouchBarRemoveThreatsButton",
     TouchBarController::RemoveThreatsButtonTag, "clickRemoveAdwareButton(QObject*)"},
};

// Linear search by item name; null for a name that is not a button.
const ButtonDefinition *buttonDefinition(const QString &name)
{
    for (const ButtonDefinition &definition : buttonDefinitions) {
        if (name == QLatin1String(definition.name))
            return &definition;
    }
    return nullptr;
}

QString localized(const char *key)
{
    return Utility::localizedString(QString::fromLatin1(key));
}
} // namespace

TouchBarController &TouchBarController::instance()
{
    // Function-local statics are made once, also under concurrency.
    static TouchBarController *const shared = new TouchBarController;
    return *shared;
}

TouchBarController::TouchBarController()
{
    // Made once and reused by each progress bar item that follows; setProgress writes to it.
    auto *progressView = new TouchBarProgressView;
    progressView->setBackgroundColor(Qt::black);
    progressView->setTextColor(Qt::white);
    m_touchBarProgressView = progressView;
}

QString TouchBarController::customizationIdentifier()
{
    return QStringLiteral("com.tessaly.ZelkTouchBar");
}

QString TouchBarController::itemIdentifier(const QString &name)
{
    return customizationIdentifier() + QLatin1Char('.') + name;
}

QString TouchBarController::otherItemsProxyIdentifier()
{
    return QStringLiteral("NSTouchBarItemIdentifierOtherItemsProxy");
}

void TouchBarController::enableTouchBar(bool enable)
{
    // On only when the caller asks for it and the product setting, off by default, allows it.
    const bool enabled = enable
        && ProductSettings::value(QStringLiteral("Application/ShowTouchBar"), false).toBool();
    // The signal goes out only when the state changes.
    if (enabled == m_touchBarEnabled)
        return;
    m_touchBarEnabled = enabled;
    Q_EMIT touchBarEnabledChanged(enabled);
}

std::unique_ptr<TouchBar> TouchBarController::makeTouchBar(TouchBarProvider *delegate,
                                                           qint32 context)
{
    auto bar = std::make_unique<TouchBar>();
    bar->delegate = delegate;
    bar->customizationIdentifier = customizationIdentifier();
    bar->defaultItemIdentifiers = buildTouchBarItemArray(context);
    // Only the bar's own identifier may be customised, so no item can be.
    bar->customizationAllowedItemIdentifiers = {customizationIdentifier()};
    return bar;
}

std::optional<QStringList> TouchBarController::buildTouchBarItemArray(qint32 context)
{
    QStringList names;
    // Example: ProgressContext gives the customization identifier followed by ".logoImage", and so
    // on through ".cancelButton".
    switch (context) {
    case MainWindowContext:
        names = {"logoImage", "titleLabel", "scanButton", "nextStepsButton", "helpButton"};
        break;
    case ProgressContext:
        names = {"logoImage", "titleLabel", "progressBar", "cancelButton"};
        break;
    case DetectionListContext:
        names = {"logoImage",       "titleLabel",  "statusEmojiLabel",
                 "statusTextLabel", "closeButton", "removeThreatsButton"};
        break;
    case NothingFoundContext:
    case RemovalFollowUpContext:
    case ScanCancelledContext:
        names = {"logoImage", "titleLabel", "statusEmojiLabel", "statusTextLabel", "closeButton"};
        break;
    default:
        // An unknown context gives no item list at all.
        return std::nullopt;
    }
    QStringList identifiers;
    for (const QString &name : names)
        identifiers.append(itemIdentifier(name));
    // The proxy comes last, so items from other sources follow the bar's own.
    identifiers.append(otherItemsProxyIdentifier());
    return identifiers;
}

void TouchBarController::setTouchBarContext(qint32 context, QObject *responder)
{
    // makeItemForIdentifier and the clicks read both values, so they must be set before the items
    // are built.
    m_touchBarContext = context;
    m_responder = responder;
}

QWidget *TouchBarController::makeLabel(const QString &text, const QColor &color,
                                       int pointSize) const
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(pointSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QWidget *TouchBarController::makeButton(const QString &name)
{
    const ButtonDefinition *definition = buttonDefinition(name);
    // Needs a known button name; makeItemForIdentifier checks the name before calling this.
    auto *button = new QPushButton(localized(definition->titleKey));
    button->setProperty("tag", definition->tag);
    // Next Steps is disabled only in the progress context.
    button->setEnabled(
        !(definition->tag == NextStepsButtonTag && m_touchBarContext == ProgressContext));
    // The button passes itself, so the click is routed by its own tag.
    connect(button, &QPushButton::clicked, this, [this, button] { clickTouchBarButton(button); });
    return button;
}

std::unique_ptr<TouchBarItem> TouchBarController::makeItemForIdentifier(const QString &identifier)
{
    const QString prefix = customizationIdentifier() + QLatin1Char('.');
    // Identifiers that do not belong to this bar, such as the proxy, give no item.
    if (!identifier.startsWith(prefix))
        return nullptr;
    const QString name = identifier.mid(prefix.size());
    QWidget *view = nullptr;
    if (name == QLatin1String("logoImage")) {
        auto *logo = new QLabel;
        logo->setPixmap(QPixmap::fromImage(AppIcon::image(30)));
        view = logo;
    } else if (name == QLatin1String("titleLabel")) {
        view = makeLabel(QStringLiteral("Tessaly\nAnti-Malware"),
                         ColorExtensions::appMainColor().toQColor(), 12);
    } else if (name == QLatin1String("statusEmojiLabel")) {
        // Detection list uses the "bad" text, cancelled scan the "cancelled" one, and every other
        // context the "good" one.
        const char *key = m_touchBarContext == DetectionListContext ? "TouchBarStatusTextBad"
            : m_touchBarContext == ScanCancelledContext             ? "TouchBarStatusTextCancelled"
                                                                    : "TouchBarStatusTextGood";
        view = makeLabel(localized(key), Qt::green, 18);
    } else if (name == QLatin1String("statusTextLabel")) {
        const char *key = m_touchBarContext == DetectionListContext
            ? "TouchBarScanStatusCompleteThreatsDetected"
            : m_touchBarContext == RemovalFollowUpContext
            ? "TouchBarScanStatusCompleteThreatsRemoved"
            : m_touchBarContext == ScanCancelledContext ? "TouchBarScanStatusCancelled"
                                                        : "TouchBarScanStatusComplete";
        const bool threats = m_touchBarContext == DetectionListContext;
        // Over the dark red of the threats status, red text could not be read: it is white.
        auto *label = static_cast<QLabel *>(
            makeLabel(localized(key), threats ? QColor(Qt::white) : QColor(Qt::green), 12));
        if (threats) {
            label->setContentsMargins(6, 0, 6, 0);
            label->setAutoFillBackground(true);
            QPalette palette = label->palette();
            palette.setColor(QPalette::Window, QColor::fromRgbF(0.7f, 0, 0, 1));
            label->setPalette(palette);
        }
        view = label;
    } else if (name == QLatin1String("progressBar")) {
        // The shared view is handed out only in the progress context.
        if (m_touchBarContext != ProgressContext || !m_touchBarProgressView)
            return nullptr;
        m_touchBarProgressView->setBorderColor(Qt::white);
        // Wraps the shared view rather than a new widget.
        return std::make_unique<TouchBarItem>(identifier, m_touchBarProgressView.data(), false);
    } else if (buttonDefinition(name)) {
        view = makeButton(name);
    } else {
        return nullptr;
    }
    return std::make_unique<TouchBarItem>(identifier, view);
}

QByteArray TouchBarController::actionForTag(int tag)
{
    for (const ButtonDefinition &definition : buttonDefinitions) {
        if (definition.tag == tag)
            return QByteArray(definition.action);
    }
    return {};
}

void TouchBarController::clickTouchBarButton(QObject *sender)
{
    if (!sender || !m_responder)
        return;
    // Example: the cancel button's tag gives "clickCancelButton(QObject*)", so in a progress sheet
    // the Touch Bar's Cancel goes through that sheet's press-once slot.
    const QByteArray action = actionForTag(sender->property("tag").toInt());
    if (action.isEmpty())
        return;
    const QMetaObject *meta = m_responder->metaObject();
    const int index
        = meta->indexOfMethod(QMetaObject::normalizedSignature(action.constData()).constData());
    // A responder without the slot ignores the click.
    if (index < 0)
        return;
    // Called right away, passing the controller as the argument.
    meta->method(index).invoke(m_responder.data(), Qt::DirectConnection, Q_ARG(QObject *, this));
}

void TouchBarController::setProgress(double value)
{
    // Ignored outside the progress context.
    if (m_touchBarContext == ProgressContext && m_touchBarProgressView)
        m_touchBarProgressView->setDoubleValue(value);
}
