/*
 * Builds the plain-text system report. The constructor gathers every section at once, and each one
 * goes through addReportItem, which escapes control characters in every line and records the
 * heading in the order it was added. getReport later puts a header in front, built at call time
 * from the HeaderSources functions, then writes each heading, a hyphen rule, its lines and a blank
 * line. reportOrRootProblem checks the scanned machine's root first, so nothing is gathered from a
 * root that is not a system disk.
 */
#include "report/SystemReporter.h"

#include "BundleInfo.h"
#include "base/Extensions.h"
#include "base/FileManagerExtensions.h"
#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/StringExtensions.h"
#include "base/Utility.h"
#include "engine/AdwareScanner.h"
#include "engine/ChromeExtCollection.h"
#include "engine/FirefoxExtCollection.h"
#include "engine/LoginItems.h"
#include "engine/SafariExtCollection.h"
#include "engine/SignatureData.h"
#include "platform/HelperJob.h"
#include "platform/MachineFile.h"
#include "platform/MachineRoot.h"
#include "platform/RegularFile.h"

#include <QLocale>
#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcReport, "tessaly.report")

namespace {
const QString hyphenLine = QStringLiteral("-----------------------");

// A lookup that returns the key unchanged counts as having no translation, so the fallback is used
// instead. For example, if "AboutTitle" comes back as "AboutTitle", the bundle's display name is
// shown.
QString localizedOr(const QString &key, const QString &fallback)
{
    const QString text = Utility::localizedString(key);
    return text == key ? fallback : text;
}

// Loads the scanner's signatures only when none are loaded yet, and then asks again. If there is
// still no data, the header shows an empty version rather than failing.
QString signaturesVersion()
{
    AdwareScanner &scanner = AdwareScanner::instance();
    if (!scanner.signatureData())
        scanner.loadSignatures();
    const SignatureDataPtr data = scanner.signatureData();
    return data ? data->signatureVersion() : QStringLiteral("");
}

} // namespace

const QString SystemReporter::unknownUpTime = QStringLiteral("Not known for a mounted disk");

QString SystemReporter::machineUpTime()
{
    // The kernel's boot time is this host's; a mounted disk's system is not running.
    return MachineRoot::isHostRoot() ? Utility::getSystemUpTime() : unknownUpTime;
}

SystemReporter::HeaderSources SystemReporter::defaultHeaderSources()
{
    // These initialisers are positional and must follow the field order of HeaderSources. Five of
    // the fields are QString functions, so swapping two of them would still compile but would put
    // the wrong value on a header line.
    return {[] { return QDateTime::currentDateTime(); },
            &Utility::getAppVersion,
            &Utility::getSystemVersion,
            &SystemReporter::machineUpTime,
            &SystemReporter::installedHelperVersion,
            &signaturesVersion};
}

SystemReporter::SystemReporter()
    : SystemReporter(defaultHeaderSources())
{
}

// Every section is gathered here, so a reporter is a snapshot of the moment it was made. Later
// getReport calls recompute only the header.
SystemReporter::SystemReporter(const HeaderSources &sources)
    : m_sources(sources)
{
    buildReport();
}

QString SystemReporter::reportOrRootProblem()
{
    // When the root has a problem, its text is returned and no reporter is built, so no browser,
    // folder or log reading happens.
    const QString problem = MachineRoot::problem();
    return problem.isEmpty() ? SystemReporter().getReport() : problem;
}

// The call order here is the order of the report's sections, because addReportItem appends each
// heading as it arrives. Headings must stay distinct: a repeated one would appear twice in
// m_systemInfoKeys while the map kept only its last lines.
void SystemReporter::buildReport()
{
    addReportBrowserExtensions();
    addReportLoginItems();
    const QString localLibrary = FolderPaths::getSystemFolderPath(FolderPaths::LocalLibrary);
    const QString userLibrary = FolderPaths::getSystemFolderPath(FolderPaths::UserLibrary);
    addReportFolder(QStringLiteral("System startup items"),
                    localLibrary + QStringLiteral("/StartupItems"));
    // No folder of the running user on the scanned machine: no user launch agents.
    addReportFolder(QStringLiteral("User launch agents"),
                    userLibrary.isEmpty() ? QString()
                                          : userLibrary + QStringLiteral("/LaunchAgents"));
    addReportFolder(QStringLiteral("System launch agents"),
                    localLibrary + QStringLiteral("/LaunchAgents"));
    addReportFolder(QStringLiteral("System launch daemons"),
                    localLibrary + QStringLiteral("/LaunchDaemons"));
    addReportItem(Extensions::kernelExtensions(), QStringLiteral("Kernel extensions"));
    addReportMachineFile(QStringLiteral("launchd.conf contents"),
                         QStringLiteral("/etc/launchd.conf"));
    addReportMachineFile(QStringLiteral("Hosts file"), QStringLiteral("/etc/hosts"));
    // An empty or missing log gives "", and splitting "" yields one empty string, so the section
    // still prints a single blank line.
    addReportItem(getLogContents().split(QLatin1Char('\n')), QStringLiteral("Scan log"));
}

void SystemReporter::addReportBrowserExtensions()
{
    // Each collection walks every user's browser folders when it is made.
    const SafariExtCollection safari;
    const ChromeExtCollection chrome;
    const FirefoxExtCollection firefox;
    addReportItem(safari.getSystemReportInfoExt(), QStringLiteral("Safari extensions"));
    addReportItem(chrome.getSystemReportInfoExt(), QStringLiteral("Chrome extensions"));
    addReportItem(firefox.getSystemReportInfoExt(), QStringLiteral("Firefox extensions"));
}

