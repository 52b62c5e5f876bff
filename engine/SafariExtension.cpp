#include "engine/SafariExtension.h"

#include "base/Unarchiver.h"
#include "base/Utility.h"
#include "engine/ExtensionFiles.h"
#include "platform/RegularFile.h"

#include <QLoggingCategory>

#include <memory>
#include <plist/plist.h>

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
    plist_t root = nullptr;
    plist_from_xml(plist.constData(), uint32_t(plist.size()), &root);
    if (!root)
        return QStringLiteral("");
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT)
        return QStringLiteral("");
    plist_t value = plist_dict_get_item(root, "CFBundleDisplayName");
    if (!value || plist_get_node_type(value) != PLIST_STRING)
        return QStringLiteral("");
    char *text = nullptr;
    plist_get_string_val(value, &text);
    const QString name = QString::fromUtf8(text);
    free(text);
    return name;
}
