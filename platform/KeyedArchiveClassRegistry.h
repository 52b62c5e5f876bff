#pragma once

#include "platform/ArchivedObject.h"

#include <QStringList>

#include <functional>

class KeyedUnarchiver;

// The classes a keyed archive may name. Foundation's value classes are built in; every class of
// ours registers its name, superclass and a factory that runs its initWithCoder. Decoding never
// trusts the "$classes" list of an archive: the hierarchy always comes from here.
class KeyedArchiveClassRegistry
{
public:
    using Factory = std::function<ArchivedObjectPtr(KeyedUnarchiver &)>;

    // Registers (or replaces) a class; superclass must be registered already ("NSObject" at
    // least). Returns false and logs when it is not.
    static bool registerClass(const QString &name, const QString &superclass, Factory factory);

    // Registers T, which must be default-constructible and offer `bool
    // initWithCoder(KeyedUnarchiver &)`.
    template<class T> static bool registerClass(const QString &name, const QString &superclass)
    {
        return registerClass(name, superclass, [](KeyedUnarchiver &coder) -> ArchivedObjectPtr {
            auto object = std::make_shared<T>();
            if (!object->initWithCoder(coder))
                return nullptr;
            return object;
        });
    }

    static bool isRegistered(const QString &name);
    // The class followed by its superclasses up to "NSObject"; empty for an unknown class.
    static QStringList hierarchy(const QString &name);
    // True when the class or one of its superclasses is in allowed.
    static bool isKindOf(const QString &name, const KeyedClassSet &allowed);
    // The factory of one of our classes; empty for the built-in value classes and unknown names.
    static Factory factory(const QString &name);
};
