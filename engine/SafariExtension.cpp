#include "engine/SafariExtension.h"

#include "base/Unarchiver.h"
#include "base/Utility.h"
#include "engine/ExtensionFiles.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

#include <QLoggingCategory>

#include <memory>

Q_LOGGING_CATEGORY(lcSafariExtension, "tessaly.engine.extensions")

bool SafariExtension::contentsMatchPattern(const QString &pattern)
{
    extractExtension();
    if (extractionPath().isEmpty())
        return false;
    return folderContainsPattern(extractionPath(), pattern);
}

void SafariExtension::extractExtension()
{
    if (!extractionPath().isEmpty())
        return;
    const RegularFile::Contents bytes = RegularFile::read(filePath());
    if (!bytes.ok()) {
        qCWarning(lcSafariExtension) << "cannot read the Safari package" << filePath();
        return;
    }
    if (!createExtractedFilesFolder(filePath()))
        return;
    if (!unpackIntoExtractionFolder(bytes.data))
        qCWarning(lcSafariExtension) << "cannot unpack the Safari package" << filePath();
}

QString SafariExtension::getName()
{
    if (!name().isEmpty())
        return name();
    extractExtension();
    if (extractionPath().isEmpty())
        return lastComponent(filePath());
    QString bundle;
    for (const QString &entry : ExtensionFiles::sortedEntries(extractionPath())) {
        if (Utility::folderExists(entry)) {
            bundle = entry;
            break;
        }
    }
    if (bundle.isEmpty())
        return QStringLiteral("");
    const RegularFile::Contents plist = RegularFile::read(bundle + QStringLiteral("/Info.plist"));
    const QString found = plist.ok() ? displayNameFromInfoPlist(plist.data) : QStringLiteral("");
    if (!found.isEmpty())
        setName(found);
    return found;
}

QString SafariExtension::displayNameFromInfoPlist(const QByteArray &plist)
{
    if (plist.isEmpty())
        return QStringLiteral("");
    const std::optional<QVariant> root = PropertyList::fromBytes(plist);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return QStringLiteral("");
    const QVariant name = root->toMap().value(QStringLiteral("CFBundleDisplayName"));
    return name.typeId() == QMetaType::QString ? name.toString() : QStringLiteral("");
}