void SystemReporter::addReportLoginItems()
{
    QStringList lines;
    // Each element maps one user's name to that user's items. Only its first key and value are
    // read, and an empty element is skipped because it has no first key.
    for (const auto &user : LoginItems::enumerateLoginItemsForUsers()) {
        if (user.isEmpty())
            continue;
        lines.append(QStringLiteral("User: %1").arg(user.firstKey()));
        for (const LoginItemEntry &item : user.first()) {
            lines.append(QStringLiteral("  Name: %1").arg(item.name()));
            lines.append(QStringLiteral("  Path: %1").arg(item.url().toLocalFile()));
            lines.append(QStringLiteral(" "));
        }
    }
    addReportItem(lines, QStringLiteral("User Login Items"));
}

void SystemReporter::addReportFolder(const QString &heading, const QString &folder)
{
    // An empty folder path, such as when there is no user library, still adds the heading with no
    // lines.
    addReportItem(folder.isEmpty() ? QStringList()
                                   : FileManagerExtensions::enumerateFilesAtPath(folder, false),
                  heading);
}

void SystemReporter::addReportMachineFile(const QString &heading, const QString &macPath)
{
    const RegularFile::Contents contents = MachineFile::read(macPath);
    // A missing file is expected and is not logged; any other read failure is logged. In both
    // cases the heading is still added with whatever data was returned.
    if (!contents.ok() && contents.status != RegularFile::Status::Missing)
        qCWarning(lcReport) << "the report leaves out" << macPath << ": it cannot be read";
    addReportItem(QString::fromUtf8(contents.data).split(QLatin1Char('\n')), heading);
}

void SystemReporter::addReportItem(const QStringList &lines, const QString &heading)
{
    // Each line is one record: a name holding a line break must not forge lines or headings.
    // Tabs cannot, and the machine's files (hosts) are full of them.
    QStringList escaped;
    escaped.reserve(lines.size());
    for (const QString &line : lines) {
        // Splitting on tabs before escaping keeps each tab literal, while every part between tabs
        // goes through escapingControlCharacters. For example, "a\tb\nc" becomes "a", a tab, then
        // the escaped form of "b\nc".
        QStringList parts = line.split(QLatin1Char('\t'));
        for (QString &part : parts)
            part = StringExtensions::escapingControlCharacters(part);
        escaped.append(parts.join(QLatin1Char('\t')));
    }
    // The list keeps the insertion order for getReport. The map holds the lines, because QMap
    // would otherwise iterate in sorted heading order.
    m_systemInfoKeys.append(heading);
    m_systemInfo.insert(heading, escaped);
}

QString SystemReporter::getLogContents()
{
    const QString path = Logger::instance().logFilePath();
    // An unset log path, a missing file and unreadable contents (a null string) all return "",
    // never a null QString.
    if (path.isEmpty() || !Utility::fileExists(path))
        return QStringLiteral("");
    const QString text = Utility::getFilePathContents(path);
    return text.isNull() ? QStringLiteral("") : text;
}

QString SystemReporter::helperActivationFilePath()
{
    return HelperJob::activationFilePath(QString::fromLatin1(BundleInfo::helperIdentifier));
}

QString SystemReporter::installedHelperVersion()
{
    return HelperJob::bundleVersion(QString::fromLatin1(BundleInfo::helperIdentifier));
}

// Each line is appended as soon as its source returns. If, for example, systemVersion throws, the
// text keeps only the title line, and getReport still appends every section after it.
QString SystemReporter::header() const
{
    QString text;
    // A value that cannot be had ends the header there; the sections follow all the same.
    try {
        const QString title = localizedOr(QStringLiteral("AboutTitle"),
                                          QString::fromLatin1(BundleInfo::displayName));
        text += QStringLiteral("%1 %2 system report - %3\n")
                    .arg(title, m_sources.appVersion(),
                         QLocale().toString(m_sources.now(), QLocale::LongFormat));
        text += QStringLiteral("Mac OS X version %1\n").arg(m_sources.systemVersion());
        const QString upTime = m_sources.systemUpTime();
        // A null uptime leaves the line out entirely, while an empty but non-null string prints
        // the label with nothing after it.
        if (!upTime.isNull())
            text += QStringLiteral("System uptime: %1\n").arg(upTime);
        QString helper = m_sources.helperVersion();
        if (helper.isEmpty())
            helper = Utility::localizedString(QStringLiteral("GardwellNotInstalledMsg"));
        text += QStringLiteral("Helper tool version: %1\n").arg(helper);
        text += QStringLiteral("Signatures version: %1\n\n").arg(m_sources.signaturesVersion());
    } catch (const std::exception &error) {
        qCWarning(lcReport) << "the report header ends early:" << error.what();
    }
    return text;
}

QString SystemReporter::getReport() const
{
    // Each section is laid out as heading, hyphen rule, one line per entry, then a blank line. A
    // section with no lines is therefore its heading, the rule and a blank line.
    QString text = header();
    for (const QString &heading : m_systemInfoKeys) {
        text += heading + QLatin1Char('\n') + hyphenLine + QLatin1Char('\n');
        for (const QString &line : m_systemInfo.value(heading))
            text += line + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    return text;
}
