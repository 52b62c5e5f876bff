#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class KeyedCoder;

// An object that crosses processes: it names its class and codes its fields by key.
class Codable
{
public:
    virtual ~Codable() = default;
    virtual QString className() const = 0;
    virtual void encodeWithCoder(KeyedCoder &coder) const = 0;
    virtual void initWithCoder(const KeyedCoder &coder) = 0;
};

using CodablePtr = std::shared_ptr<Codable>;

// TODO(keyed archive): stand-in for the platform keyed-archive layer until it lands. It keeps the
// coded tree in memory (one field map per object, class name under "$class") and decodes objects
// only through the class registry and an allowed-class set, as the real archive will; the model
// classes talk to it through the NSCoder-like calls below, which the real layer adapts.
class KeyedCoder
{
public:
    using Factory = std::function<CodablePtr()>;

    // Registers a class by name with its superclass name ("" for a root), for "is a kind of".
    static void registerClass(const QString &name, const QString &superclass, Factory factory);
    static bool isKindOf(const QString &name, const QString &ancestor);

    void encodeBool(const QString &key, bool value);
    void encodeString(const QString &key, const QString &value);
    void encodeStringList(const QString &key, const QStringList &value);
    void encodeUrl(const QString &key, const QUrl &value);
    void encodeObject(const QString &key, const CodablePtr &object);
    void encodeObjects(const QString &key, const QList<CodablePtr> &objects);

    bool decodeBool(const QString &key) const;
    QString decodeString(const QString &key) const;
    QStringList decodeStringList(const QString &key) const;
    QUrl decodeUrl(const QString &key) const;
    // Decodes only objects of an allowed class (or a subclass of one); anything else gives null.
    CodablePtr decodeObject(const QString &key, const QSet<QString> &allowed) const;
    QList<CodablePtr> decodeObjects(const QString &key, const QSet<QString> &allowed) const;
    bool containsKey(const QString &key) const { return m_fields.contains(key); }

    // The whole coded tree of one object, and the object decoded back from it.
    static QVariantMap archive(const Codable &object);
    static CodablePtr unarchive(const QVariantMap &tree, const QSet<QString> &allowed);

private:
    QVariantMap m_fields;
};

// Decodes a typed object; null when the key is missing or the coded class is not allowed.
template<class T>
std::shared_ptr<T> decodeObjectOf(const KeyedCoder &coder, const QString &key,
                                  const QSet<QString> &allowed)
{
    return std::dynamic_pointer_cast<T>(coder.decodeObject(key, allowed));
}
