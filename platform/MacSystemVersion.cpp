/*
 * Reads the macOS product version and build from SystemVersion.plist and formats them for display.
 * read opens the system folder at the path MachineRoot::hostPath gives and then the file relative
 * to that handle. It bounds the read, parses the property list and keeps each value only when it
 * matches a tight pattern. text turns the result into one line, and gives "Version unknown" when
 * no version passed.
 */
#include "platform/MacSystemVersion.h"

#include "platform/FolderHandle.h"
#include "platform/MachineRoot.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcMacSystemVersion, "tessaly.platform.macsystemversion")

namespace {
const QString folder = QStringLiteral("/System/Library/CoreServices");
const QString fileName = QStringLiteral("SystemVersion.plist");

// A value of the list, when it is a short text of the expected shape (never markup, controls
// or a whole paragraph from a hostile file).
QString checked(const QVariantMap &list, const QString &key, const QRegularExpression &shape)
{
    // Non-text values give empty; the text is trimmed before matching, so surrounding spaces are
    // tolerated but inner ones fail.
    const QVariant value = list.value(key);
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString().trimmed();
    return shape.match(text).hasMatch() ? text : QString();
}
} // namespace

MacSystemVersion::Fields MacSystemVersion::read()
{
    const QString hostFolder = MachineRoot::hostPath(folder);
    const FileDescriptor handle = FolderHandle::openInMachine(QFile::encodeName(hostFolder));
    if (!handle.valid())
        return {};
    const QString path = hostFolder + QLatin1Char('/') + fileName;
    const RegularFile::Opened file
        = RegularFile::openAt(handle.get(), QFile::encodeName(fileName), path);
    if (!file.ok())
        return {};
    const RegularFile::Contents contents = RegularFile::readOpened(file, path, maxFileSize);
    if (!contents.ok())
        return {};
    QString error;
    const std::optional<QVariant> list = PropertyList::fromBytes(contents.data, nullptr, &error);
    if (!list || list->typeId() != QMetaType::QVariantMap) {
        qCWarning(lcMacSystemVersion) << path << "is no system version list:" << error;
        return {};
    }
    // These are static so each pattern compiles once. Examples: "14.2.1" matches, while
    // "14.2.1.0.5" has too many parts and gives empty.
    static const QRegularExpression versionShape(
        QStringLiteral("^[0-9]{1,4}(\\.[0-9]{1,4}){0,3}$"));
    static const QRegularExpression buildShape(QStringLiteral("^[0-9A-Za-z]{1,16}$"));
    const QVariantMap map = list->toMap();
    Fields fields;
    fields.productVersion = checked(map, QStringLiteral("ProductVersion"), versionShape);
    // The build is read only when the version is valid, so text never shows a build alone.
    if (!fields.productVersion.isEmpty())
        fields.buildVersion = checked(map, QStringLiteral("ProductBuildVersion"), buildShape);
    return fields;
}

QString MacSystemVersion::text()
{
    return text(read());
}

QString MacSystemVersion::text(const Fields &fields)
{
    if (fields.productVersion.isEmpty())
        return QStringLiteral("Version unknown");
    if (fields.buildVersion.isEmpty())
        return QStringLiteral("Version %1").arg(fields.productVersion);
    return QStringLiteral("Version %1 (Build %2)").arg(fields.productVersion, fields.buildVersion);
}
