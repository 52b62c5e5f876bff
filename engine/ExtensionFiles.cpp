/*
 * Lists one folder's entries in name order: full paths from FileManagerExtensions sorted by their
 * last component, or bare names from QDir, hidden and system entries included but not "." and
 * "..".
 */
#include "engine/ExtensionFiles.h"

#include "base/FileManagerExtensions.h"

#include <QDir>
#include <QFileInfo>

QStringList ExtensionFiles::sortedEntries(const QString &folder)
{
    QStringList entries = FileManagerExtensions::enumerateFilesAtPath(folder, false);
    std::sort(entries.begin(), entries.end(), [](const QString &first, const QString &second) {
        return QFileInfo(first).fileName() < QFileInfo(second).fileName();
    });
    return entries;
}

QStringList ExtensionFiles::sortedEntryNames(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
