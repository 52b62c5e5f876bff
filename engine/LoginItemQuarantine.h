#pragma once

#include "engine/LoginItemEntry.h"

#include <QList>
#include <QMutex>
#include <QVariantMap>

// Login items the service could not delete itself, queued (dictionary form) for the helper.
class LoginItemQuarantine
{
public:
    static LoginItemQuarantine &instance();

    // Appends the entry's dictionary unless an equal one is queued; always true.
    bool addLoginItemToQuarantine(const LoginItemEntry &entry);
    QList<QVariantMap> loginItemArray() const;
    void setLoginItemArray(const QList<QVariantMap> &items);
    // Hands the queue on and clears it.
    QList<QVariantMap> takeLoginItemArray();

private:
    LoginItemQuarantine() = default;

    mutable QMutex m_lock;
    QList<QVariantMap> m_items;
};
