#pragma once

#include "base/AppNotifier.h"
#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareDetectionItem.h"
#include "platform/KeyedUnarchiver.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The objects of the protocols as keyed-archive bytes. Decoding takes the class set that the
// protocol declares for the argument (XPCProtocols::argumentClasses) and refuses the whole
// argument, with a reason, when anything in it is of another class.
class ProtocolCoding
{
public:
    static QByteArray encodeNotifier(const AppNotifier *notifier);
    // A null pointer for an archived nil; nullopt when refused.
    static std::optional<std::shared_ptr<AppNotifier>>
    decodeNotifier(const QByteArray &bytes, const KeyedClassSet &allowed, QString *error);

    static QByteArray encodeGroups(const QList<AdwareDetectionGroupPtr> &groups);
    static std::optional<QList<AdwareDetectionGroupPtr>>
    decodeGroups(const QByteArray &bytes, const KeyedClassSet &allowed, QString *error);

    static QByteArray encodeItems(const QList<AdwareDetectionItemPtr> &items);
    static std::optional<QList<AdwareDetectionItemPtr>>
    decodeItems(const QByteArray &bytes, const KeyedClassSet &allowed, QString *error);

    static QByteArray encodeLoginItems(const QList<QVariantMap> &loginItems);
    static std::optional<QList<QVariantMap>>
    decodeLoginItems(const QByteArray &bytes, const KeyedClassSet &allowed, QString *error);

    static QByteArray encodeTexts(const QStringList &texts);
    static std::optional<QStringList> decodeTexts(const QByteArray &bytes,
                                                  const KeyedClassSet &allowed, QString *error);

private:
    static QByteArray encodeList(const QVariantList &list);
    static std::optional<QVariantList> decodeList(const QByteArray &bytes,
                                                  const KeyedClassSet &allowed, QString *error);
    template<class T> static QByteArray encodeObjects(const QList<std::shared_ptr<T>> &objects);
    template<class T>
    static std::optional<QList<std::shared_ptr<T>>>
    decodeObjects(const QByteArray &bytes, const KeyedClassSet &allowed, QString *error);
};
