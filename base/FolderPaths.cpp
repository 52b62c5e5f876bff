#include "base/FolderPaths.h"

#include "base/FileManagerExtensions.h"
#include "platform/MachineRoot.h"
#include "platform/PrivateTemporaryFolders.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcFolderPaths, "tessaly.base.folders")

namespace {
// constexpr: other files reach the folder keys during their own static initialisation.
constexpr QLatin1String productFolder("Tessaly");

struct Account
{
    QString name;
    QString home;
};

// From the account database, not $HOME: an activated service may have none. The reentrant call,
// because other threads read the database at the same time.
Account runningAccount()
{
    const uid_t uid = ::geteuid();
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return {QFile::decodeName(found->pw_name), QFile::decodeName(found->pw_dir)};
    qCWarning(lcFolderPaths) << "no account entry for uid" << uid;
    return {QString::number(uid), QDir::rootPath()};
}

QString join(const QString &folder, const QString &components)
{
    return folder.endsWith(u'/') ? folder + components : folder + u'/' + components;
}

QString dataHome()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return join(runningAccount().home, QStringLiteral(".local/share"));
}

QString cacheHome()
{
    const QString configured = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return join(runningAccount().home, QStringLiteral(".cache"));
}

QString documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? join(runningAccount().home, QStringLiteral("Documents"))
                               : documents;
}

// A real folder, not a link, with no link on the way down from the root.
bool isMachineFolder(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && !MachineRoot::reachedThroughLink(path);
}

// The running user's Trash: on the scanned machine when the user has a folder there, else the
// host user's freedesktop Trash, the one place of the host's home a removal may go.
QString trashFolder()
{
    const QString home = FolderPaths::homeFolder();
    if (!home.isEmpty())
        return join(home, QStringLiteral(".Trash"));
    return FolderPaths::freedesktopTrashFilesFolder();
}

bool isPrivateFolder(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 0777) == 0700;
}

// A folder of this process alone: made by mkdtemp (mode 0700, unpredictable name), checked for
// owner and mode on every use, made again when it was removed or tampered with, and removed
// with its contents when the process ends (or, when the process is killed, by a later one:
// PrivateTemporaryFolders).
QString privateTemporaryFolder()
{
    static QMutex mutex;
    static std::unique_ptr<QTemporaryDir> folder;
    QMutexLocker lock(&mutex);
    if (folder && isPrivateFolder(folder->path()))
        return folder->path();
    if (folder)
        folder->setAutoRemove(false); // Not ours any more: leave it alone.
    folder = std::make_unique<QTemporaryDir>(
        join(QDir::tempPath(), PrivateTemporaryFolders::nameTemplate()));
    if (!folder->isValid() || !isPrivateFolder(folder->path())) {
        qCWarning(lcFolderPaths) << "cannot make a private temporary folder in" << QDir::tempPath()
                                 << ":" << folder->errorString();
        folder.reset();
        return {};
    }
    // Locked while the process runs, so a later process can tell it was left by a killed one.
    PrivateTemporaryFolders::hold(folder->path());
    return folder->path();
}

QString agentFolder(const QString &last)
{
    return MachineRoot::hostPath(
        QStringLiteral("/Library/Application Support/Tessaly/CirraneAgent/") + last);
}

bool isPathInFolder(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + u'/');
}
} // namespace

QString FolderPaths::cacheFolder()
{
    return join(cacheHome(), productFolder);
}

QString FolderPaths::homeFolder()
{
    const Account account = runningAccount();
    const QString macHome
        = ::geteuid() == 0 ? QStringLiteral("/var/root") : QStringLiteral("/Users/") + account.name;
    const QString scanned = MachineRoot::hostPath(macHome);
    return isMachineFolder(scanned) ? scanned : QString();
}

QString FolderPaths::expandTilde(const QString &path)
{
    if (path != QLatin1String("~") && !path.startsWith(QLatin1String("~/")))
        return path;
    const QString home = homeFolder();
    if (home.isEmpty())
        return QStringLiteral("");
    return path.size() == 1 ? home : join(home, path.mid(2));
}

QString FolderPaths::freedesktopTrashFilesFolder()
{
    return join(dataHome(), QStringLiteral("Trash/files"));
}

QString FolderPaths::getSystemFolderPath(qint32 key)
{
    switch (key) {
    case Trash:
    case RemovalTrash:
        return trashFolder();
    case LocalLibrary:
        return MachineRoot::hostPath(QStringLiteral("/Library"));
    case UserLibrary: {
        const QString home = homeFolder();
        return home.isEmpty() ? QStringLiteral("") : join(home, QStringLiteral("Library"));
    }
    case Documents:
        return documentsFolder();
    case Temporary:
        return privateTemporaryFolder();
    case ProductLogs:
    case ErrorOutput:
    case ProductData:
        return join(dataHome(), productFolder);
    case LocalProductData:
        return MachineRoot::hostPath(QStringLiteral("/Library/Application Support/Tessaly"));
    case AgentData:
        return agentFolder(QStringLiteral("Data"));
    case AgentPlugIns:
        return agentFolder(QStringLiteral("PlugIns"));
    case AgentLogs:
        return agentFolder(QStringLiteral("Logs"));
    case AgentSettings:
        return agentFolder(QStringLiteral("Settings"));
    case AgentQuarantine:
        return agentFolder(QStringLiteral("Quarantine"));
    case AgentDiagnostics:
        return agentFolder(QStringLiteral("Diagnostics"));
    default:
        return QStringLiteral("");
    }
}

QString FolderPaths::getTempFileName(const QString &extension)
{
    using namespace std::chrono;
    constexpr double referenceDateOffset = 978307200.0; // 2001-01-01 00:00:00 GMT, Unix seconds
    const double seconds
        = duration<double>(system_clock::now().time_since_epoch()).count() - referenceDateOffset;
    return QString::asprintf("%.0f.", seconds * 1000.0) + extension;
}

QStringList FolderPaths::getUserFolderPaths()
{
    const QString users = MachineRoot::hostPath(QStringLiteral("/Users"));
    const QString localized = users + QStringLiteral("/.localized");
    const QString shared = users + QStringLiteral("/Shared");
    QStringList folders = FileManagerExtensions::enumerateFilesAtPath(users, false);
    folders.removeAll(localized);
    folders.removeAll(shared);
    return folders;
}

QStringList FolderPaths::getUserLibraryFolderPaths()
{
    QStringList libraries;
    for (const QString &folder : getUserFolderPaths())
        libraries.append(join(folder, QStringLiteral("Library")));
    return libraries;
}

bool FolderPaths::isInUserFolder(const QString &path)
{
    return !getUserFolderFromPath(path).isEmpty();
}

QString FolderPaths::getUserFolderFromPath(const QString &path)
{
    QString found = QStringLiteral("");
    for (const QString &folder : getUserFolderPaths()) {
        if (isPathInFolder(path, folder))
            found = folder;
    }
    return found;
}
