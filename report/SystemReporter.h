#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// The plain-text system report: installed browser extensions, every user's login items, launch
// agents and daemons, startup items, kernel extensions, the launchd configuration, the hosts file
// and the scan log of the scanned machine, under a header with the application, system, helper
// and rules versions. Everything is gathered when the reporter is made; getReport() adds the
// header at that moment.
class SystemReporter
{
public:
    // Where the header's values come from; each defaults to the running system's own.
    struct HeaderSources
    {
        std::function<QDateTime()> now;
        std::function<QString()> appVersion;
        std::function<QString()> systemVersion;
        std::function<QString()> systemUpTime;
        std::function<QString()> helperVersion;
        std::function<QString()> signaturesVersion;
    };

    SystemReporter();
    explicit SystemReporter(const HeaderSources &sources);

    QString getReport() const;
    // The report of a new reporter; when the scanned machine's root is no macOS system disk (or
    // names no folder), the reason instead and nothing gathered, so this host's own files never
    // pass for the disk's.
    static QString reportOrRootProblem();

    // Headings in the order they were added, and each heading's lines.
    QStringList systemInfoKeys() const { return m_systemInfoKeys; }
    QMap<QString, QStringList> systemInfo() const { return m_systemInfo; }

    // The text of the scan log, or "" when there is none.
    static QString getLogContents();
    // "CFBundleVersion" of the helper program that the installed activation file starts, read
    // from the program's embedded information list (the helper is not asked); "" when the helper
    // is not installed or names no version.
    static QString installedHelperVersion();
    // The installed helper's activation file ("<helper prefix>/share/dbus-1/system-services/...").
    static QString helperActivationFilePath();

    static HeaderSources defaultHeaderSources();

    // What "System uptime" says for a mounted disk: only the running system's uptime is known.
    static const QString unknownUpTime;
    // The uptime of the scanned machine: this host's when the root is "/", otherwise
    // unknownUpTime.
    static QString machineUpTime();

private:
    void buildReport();
    void addReportBrowserExtensions();
    void addReportLoginItems();
    void addReportFolder(const QString &heading, const QString &folder);
    void addReportMachineFile(const QString &heading, const QString &macPath);
    void addReportItem(const QStringList &lines, const QString &heading);
    QString header() const;

    HeaderSources m_sources;
    QMap<QString, QStringList> m_systemInfo;
    QStringList m_systemInfoKeys;
};
