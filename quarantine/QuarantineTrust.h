#pragma once

#include "platform/FileDescriptor.h"
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>

// Who may be trusted: run as root, a file of the quarantine (catalog, archive) that is not
// root's, that others could write, or that is a link is refused unread; the quarantine folder
// is made and reached without following anyone else's link, and is root's and closed to others
// unless it lies in a user's folder.
namespace QuarantineTrust {

// Why root must not trust a file of the quarantine with this status: a link, not a regular file,
// not root's, writable by others or linked under a second name ("" when it may, or when not run
// as root).
QString untrustedReason(const struct stat &info);
// Why root must not read the archive at the path ("" when it may, or when it is not there).
QString untrustedArchive(const QString &path);
// A file of the quarantine opened for reading by the link rule its writes take, after the trust
// checks; invalid (error set) when it is missing, a link, unreadable or not to be trusted.
FileDescriptor openArchive(const QString &path, QString *error);
std::optional<QByteArray> readOpenedArchive(int fd, const QString &path, QString *error);
std::optional<QByteArray> readArchive(const QString &path, QString *error);
// The quarantine folder, created when missing without following anyone else's link
// (FolderChain); as root it is root's and closed to everyone else (unless it is, or lies in, a
// user's folder, which stays theirs). The folder itself is made 0700, so it is never open to
// others, not even for a moment.
FileDescriptor openQuarantineFolder(const QString &folder);
// The file at the path, in the open folder that holds it, opened only after the trust checks made
// on what was opened; not ok (error set) when it is missing, a link, not a regular file or not to
// be trusted.
RegularFile::Opened openTrusted(int folderFd, const QString &path, QString *error);
// A file of the quarantine that passed the trust checks, closed to others through its handle
// (root's group, 0600); one that fails them is named on the console and left as it is. Root
// only.
void closeToOthers(int folderFd, const QString &folder, const QString &name);

} // namespace QuarantineTrust
