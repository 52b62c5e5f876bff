/*
 * Decides how a file is replaced. An absolute path goes straight to SafeFileWrite; a relative one
 * is written by name through a descriptor that EntryFolder opens on its folder.
 */
#include "platform/WorkingFolderFileWrite.h"

#include "platform/EntryFolder.h"

#include <QDir>

#include <cerrno>

bool WorkingFolderFileWrite::replaceContents(const QString &path, const QByteArray &data,
                                             const SafeFileWrite::Options &options, QString *error)
{
    if (QDir::isAbsolutePath(path))
        return SafeFileWrite::replaceContents(path, data, options, error);
    QString refusedLink;
    const FileDescriptor folder(EntryFolder::open(path, false, &refusedLink));
    // The message names a refused link when EntryFolder reported one, and otherwise gives the
    // errno of the failed open.
    if (!folder.valid()) {
        if (error)
            *error = refusedLink.isEmpty() ? EntryFolder::failure(path, errno) : refusedLink;
        return false;
    }
    return SafeFileWrite::replaceContentsAt(folder.get(), EntryFolder::name(path), data, options,
                                            error);
}

QString WorkingFolderFileWrite::inWorkingFolder(const QString &name)
{
    // Empty when the system cannot give the working folder's name: QDir would then put the
    // file at "/".
    const QString folder = QDir::currentPath();
    return folder.isEmpty() ? name : QDir(folder).absoluteFilePath(name);
}
