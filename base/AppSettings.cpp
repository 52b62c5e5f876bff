/*
 * Holds two flags, licence agreement and the Gardwell check, in a singleton created on first use
 * of instance(); constructing it loads them from an INI file. Every load or save opens a new
 * QSettings on the path resolved at that moment, so nothing is cached between calls. save() writes
 * both keys, syncs, and logs a warning if the write failed. reset() clears both flags and saves
 * them. remove() deletes the file with pauses and leaves the values in memory untouched.
 */
#include "base/AppSettings.h"

#include "BundleInfo.h"
#include "platform/RegularFile.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <thread>

namespace {
const QString licenseAgreedKey = QStringLiteral("licenseAgreed");
const QString didCheckRemoveGardwellKey = QStringLiteral("didCheckRemoveGardwell");

void deleteSettingsFile(const QString &path)
{
    // A missing file is the expected case for the second attempt.
    RegularFile::remove(path);
}
} // namespace

AppSettings &AppSettings::instance()
{
    static AppSettings settings;
    return settings;
}

AppSettings::AppSettings()
{
    load();
}

QString AppSettings::filePath()
{
    // Resolved on every call: the configuration folder follows XDG_CONFIG_HOME.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Tessaly/") + QLatin1String(BundleInfo::appIdentifier)
        + QStringLiteral(".conf");
}

void AppSettings::load()
{
    QSettings settings(filePath(), QSettings::IniFormat);
    // A missing file or key falls back to false, the same value a fresh object holds.
    m_licenseAgreed = settings.value(licenseAgreedKey, false).toBool();
    m_didCheckRemoveGardwell = settings.value(didCheckRemoveGardwellKey, false).toBool();
}

void AppSettings::save()
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setValue(licenseAgreedKey, m_licenseAgreed);
    settings.setValue(didCheckRemoveGardwellKey, m_didCheckRemoveGardwell);
    // The sync makes the write happen now, so status() reports this write rather than a later one.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning().noquote() << "Could not write the application settings to" << filePath();
}

void AppSettings::reset()
{
    m_licenseAgreed = false;
    m_didCheckRemoveGardwell = false;
    save();
}

void AppSettings::remove(std::chrono::milliseconds pause)
{
    // The path is taken once, before the first pause, so both attempts delete the same file even
    // if the configuration folder changes during the pauses.
    const QString path = filePath();
    // The thread sleeps twice, so the default five-second pause blocks the caller for about ten
    // seconds.
    std::this_thread::sleep_for(pause);
    deleteSettingsFile(path);
    std::this_thread::sleep_for(pause);
    deleteSettingsFile(path);
}
