/*
 * Archives objects as QVariantMap trees. encodeWithCoder fills a coder's fields, the class name is
 * stored under "$class", and nested objects become nested maps. A process-wide registry maps each
 * class name to its superclass and a factory. unarchive builds an object only when its class is a
 * kind of one in the caller's allowed set and has a factory, then passes a coder over the tree to
 * initWithCoder. Decoders check the stored type and return a default on any mismatch.
 */
#include "KeyedCoder.h"

#include <QMutex>

namespace {
const QString classKey = QStringLiteral("$class");

struct ClassEntry
{
    QString superclass;
    KeyedCoder::Factory factory;
};

// Guards the registry during registration, ancestry walks and factory lookup.
QMutex registryLock;
QHash<QString, ClassEntry> &registry()
{
    static QHash<QString, ClassEntry> classes;
    return classes;
}

bool isAllowed(const QString &name, const QSet<QString> &allowed)
{
    // An empty allowed set refuses every class. A tree without "$class" gives an empty name, which
    // no walk accepts.
    for (const QString &ancestor : allowed) {
        if (KeyedCoder::isKindOf(name, ancestor))
            return true;
    }
    return false;
}
} // namespace

void KeyedCoder::registerClass(const QString &name, const QString &superclass, Factory factory)
{
    QMutexLocker lock(&registryLock);
    // A second registration of the same name replaces the first.
    registry().insert(name, {superclass, std::move(factory)});
}

bool KeyedCoder::isKindOf(const QString &name, const QString &ancestor)
{
    QMutexLocker lock(&registryLock);
    QString current = name;
    // Walks the superclass chain for at most 32 steps, and an unregistered name has an empty
    // superclass that ends the walk. With B registered under A, isKindOf("B", "A") compares B,
    // moves to A and returns true. A non-empty name is a kind of itself.
    for (int depth = 0; !current.isEmpty() && depth < 32; ++depth) {
        if (current == ancestor)
            return true;
        current = registry().value(current).superclass;
    }
    return false;
}

void KeyedCoder::encodeBool(const QString &key, bool value)
{
    m_fields.insert(key, value);
}

void KeyedCoder::encodeString(const QString &key, const QString &value)
{
    // Null strings and empty URLs are not stored, so they decode as defaults; an empty non-null
    // string is kept.
    if (!value.isNull())
        m_fields.insert(key, value);
}

void KeyedCoder::encodeStringList(const QString &key, const QStringList &value)
{
    m_fields.insert(key, value);
}

void KeyedCoder::encodeUrl(const QString &key, const QUrl &value)
{
    if (!value.isEmpty())
        m_fields.insert(key, value);
}

void KeyedCoder::encodeObject(const QString &key, const CodablePtr &object)
{
    if (object)
        m_fields.insert(key, archive(*object));
}

void KeyedCoder::encodeObjects(const QString &key, const QList<CodablePtr> &objects)
{
    QVariantList coded;
    for (const CodablePtr &object : objects) {
        if (object)
            coded.append(archive(*object));
    }
    // Null entries are dropped, but the list is stored even when it ends up empty.
    m_fields.insert(key, coded);
}

bool KeyedCoder::decodeBool(const QString &key) const
{
    const QVariant value = m_fields.value(key);
    // A missing key or any non-bool value reads as false.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString KeyedCoder::decodeString(const QString &key) const
{
    const QVariant value = m_fields.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QStringList KeyedCoder::decodeStringList(const QString &key) const
{
    const QVariant value = m_fields.value(key);
    return value.typeId() == QMetaType::QStringList ? value.toStringList() : QStringList();
}

QUrl KeyedCoder::decodeUrl(const QString &key) const
{
    const QVariant value = m_fields.value(key);
    return value.typeId() == QMetaType::QUrl ? value.toUrl() : QUrl();
}

CodablePtr KeyedCoder::decodeObject(const QString &key, const QSet<QString> &allowed) const
{
    const QVariant value = m_fields.value(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return nullptr;
    return unarchive(value.toMap(), allowed);
}

QList<CodablePtr> KeyedCoder::decodeObjects(const QString &key, const QSet<QString> &allowed) const
{
    QList<CodablePtr> objects;
    // A non-list value iterates as empty. An item that is not a map has no class, so it is
    // dropped.
    for (const QVariant &item : m_fields.value(key).toList()) {
        if (CodablePtr object = unarchive(item.toMap(), allowed))
            objects.append(object);
    }
    return objects;
}

QVariantMap KeyedCoder::archive(const Codable &object)
{
    KeyedCoder coder;
    object.encodeWithCoder(coder);
    // Inserted after encoding, so the class name replaces any field the object stored under the
    // same key.
    coder.m_fields.insert(classKey, object.className());
    return coder.m_fields;
}

CodablePtr KeyedCoder::unarchive(const QVariantMap &tree, const QSet<QString> &allowed)
{
    const QString name = tree.value(classKey).toString();
    if (!isAllowed(name, allowed))
        return nullptr;
    Factory factory;
    {
        QMutexLocker lock(&registryLock);
        // The factory is copied out and the lock released before it and initWithCoder run. Nested
        // decodeObject calls can then take the non-recursive lock again without deadlocking.
        factory = registry().value(name).factory;
    }
    if (!factory)
        return nullptr;
    CodablePtr object = factory();
    KeyedCoder coder;
    coder.m_fields = tree;
    object->initWithCoder(coder);
    return object;
}
