#include "StalledFuseMount.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

StalledFuseMount::StalledFuseMount(const QString &folder, uid_t mountedBy)
    : StalledFuseMount(QFile::encodeName(folder), mountedBy)
{
}

StalledFuseMount::StalledFuseMount(const QByteArray &folder, uid_t mountedBy)
    : m_folder(folder)
{
    if (::geteuid() != 0) {
        m_why = QStringLiteral("mounting a file system needs root");
        return;
    }
    m_device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_device < 0) {
        m_why = QStringLiteral("no FUSE here: /dev/fuse: %1").arg(std::strerror(errno));
        return;
    }
    // The options the kernel takes from a user's mount helper: the server's connection and the
    // user it mounts for.
    const QByteArray options
        = QStringLiteral("fd=%1,rootmode=40000,user_id=%2,group_id=%2,allow_other")
              .arg(m_device)
              .arg(mountedBy)
              .toUtf8();
    m_mounted = ::mount("stalled", folder.constData(), "fuse.stalled", MS_NOSUID | MS_NODEV,
                        options.constData())
        == 0;
    if (!m_mounted)
        m_why = QStringLiteral("FUSE cannot be mounted here: %1").arg(std::strerror(errno));
}

StalledFuseMount::~StalledFuseMount()
{
    // Closing the server's end first lets every waiting call fail, so the detach waits for none.
    if (m_device >= 0)
        ::close(m_device);
    if (m_mounted)
        ::umount2(m_folder.constData(), MNT_DETACH);
}
