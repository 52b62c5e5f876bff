#pragma once

#include "platform/ArchivedObject.h"
#include "platform/KeyedArchiver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <plist/plist.h>

// What a decoder accepts at most; the defaults suit every archive the product writes.
struct KeyedArchiveLimits
{
    qsizetype maxBytes = 64 * 1024 * 1024;
    int maxDepth = KeyedArchiver::MaxDepth;
    // Nodes visited, references included, so shared sub-trees cannot multiply the work.
    qsizetype maxNodes = 4 * 1000 * 1000;
};

// Reads keyed archives securely: every node (the root, each element of a list or map, each
// object of ours and what it decodes) must be of a class in the allowed set that applies to it,
// by "is a kind of" against the registry's hierarchy. Lists and maps pass their set on to their
// elements; an object of ours decodes its fields with the sets it names itself. Unknown classes,
// malformed archives, cycles and archives over the limits fail the whole decode.
class KeyedUnarchiver
{
public:
    using Limits = KeyedArchiveLimits;

    // The root value (see KeyedArchiver for the types), or an invalid QVariant with *error set.
    // A nil root is an invalid QVariant with an empty error. A refusal is logged only when
    // error is null: a caller that takes the reason logs it.
    static QVariant unarchivedObject(const QByteArray &data, const KeyedClassSet &allowed,
                                     QString *error = nullptr, const Limits &limits = Limits());

    template<class T>
    static std::shared_ptr<T>
    unarchivedObjectOfClass(const QByteArray &data, const KeyedClassSet &allowed,
                            QString *error = nullptr, const Limits &limits = Limits())
    {
        QString failure;
        const QVariant value = unarchivedObject(data, allowed, &failure, limits);
        auto object = std::dynamic_pointer_cast<T>(value.value<ArchivedObjectPtr>());
        if (failure.isEmpty() && value.isValid() && !object)
            failure = QStringLiteral("the archive's root is not of the expected class");
        if (error)
            *error = failure;
        return failure.isEmpty() ? object : nullptr;
    }

    // For initWithCoder: the fields of the object being decoded. A refused or malformed field
    // fails the whole decode (hasFailed) and gives a null value.
    bool containsValueForKey(const QString &key) const;
    QVariant decodeObjectOfClasses(const QString &key, const KeyedClassSet &allowed);
    QString decodeString(const QString &key);
    template<class T>
    std::shared_ptr<T> decodeObjectOfClass(const QString &key, const KeyedClassSet &allowed)
    {
        return castObject<T>(decodeObjectOfClasses(key, allowed), key);
    }
    // A list whose elements must all be objects of class T (nil elements are refused).
    template<class T>
    QList<std::shared_ptr<T>> decodeArrayOfObjects(const QString &key, const KeyedClassSet &allowed)
    {
        QList<std::shared_ptr<T>> objects;
        const QVariant value = decodeObjectOfClasses(key, allowed);
        if (!value.isValid() || hasFailed())
            return objects;
        if (value.typeId() != QMetaType::QVariantList) {
            failWithError(QStringLiteral("%1 is not a list").arg(key));
            return {};
        }
        for (const QVariant &element : value.toList()) {
            auto object = castObject<T>(element, key);
            if (!object) {
                failWithError(QStringLiteral("%1 holds an element of another class").arg(key));
                return {};
            }
            objects.append(object);
        }
        return objects;
    }
    // A list whose elements must all be texts (nil elements are refused).
    QStringList decodeArrayOfStrings(const QString &key, const KeyedClassSet &allowed);
    bool decodeBool(const QString &key);
    qint32 decodeInt32(const QString &key);
    qint64 decodeInt64(const QString &key);
    double decodeDouble(const QString &key);

    void failWithError(const QString &error);
    bool hasFailed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    KeyedUnarchiver(QList<plist_t> objects, const Limits &limits);
    KeyedUnarchiver(const KeyedUnarchiver &) = delete;
    KeyedUnarchiver &operator=(const KeyedUnarchiver &) = delete;

    template<class T> std::shared_ptr<T> castObject(const QVariant &value, const QString &key)
    {
        if (!value.isValid() || hasFailed())
            return nullptr;
        auto object = std::dynamic_pointer_cast<T>(value.value<ArchivedObjectPtr>());
        if (!object)
            failWithError(QStringLiteral("%1 is not of the expected class").arg(key));
        return object;
    }

    QVariant decodeUid(quint64 uid, const KeyedClassSet &allowed);
    QVariant decodeNode(quint64 uid, plist_t node, const KeyedClassSet &allowed);
    QVariant decodeClassed(quint64 uid, plist_t dict, const QString &className,
                           const KeyedClassSet &allowed);
    QVariant decodeOurObject(quint64 uid, plist_t dict, const QString &className);
    QVariantList decodeUidArray(plist_t array, const KeyedClassSet &allowed);
    QString classNameOf(plist_t dict);
    bool checkKind(const QString &className, const KeyedClassSet &allowed);
    plist_t field(const QString &key) const;
    std::optional<qint64> integerField(const QString &key);

    QList<plist_t> m_objects;
    Limits m_limits;
    plist_t m_current = nullptr; // dictionary of the object whose initWithCoder runs
    int m_depth = 0;
    qsizetype m_nodes = 0;
    QHash<quint64, ArchivedObjectPtr> m_decoded;
    QSet<quint64> m_inProgress;
    QString m_error;
};
