#pragma once

#include <QMetaType>
#include <QSet>
#include <QString>

#include <memory>

class KeyedArchiver;
class KeyedUnarchiver;

// An object that travels as a keyed archive: across the bus and into "settings.dat",
// "Cache2.dat" and "catalog.dat". A class also registers itself with KeyedArchiveClassRegistry
// under its archive class name and implements `bool initWithCoder(KeyedUnarchiver &)`.
class ArchivedObject
{
public:
    virtual ~ArchivedObject() = default;
    // The class name written to the archive; the registry knows its superclasses.
    virtual QString archiveClassName() const = 0;
    virtual void encodeWithCoder(KeyedArchiver &coder) const = 0;
};

using ArchivedObjectPtr = std::shared_ptr<ArchivedObject>;
Q_DECLARE_METATYPE(ArchivedObjectPtr)

// Class names a decoder accepts; a node passes when its class or one of its superclasses is in
// the set ("NSArray" admits "NSMutableArray", "AdwareRemovalAction" admits its subclasses).
using KeyedClassSet = QSet<QString>;
