/*
 * Builds a chain of folders too deep for any single path call and hangs stalled FUSE mounts at its
 * bottom. Everything is reached through O_PATH handles, one name at a time. Each mount is made at
 * a short path under "<top>.staging" and then moved down with move_mount. m_moved records how many
 * arrived, so the destructor moves exactly those back. Only then are the mount objects destroyed
 * and both trees removed.
 */
#include "DeepMounts.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString failure(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

DeepMounts::DeepMounts(const QString &top, int depth, int nameBytes, int mounts, uid_t mountedBy)
    : m_top(QFile::encodeName(top))
    , m_staging(QFile::encodeName(top) + ".staging")
{
    // Both folders must be new; if either already exists, construction stops with errno's text.
    if (::mkdir(m_top.constData(), 0755) != 0 || ::mkdir(m_staging.constData(), 0755) != 0) {
        m_why = failure("cannot make the chain's top");
        return;
    }
    // Each level opens the child relative to the previous handle, then closes the previous one.
    // For example, depth 3 and nameBytes 4 give top/dddd/dddd/dddd, and only the last handle is
    // kept.
    m_bottom = ::open(m_top.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const QByteArray name(nameBytes, 'd');
    for (int level = 0; level < depth && m_bottom >= 0; ++level) {
        ::mkdirat(m_bottom, name.constData(), 0755);
        const int next = ::openat(m_bottom, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(m_bottom);
        m_bottom = next;
    }
    if (m_bottom < 0) {
        m_why = failure("cannot make the chain of folders");
        return;
    }
    for (int i = 0; i < mounts; ++i) {
        // Mounts are named m0, m1 and so on. The same name is used in staging and at the bottom,
        // and the destructor rebuilds it from the index.
        const QByteArray place = "m" + QByteArray::number(i);
        const QByteArray staged = m_staging + '/' + place;
        if (::mkdir(staged.constData(), 0755) != 0
            || ::mkdirat(m_bottom, place.constData(), 0755) != 0) {
            m_why = failure("cannot make a mount's folder");
            return;
        }
        m_mounts.push_back(std::make_unique<StalledFuseMount>(staged, mountedBy));
        if (!m_mounts.back()->mounted()) {
            m_why = m_mounts.back()->why();
            return;
        }
        // The destination is named relative to the bottom handle, so the kernel never resolves the
        // long path.
        if (::move_mount(AT_FDCWD, staged.constData(), m_bottom, place.constData(), 0) != 0) {
            m_why = failure("cannot move a mount down the chain");
            return;
        }
        // A mount that failed to move stays in staging and is not counted, so the destructor does
        // not try to move it back.
        ++m_moved;
    }
}

DeepMounts::~DeepMounts()
{
    // Moved back first, so each is detached where its object knows it.
    for (int i = 0; i < m_moved; ++i) {
        const QByteArray place = "m" + QByteArray::number(i);
        ::move_mount(m_bottom, place.constData(), AT_FDCWD, (m_staging + '/' + place).constData(),
                     0);
    }
    // This destroys the StalledFuseMount objects after the moves back, when each mount is again at
    // the staged path its object was given.
    m_mounts.clear();
    if (m_bottom >= 0)
        ::close(m_bottom);
    // rm walks the chain by handles: no path of it fits in one call.
    QProcess::execute(
        QStringLiteral("rm"),
        {QStringLiteral("-rf"), QFile::decodeName(m_top), QFile::decodeName(m_staging)});
}
