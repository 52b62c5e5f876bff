/*
 * Holds the one process-wide queue of login-item dictionaries waiting for the helper. A single
 * mutex covers every add, read, replace and take.
 */
#include "LoginItemQuarantine.h"

LoginItemQuarantine &LoginItemQuarantine::instance()
{
    static LoginItemQuarantine quarantine;
    return quarantine;
}

bool LoginItemQuarantine::addLoginItemToQuarantine(const LoginItemEntry &entry)
{
    const QVariantMap item = entry.dictionary();
    QMutexLocker lock(&m_lock);
    // Duplicates are judged by map equality, so two entries that differ only in a null versus an
    // empty field are both queued.
    if (!m_items.contains(item))
        m_items.append(item);
    return true;
}

QList<QVariantMap> LoginItemQuarantine::loginItemArray() const
{
    QMutexLocker lock(&m_lock);
    return m_items;
}

void LoginItemQuarantine::setLoginItemArray(const QList<QVariantMap> &items)
{
    QMutexLocker lock(&m_lock);
    m_items = items;
}

QList<QVariantMap> LoginItemQuarantine::takeLoginItemArray()
{
    QMutexLocker lock(&m_lock);
    return std::exchange(m_items, {});
}
