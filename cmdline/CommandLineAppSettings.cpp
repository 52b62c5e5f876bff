/*
 * Loads and saves the command line's settings as a keyed archive of a string-keyed map, passed
 * through EncipheredStore, and serves each value through accessors guarded by one mutex. loadData
 * reads and unarchives the file, then setValues replaces the fields, a relative quarantine folder
 * is dropped and an empty installation token is filled from the product settings. saveData builds
 * a map of the set values and writes it back whole, unless the file on disk was found unusable.
 * The error-output switch and the error-log name are namespace statics outside the store's mutex,
 * so they can be read while error lines are printed.
 */
#include "cmdline/CommandLineAppSettings.h"

#include "base/FolderPaths.h"
#include "base/Utility.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/EncipheredStore.h"
#include "cmdline/QuarantineCmd.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/MachineRoot.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QVariantMap>

#include <atomic>

namespace {
// Not in the folder-path table: the settings lie in the working directory.
constexpr qint32 settingsFolderKey = 0x9002;

const QString tokenKey = QStringLiteral("installationToken");
const QString quarantineKey = QStringLiteral("quarantineFolderPath");
// Written with every folder named with "-path": files without it come from versions that also
// stored the default folder.
const QString quarantineNamedKey = QStringLiteral("quarantineFolderNamed");
const QString timestampKey = QStringLiteral("signatureTimestamp");
const QString ttlKey = QStringLiteral("dbTTL");
const QString errorConsoleKey = QStringLiteral("errorOutputConsole");
const QString errorDeleteKey = QStringLiteral("errorOutputDelete");
const QString errorLogKey = QStringLiteral("errorOutputErrorLog");
// Outside the store's lock: error lines are printed, and appended to the error log, while it is
// held.
std::atomic<bool> errorOutputOn {false};
// Guards errorLog alone. Where both locks are held (setValues, saveData), m_mutex is taken first
// and this one second.
QMutex errorLogMutex;
QString errorLog;

// The only classes the unarchiver may build: a dictionary holding strings, dates and numbers,
// which matches what saveData writes.
const KeyedClassSet settingsClasses {QStringLiteral("NSDictionary"), QStringLiteral("NSString"),
                                     QStringLiteral("NSDate"), QStringLiteral("NSNumber")};

std::optional<QVariantMap> unarchive(const QByteArray &archive, QString *error)
{
    const QVariant root = KeyedUnarchiver::unarchivedObject(archive, settingsClasses, error);
    // An archive whose root is not a map is refused like an unreadable file. The unarchiver's own
    // reason is kept when it gave one.
    if (root.typeId() != QMetaType::QVariantMap) {
        if (error->isEmpty())
            *error = QStringLiteral("it holds no settings");
        return std::nullopt;
    }
    return root.toMap();
}

// The folder named with "-path"; empty for the default. Earlier versions stored the default
// folder of the machine named at the time, "<root>/Library/Application Support/
// com.tessaly.quarantine/", as if named: taken as given it would send removals from every other
// disk into that one (or onto the host). A file that does not mark its folder as named and
// holds one of that form gets the default back, which follows the machine named now.
QString namedQuarantineFolderIn(const QVariantMap &values)
{
    const QString folder = values.value(quarantineKey).toString();
    if (values.value(quarantineNamedKey).toBool())
        return folder;
    const QString defaultTail = MachineRoot::macPath(QuarantineCmd::defaultQuarantineFolderPath());
    // Only the ending is compared, so the stored folder matches whatever root was in front of the
    // default tail when it was written.
    return folder.endsWith(defaultTail) ? QString() : folder;
}
} // namespace

CommandLineAppSettings &CommandLineAppSettings::instance()
{
    // Function-local static: it is built on first use, and building it installs it as the
    // quarantine settings and loads the file.
    static CommandLineAppSettings settings;
    return settings;
}

CommandLineAppSettings::CommandLineAppSettings()
{
    // Installed before loading, so the quarantine code finds this store even when the file turns
    // out to be unusable.
    QuarantineSettings::install(this);
    loadData();
}

QString CommandLineAppSettings::settingsFilePath()
{
    // When the path table gives no folder, the bare name resolves against the working directory.
    const QString folder = FolderPaths::getSystemFolderPath(settingsFolderKey);
    return folder.isEmpty() ? QStringLiteral("settings.dat")
                            : folder + QStringLiteral("/settings.dat");
}

