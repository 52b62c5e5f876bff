/*
 * Holds one process-wide bundle record, built on first use: information values chosen by the
 * running executable's file name, a string table read from a JSON file in the resources folder,
 * and an optional resource-folder override. Each public accessor except the folder-path functions
 * takes bundleMutex and then calls bundle(). The setters replace parts of the record afterwards.
 * Paths come from the /proc/self/exe link.
 */
#include "base/MainBundle.h"

#include "BundleInfo.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <optional>

namespace {
constexpr qint64 tableCap = 4 * 1024 * 1024;

struct Bundle
{
    QVariantMap info;
    QHash<QString, QString> strings;
    QString resourceFolder;
};

// Guards loadedBundle. bundle() is called only while this lock is held.
QMutex bundleMutex;
std::optional<Bundle> loadedBundle;

QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString executableName()
{
    return QFileInfo(executablePath()).fileName();
}

QVariantMap infoFor(const QString &executable)
{
    // Every known executable gets the same two version keys. The display name is added only when
    // one is given.
    const auto info = [](const char *identifier, const char *name, const char *displayName) {
        QVariantMap map {
            {QStringLiteral("CFBundleIdentifier"), QString::fromUtf8(identifier)},
            {QStringLiteral("CFBundleName"), QString::fromUtf8(name)},
            {QStringLiteral("CFBundleShortVersionString"),
             QString::fromUtf8(BundleInfo::shortVersion)},
            {QStringLiteral("CFBundleVersion"), QString::fromUtf8(BundleInfo::buildVersion)}};
        if (displayName)
            map.insert(QStringLiteral("CFBundleDisplayName"), QString::fromUtf8(displayName));
        return map;
    };
    if (executable == QLatin1String("tessaly-antimalware"))
        return info(BundleInfo::appIdentifier, BundleInfo::appName, BundleInfo::displayName);
    if (executable == QLatin1String("tessaly-xpc-service"))
        return info(BundleInfo::serviceIdentifier, BundleInfo::serviceName, nullptr);
    if (executable == QLatin1String(BundleInfo::helperIdentifier))
        return info(BundleInfo::helperIdentifier, BundleInfo::helperName, nullptr);
    if (executable == QLatin1String(BundleInfo::commandLineName))
        return info(BundleInfo::commandLineIdentifier, BundleInfo::commandLineName, nullptr);
    // Unknown executables get an empty map, which also stops bundle() and pathForResource from
    // using a string table or default folder.
    return {};
}

QHash<QString, QString> readTable(const QString &path)
{
    QHash<QString, QString> strings;
    const RegularFile::Contents contents = RegularFile::read(path, tableCap);
    // When RegularFile reports failure the table stays empty, with no warning. Only JSON that is
    // not an object is logged.
    if (!contents.ok())
        return strings;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(contents.data, &error);
    if (!document.isObject()) {
        qWarning().noquote() << "String table" << path
                             << "is not a JSON object:" << error.errorString();
        return strings;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        strings.insert(it.key(), it.value().toString());
    return strings;
}

QString tablePathFor(const QString &executable)
{
    return MainBundle::resourcesFolder() + QStringLiteral("/strings/") + executable
        + QStringLiteral(".json");
}

Bundle &bundle()
{
    // Built once. Later calls return the same record, so changes made by the setters persist.
    if (!loadedBundle) {
        const QString executable = executableName();
        Bundle loaded;
        loaded.info = infoFor(executable);
        if (!loaded.info.isEmpty() && executable != QLatin1String(BundleInfo::helperIdentifier))
            loaded.strings = readTable(tablePathFor(executable));
        loadedBundle = loaded;
    }
    return *loadedBundle;
}
} // namespace

QVariant MainBundle::value(const QString &key)
{
    QMutexLocker lock(&bundleMutex);
    return bundle().info.value(key);
}

QString MainBundle::localizedText(const QString &key)
{
    QMutexLocker lock(&bundleMutex);
    return bundle().strings.value(key);
}

void MainBundle::setInfo(const QVariantMap &info)
{
    QMutexLocker lock(&bundleMutex);
    bundle().info = info;
}

void MainBundle::setStringTable(const QString &jsonPath)
{
    QMutexLocker lock(&bundleMutex);
    bundle().strings = readTable(jsonPath);
}

QString MainBundle::pathForResource(const QString &name, const QString &type)
{
    QStringList folders;
    {
        QMutexLocker lock(&bundleMutex);
        const Bundle &current = bundle();
        // An override from setResourceFolder is used even for the helper or an unknown executable.
        if (!current.resourceFolder.isEmpty()) {
            folders.append(current.resourceFolder);
        } else {
            if (current.info.isEmpty()
                || executableName() == QLatin1String(BundleInfo::helperIdentifier))
                return {};
            folders.append(resourcesFolder());
        }
    }
    // For example, name "signatures" with type "ref" looks for "signatures.ref". An empty type
    // uses the name unchanged.
    const QString fileName = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    for (const QString &folder : std::as_const(folders)) {
        const QString path = folder + QLatin1Char('/') + fileName;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString MainBundle::resourcesFolder()
{
    return resourcesFolderFor(executablePath());
}

QString MainBundle::resourcesFolderFor(const QString &executablePath)
{
    const QString folder = QFileInfo(executablePath).path();
    // The longer suffix is tried first, so an executable in the PrivilegedHelperTools folder maps
    // to the same prefix as one in its parent.
    for (const QLatin1String programs : {QLatin1String("/libexec/tessaly/PrivilegedHelperTools"),
                                         QLatin1String("/libexec/tessaly")}) {
        if (folder.endsWith(programs))
            return folder.chopped(programs.size()) + QStringLiteral("/share/tessaly");
    }
    // Any other folder goes one level up, e.g. /usr/bin gives /usr/share followed by the product's
    // folder name.
    return QDir::cleanPath(folder + QStringLiteral("/../share/tessaly"));
}

void MainBundle::setResourceFolder(const QString &folder)
{
    QMutexLocker lock(&bundleMutex);
    // An empty folder takes effect as the default, because pathForResource checks for emptiness.
    bundle().resourceFolder = folder;
}
