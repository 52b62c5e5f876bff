/*
 * Decides whether a path may be moved or archived by relating it to a list of protected folders:
 * it is one, it holds one, or it lies inside one. Each folder is tried by text, both as given and
 * with its links resolved, and then by device and inode. The identity check catches a link, a
 * second mount, or another letter case on a case-insensitive file system. The finding is taken as
 * its own entry (lstat), so a link finding is the link, while its ancestors are compared by what
 * they resolve to. The first folder with any relation decides the reason text.
 */
#include "base/ProtectedFolders.h"

#include "base/FolderPaths.h"
#include "platform/MachineRoot.h"
#include "platform/ProductSettings.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace {

// Device plus inode names one file-system object whichever path reaches it, so equal identities
// mean the same folder.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

std::optional<Identity> identityOf(const QString &path, bool followLink)
{
    struct stat info
    {
    };
    const QByteArray encoded = QFile::encodeName(path);
    // lstat describes a link itself; stat describes what it points to. A failure of either, such
    // as a missing entry or a denied search, gives no identity.
    const int result
        = followLink ? ::stat(encoded.constData(), &info) : ::lstat(encoded.constData(), &info);
    if (result != 0)
        return std::nullopt;
    return Identity {info.st_dev, info.st_ino};
}

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path
                                                      : QDir::current().absoluteFilePath(path));
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // slash <= 0 covers "/x" (slash at 0) and a path with no slash, and both give "/"; "/a/b"
    // gives "/a".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// "/a/b" -> "/a", "/"
QStringList ancestorsOf(const QString &path)
{
    QStringList ancestors;
    // Expects an absolute, cleaned path; "/" yields an empty list because the loop stops before
    // adding anything.
    for (QString current = path; current != QLatin1String("/");) {
        current = parentOf(current);
        ancestors.append(current);
    }
    return ancestors;
}

// The path with every link resolved as far as it exists; the missing rest is kept as written.
QString resolved(const QString &path)
{
    QString existing = path;
    QString rest;
    // Strips trailing components until an existing prefix remains. For "/a/link/new/x" where only
    // "/a/link" exists, rest becomes "/new/x", realpath resolves "/a/link", and rest is appended
    // again.
    while (existing != QLatin1String("/") && !identityOf(existing, true)) {
        rest = existing.mid(parentOf(existing).size()) + rest;
        existing = parentOf(existing);
    }
    char buffer[PATH_MAX];
    // If realpath fails, the path is returned exactly as given.
    if (!::realpath(QFile::encodeName(existing).constData(), buffer))
        return path;
    return QDir::cleanPath(QFile::decodeName(buffer) + rest);
}

bool isInside(const QString &path, const QString &folder)
{
    // The root holds every other absolute path; otherwise the added slash keeps "/ab" from
    // counting as inside "/a".
    return folder == QLatin1String("/") ? path != folder : path.startsWith(folder + u'/');
}

enum class Relation { None, Is, Holds, LiesInside };

// Equality is tested first; for two distinct paths, the two containment tests cannot both hold.
Relation byText(const QString &finding, const QString &folder)
{
    if (finding == folder)
        return Relation::Is;
    if (isInside(folder, finding))
        return Relation::Holds;
    if (isInside(finding, folder))
        return Relation::LiesInside;
    return Relation::None;
}

// The finding's own entry (a link is itself, never its target) and the folders above it.
struct Finding
{
    explicit Finding(const QString &path)
        : text(absoluteClean(path))
        , self(identityOf(text, false))
    {
        // Ancestors that cannot be stat'ed are left out, and each one is stored as the identity of
        // what it resolves to.
        for (const QString &ancestor : ancestorsOf(text)) {
            if (const std::optional<Identity> id = identityOf(ancestor, true))
                above.append(*id);
        }
    }

    QString text;
    std::optional<Identity> self;
    QList<Identity> above;
};

Relation byIdentity(const Finding &finding, const QString &folder)
{
    // A folder that does not exist has no identity, yet it can still be held, through its existing
    // ancestors.
    const std::optional<Identity> folderId = identityOf(folder, true);
    if (finding.self && folderId && *finding.self == *folderId)
        return Relation::Is;
    if (finding.self) {
        for (const QString &ancestor : ancestorsOf(folder)) {
            // Only the finding's own entry is compared, so a link finding holds a folder only if
            // the link itself is one of the folder's ancestors.
            if (identityOf(ancestor, true) == finding.self)
                return Relation::Holds;
        }
    }
    // The folder's identity among the finding's ancestors means the finding lies inside it, even
    // when the two are reached through different mounts or links.
    if (folderId && finding.above.contains(*folderId))
        return Relation::LiesInside;
    return Relation::None;
}

QString reason(Relation relation, const QString &folder)
{
    switch (relation) {
    case Relation::Is:
        return QStringLiteral("it is %1, which this program keeps").arg(folder);
    case Relation::Holds:
        return QStringLiteral("it holds %1, which this program keeps").arg(folder);
    case Relation::LiesInside:
        return QStringLiteral("it lies inside %1, which this program keeps").arg(folder);
    case Relation::None:
        break;
    }
    return {};
}

} // namespace

QString ProtectedFolders::defaultQuarantineFolder()
{
    return MachineRoot::hostPath(
        QStringLiteral("/Library/Application Support/com.tessaly.quarantine/"));
}

QStringList ProtectedFolders::programFolders()
{
    return {FolderPaths::getSystemFolderPath(FolderPaths::ProductData),
            FolderPaths::getSystemFolderPath(FolderPaths::LocalProductData),
            FolderPaths::cacheFolder(),
            FolderPaths::getSystemFolderPath(FolderPaths::Temporary),
            defaultQuarantineFolder(),
            ProductSettings::filePath()};
}

QString ProtectedFolders::whyProtected(const QString &path, const QStringList &destinations)
{
    return whyProtectedFrom(path, programFolders() + destinations);
}

QString ProtectedFolders::whyProtectedFrom(const QString &path, const QStringList &folders)
{
    // An empty path protects nothing; absoluteClean would otherwise turn it into the current
    // directory.
    if (path.isEmpty())
        return {};
    const Finding finding(path);
    for (const QString &given : folders) {
        if (given.isEmpty())
            continue;
        // Relative folders are made absolute against the current directory, so text comparison
        // with the finding's absolute path is meaningful.
        const QString folder = absoluteClean(given);
        const QString real = resolved(folder);
        // Text matching needs nothing to exist, so a finding that is already gone is still caught
        // under either spelling of the folder.
        for (const QString &text : {folder, real}) {
            if (const Relation relation = byText(finding.text, text); relation != Relation::None)
                return reason(relation, folder);
        }
        if (const Relation relation = byIdentity(finding, real); relation != Relation::None)
            return reason(relation, folder);
    }
    return {};
}