void CommandLineAppSettings::loadData()
{
    const QString path = settingsFilePath();
    const EncipheredStore::ReadResult file = EncipheredStore::read(path);
    // A missing file is not a failure. The unusable mark is cleared so that a later saveData may
    // create the file, and the token can still come from the product settings.
    if (!file.exists) {
        {
            QMutexLocker lock(&m_mutex);
            m_unusableFile.clear();
        }
        adoptProductInstallationToken();
        return;
    }
    // Starts from the store's reason, which stands when no archive came back. unarchive is handed
    // the same string when there is an archive.
    QString error = file.error;
    std::optional<QVariantMap> values;
    if (file.archive)
        values = unarchive(*file.archive, &error);
    if (!values) {
        const QString message = QStringLiteral("Settings file %1 was not used: %2.")
                                    .arg(QFileInfo(path).absoluteFilePath(), error);
        // Reported as a partial failure on every load, even when a repeated message line is left
        // out.
        ConsoleApplication::reportPartialFailure();
        QMutexLocker lock(&m_mutex);
        // saveData checks this path and refuses to overwrite the file. The fields keep whatever
        // they held before this load.
        m_unusableFile = path;
        // Creation and the dispatcher both load; one line is enough.
        if (message != m_reportedLoadError)
            ConsoleApplication::errorOut(message);
        m_reportedLoadError = message;
        return;
    }
    setValues(*values);
    // Run after setValues, so the folder just read is the one tested. The check runs before the
    // token step, and both happen only after a successful read.
    refuseRelativeQuarantineFolder(path);
    adoptProductInstallationToken();
}

void CommandLineAppSettings::refuseRelativeQuarantineFolder(const QString &settingsPath)
{
    const QString fallback = QuarantineCmd::defaultQuarantineFolderPath();
    QMutexLocker lock(&m_mutex);
    // An empty value means the default and passes. Only a leading '/' counts as absolute, so "~/q"
    // or "q/x" is refused.
    if (m_quarantineFolderPath.isEmpty() || m_quarantineFolderPath.startsWith(QLatin1Char('/')))
        return;
    // A relative folder would follow the working folder; "-path" refuses it for the same reason.
    const QString message
        = QStringLiteral("The quarantine folder %1 in %2 is not an absolute path; the default "
                         "folder %3 is used.")
              .arg(m_quarantineFolderPath, QFileInfo(settingsPath).absoluteFilePath(), fallback);
    // Cleared in memory only. The file keeps the relative path until the next saveData writes the
    // store.
    m_quarantineFolderPath.clear();
    // Creation and the dispatcher both load; one line is enough.
    if (message != m_reportedLoadError)
        ConsoleApplication::errorOut(message);
    m_reportedLoadError = message;
}

void CommandLineAppSettings::setValues(const QVariantMap &values)
{
    QMutexLocker lock(&m_mutex);
    // A readable file lifts any earlier unusable mark, so saving is allowed again.
    m_unusableFile.clear();
    m_installationToken = values.value(tokenKey).toString();
    m_quarantineFolderPath = namedQuarantineFolderIn(values);
    m_signatureTimestamp = values.value(timestampKey).toDateTime();
    // A file without this key gives 0 here rather than defaultDbTTL. saveData always writes the
    // key.
    m_dbTTL = values.value(ttlKey).toLongLong();
    // The atomic is assigned while m_mutex is held, but readers of it never take that lock.
    errorOutputOn = values.value(errorConsoleKey).toBool();
    m_errorOutputDelete = values.value(errorDeleteKey).toBool();
    // Taken while m_mutex is still held, so the log name changes in the same locked step as the
    // other values.
    QMutexLocker errorLogLock(&errorLogMutex);
    errorLog = values.value(errorLogKey).toString();
}

void CommandLineAppSettings::adoptProductInstallationToken()
{
    // How a new installation gets its first token: the product settings hand it over.
    const QString token = ProductSettings::text(QStringLiteral("Tokens/Installation"));
    QMutexLocker lock(&m_mutex);
    if (m_installationToken.isEmpty())
        m_installationToken = token;
}

