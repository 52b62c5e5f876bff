/*
 * Reads one small file of the scanned machine by opening the machine's root as a path-only handle
 * and then opening the Mac path below it with openat2, so every link and ".." resolves inside that
 * root. The open file is passed to RegularFile::readOpened with the host path for messages and the
 * size cap. An absent file or folder is reported as Missing without a warning; any other failure
 * is logged and reported as Unreadable.
 */
#include "platform/MachineFile.h"

#include "platform/FileDescriptor.h"
#include "platform/MachineRoot.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcMachineFile, "tessaly.platform.machinefile")

namespace {
RegularFile::Contents failure(RegularFile::Status status)
{
    RegularFile::Contents contents;
    contents.status = status;
    return contents;
}
} // namespace

RegularFile::Contents MachineFile::read(const QString &macPath, qint64 cap)
{
    // MachineRoot::root() is empty when the scanned machine is this host, so "/" is opened
    // instead.
    const QString root = MachineRoot::root().isEmpty() ? QStringLiteral("/") : MachineRoot::root();
    const FileDescriptor rootFolder(
        ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFolder.valid()) {
        qCWarning(lcMachineFile) << "cannot open the machine root" << root << ":"
                                 << std::strerror(errno);
        return failure(RegularFile::Status::Unreadable);
    }
    open_how how {};
    // O_NONBLOCK keeps the open of a FIFO planted at the path from waiting for a writer.
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // RESOLVE_IN_ROOT makes "/" and ".." in the path and in every link stop at rootFolder;
    // RESOLVE_NO_MAGICLINKS refuses /proc-style links that could point anywhere.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const QByteArray relative = QFile::encodeName(macPath);
    const FileDescriptor file(
        int(::syscall(SYS_openat2, rootFolder.get(), relative.constData(), &how, sizeof how)));
    if (!file.valid()) {
        // ENOENT or ENOTDIR means the path does not exist on that machine, which is an ordinary
        // outcome rather than an error.
        if (errno == ENOENT || errno == ENOTDIR)
            return failure(RegularFile::Status::Missing);
        qCWarning(lcMachineFile) << "cannot open" << macPath
                                 << "in the machine:" << std::strerror(errno);
        return failure(RegularFile::Status::Unreadable);
    }
    return RegularFile::readOpened(file.get(), MachineRoot::hostPath(macPath), cap);
}
