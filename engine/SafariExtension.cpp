/*
 * Reads a Safari extension package through the BrowserExtension package helpers and works out its
 * display name. getName returns a cached name if there is one. Otherwise it reads the package
 * once: it notes every top folder but keeps only the Info.plist directly inside each one. The name
 * then comes from the alphabetically first top folder, and is cached through setName only when it
 * is not empty.
 */
#include "engine/SafariExtension.h"

#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSafariExtension, "tessaly.engine.extensions")

bool SafariExtension::contentsMatchPattern(const QString &pattern)
{
    return packageContainsPattern(pattern);
}

std::optional<QByteArray> SafariExtension::packageArchive()
{
    const std::optional<QByteArray> bytes = readPackageFile(filePath());
    if (!bytes)
        qCWarning(lcSafariExtension) << "cannot read the Safari package" << filePath();
    return bytes;
}

QString SafariExtension::getName()
{
    if (!name().isEmpty())
        return name();
    // The bundle is the package's first top folder by name; only the Info.plist files of the
    // top folders are read.
    QSet<QString> topFolders;
    QHash<QString, QByteArray> infoPlists;
    const bool read = readPackageMembers(
        [&](const QString &member) {
            const QStringList parts = member.split(QLatin1Char('/'));
            if (parts.size() < 2)
                return false;
            topFolders.insert(parts.first());
            return parts.size() == 2 && parts.last() == QLatin1String("Info.plist");
        },
        [&](const QString &member, const QByteArray &data) {
            // Each property list is stored under its top folder's name, which is the key used for
            // the lookup below.
            infoPlists.insert(member.section(QLatin1Char('/'), 0, 0), data);
            return true;
        });
    if (!read)
        return lastComponent(filePath());
    if (topFolders.isEmpty())
        return QStringLiteral("");
    QStringList bundles(topFolders.cbegin(), topFolders.cend());
    std::sort(bundles.begin(), bundles.end());
    // If the first folder has no Info.plist, value() gives empty bytes and the result is "". Other
    // folders' lists are not tried.
    const QString found = displayNameFromInfoPlist(infoPlists.value(bundles.first()));
    // An empty result is not cached, so every later call reads the package again.
    if (!found.isEmpty())
        setName(found);
    return found;
}

QString SafariExtension::displayNameFromInfoPlist(const QByteArray &plist)
{
    if (plist.isEmpty())
        return QStringLiteral("");
    const std::optional<QVariant> root = PropertyList::fromBytes(plist);
    // Only a dictionary root is searched; a list that does not parse, or has another root type,
    // gives "".
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return QStringLiteral("");
    const QVariant name = root->toMap().value(QStringLiteral("CFBundleDisplayName"));
    return name.typeId() == QMetaType::QString ? name.toString() : QStringLiteral("");
}
