/*
 * Holds one ScanState per process in a function-local static, and every getter, setter and reset
 * takes the same mutex, so rule items on different threads never see a half-written login list.
 * Each read returns its own copy of the list.
 */
#include "ScanState.h"

ScanState &ScanState::instance()
{
    static ScanState state;
    return state;
}

QList<LoginItemEntry> ScanState::loginItems() const
{
    QMutexLocker lock(&m_lock);
    return m_loginItems;
}

void ScanState::setLoginItems(const QList<LoginItemEntry> &items)
{
    QMutexLocker lock(&m_lock);
    m_loginItems = items;
}

bool ScanState::isRemovingChromeExtension() const
{
    QMutexLocker lock(&m_lock);
    return m_removingChrome;
}

bool ScanState::isRemovingFirefoxExtension() const
{
    QMutexLocker lock(&m_lock);
    return m_removingFirefox;
}

bool ScanState::isRemovingSafariExtension() const
{
    QMutexLocker lock(&m_lock);
    return m_removingSafari;
}

void ScanState::setRemovingChromeExtension(bool value)
{
    QMutexLocker lock(&m_lock);
    m_removingChrome = value;
}

void ScanState::setRemovingFirefoxExtension(bool value)
{
    QMutexLocker lock(&m_lock);
    m_removingFirefox = value;
}

void ScanState::setRemovingSafariExtension(bool value)
{
    QMutexLocker lock(&m_lock);
    m_removingSafari = value;
}

void ScanState::reset()
{
    QMutexLocker lock(&m_lock);
    // The list and all three flags are cleared under one lock, so no reader sees the old scan
    // mixed with the new one.
    m_loginItems.clear();
    m_removingChrome = m_removingFirefox = m_removingSafari = false;
}
