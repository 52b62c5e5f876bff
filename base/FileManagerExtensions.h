#pragma once

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Folder listings that never follow or report symbolic links and Finder aliases, on which every
// file search relies. A listing is the folder path ("~" expanded) joined with each entry's name
// or relative path, in the order the file system gives them; a folder that cannot be read gives
// an empty listing. A walk enters each folder (device and inode) once, so link cycles end.
class FileManagerExtensions
{
public:
    // Entries (folders included) that are neither links nor aliases; deep when recursive.
    static QStringList enumerateFilesAtPath(const QString &path, bool recursive);
    // Flat: files that exist, plus folders and links or aliases to folders when includeFolders.
    // Deep: every entry that is neither link nor alias, plus links or aliases to folders when
    // includeFolders.
    static QStringList enumerateFilesAtPath(const QString &path, bool recursive,
                                            bool includeFolders);
    // Files only (never a folder), descending into folders (links to folders too) while
    // recursionDepth is negative or depth is below it.
    static QStringList enumerateFilesAtPath(const QString &path, int recursionDepth, int depth);
    // Entries that are folders or lead to one (a link to a folder counts).
    static QStringList enumerateFoldersAtPath(const QString &path, bool recursive);
    // Modification time of the entry; null when it does not exist.
    static QDateTime fileModifiedDate(const QString &path);
    // Every extended attribute of an existing entry (links followed), name -> QByteArray.
    static std::optional<QVariantMap> extendedAttributesOfItemAtPath(const QString &path);
};
