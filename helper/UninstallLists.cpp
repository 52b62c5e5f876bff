/*
 * Reads the product's uninstall lists and its install manifest from a set of folders, then answers
 * whether a path may be moved for a user. Only lines from a file that root owns and that no group
 * or other user may write are kept. A list line is either absolute or starts with "~", which
 * pathsFor expands to each home homesOf finds for the uid; names compares cleaned paths against
 * those expansions and the manifest's application paths.
 */
#include "helper/UninstallLists.h"

#include "base/InstallManifest.h"
#include "base/MainBundle.h"
#include "base/SystemLogger.h"
#include "platform/FileDescriptor.h"
#include "platform/MachineRoot.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace {
// The byte bound handed to RegularFile::readOpened for each list and the manifest.
constexpr qint64 listCap = 1024 * 1024;
const QStringList listNames {QStringLiteral("UninstallFiles.txt"),
                             QStringLiteral("UninstallGardwellFiles.txt")};

// Lines of a list that root owns and only root may change; nothing otherwise.
QStringList trustedLines(const QString &path)
{
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps a FIFO from
    // blocking the open. The owner and mode are then checked with fstat on this same descriptor,
    // so the file checked is the file read.
    FileDescriptor fd(::open(QFile::encodeName(path).constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return {};
    struct stat info
    {
    };
    // A file owned by root with mode 0644 passes; mode 0664 (group-writable) or any non-root owner
    // is refused.
    if (::fstat(fd.get(), &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        SystemLogger::instance().warn("ignoring the uninstall list %s: not root's alone",
                                      qUtf8Printable(path));
        return {};
    }
    const RegularFile::Contents contents = RegularFile::readOpened(fd.get(), path, listCap);
    if (!contents.ok())
        return {};
    QStringList lines;
    // Lines split on '\n' alone, so a trailing '\r' stays in the line; only an empty line or one
    // whose very first character is ';' is dropped.
    for (const QString &line : QString::fromUtf8(contents.data).split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.startsWith(QLatin1Char(';')))
            lines.append(line);
    }
    return lines;
}

QStringList homesOf(uid_t uid)
{
    // If the entry needs more than 16 KiB, getpwuid_r fails and the uid gets no homes, so "~"
    // lines expand to nothing.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    const QString name = QFile::decodeName(found->pw_name);
    // For uid 501 named "ann" with account home "/home/ann", homes become hostPath("/Users/ann")
    // and then "/home/ann"; the account home is skipped when empty or already present.
    const QString macHome
        = uid == 0 ? QStringLiteral("/var/root") : QStringLiteral("/Users/") + name;
    QStringList homes {MachineRoot::hostPath(macHome)};
    const QString accountHome = QFile::decodeName(found->pw_dir);
    if (!accountHome.isEmpty() && !homes.contains(accountHome))
        homes.append(accountHome);
    return homes;
}
} // namespace

UninstallLists::UninstallLists(const QStringList &folders)
{
    // Names come first and folders second, so each list takes its first existing copy; the break
    // also runs when that copy fails the trust check, so a later folder's copy is never read.
    for (const QString &name : listNames) {
        for (const QString &folder : folders) {
            const QString path = folder + QLatin1Char('/') + name;
            if (!QFileInfo::exists(path))
                continue;
            m_lines.append(trustedLines(path));
            break;
        }
    }
    for (const QString &folder : folders) {
        const QString manifest = folder + QLatin1Char('/') + InstallManifest::fileName();
        if (!QFileInfo::exists(manifest))
            continue;
        // Only the first folder holding a manifest counts, and its lines pass the same ownership
        // check as the lists.
        m_applicationPaths = InstallManifest::applicationPaths(folder, trustedLines(manifest));
        break;
    }
}

QStringList UninstallLists::defaultFolders()
{
    return {MainBundle::resourcesFolder()};
}

QStringList UninstallLists::pathsFor(uid_t uid) const
{
    QStringList paths;
    const QStringList homes = homesOf(uid);
    for (const QString &line : m_lines) {
        // A line "~/Library/X" with the two homes above gives two paths; "~name" forms and
        // relative lines are dropped.
        if (line == QLatin1String("~") || line.startsWith(QLatin1String("~/"))) {
            for (const QString &home : homes)
                paths.append(QDir::cleanPath(home + line.mid(1)));
        } else if (line.startsWith(QLatin1Char('/'))) {
            paths.append(QDir::cleanPath(line));
        }
    }
    return paths;
}

bool UninstallLists::names(const QString &path, uid_t uid) const
{
    // An empty path is never named.
    if (path.isEmpty())
        return false;
    const QString cleaned = QDir::cleanPath(path);
    // pathsFor recomputes the expansions, including the password look-up, on every call.
    return m_applicationPaths.contains(cleaned) || pathsFor(uid).contains(cleaned);
}
