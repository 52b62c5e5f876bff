/*
 * Finds kernel extension bundles in the scanned machine's two extension folders and keeps those
 * whose bundle identifier does not begin with "com.apple". MachineRoot maps each folder to a host
 * path, and the folder is walked for ".kext" items. Each bundle's Info.plist is read, up to a size
 * cap, and parsed for CFBundleIdentifier.
 */
#include "base/Extensions.h"

#include "platform/MachineRoot.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {
// The size cap passed to RegularFile::read for Info.plist reads: 4 * 1024 * 1024 = 4194304 bytes.
constexpr qint64 infoPlistCap = 4 * 1024 * 1024;

QString identifierFromPlist(const QByteArray &data)
{
    const std::optional<QVariant> root = PropertyList::fromBytes(data);
    // A plist that does not parse, or whose root is not a dictionary, yields an empty identifier.
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant identifier = root->toMap().value(QStringLiteral("CFBundleIdentifier"));
    return identifier.typeId() == QMetaType::QString ? identifier.toString() : QString();
}
} // namespace

QStringList Extensions::kernelExtensions()
{
    QStringList found;
    for (const char *folder : {"/System/Library/Extensions/", "/Library/Extensions/"})
        found += enumKernelExtensionsInFolderPath(
            MachineRoot::hostPath(QString::fromLatin1(folder)), true);

    QStringList result;
    for (const QString &path : found) {
        // A bundle with no readable identifier gives "", which does not begin with "com.apple", so
        // it is kept.
        if (!bundleIdentifier(path).startsWith(QLatin1String("com.apple")))
            result.append(path);
    }
    return result;
}

QStringList Extensions::enumKernelExtensionsInFolderPath(const QString &folderPath, bool recurse)
{
    Q_UNUSED(recurse) // every caller wants all depths
    QStringList paths;
    const QDir folder(folderPath);
    QDirIterator it(folderPath,
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only the end of the path is matched, so a .kext nested inside another .kext is listed as
        // well.
        if (path.endsWith(QLatin1String(".kext")))
            paths.append(
                QDir::cleanPath(folderPath + QLatin1Char('/') + folder.relativeFilePath(path)));
    }
    return paths;
}

QString Extensions::bundleIdentifier(const QString &bundlePath)
{
    const QFileInfo bundle(bundlePath);
    // A symbolic link to a bundle is refused, so no Info.plist is ever read through a link.
    if (!bundle.isDir() || bundle.isSymLink())
        return {};
    // Kernel extensions keep their information in Contents/; old flat bundles at the top.
    for (const char *info : {"/Contents/Info.plist", "/Info.plist"}) {
        const RegularFile::Contents contents
            = RegularFile::read(bundlePath + QLatin1String(info), infoPlistCap);
        // The first plist that reads wins. If Contents/Info.plist reads but names no identifier,
        // the top-level Info.plist is not tried.
        if (contents.ok())
            return identifierFromPlist(contents.data);
    }
    return {};
}
