/*
 * Keeps the scanned machine's root, read from TESSALY_ROOT on first use (or on reload) and cached
 * together with the reason it cannot be scanned, all under one mutex. The other methods convert
 * Mac paths to host paths by adding that root and convert host paths back by stripping it. They
 * also resolve paths taken from data lexically so they cannot climb out of the root or a folder,
 * and they check whether a host path is reached through a symbolic link.
 */
#include "platform/MachineRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

namespace {
// Guards rootLoaded, canonicalRoot and rootProblem; loadRoot writes rootProblem, so it is only
// called while this lock is held.
QMutex rootMutex;
bool rootLoaded = false;
QString canonicalRoot;
QString rootProblem;

// sudo drops TESSALY_ROOT, so the host's own "/" is the usual wrong root: say how to name the disk.
QString notAMacDisk(const QString &root)
{
    return QStringLiteral("%1 is no macOS system disk: it has no \"Users\" folder. Name the "
                          "folder where the disk is mounted in TESSALY_ROOT, also through sudo "
                          "(for example: sudo TESSALY_ROOT=/mnt/macos kavo scan).")
        .arg(root);
}

// A Mac's system disk always holds "/Users"; a link there is not the disk's own folder.
bool holdsUsersFolder(const QString &root)
{
    struct stat info
    {
    };
    const QByteArray users = QFile::encodeName(root + QStringLiteral("/Users"));
    return ::lstat(users.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QString problemOf(const QString &configured, const QString &root)
{
    // Faults in the variable itself are reported only when it is set; an unset variable leads on
    // to the "Users" check of the host's own "/".
    if (qEnvironmentVariableIsSet("TESSALY_ROOT")) {
        if (configured.isEmpty())
            return QStringLiteral("TESSALY_ROOT is set but empty: it names no folder to scan.");
        if (!QFileInfo(configured).isDir())
            return QStringLiteral("TESSALY_ROOT names no folder to scan: %1").arg(configured);
    }
    if (!holdsUsersFolder(root))
        return notAMacDisk(root.isEmpty() ? QStringLiteral("/") : root);
    return {};
}

QString loadRoot()
{
    const QString configured = qEnvironmentVariable("TESSALY_ROOT");
    QString root;
    // An empty or "/" value leaves root empty, which stands for this host's "/".
    if (!configured.isEmpty() && configured != QLatin1String("/")) {
        const QString canonical = QFileInfo(configured).canonicalFilePath();
        // canonicalFilePath is empty for a path that does not exist, so the cleaned name is kept
        // and problemOf can report it.
        root = canonical.isEmpty() ? QDir::cleanPath(configured) : canonical;
        // A configured path that resolves to "/" itself (a link to "/", or "/mnt/..") is the host
        // root as well.
        if (root == QLatin1String("/"))
            root.clear();
    }
    rootProblem = problemOf(configured, root);
    return root;
}
// The components of a path with "." and empty ones dropped and ".." applied; nothing when ".."
// climbs above the start.
std::optional<QStringList> lexicalComponents(const QString &path)
{
    QStringList parts;
    // SkipEmptyParts removes the empty pieces that "//" and leading or trailing slashes produce.
    // For example "/Users/./a/../b" gives ["Users", "b"], while "a/../.." gives nothing.
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
        } else if (part != QLatin1String(".")) {
            parts.append(part);
        }
    }
    return parts;
}

void setReason(QString *why, const QString &text)
{
    if (why)
        *why = text;
}
} // namespace

QString MachineRoot::root()
{
    // Loads lazily on the first call from any thread; later calls return the cached value until
    // reload().
    QMutexLocker lock(&rootMutex);
    if (!rootLoaded) {
        canonicalRoot = loadRoot();
        rootLoaded = true;
    }
    return canonicalRoot;
}

bool MachineRoot::isHostRoot()
{
    return root().isEmpty();
}

QString MachineRoot::problem()
{
    // root() takes and releases the non-recursive mutex itself, so it must run before the lock
    // below to make sure rootProblem has been computed.
    root();
    QMutexLocker lock(&rootMutex);
    return rootProblem;
}

QString MachineRoot::hostPath(const QString &macPath)
{
    if (!macPath.startsWith(QLatin1Char('/')))
        return macPath;
    const QString base = root();
    // With root "/mnt/mac", "/Users/a" becomes "/mnt/mac/Users/a". A path already below the root
    // is returned as it is, so converting it twice does no harm.
    if (base.isEmpty() || macPath == base || macPath.startsWith(base + QLatin1Char('/')))
        return macPath;
    return base + macPath;
}

QString MachineRoot::macPath(const QString &hostPath)
{
    const QString base = root();
    if (base.isEmpty())
        return hostPath;
    if (hostPath == base)
        return QStringLiteral("/");
    // With root "/mnt/mac", "/mnt/mac/Users" gives "/Users".
    if (hostPath.startsWith(base + QLatin1Char('/')))
        return hostPath.mid(base.size());
    return hostPath;
}

void MachineRoot::reload()
{
    QMutexLocker lock(&rootMutex);
    canonicalRoot = loadRoot();
    rootLoaded = true;
}

std::optional<QString> MachineRoot::pathFromData(const QString &macPath, QString *why)
{
    if (macPath.trimmed().isEmpty()) {
        setReason(why, QStringLiteral("the path is empty"));
        return std::nullopt;
    }
    const std::optional<QStringList> parts = lexicalComponents(macPath);
    if (!parts) {
        setReason(why, QStringLiteral("\"%1\" climbs above the machine's root").arg(macPath));
        return std::nullopt;
    }
    // With root "/mnt/mac", "Users/../etc/hosts" gives "/mnt/mac/etc/hosts"; with the host root
    // the same path gives "/etc/hosts".
    return root() + QLatin1Char('/') + parts->join(QLatin1Char('/'));
}

std::optional<QString> MachineRoot::pathBelowFolder(const QString &folder, const QString &relative,
                                                    QString *why)
{
    if (relative.trimmed().isEmpty()) {
        setReason(why, QStringLiteral("the path is empty"));
        return std::nullopt;
    }
    const std::optional<QStringList> parts = lexicalComponents(relative);
    if (!parts) {
        setReason(why, QStringLiteral("\"%1\" climbs out of %2").arg(relative, folder));
        return std::nullopt;
    }
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (parts->isEmpty())
        return base;
    return (base == QLatin1String("/") ? QString() : base) + QLatin1Char('/')
        + parts->join(QLatin1Char('/'));
}

bool MachineRoot::holdsPath(const QString &hostPath)
{
    const QString base = root();
    // With no disk named, base is empty and the result is always false.
    return !base.isEmpty() && hostPath.startsWith(base + QLatin1Char('/'));
}

bool MachineRoot::reachedThroughLink(const QString &hostPath)
{
    const QString base = root();
    // With the host root, base + "/" is "/", so every absolute path is walked.
    if (!hostPath.startsWith(base + QLatin1Char('/')))
        return true;
    const QStringList parts = hostPath.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = base;
    // The last component is not checked; only the folders in front of it are.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return true;
        current += QLatin1Char('/') + part;
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0)
            return errno != ENOENT && errno != ENOTDIR;
        if (S_ISLNK(info.st_mode))
            return true;
    }
    return false;
}
