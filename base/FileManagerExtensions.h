#pragma once

#include "platform/FileDescriptor.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <sys/stat.h>

// Folder listings that never follow or report symbolic links and Finder aliases, on which every
// file search relies. A listing is the folder path ("~" expanded) joined with each entry's name
// or relative path, in the order the file system gives them; a folder that cannot be read gives
// an empty listing. A walk enters each folder (device and inode) once, so link cycles end.
// Folders are read through their handles and deep walks descend by handle without following
// links; an entry whose path would be PATH_MAX bytes or longer is left out (such paths cannot be
// opened by name) and its folder is logged.
class FileManagerExtensions
{
public:
    // One entry of a folder as the folder's handle sees it.
    struct Entry
    {
        QString path;
        mode_t mode = 0; // the entry itself
        mode_t target = 0; // what it leads to: a link's target (0: none), else the same as mode
        bool alias = false; // a regular file that is a Finder alias (false until tested)
        bool aliasKnown = true; // false until the alias test ran (AliasCheck::Deferred)
        // Of what it leads to. A file the listing names as regular, a pipe, a socket or a device
        // is not examined: its device stays 0 and its inode is the listing's.
        quint64 device = 0;
        quint64 inode = 0;

        bool isLink() const { return S_ISLNK(mode); }
        bool isFolder() const { return S_ISDIR(mode); }
        bool leadsToFolder() const { return S_ISDIR(target); }
        bool exists() const { return target != 0; }
        // Neither link, alias, pipe nor socket: what a search may open and read.
        bool isSearchable() const
        {
            return !isLink() && !alias && !S_ISFIFO(mode) && !S_ISSOCK(mode);
        }
    };

    // Whether listing a folder tests each regular file for a Finder alias (which opens it), or
    // leaves that to whoever reads the file anyway (checkAliases() settles it later).
    enum class AliasCheck { Now, Deferred };
    // The direct entries of a folder, read through one handle. With `withinMachine`, a folder
    // below the scanned machine's root is reached without following any link (else nothing).
    static QList<Entry> folderEntries(const QString &path, bool withinMachine = false);
    // The same entries of a folder within the machine, with `path` holding only the entry's
    // name: for callers that keep many listings and join paths when they need them. The folder
    // is reached below the machine's root as opened into `machineRoot` by an earlier call
    // (opened now when not valid), so callers that list many folders open it once. `opened`
    // tells an empty folder from one that could not be opened.
    static QList<Entry> folderEntriesByName(const QString &path, FileDescriptor &machineRoot,
                                            AliasCheck aliases, bool *opened = nullptr);
    // Runs the deferred alias tests of a folder's entries (named by name or by path), through
    // the folder's handle (opened as folderEntries() would); one that cannot be opened is no
    // alias, as when listed.
    static void checkAliases(const QString &path, QList<Entry> &entries, bool withinMachine);
    // Every entry below the folder, a folder before its contents; real folders only are entered
    // (by handle, never through a link), down to `depthLimit` levels below (negative: all).
    static QList<Entry> treeEntries(const QString &path, int depthLimit = -1);
    // The flat listing of enumerateFilesAtPath(path, false, includeFolders) from a folder's
    // entries (read without following links on the way).
    static QStringList flatListing(const QList<Entry> &entries, bool includeFolders);

    // Entries (folders included) that are neither links nor aliases; deep when recursive.
    static QStringList enumerateFilesAtPath(const QString &path, bool recursive);
    // Flat: files that exist, plus folders and links or aliases to folders when includeFolders.
    // Deep: every entry that is neither link nor alias, plus links or aliases to folders when
    // includeFolders.
    static QStringList enumerateFilesAtPath(const QString &path, bool recursive,
                                            bool includeFolders);
    // Files only (never a folder or a link), descending into real folders while recursionDepth
    // is negative or depth is below it.
    static QStringList enumerateFilesAtPath(const QString &path, int recursionDepth, int depth);
    // Entries that are folders or lead to one (a link to a folder counts).
    static QStringList enumerateFoldersAtPath(const QString &path, bool recursive);
    // Modification time of the entry; null when it does not exist.
    static QDateTime fileModifiedDate(const QString &path);
    // Every extended attribute of an existing entry (links followed), name -> QByteArray.
    static std::optional<QVariantMap> extendedAttributesOfItemAtPath(const QString &path);
};
