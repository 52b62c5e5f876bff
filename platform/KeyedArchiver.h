#pragma once

#include "platform/ArchivedObject.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <plist/plist.h>

// Writes the binary property-list form of a keyed archive ("$archiver" "NSKeyedArchiver",
// "$objects", "$top" "root"). Values are property-list QVariants (QString, bool, integers,
// double, QByteArray, QDateTime, QUrl, QVariantList, QVariantMap) and ArchivedObjectPtr;
// a null QString or an invalid QVariant is nil. Lists and maps are written as the mutable
// Foundation classes, so they pass checks for either form. Objects of ours that appear twice
// are written once, so shared objects stay shared after decoding.
class KeyedArchiver
{
public:
    // Nesting deeper than this is refused on both sides (it also stops runaway structures).
    static constexpr int MaxDepth = 64;

    static QByteArray archivedData(const QVariant &root, QString *error = nullptr);
    static QByteArray archivedData(const ArchivedObjectPtr &root, QString *error = nullptr);

    // For encodeWithCoder: values of the object being written, under their keys.
    void encodeObject(const QString &key, const QVariant &value);
    void encodeObject(const QString &key, const ArchivedObjectPtr &object);
    void encodeString(const QString &key, const QString &text);
    template<class T>
    void encodeObjects(const QString &key, const QList<std::shared_ptr<T>> &objects)
    {
        QVariantList list;
        list.reserve(objects.size());
        for (const auto &object : objects)
            list.append(QVariant::fromValue(ArchivedObjectPtr(object)));
        encodeObject(key, list);
    }
    void encodeBool(const QString &key, bool value);
    void encodeInt32(const QString &key, qint32 value);
    void encodeInt64(const QString &key, qint64 value);
    void encodeDouble(const QString &key, double value);

    // Marks the archive as failed; archivedData then returns empty bytes with this error.
    void failWithError(const QString &error);

private:
    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver &) = delete;
    KeyedArchiver &operator=(const KeyedArchiver &) = delete;

    QByteArray finish(quint64 rootUid, QString *error);
    quint64 valueUid(const QVariant &value);
    quint64 objectUid(const ArchivedObjectPtr &object);
    quint64 stringUid(const QString &text);
    quint64 classUid(const QString &name);
    quint64 appendObject(plist_t node);
    void setCurrent(const QString &key, plist_t node);

    plist_t m_objects;
    plist_t m_current = nullptr; // dictionary of the object whose encodeWithCoder runs
    QHash<const ArchivedObject *, quint64> m_objectUids;
    QHash<QString, quint64> m_stringUids;
    QHash<QString, quint64> m_classUids;
    int m_depth = 0;
    QString m_error;
};
