#pragma once

#include "platform/ArchivedObject.h"

#include <QMutex>
#include <QString>

class KeyedUnarchiver;

// The identity of one front-end process: an upper-case UUID text that tags its scan requests
// and every scan notification, so a receiver can ignore another front end's scan.
class AppNotifier : public ArchivedObject
{
public:
    // A notifier without identity (guid null); only the shared instance and decoded copies
    // carry one.
    AppNotifier() = default;

    // The process's identity, created once (also under concurrent first calls).
    static std::shared_ptr<AppNotifier> instance();

    QString guid() const;
    void setGuid(const QString &guid);

    static bool supportsSecureCoding() { return true; }
    QString archiveClassName() const override { return QStringLiteral("AppNotifier"); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

private:
    mutable QMutex m_mutex;
    QString m_guid;
};
