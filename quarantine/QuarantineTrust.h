#pragma once

#include "platform/FileDescriptor.h"
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>

// Who may be trusted: run as root, the quarantine is kept only in a folder that root alone may
// write, and every folder above it too, so no one else can rename, replace or add a name there;
// a file of the quarantine (catalog, archive) that is not root's, that others could write, or
// that is a link is refused unread. A user running kavo herself keeps hers where she likes.
namespace QuarantineTrust {

// Why root must not keep its quarantine in the folder ("" when it may, or when not run as root):
// the folder or one above it is not root's, may be written by others (a sticky folder counts
// only above a folder of root's, never as the quarantine itself), lies on a file system a user
// mounted, on an idmapped mount, or on an overlay with a layer that fails this rule itself (or
// cannot be told), or a link on the way may not be followed. Folders still missing are not
// examined: root makes them. Nothing is made or changed. error: EACCES for a folder of the wrong
// kind, else the errno of what stopped the walk (ELOOP for a link that is not followed).
QString folderRefusal(const QString &folder, int *error = nullptr);
// What the console says of a quarantine folder that was refused for `why` (with its error), and
// how to move the quarantine.
QString refusedFolderText(const QString &folder, const QString &why, int error);
// Why root must not trust a file of the quarantine with this status, in a folder with the status
// `folder`: a link, not a regular file, not root's, writable by others, or linked under a second
// name where someone else could have made it ("" when it may, or when not run as root).
QString untrustedReason(const struct stat &info, const struct stat &folder);
// Why root must not read the archive at the path ("" when it may, or when it is not there).
QString untrustedArchive(const QString &path);
// A file of the quarantine opened for reading by the link rule its writes take, after the trust
// checks; invalid (error set) when it is missing, a link, unreadable or not to be trusted.
FileDescriptor openArchive(const QString &path, QString *error);
std::optional<QByteArray> readOpenedArchive(int fd, const QString &path, QString *error);
std::optional<QByteArray> readArchive(const QString &path, QString *error);
// The quarantine folder, created when missing without following anyone else's link
// (FolderChain); as root it is root's and closed to everyone else, and refused (why set, errno
// as folderRefusal's error) where folderRefusal names a reason, before and after it is made. The
// folder itself is made 0700, so it is never open to others, not even for a moment; an existing
// folder is closed to others only when it already holds a catalog.
FileDescriptor openQuarantineFolder(const QString &folder, QString *why = nullptr);
// The file at the path, in the open folder that holds it, opened only after the trust checks made
// on what was opened; not ok (error set) when it is missing, a link, not a regular file or not to
// be trusted.
RegularFile::Opened openTrusted(int folderFd, const QString &path, QString *error);
// A file of the quarantine that passed the trust checks, closed to others through its handle
// (root's group, 0600); one that fails them is named on the console and left as it is. Root
// only.
void closeToOthers(int folderFd, const QString &folder, const QString &name);

} // namespace QuarantineTrust
