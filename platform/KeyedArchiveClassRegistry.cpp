/*
 * Keeps one process-wide table from class name to superclass and factory, guarded by a read-write
 * lock. It is seeded with Foundation's value classes, which have empty factories. registerClass
 * adds an entry under the write lock only when its superclass is already known, so each new class
 * links onto an existing chain. hierarchy walks the superclass links until NSObject's empty
 * superclass; isKindOf builds on it, and factory reads an entry directly.
 */
#include "platform/KeyedArchiveClassRegistry.h"

#include <QHash>
#include <QLoggingCategory>
#include <QReadWriteLock>

Q_LOGGING_CATEGORY(lcClassRegistry, "tessaly.keyedarchive")

namespace {
struct ClassEntry
{
    QString superclass;
    KeyedArchiveClassRegistry::Factory factory;
};

struct Registry
{
    QReadWriteLock lock;
    QHash<QString, ClassEntry> classes;

    Registry()
    {
        const std::pair<const char *, const char *> builtIns[] = {
            {"NSObject", ""},
            {"NSString", "NSObject"},
            {"NSMutableString", "NSString"},
            {"NSValue", "NSObject"},
            {"NSNumber", "NSValue"},
            {"NSData", "NSObject"},
            {"NSMutableData", "NSData"},
            {"NSDate", "NSObject"},
            {"NSURL", "NSObject"},
            {"NSArray", "NSObject"},
            {"NSMutableArray", "NSArray"},
            {"NSDictionary", "NSObject"},
            {"NSMutableDictionary", "NSDictionary"},
        };
        for (const auto &[name, superclass] : builtIns)
            classes.insert(QString::fromLatin1(name), {QString::fromLatin1(superclass), {}});
    }
};

Registry &registry()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static Registry instance;
    return instance;
}
} // namespace

bool KeyedArchiveClassRegistry::registerClass(const QString &name, const QString &superclass,
                                              Factory factory)
{
    Registry &reg = registry();
    QWriteLocker locker(&reg.lock);
    // No entry is keyed by "", so an empty superclass is refused too; every class of ours hangs
    // below a registered one.
    if (name.isEmpty() || !reg.classes.contains(superclass)) {
        qCCritical(lcClassRegistry)
            << "cannot register archive class" << name << "with superclass" << superclass;
        return false;
    }
    // insert replaces an existing entry, a built-in one included, with the new superclass and
    // factory.
    reg.classes.insert(name, {superclass, std::move(factory)});
    return true;
}

bool KeyedArchiveClassRegistry::isRegistered(const QString &name)
{
    Registry &reg = registry();
    QReadLocker locker(&reg.lock);
    return reg.classes.contains(name);
}

QStringList KeyedArchiveClassRegistry::hierarchy(const QString &name)
{
    Registry &reg = registry();
    QReadLocker locker(&reg.lock);
    QStringList chain;
    // "NSMutableArray" gives [NSMutableArray, NSArray, NSObject], ending at NSObject's ""
    // superclass. An unknown name anywhere in the chain, or a name met twice because a replacement
    // made a loop, gives an empty list.
    for (QString current = name; !current.isEmpty();) {
        const auto it = reg.classes.constFind(current);
        if (it == reg.classes.constEnd() || chain.contains(current))
            return {};
        chain.append(current);
        current = it->superclass;
    }
    return chain;
}

bool KeyedArchiveClassRegistry::isKindOf(const QString &name, const KeyedClassSet &allowed)
{
    const QStringList chain = hierarchy(name);
    // An unknown class has an empty chain and so is never a kind of anything.
    return std::any_of(chain.cbegin(), chain.cend(),
                       [&](const QString &cls) { return allowed.contains(cls); });
}

KeyedArchiveClassRegistry::Factory KeyedArchiveClassRegistry::factory(const QString &name)
{
    Registry &reg = registry();
    QReadLocker locker(&reg.lock);
    // value() of an unknown name is a default entry, whose factory is empty.
    return reg.classes.value(name).factory;
}