void CommandLineAppSettings::saveData()
{
    QVariantMap values;
    QString path = settingsFilePath();
    {
        QMutexLocker lock(&m_mutex);
        // Keeps an unusable file from being replaced by this store's values. The refusal is an
        // error line and a partial failure.
        if (m_unusableFile == path) {
            ConsoleApplication::errorOut(
                QStringLiteral("Settings were not saved: %1 could not be used.")
                    .arg(QFileInfo(path).absoluteFilePath()));
            ConsoleApplication::reportPartialFailure();
            return;
        }
        // Only set values are written. An empty token or folder, an invalid stamp or a false
        // switch leaves its key out, and loading reads a missing key back as the same empty or
        // false value.
        if (!m_installationToken.isEmpty())
            values.insert(tokenKey, m_installationToken);
        if (!m_quarantineFolderPath.isEmpty()) {
            values.insert(quarantineKey, m_quarantineFolderPath);
            // The mark makes a later load take the folder as given, without testing it for the old
            // default form.
            values.insert(quarantineNamedKey, true);
        }
        if (m_signatureTimestamp.isValid())
            values.insert(timestampKey, m_signatureTimestamp);
        values.insert(ttlKey, m_dbTTL);
        if (errorOutputOn)
            values.insert(errorConsoleKey, true);
        if (m_errorOutputDelete)
            values.insert(errorDeleteKey, true);
        // errorOutputLog takes errorLogMutex while m_mutex is held, the same order setValues uses.
        const QString log = errorOutputLog();
        if (!log.isEmpty())
            values.insert(errorLogKey, log);
    }
    // Done outside the lock. The folder is created only when the path table names one; otherwise
    // the working directory is used as it is.
    const QString folder = FolderPaths::getSystemFolderPath(settingsFolderKey);
    if (!folder.isEmpty())
        Utility::ensureFolderPathExists(folder);
    QString error;
    const QByteArray archive = KeyedArchiver::archivedData(QVariant(values), &error);
    // Both failures give the same line. An empty archive keeps the archiver's reason, and write
    // returns a null string on success, so any non-null result is its reason.
    if (archive.isEmpty() || !(error = EncipheredStore::write(path, archive)).isNull()) {
        ConsoleApplication::errorOut(QStringLiteral("Settings could not be saved to %1: %2")
                                         .arg(QFileInfo(path).absoluteFilePath(), error));
        ConsoleApplication::reportPartialFailure();
    }
}

// Clears the token, stamp and named folder, restores the default time-to-live, then saves. The
// error-output values are kept, and the token is not refilled from the product settings until the
// next load.
void CommandLineAppSettings::reset()
{
    {
        QMutexLocker lock(&m_mutex);
        m_installationToken.clear();
        m_signatureTimestamp = {};
        m_quarantineFolderPath.clear();
        m_dbTTL = defaultDbTTL;
    }
    saveData();
}

void CommandLineAppSettings::deleteSettingsFile()
{
    const QString path = settingsFilePath();
    // Removes only the file. The values in memory stay, and any later saveData writes them back.
    RegularFile::remove(path);
}

QString CommandLineAppSettings::installationToken() const
{
    QMutexLocker lock(&m_mutex);
    return m_installationToken;
}

void CommandLineAppSettings::setInstallationToken(const QString &token)
{
    QMutexLocker lock(&m_mutex);
    m_installationToken = token;
}

QString CommandLineAppSettings::quarantineFolderPath() const
{
    const QString named = namedQuarantineFolderPath();
    // The default is computed on each call, so an empty named folder follows the machine named at
    // that moment.
    return named.isEmpty() ? QuarantineCmd::defaultQuarantineFolderPath() : named;
}

QString CommandLineAppSettings::protectedSettingsFile() const
{
    return QFileInfo(settingsFilePath()).absoluteFilePath();
}

QString CommandLineAppSettings::namedQuarantineFolderPath() const
{
    QMutexLocker lock(&m_mutex);
    return m_quarantineFolderPath;
}

void CommandLineAppSettings::setQuarantineFolderPath(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_quarantineFolderPath = path;
}

QDateTime CommandLineAppSettings::signatureTimestamp() const
{
    QMutexLocker lock(&m_mutex);
    return m_signatureTimestamp;
}

void CommandLineAppSettings::setSignatureTimestamp(const QDateTime &stamp)
{
    QMutexLocker lock(&m_mutex);
    m_signatureTimestamp = stamp;
}

qint64 CommandLineAppSettings::dbTTL() const
{
    QMutexLocker lock(&m_mutex);
    return m_dbTTL;
}

void CommandLineAppSettings::setDbTTL(qint64 hours)
{
    QMutexLocker lock(&m_mutex);
    m_dbTTL = hours;
}

QString CommandLineAppSettings::qurantineCatalogFolderPath() const
{
    QMutexLocker lock(&m_mutex);
    return m_qurantineCatalogFolderPath;
}

bool CommandLineAppSettings::errorOutputConsole() const
{
    // Reads the same process-wide atomic as errorOutputIsOn, without touching the store's mutex.
    return errorOutputOn;
}

bool CommandLineAppSettings::errorOutputIsOn()
{
    return errorOutputOn;
}

void CommandLineAppSettings::setErrorOutputConsole(bool value)
{
    errorOutputOn = value;
}

bool CommandLineAppSettings::errorOutputDelete() const
{
    QMutexLocker lock(&m_mutex);
    return m_errorOutputDelete;
}

void CommandLineAppSettings::setErrorOutputDelete(bool value)
{
    QMutexLocker lock(&m_mutex);
    m_errorOutputDelete = value;
}

QString CommandLineAppSettings::errorOutputErrorLog() const
{
    return errorOutputLog();
}

QString CommandLineAppSettings::errorOutputLog()
{
    QMutexLocker lock(&errorLogMutex);
    return errorLog;
}

void CommandLineAppSettings::setErrorOutputErrorLog(const QString &name)
{
    QMutexLocker lock(&errorLogMutex);
    errorLog = name;
}
