/*
 * Turns protocol arguments into keyed-archive bytes and back. Every encoder builds a QVariant (a
 * list, or one object) and hands it to KeyedArchiver. Every decoder runs KeyedUnarchiver with the
 * caller's allowed class set, then checks the shape of the result element by element and refuses
 * the whole argument on the first mismatch. The group and item coders share the encodeObjects and
 * decodeObjects templates, which are defined here and so are instantiated only by this file.
 */
#include "connections/ProtocolCoding.h"

#include "platform/KeyedArchiver.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProtocolCoding, "tessaly.connections.coding")

namespace {
// Stores the reason when asked and yields false; the decoders call it for that side effect and
// then return nullopt.
bool refuse(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The decoded value, or nothing (with the reason) when the archive is refused.
std::optional<QVariant> unarchive(const QByteArray &bytes, const KeyedClassSet &allowed,
                                  QString *error)
{
    QString failure;
    // Failure is read from the failure text, not the value: an archived nil decodes to an invalid
    // QVariant that still counts as a success.
    QVariant value = KeyedUnarchiver::unarchivedObject(bytes, allowed, &failure);
    if (!failure.isEmpty()) {
        refuse(error, failure);
        return std::nullopt;
    }
    return value;
}
} // namespace

QByteArray ProtocolCoding::encodeList(const QVariantList &list)
{
    QString error;
    const QByteArray bytes = KeyedArchiver::archivedData(QVariant(list), &error);
    // Empty bytes mean archiving failed; they are logged and still returned to the caller.
    if (bytes.isEmpty())
        qCWarning(lcProtocolCoding) << "cannot archive a list:" << error;
    return bytes;
}

std::optional<QVariantList> ProtocolCoding::decodeList(const QByteArray &bytes,
                                                       const KeyedClassSet &allowed, QString *error)
{
    const std::optional<QVariant> decoded = unarchive(bytes, allowed, error);
    if (!decoded)
        return std::nullopt;
    const QVariant &value = *decoded;
    // A nil array is an empty one.
    if (!value.isValid())
        return QVariantList();
    // Anything other than an array, such as a lone string, is refused even when its class is
    // allowed.
    if (value.typeId() != QMetaType::QVariantList) {
        refuse(error, QStringLiteral("the archive holds no array"));
        return std::nullopt;
    }
    return value.toList();
}

template<class T> QByteArray ProtocolCoding::encodeObjects(const QList<std::shared_ptr<T>> &objects)
{
    QVariantList list;
    for (const std::shared_ptr<T> &object : objects) {
        // Null pointers are left out: encoding [group, null, group] archives two groups, and
        // decoding gives back a list of two.
        if (object)
            list.append(QVariant::fromValue(ArchivedObjectPtr(object)));
    }
    return encodeList(list);
}

template<class T>
std::optional<QList<std::shared_ptr<T>>>
ProtocolCoding::decodeObjects(const QByteArray &bytes, const KeyedClassSet &allowed, QString *error)
{
    const auto list = decodeList(bytes, allowed, error);
    if (!list)
        return std::nullopt;
    QList<std::shared_ptr<T>> objects;
    for (const QVariant &element : *list) {
        // dynamic_pointer_cast yields null for an element of another type, so such an element
        // refuses the whole array rather than being skipped.
        auto object = std::dynamic_pointer_cast<T>(element.value<ArchivedObjectPtr>());
        if (!object) {
            refuse(error, QStringLiteral("the array holds an element of another class"));
            return std::nullopt;
        }
        objects.append(object);
    }
    return objects;
}

QByteArray ProtocolCoding::encodeNotifier(const AppNotifier *notifier)
{
    QString error;
    ArchivedObjectPtr object;
    if (notifier) {
        // Only the guid is copied into a fresh notifier, so the archive carries the guid on an
        // otherwise default notifier.
        auto copy = std::make_shared<AppNotifier>();
        copy->setGuid(notifier->guid());
        object = copy;
    }
    // A null notifier leaves object empty, and it is archived as nil.
    const QByteArray bytes = KeyedArchiver::archivedData(object, &error);
    if (bytes.isEmpty())
        qCWarning(lcProtocolCoding) << "cannot archive the notifier:" << error;
    return bytes;
}

std::optional<std::shared_ptr<AppNotifier>>
ProtocolCoding::decodeNotifier(const QByteArray &bytes, const KeyedClassSet &allowed,
                               QString *error)
{
    const std::optional<QVariant> decoded = unarchive(bytes, allowed, error);
    if (!decoded)
        return std::nullopt;
    const QVariant &value = *decoded;
    // An archived nil gives an engaged optional holding a null pointer, which callers tell apart
    // from nullopt, a refusal.
    if (!value.isValid())
        return std::shared_ptr<AppNotifier>();
    auto notifier = std::dynamic_pointer_cast<AppNotifier>(value.value<ArchivedObjectPtr>());
    if (!notifier) {
        refuse(error, QStringLiteral("the archive holds no notifier"));
        return std::nullopt;
    }
    return notifier;
}

QByteArray ProtocolCoding::encodeGroups(const QList<AdwareDetectionGroupPtr> &groups)
{
    return encodeObjects(groups);
}

std::optional<QList<AdwareDetectionGroupPtr>>
ProtocolCoding::decodeGroups(const QByteArray &bytes, const KeyedClassSet &allowed, QString *error)
{
    return decodeObjects<AdwareDetectionGroup>(bytes, allowed, error);
}

QByteArray ProtocolCoding::encodeItems(const QList<AdwareDetectionItemPtr> &items)
{
    return encodeObjects(items);
}

std::optional<QList<AdwareDetectionItemPtr>>
ProtocolCoding::decodeItems(const QByteArray &bytes, const KeyedClassSet &allowed, QString *error)
{
    return decodeObjects<AdwareDetectionItem>(bytes, allowed, error);
}

QByteArray ProtocolCoding::encodeLoginItems(const QList<QVariantMap> &loginItems)
{
    QVariantList list;
    for (const QVariantMap &item : loginItems)
        list.append(item);
    return encodeList(list);
}

std::optional<QList<QVariantMap>> ProtocolCoding::decodeLoginItems(const QByteArray &bytes,
                                                                   const KeyedClassSet &allowed,
                                                                   QString *error)
{
    const auto list = decodeList(bytes, allowed, error);
    if (!list)
        return std::nullopt;
    QList<QVariantMap> items;
    for (const QVariant &element : *list) {
        // Each element must be a dictionary; one string among them refuses all the login items.
        if (element.typeId() != QMetaType::QVariantMap) {
            refuse(error, QStringLiteral("a login item is not a dictionary"));
            return std::nullopt;
        }
        items.append(element.toMap());
    }
    return items;
}

QByteArray ProtocolCoding::encodeTexts(const QStringList &texts)
{
    QVariantList list;
    for (const QString &text : texts)
        list.append(text);
    return encodeList(list);
}

std::optional<QStringList> ProtocolCoding::decodeTexts(const QByteArray &bytes,
                                                       const KeyedClassSet &allowed, QString *error)
{
    const auto list = decodeList(bytes, allowed, error);
    if (!list)
        return std::nullopt;
    QStringList texts;
    for (const QVariant &element : *list) {
        // The type is checked exactly, so a number or a byte array among the texts refuses the
        // list instead of being converted with toString.
        if (element.typeId() != QMetaType::QString) {
            refuse(error, QStringLiteral("the array holds something other than texts"));
            return std::nullopt;
        }
        texts.append(element.toString());
    }
    return texts;
}
