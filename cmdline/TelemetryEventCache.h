#pragma once

#include "cmdline/TelemetryEvent.h"

#include <QList>
#include <QMutex>
#include <QString>

// The events waiting to be sent, oldest first, kept enciphered in "Cache2.dat" in the product's
// data folder while any wait, so events recorded offline go out with a later command.
class TelemetryEventCache
{
public:
    static TelemetryEventCache &instance();

    static QString telemetryEventCacheDataFilePath();

    // An unusable file gives a log line and an empty cache; it is replaced by the next save.
    void load();
    // Removes the file when the cache is empty.
    void save();

    bool addTelemetryEvent(const TelemetryEventPtr &event);
    // Sends the cached events in order while the network is there and the service answers;
    // an event leaves the cache once any HTTP answer came for it (never retried after one) and
    // stays on no answer. True when at least one event was sent.
    bool postCachedTelemetryEvents();
    // True when an HTTP answer came.
    bool postTelemetryEvent(const TelemetryEventPtr &event);

    qsizetype count() const;
    // Null outside the cache.
    TelemetryEventPtr telemetryEventAtIndex(qsizetype index) const;
    QList<TelemetryEventPtr> telemetryEvents() const;

private:
    TelemetryEventCache();
    void removeEvent(const TelemetryEventPtr &event);

    mutable QMutex m_mutex;
    QList<TelemetryEventPtr> m_cacheArray;
};
