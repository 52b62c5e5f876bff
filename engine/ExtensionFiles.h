#pragma once

#include <QStringList>

// Folder listings of the browser-extension walks, sorted by name as the Mac's file systems list
// them, so that records, profiles and versions come in the same order on every machine.
class ExtensionFiles
{
public:
    // Full paths of the entries that are neither links nor aliases (FileManagerExtensions).
    static QStringList sortedEntries(const QString &folder);
    // Names of every entry, links included.
    static QStringList sortedEntryNames(const QString &folder);
};
