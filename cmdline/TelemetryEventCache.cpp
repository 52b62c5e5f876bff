/*
 * Keeps the events waiting to be sent, in memory and in an enciphered archive file holding an
 * array of events. The singleton registers the event class and loads the file on first use. Each
 * add and each successful send rewrites the file from the in-memory list, and an empty list
 * removes the file. The mutex guards only the list; archiving and file input and output run
 * outside it.
 */
#include "cmdline/TelemetryEventCache.h"

#include "base/FolderPaths.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "cmdline/DuskanService.h"
#include "cmdline/EncipheredStore.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QMutexLocker>

namespace {
// These are the only classes the unarchiver may build: the top-level array and the events in it.
const KeyedClassSet cacheClasses {QStringLiteral("NSArray"), QStringLiteral("TelemetryEvent")};

QList<TelemetryEventPtr> unarchiveEvents(const QByteArray &archive, QString *error)
{
    QList<TelemetryEventPtr> events;
    const QVariant root = KeyedUnarchiver::unarchivedObject(archive, cacheClasses, error);
    // unarchivedObject may already have set the error. The generic message is added only when it
    // has not.
    if (root.typeId() != QMetaType::QVariantList) {
        if (error->isEmpty())
            *error = QStringLiteral("it holds no event list");
        return events;
    }
    for (const QVariant &element : root.toList()) {
        // Elements that are not events fail the cast and are dropped without a log line.
        if (auto event
            = std::dynamic_pointer_cast<TelemetryEvent>(element.value<ArchivedObjectPtr>()))
            events.append(event);
    }
    return events;
}
} // namespace

TelemetryEventCache &TelemetryEventCache::instance()
{
    static TelemetryEventCache cache;
    return cache;
}

TelemetryEventCache::TelemetryEventCache()
{
    // The class is registered before load so that the archived events can be decoded as
    // TelemetryEvent objects.
    TelemetryEvent::registerArchiveClass();
    load();
}

QString TelemetryEventCache::telemetryEventCacheDataFilePath()
{
    const QString folder = FolderPaths::getSystemFolderPath(FolderPaths::ProductData);
    // Every path lookup also creates the data folder.
    Utility::ensureFolderPathExists(folder);
    return folder + QStringLiteral("/Cache2.dat");
}

void TelemetryEventCache::load()
{
    const QString path = telemetryEventCacheDataFilePath();
    const EncipheredStore::ReadResult file = EncipheredStore::read(path);
    QString error = file.error;
    QList<TelemetryEventPtr> events;
    if (file.archive)
        events = unarchiveEvents(*file.archive, &error);
    // A missing file is silent. Only an existing file that cannot be read or decoded is logged,
    // and the cache then starts empty.
    if (file.exists && !error.isEmpty())
        SystemLogger::instance().error("Telemetry cache %s was not used: %s", qUtf8Printable(path),
                                       qUtf8Printable(error));
    QMutexLocker lock(&m_mutex);
    m_cacheArray = events;
}

void TelemetryEventCache::save()
{
    const QString path = telemetryEventCacheDataFilePath();
    QVariantList events;
    {
        // The list is copied under the lock, then archived and written without holding it.
        QMutexLocker lock(&m_mutex);
        for (const TelemetryEventPtr &event : m_cacheArray)
            events.append(QVariant::fromValue(ArchivedObjectPtr(event)));
    }
    if (events.isEmpty()) {
        RegularFile::remove(path);
        return;
    }
    QString error;
    const QByteArray archive = KeyedArchiver::archivedData(QVariant(events), &error);
    // An empty archive skips the write and keeps the archiver's error. A null error means success.
    if (!archive.isEmpty())
        error = EncipheredStore::write(path, archive);
    if (!error.isNull())
        SystemLogger::instance().error("Telemetry cache %s could not be saved: %s",
                                       qUtf8Printable(path), qUtf8Printable(error));
}

bool TelemetryEventCache::addTelemetryEvent(const TelemetryEventPtr &event)
{
    {
        QMutexLocker lock(&m_mutex);
        m_cacheArray.append(event);
    }
    save();
    // Always true; a failed save is only logged.
    return true;
}

bool TelemetryEventCache::postCachedTelemetryEvents()
{
    bool sent = false;
    // The head of the list is always taken, so events go out oldest first. The first failure stops
    // the loop and leaves that event and all later ones cached.
    while (const TelemetryEventPtr event = telemetryEventAtIndex(0)) {
        if (!Utility::isNetworkAvailable() || !postTelemetryEvent(event))
            break;
        removeEvent(event);
        // The file is saved after each send, so events already sent are no longer in the file if
        // the loop stops early.
        save();
        sent = true;
    }
    return sent;
}

bool TelemetryEventCache::postTelemetryEvent(const TelemetryEventPtr &event)
{
    int status = 0;
    // status is read as soon as the call returns, and 0 means that no answer was recorded.
    DuskanService::instance().registerTelemetryEvent(
        *event, [&status](int statusCode, const QVariant &) { status = statusCode; });
    // Any answer other than 201, for example 500, is logged but still counts as answered.
    if (status != 0 && status != 201)
        SystemLogger::instance().warn("Telemetry service answered %d; the event is dropped",
                                      status);
    return status != 0;
}

void TelemetryEventCache::removeEvent(const TelemetryEventPtr &event)
{
    QMutexLocker lock(&m_mutex);
    // removeOne compares the shared pointers, so only the entry holding this same object is
    // removed.
    m_cacheArray.removeOne(event);
}

qsizetype TelemetryEventCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_cacheArray.size();
}

TelemetryEventPtr TelemetryEventCache::telemetryEventAtIndex(qsizetype index) const
{
    QMutexLocker lock(&m_mutex);
    // An index out of range gives null, and that is what ends the loop in
    // postCachedTelemetryEvents.
    return index >= 0 && index < m_cacheArray.size() ? m_cacheArray.at(index) : nullptr;
}

QList<TelemetryEventPtr> TelemetryEventCache::telemetryEvents() const
{
    QMutexLocker lock(&m_mutex);
    // Returns a copy of the list; the event objects themselves are shared with the cache.
    return m_cacheArray;
}
