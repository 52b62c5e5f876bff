#pragma once

#include "engine/LoginItemEntry.h"

#include <QList>
#include <QMutex>

// What one scan of this process shares with its rule items: the login items enumerated at scan
// start, and the flags the extension items set when they remove a browser's extension. One per
// process; the scanner fills it at every scan start.
class ScanState
{
public:
    static ScanState &instance();

    QList<LoginItemEntry> loginItems() const;
    void setLoginItems(const QList<LoginItemEntry> &items);

    bool isRemovingChromeExtension() const;
    bool isRemovingFirefoxExtension() const;
    bool isRemovingSafariExtension() const;
    void setRemovingChromeExtension(bool value);
    void setRemovingFirefoxExtension(bool value);
    void setRemovingSafariExtension(bool value);

    // A new scan: no login items, no removing flags.
    void reset();

private:
    ScanState() = default;

    mutable QMutex m_lock;
    QList<LoginItemEntry> m_loginItems;
    bool m_removingChrome = false;
    bool m_removingFirefox = false;
    bool m_removingSafari = false;
};
