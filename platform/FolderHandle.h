#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QList>

#include <optional>

// Folders opened without following a link anywhere on the way, so a walk below a folder stays
// in it whatever links its owner planted, and a path of the scanned machine names only what lies
// there through real folders.
class FolderHandle
{
public:
    // The folder at `relative` (no "..") below the open folder `base`; invalid, with errno set,
    // when a component is a link or not a folder, or when it cannot be opened.
    static FileDescriptor openBelow(int base, const QByteArray &relative);
    // The folder at an absolute path: the machine's root is opened as configured, everything
    // below it without following links; a path outside the root is opened as it stands.
    static FileDescriptor openInMachine(const QByteArray &path);
    // The same, below the machine's root as opened into `root` by an earlier call (opened now
    // when `root` is not valid), for callers that open many folders in a row.
    static FileDescriptor openInMachine(const QByteArray &path, FileDescriptor &root);
    // The names in the open folder ("." and ".." left out), read through a handle of its own so
    // the caller's handle keeps its position; none, with errno set, when it cannot be listed.
    static std::optional<QList<QByteArray>> entryNames(int folder);
};
