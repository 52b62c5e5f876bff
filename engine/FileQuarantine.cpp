/*
 * Holds the process-wide queue of paths awaiting removal and the list of paths whose move failed,
 * both under one mutex. A move first checks that the source exists and the target is a folder,
 * then asks ProtectedFolders whether the path may go, and only then hands it to SafeFileMove. Each
 * refusal is logged to the user and system logs and appended to the failure list, which the
 * folder-taking move copies into QuarantineErrors after each attempt.
 */
#include "FileQuarantine.h"

#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/ProtectedFolders.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "engine/QuarantineErrors.h"
#include "platform/SafeFileMove.h"

#include <QDir>
#include <QFileInfo>

FileQuarantine &FileQuarantine::instance()
{
    static FileQuarantine quarantine;
    return quarantine;
}

bool FileQuarantine::addFileToQuarantine(const QString &path)
{
    QMutexLocker lock(&m_lock);
    // The set keeps a removal of many paths linear; the list keeps their order.
    if (!m_queued.contains(path)) {
        m_queued.insert(path);
        m_queue.append(path);
    }
    return true;
}

QStringList FileQuarantine::quarantineFileArray() const
{
    QMutexLocker lock(&m_lock);
    return m_queue;
}

QStringList FileQuarantine::errorQuarantineFileArray() const
{
    QMutexLocker lock(&m_lock);
    return m_errors;
}

QStringList FileQuarantine::takeQuarantineFileArray()
{
    QMutexLocker lock(&m_lock);
    m_queued.clear();
    // Clearing the set along with the list lets a taken path be queued again; std::exchange
    // returns the queue and leaves it empty.
    return std::exchange(m_queue, {});
}

QStringList FileQuarantine::takeErrorQuarantineFileArray()
{
    QMutexLocker lock(&m_lock);
    return std::exchange(m_errors, {});
}

bool FileQuarantine::moveFilesToQuarantine(const QStringList &paths, const QString &folder)
{
    bool anyMoved = false;
    for (const QString &path : paths)
        anyMoved = moveFileToQuarantine(path, folder) || anyMoved;
    return anyMoved;
}

bool FileQuarantine::moveFileToQuarantine(const QString &path, const QString &folder, Origin origin)
{
    const bool moved = moveInto(path, folder, origin);
    // The whole failure list is copied into QuarantineErrors after every attempt, successes
    // included, not just this attempt's failure.
    QuarantineErrors::sharedQuarantineErrorsArray().setQuarantineErrorsArray(
        errorQuarantineFileArray());
    return moved;
}

bool FileQuarantine::moveFilesToQuarantine(const QStringList &paths)
{
    bool anyMoved = false;
    for (const QString &path : paths)
        anyMoved = moveFileToQuarantine(path) || anyMoved;
    return anyMoved;
}

bool FileQuarantine::moveFileToQuarantine(const QString &path)
{
    // A missing path returns false without a failure record, and this overload does not copy
    // failures into QuarantineErrors.
    if (!SafeFileMove::entryExists(path))
        return false;
    verifyQuarantinePath();
    return moveInto(path, quarantineFolderPath(), Origin::Finding);
}

bool FileQuarantine::moveInto(const QString &path, const QString &folder, Origin origin)
{
    QString error;
    QString movedTo;
    const QString name = QFileInfo(path).fileName();
    if (!SafeFileMove::entryExists(path) || !QFileInfo(folder).isDir()) {
        recordFailure(path, QStringLiteral("missing source or removal folder"));
        return false;
    }
    // A finding is checked with whyProtected and a product file with whyProtectedFrom; any
    // non-empty reason refuses the move.
    const QString why = origin == Origin::Finding
        ? ProtectedFolders::whyProtected(path, {folder})
        : ProtectedFolders::whyProtectedFrom(path, {folder});
    if (!why.isEmpty()) {
        recordFailure(path, why);
        return false;
    }
    if (!SafeFileMove::moveIntoFolder(path, folder, name, &movedTo, &error)) {
        recordFailure(path, error);
        return false;
    }
    return true;
}

void FileQuarantine::recordFailure(const QString &path, const QString &why)
{
    // The table's text carries the path as "%@"; without a table entry the key itself is logged.
    const QString shown = StringExtensions::escapingControlCharacters(path);
    QString line
        = Utility::localizedString(QStringLiteral("ErrorMovingFileToQuarantineLogFormatMsg"));
    // When the localized text has no placeholder, as when the key itself comes back, the escaped
    // path is appended after a space. The system log gets the raw path and the reason.
    line = line.contains(QLatin1String("%@")) ? line.replace(QLatin1String("%@"), shown)
                                              : line + QLatin1Char(' ') + shown;
    Logger::instance().writeLog(line);
    SystemLogger::instance().warn("Could not move %s into the removal folder: %s",
                                  qUtf8Printable(path), qUtf8Printable(why));
    // The mutex is taken only for the append, so the logging above runs unlocked.
    QMutexLocker lock(&m_lock);
    m_errors.append(path);
}

QString FileQuarantine::quarantineFolderPath()
{
    return FolderPaths::getSystemFolderPath(FolderPaths::RemovalTrash)
        + QStringLiteral("/Tessaly Removals");
}

void FileQuarantine::verifyQuarantinePath()
{
    const QString folder = quarantineFolderPath();
    // A failed creation is only logged. The move that follows then fails its folder check and is
    // recorded as a failure.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        SystemLogger::instance().warn("Could not create the removal folder %s",
                                      qUtf8Printable(folder));
}

QString FileQuarantine::generateUniqueFilename(const QString &path)
{
    if (!SafeFileMove::entryExists(path))
        return path;
    const QFileInfo info(path);
    // The folder part keeps its trailing slash. For "/a/b.txt" it is "/a/", and each candidate
    // name is tested as "/a/" plus the candidate.
    const QString folder = path.left(path.size() - info.fileName().size());
    return folder + SafeFileMove::uniqueName(info.fileName(), [&folder](const QString &candidate) {
               return SafeFileMove::entryExists(folder + candidate);
           });
}
