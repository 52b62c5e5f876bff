#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Base of the command-line commands. Each command class has one shared object and overrides
// the texts and execute(); what the commands share (usage and help output, the rules expiry
// stamp, telemetry) lives here.
class Cmd
{
public:
    virtual ~Cmd() = default;

    virtual QString getUsage() const { return {}; }
    virtual QString getDescription() const { return {}; }
    // The argument list begins with the command word. False makes the dispatcher print the
    // usage.
    virtual bool execute(const QStringList &arguments) const { return false; }
    virtual bool execute() const { return false; }

    // Forces the default output mode first, so the usage shows even after "-stdout off".
    void showUsage() const;
    void showHelp() const;

    static void showConnectionError();

    // The rules stay valid for the settings' time-to-live from now.
    static void updateSignatureTimestamp();
    // True without a stamp and from the moment of the stamp on.
    static bool checkSignaturesExpired(const QDateTime &now = QDateTime::currentDateTimeUtc());

    // False, after an error line and with exit status 2, when the root of the scanned machine
    // is no macOS system disk (or names no folder): a scan or report of it would prove nothing.
    static bool checkMachineRoot();

    // Records one event (1 rules update, 2 scan) and sends what is cached; the count and tag
    // are not used. The answer of the recording.
    static bool registerTelemetryEvent(qint32 eventType, qint64 count, const QString &tag);

protected:
    Cmd() = default;
};
