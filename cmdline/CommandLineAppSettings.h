#pragma once

#include "quarantine/QuarantineSettings.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariantMap>

// The command line's settings "settings.dat" in the working directory: the installation token
// sent with rules requests, the quarantine folder named with "-path" (the default is stored as
// none), the rules expiry stamp, the rules time-to-live in hours and the three error-output
// values. One store per process, loaded at
// creation and again by the dispatcher, written back whole by whoever changes it. From its
// creation it is the quarantine's settings.
class CommandLineAppSettings : public QuarantineSettings
{
public:
    static constexpr qint64 defaultDbTTL = 48;

    static CommandLineAppSettings &instance();

    static QString settingsFilePath();

    // A file that cannot be used (refused for root, unreadable, not deciphered or unarchived)
    // gets an error line and leaves the store as it was; it is then never overwritten.
    void loadData();
    // Failures give an error line.
    void saveData();
    void reset();
    void deleteSettingsFile();

    // Never logged. When the file holds none, loading takes the product setting
    // "Tokens/Installation".
    QString installationToken() const;
    void setInstallationToken(const QString &token);
    // The folder in use: the one named with "quarantine -path", or else the default folder of
    // the machine named now, so a removal from one disk never lands on another.
    QString quarantineFolderPath() const override;
    // The settings file as an absolute path.
    QString protectedSettingsFile() const override;
    // The folder named with "-path"; empty for the default, which is stored as no value.
    QString namedQuarantineFolderPath() const;
    // Empty: the default folder.
    void setQuarantineFolderPath(const QString &path);
    QDateTime signatureTimestamp() const;
    void setSignatureTimestamp(const QDateTime &stamp);
    qint64 dbTTL() const;
    void setDbTTL(qint64 hours);
    // Nothing sets it, so the quarantine command always finds it missing.
    QString qurantineCatalogFolderPath() const;

    // Error output on: every error line is also appended to the error-output file. Read without
    // the lock, as error lines are printed while it is held.
    bool errorOutputConsole() const;
    // The same without the store, for error lines printed while the store is being made.
    static bool errorOutputIsOn();
    void setErrorOutputConsole(bool value);
    bool errorOutputDelete() const;
    void setErrorOutputDelete(bool value);
    // The error log set with "errorout -errlog"; empty: the error-output file's default. Kept
    // outside the lock, like the console value: error lines are appended to it while it is held.
    QString errorOutputErrorLog() const;
    // The same without the store, for error lines printed while the store is being made.
    static QString errorOutputLog();
    void setErrorOutputErrorLog(const QString &name);

private:
    CommandLineAppSettings();
    void setValues(const QVariantMap &values);
    void adoptProductInstallationToken();
    void refuseRelativeQuarantineFolder(const QString &settingsPath);

    mutable QMutex m_mutex;
    QString m_installationToken;
    // Empty for the default folder.
    QString m_quarantineFolderPath;
    QDateTime m_signatureTimestamp;
    qint64 m_dbTTL = defaultDbTTL;
    QString m_qurantineCatalogFolderPath;
    bool m_errorOutputDelete = false;
    // The file on disk could not be used; saving over it would lose it.
    QString m_unusableFile;
    QString m_reportedLoadError;
};
