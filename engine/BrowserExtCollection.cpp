/*
 * Serves one browser's collected extensions: lookups by index, by user name and by profile name,
 * plus text lines for a system report. The user and profile lists keep each name once, in the
 * order it was first added, and that order sets the report's order. Each report goes user by user,
 * then profile by profile. Extensions that have neither a profile nor a user are listed again
 * under every user. With an empty user list, no lines come out at all. guarded() runs one walk
 * step and logs a std::exception instead of letting it escape.
 */
#include "engine/BrowserExtCollection.h"

#include "base/DateExtensions.h"
#include "base/FileManagerExtensions.h"
#include "base/FolderPaths.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcBrowserExtCollection, "tessaly.engine.extensions")

namespace {
// Four spaces per level, and a negative level counts as zero: level 2 gives 8 spaces, level -1
// gives an empty string.
QString indentText(int indent)
{
    return QString(4 * qMax(indent, 0), QLatin1Char(' '));
}

// Both names must be empty. The reports repeat such an extension under each user rather than under
// a profile.
bool hasNoOwner(const BrowserExtensionPtr &extension)
{
    return extension->profileName().isEmpty() && extension->userName().isEmpty();
}
} // namespace

// A negative index or one past the end gives null, so getExtensionFilePath and getExtensionName
// return empty strings instead of failing.
BrowserExtensionPtr BrowserExtCollection::getExtension(qint64 index) const
{
    if (index < 0 || index >= extensionList.size())
        return nullptr;
    return extensionList.at(index);
}

QString BrowserExtCollection::getExtensionFilePath(qint64 index) const
{
    const BrowserExtensionPtr extension = getExtension(index);
    return extension ? extension->filePath() : QString();
}

QString BrowserExtCollection::getExtensionName(qint64 index) const
{
    const BrowserExtensionPtr extension = getExtension(index);
    return extension ? extension->name() : QString();
}

// Exact, case-sensitive comparison. An empty userName picks the extensions that have no user.
QList<BrowserExtensionPtr>
BrowserExtCollection::extensionsForUserName(const QString &userName) const
{
    QList<BrowserExtensionPtr> result;
    for (const BrowserExtensionPtr &extension : extensionList) {
        if (extension->userName() == userName)
            result.append(extension);
    }
    return result;
}

QList<BrowserExtensionPtr>
BrowserExtCollection::extensionsForBrowserProfile(const QString &profileName) const
{
    QList<BrowserExtensionPtr> result;
    for (const BrowserExtensionPtr &extension : extensionList) {
        if (extension->profileName() == profileName)
            result.append(extension);
    }
    return result;
}

QList<BrowserExtensionPtr>
BrowserExtCollection::extensionsForBrowserProfile(const QString &profileName,
                                                  const QString &userName) const
{
    QList<BrowserExtensionPtr> result;
    for (const BrowserExtensionPtr &extension : extensionList) {
        if (extension->profileName() == profileName && extension->userName() == userName)
            result.append(extension);
    }
    return result;
}

// The linear contains() keeps duplicates out while preserving insertion order.
void BrowserExtCollection::addUserName(const QString &name)
{
    if (!userNameList.contains(name))
        userNameList.append(name);
}

void BrowserExtCollection::addProfileName(const QString &name)
{
    if (!profileNameList.contains(name))
        profileNameList.append(name);
}

// This is a substring test, so "x.DS_Store.bak" is ignored as well as ".DS_Store" itself.
bool BrowserExtCollection::shouldFileBeIgnored(const QString &fileName) const
{
    return fileName.contains(QLatin1String(".DS_Store"));
}

QStringList BrowserExtCollection::getSystemReportInfoExt() const
{
    QStringList lines;
    for (const QString &user : userNameList) {
        addSystemReportItem(lines, user, 0);
        for (const QString &profile : profileNameList) {
            // A profile with no extensions for this user is skipped, so its heading never appears
            // under that user.
            const QList<BrowserExtensionPtr> found = extensionsForBrowserProfile(profile, user);
            if (found.isEmpty())
                continue;
            addSystemReportItem(lines, profile, 1);
            for (const BrowserExtensionPtr &extension : found)
                addSystemReportExtensionItem(lines, *extension, 2);
        }
        // This loop runs once per user, so with three users an ownerless extension is printed
        // three times.
        for (const BrowserExtensionPtr &extension : extensionList) {
            if (hasNoOwner(extension))
                addSystemReportExtensionItem(lines, *extension, 1);
        }
    }
    return lines;
}

QStringList BrowserExtCollection::getSystemReportInfo() const
{
    QStringList lines;
    for (const QString &user : userNameList) {
        lines.append(QStringLiteral("user name: %1").arg(user));
        for (const QString &profile : profileNameList) {
            const QList<BrowserExtensionPtr> found = extensionsForBrowserProfile(profile, user);
            if (found.isEmpty())
                continue;
            lines.append(QStringLiteral("profile name: %1").arg(profile));
            for (const BrowserExtensionPtr &extension : found)
                addSystemReportExtension(lines, *extension);
        }
        for (const BrowserExtensionPtr &extension : extensionList) {
            if (hasNoOwner(extension))
                addSystemReportExtension(lines, *extension);
        }
    }
    return lines;
}

void BrowserExtCollection::addSystemReportItem(QStringList &lines, const QString &item, int indent)
{
    lines.append(indentText(indent) + item);
}

void BrowserExtCollection::addSystemReportExtensionItem(QStringList &lines,
                                                        BrowserExtension &extension, int indent)
{
    const QString prefix = indentText(indent);
    const QString modified
        = DateExtensions::toString(FileManagerExtensions::fileModifiedDate(extension.filePath()));
    lines.append(prefix + QStringLiteral("Name: ") + extension.getName());
    lines.append(prefix + QStringLiteral("Path: ") + extension.filePath());
    // The bare prefix keeps a blank line when no date is known, so every extension always takes
    // four lines: name, path, date or blank, and the " " separator.
    lines.append(modified.isEmpty() ? prefix : prefix + QStringLiteral("Modified: ") + modified);
    lines.append(QStringLiteral(" "));
}

void BrowserExtCollection::addSystemReportExtension(QStringList &lines, BrowserExtension &extension)
{
    const QString modified
        = DateExtensions::toString(FileManagerExtensions::fileModifiedDate(extension.filePath()));
    lines.append(QStringLiteral("Name: ") + extension.getName());
    lines.append(QStringLiteral("Path: ") + extension.filePath());
    // An empty line stands in for a missing date, so each extension takes exactly three lines
    // here.
    lines.append(modified.isEmpty() ? QString() : QStringLiteral("Modified: ") + modified);
}

// Only exceptions derived from std::exception are caught; any other exception still propagates to
// the caller. The step name appears in the warning.
void BrowserExtCollection::guarded(const char *step, const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        qCWarning(lcBrowserExtCollection)
            << "extension walk step" << step << "failed:" << error.what();
    }
}

// Gives the last component of the user folder that holds the path, or an empty string when no user
// folder is found.
QString BrowserExtCollection::userNameOf(const QString &path)
{
    const QString folder = FolderPaths::getUserFolderFromPath(path);
    return folder.isEmpty() ? QString() : QFileInfo(folder).fileName();
}
