/*
 * Runs the scan command: it checks and refreshes the rules, parses and validates the options,
 * requires root and a sure mount view, runs the scan, lists what was found, writes the results
 * file and optionally removes the threats and restarts. A scan runs one of two ways. On the plain
 * path this command is the scanner's delegate. In full-screen mode ("-stdout summary") the scan
 * runs on a worker thread, and its progress records are queued to the main thread, where an
 * ncurses screen is redrawn every 500 ms. The file-scope lock, the current-command pointer and the
 * flags are shared by the command, the display and the interrupt handlers. scanStart must come
 * before runFullScreenScan, and scanEnd gives the terminal back.
 */
#include "cmdline/ScanCmd.h"

#include "base/DateExtensions.h"
#include "base/DictionaryExtensions.h"
#include "base/Logger.h"
#include "base/ScanSkips.h"
#include "base/StringExtensions.h"
#include "base/System.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "cmdline/CommandLineRemoval.h"
#include "cmdline/CommandLineUpdate.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/FindingHashes.h"
#include "cmdline/InterruptWatcher.h"
#include "cmdline/TelemetryEvent.h"
#include "cmdline/VersionInfo.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "platform/MachineRoot.h"
#include "platform/SafeFileWrite.h"
#include "platform/ThreadMountView.h"
#include "platform/WorkingFolderFileWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>

// Last: its macros (refresh, move, timeout ...) must not meet the Qt headers.
#include <ncurses.h>

namespace {
const QString expiredRules
    = QStringLiteral("The current rules have expired.  Please update your rules before scanning.");
// Exact option words only. The attached forms ("-tag:x", "-tag=x", "-stdout:x", "-stdout=x") are
// matched separately in run, and the values of -tag and -stdout may follow as separate arguments.
const QStringList knownOptions {
    QStringLiteral("-noreboot"),      QStringLiteral("-remove"), QStringLiteral("-ignorepu"),
    QStringLiteral("-ignorebe"),      QStringLiteral("-stdout"), QStringLiteral("-tag"),
    QStringLiteral("-noscanresults"), QStringLiteral("-help"),   QStringLiteral("-?")};

// Shared by the command, the display and the interrupt handler. The lock guards the screen and
// the scanning flag.
QMutex commandLock;
// Atomic because it is read by the interrupt handler and by queued lambdas. run sets it and
// execute clears it, so a notification delivered after the command is gone finds null and is
// dropped.
std::atomic<ScanCmd *> thisScanCmd {nullptr};
// The last progress record delivered on the main thread, empty until the first one arrives. The
// redraw timer shows it, and runFullScreenScan takes the scan's success from it.
std::optional<ScanInfo> sScanInfo;
// Set only by "-stdout summary". It picks the full-screen path and gates scanCallbackNotification
// and scanEnd.
bool sFullScreenScan = false;
bool sIsScanning = false;
// True only once ncurses has started. scanUpdate draws nothing without it, and scanEnd restores
// the terminal only when it is set.
bool sIsFullScreen = false;

// Colour pairs are numbered from 1 because ncurses keeps pair 0 for the terminal's default
// colours.
enum ColourPair : short { White = 1, Yellow = 2, Green = 3, Cyan = 4 };

void statusLine(const QString &text)
{
    ConsoleApplication::statusOut(text);
}

void statusAndLog(const QString &text)
{
    ConsoleApplication::statusOut(text);
    Logger::instance().writeLog(text);
}

void put(int row, int column, const QString &text)
{
    // The text is handed over as UTF-8 bytes; scanStart sets the process locale from the
    // environment before the screen starts.
    mvaddstr(row, column, text.toUtf8().constData());
}

void putBlanks(int row, int column, int count)
{
    // Overwrites a field's old, possibly longer value before the new one is written at the same
    // spot, e.g. 60 blanks on row 3 before the scan message.
    put(row, column, QString(count, QLatin1Char(' ')));
}

void putLabel(int row, const char *label)
{
    // Labels sit at column 1 in cyan; scanUpdate writes the values at column 20.
    attron(COLOR_PAIR(Cyan));
    mvaddstr(row, 1, label);
    attroff(COLOR_PAIR(Cyan));
}

// The Ctrl+C handler from the point run installs it until the process ends, except while a removal
// runs. It restores the terminal when a command is running, then logs, flushes every stdio stream
// and ends with status 0.
void onInterrupt()
{
    if (ScanCmd *command = thisScanCmd.load())
        command->scanEnd();
    ConsoleApplication::statusOut(QStringLiteral("\nScan cancelled."));
    Logger::instance().writeLog(QStringLiteral("---- Scan Cancelled ----"));
    SystemLogger::instance().flush();
    std::fflush(nullptr);
    // The scan may still run on its worker: end without running destructors under it.
    std::_Exit(0);
}

// During a removal Ctrl+C lets the item being moved finish; the removal then stops and reports.
void onRemovalInterrupt()
{
    // Only asks; removeAndReport reads CommandLineRemoval::stopped() afterwards to tell how the
    // removal ended.
    CommandLineRemoval::requestStop();
}

ScanInfo infoFrom(const ScanProgress &progress, const QDateTime &start)
{
    ScanInfo info;
    info.startTime = start;
    info.adwareName = progress.familyName;
    info.objectsScanned = progress.filesRead;
    info.itemsDetected = progress.itemsDetected;
    info.scanCompletion = float(progress.fraction * 100.0);
    info.scanState = 0;
    info.scanMessage = QStringLiteral("Scanning for threats...");
    if (progress.finished) {
        info.scanSuccess = progress.success;
        info.scanMessage = QStringLiteral("Scan finished.");
        if (progress.groups.isEmpty()) {
            info.scanState = ScanInfo::FinishedState;
        } else {
            info.scanState = ScanInfo::DetectedState;
            info.detectedAdware = progress.groups;
        }
    }
    return info;
}

// Written in the working folder, and named in the notice about findings left unhashed.
const QString resultsFileName = QStringLiteral("ScanResults.xml");

// A document "1.0", "UTF-8" with an empty root element of the name.
XmlDocumentPtr newDocument(const char *rootName)
{
    // Callers test only the document pointer; the root element is made by the same call and given
    // the document's name.
    XmlDocumentPtr document(xmlNewDoc(BAD_CAST "1.0"));
    if (document)
        xmlDocSetRootElement(document.get(), xmlNewNode(nullptr, BAD_CAST rootName));
    return document;
}

void addTextChild(xmlNode *parent, const char *name, const QString &text)
{
    // xmlNewTextChild escapes the XML reserved characters such as & and <, but not control
    // characters; those go through xmlSafe first.
    xmlNewTextChild(parent, nullptr, BAD_CAST name, BAD_CAST text.toUtf8().constData());
}

// Names and paths come from the scanned disk: control characters, U+FFFE and U+FFFF would make
// the document unreadable (XML has no form for them), so they are written as escapes.
QString xmlSafe(const QString &text)
{
    return StringExtensions::escapingControlCharacters(text);
}

// The old file stays until the new one is whole; a link there is replaced, never followed, and
// the new file is root's as a removed-and-written one would be.
bool replaceWith(const XmlDocumentPtr &document, const QString &path, QString *error)
{
    const SafeFileWrite::Options options = SafeFileWrite::Options::replacingEntry();
    return XMLDocumentExtensions::writeToFile(document.get(), path, options, error);
}

// Judged per code point: "Lab 2" passes, while "lab-2" fails on the hyphen.
bool isCodePointAllowedInTag(char32_t codePoint)
{
    return QChar::isLetter(codePoint) || QChar::isMark(codePoint) || QChar::isDigit(codePoint)
        || codePoint == U' ' || codePoint == U'\t';
}
} // namespace

// One registered instance. execute runs a fresh ScanCmd for each call, so per-scan members such as
// the duplicate set start empty.
const ScanCmd &ScanCmd::shared()
{
    static const ScanCmd command;
    return command;
}

QString ScanCmd::getUsage() const
{
    return QStringLiteral(
        "  scan [-ignorepu]\n\t[-ignorebe]\n\t[-tag <tagname>]\n\t[-remove "
        "[-noreboot]]\n\t[-stdout {off | detail | summary}]\n\t(requires root privileges)\n");
}

QString ScanCmd::getDescription() const
{
    return QStringLiteral("  #\n  # Scans for threats\n  #");
}

// The shared command is const, so a new one holds the scan's state. Clearing the pointer
// afterwards keeps late queued notifications and the interrupt handler from reaching the destroyed
// object.
bool ScanCmd::execute(const QStringList &arguments) const
{
    ScanCmd command;
    const bool result = command.run(arguments);
    thisScanCmd = nullptr;
    return result;
}

bool ScanCmd::run(const QStringList &arguments)
{
    // Set first, so the interrupt handler and queued progress records find this command from here
    // on.
    thisScanCmd = this;
    // Expired rules refuse the scan before any update is tried.
    if (checkSignaturesExpired()) {
        ConsoleApplication::errorOut(expiredRules);
        return false;
    }
    AdwareScanner &scanner = AdwareScanner::instance();
    // Only an invalid rules file starts an update. If the update call itself returns false nothing
    // is printed here, and the existence check further down decides whether scanning can go on.
    // The timestamp is stored whenever the call returns true, installed or not.
    if (!scanner.signatureFileIsValid(scanner.getSignatureFilePath())) {
        bool installed = false;
        if (CommandLineUpdate::instance().commandLineUpdateSignatures(&installed)) {
            if (installed) {
                statusLine(QStringLiteral("\n%1").arg(QStringLiteral("Rule update succeeded.")));
                statusLine(
                    QStringLiteral("  %1 %2\n")
                        .arg(QStringLiteral("Rules version:"), VersionInfo::signaturesVersion()));
                registerTelemetryEvent(TelemetryEvent::RulesUpdate, 1, QString());
            } else {
                statusLine(QStringLiteral("\n%1").arg(QStringLiteral("Updating rules failed.")));
            }
            updateSignatureTimestamp();
        }
    }

    QString attachedTag;
    QString attachedChoice;
    bool attachedTagGiven = false;
    bool attachedChoiceGiven = false;
    QString previous = QStringLiteral("");
    // A word not starting with '-' is allowed only first or right after "-tag" or "-stdout", since
    // previous starts empty. "scan Lab" passes the loop, while "-remove Lab" is refused as an
    // invalid parameter.
    for (const QString &argument : arguments) {
        bool allowed = false;
        if (argument.startsWith(QLatin1Char('-'))) {
            if (argument.startsWith(QLatin1String("-tag:"))
                || argument.startsWith(QLatin1String("-tag="))) {
                // Drops the five characters of "-tag:" or "-tag=": "-tag=Lab" gives "Lab". The
                // eight-character "-stdout:" prefix is dropped the same way below.
                attachedTag = argument.mid(5);
                attachedTagGiven = allowed = true;
            } else if (argument.startsWith(QLatin1String("-stdout:"))
                       || argument.startsWith(QLatin1String("-stdout="))) {
                attachedChoice = argument.mid(8);
                attachedChoiceGiven = allowed = true;
            } else {
                allowed = knownOptions.contains(argument);
            }
        } else {
            allowed = previous.isEmpty() || previous == QLatin1String("-tag")
                || previous == QLatin1String("-stdout");
        }
        if (!allowed) {
            ConsoleApplication::errorOut(QStringLiteral("Invalid parameter: %1").arg(argument));
            return false;
        }
        previous = argument;
    }
    // Matches whole arguments only, so the attached forms never count as "-tag" or "-stdout" here.
    const auto has
        = [&](const char *option) { return arguments.contains(QString::fromLatin1(option)); };
    // Help wins over every other option, but only after all arguments have passed validation.
    if (has("-help") || has("-?")) {
        showUsage();
        return true;
    }
    const bool remove = has("-remove");
    const bool noReboot = has("-noreboot");
    if (noReboot && !remove) {
        ConsoleApplication::errorOut(
            QStringLiteral("Invalid parameters: cannot use -noreboot without using -remove"));
        return false;
    }
    // The attached choice wins when both forms are given. The separate form takes the argument
    // after the first "-stdout" and fails when it is the last argument.
    if (has("-stdout") || attachedChoiceGiven) {
        QString choice = attachedChoice;
        if (!attachedChoiceGiven) {
            const qsizetype index = arguments.indexOf(QStringLiteral("-stdout"));
            if (index + 1 >= arguments.size()) {
                ConsoleApplication::errorOut(
                    QStringLiteral("invalid -stdout parameter: no option provided"));
                return false;
            }
            choice = arguments.at(index + 1);
        }
        if (choice == QLatin1String("off")) {
            ConsoleApplication::setStdOutType(ConsoleApplication::StdOutOff);
        } else if (choice == QLatin1String("detail")) {
            ConsoleApplication::setStdOutType(ConsoleApplication::StdOutDetail);
        } else if (choice == QLatin1String("summary")) {
            ConsoleApplication::setStdOutType(ConsoleApplication::StdOutSummary);
            // Only "summary" turns the full-screen display on; "off" and "detail" only set the
            // output type.
            sFullScreenScan = true;
        } else {
            ConsoleApplication::errorOut(QStringLiteral("unknown -stdout option: %1").arg(choice));
            return false;
        }
    }
    QString tag;
    // The separate form wins over the attached one. Surrounding double quotes are stripped, so
    // "\"Lab 2\"" becomes Lab 2, while a lone quote is kept because at least two characters are
    // needed.
    if (has("-tag")) {
        const qsizetype index = arguments.indexOf(QStringLiteral("-tag"));
        if (index + 1 >= arguments.size()) {
            ConsoleApplication::errorOut(
                QStringLiteral("Invalid -tag parameter: no tag string provided."));
            return false;
        }
        tag = arguments.at(index + 1);
        if (tag.size() >= 2 && tag.startsWith(QLatin1Char('"')) && tag.endsWith(QLatin1Char('"')))
            tag = tag.mid(1, tag.size() - 2);
    } else if (attachedTagGiven) {
        tag = attachedTag;
    }
    // An empty tag skips validation and goes to telemetry as empty.
    if (!tag.isEmpty() && !validateTagValue(tag))
        return false;

    // Checked after the update attempt, so a failed download still stops the scan here.
    if (!Utility::fileExists(scanner.getSignatureFilePath())) {
        ConsoleApplication::errorOut(QStringLiteral(
            "Cannot scan - rules do not exist.  Please run kavo update before scanning."));
        return false;
    }
    // No usage after it: the line says what to do.
    if (!checkMachineRoot())
        return true;
    // From here Ctrl+C ends the process through onInterrupt, even on the refusals just below.
    InterruptWatcher::setHandler(onInterrupt);
    // Both checks must pass: the real user ID must be 0 and the user must count as an admin.
    if (::getuid() != 0 || !Utility::currentUserIsAdmin()) {
        const QString message = QStringLiteral("Root privileges are needed to scan. Please repeat "
                                               "the scan process using the sudo command.");
        ConsoleApplication::errorOut(message);
        Logger::instance().writeLog(message);
        return false;
    }

    // Root enters no file system that a plain user mounted inside the disk: its server may never
    // answer. The command keeps the view to its end; the threads it starts share it. A view that
    // is not sure may have lost the disk: no scan is better than a clean one.
    const ThreadMountView view(
        ThreadMountView::Choice::inside(MachineRoot::root(), QDir::currentPath()),
        ThreadMountView::Lifetime::ForGood);
    // Reported as a partial failure, and the command returns true, unlike the privilege refusal
    // above.
    if (!view.error().isEmpty()) {
        const QString message
            = QStringLiteral("Cannot scan: root's view of the disk cannot be made: %1")
                  .arg(view.error());
        ConsoleApplication::errorOut(message);
        Logger::instance().writeLog(message);
        ConsoleApplication::reportPartialFailure();
        return true;
    }
    // Tells status and log which mounts the view hides from the scan.
    for (const QString &line : ScanSkips::mountLines(view.hidden(), MachineRoot::root()))
        statusAndLog(line);

    scanner.setIgnorePUPs(has("-ignorepu"));
    scanner.setIgnoreBrowserExtensions(has("-ignorebe"));
    bool scanned = false;
    // scanStart may fall back to default output when there is no terminal. The full-screen path
    // still runs then, but with nothing drawn. On the plain path this command receives the
    // scanner's messages as its delegate until the scan returns.
    if (sFullScreenScan) {
        scanStart();
        scanned = runFullScreenScan();
    } else {
        scanned = scanner.scan(this);
        scanner.setDelegate(nullptr);
    }
    // A failed scan stops before the listing, the results file and telemetry.
    if (!scanned)
        return false;
    // Every mode lists what was found; "off" keeps status lines to itself anyway.
    showDetectedAdware(scanner.detectedAdwareItems());

    // Before any removal, so the file tells what was found as it was found.
    if (!has("-noscanresults"))
        writeScanResults(has("-ignorepu"));

    registerTelemetryEvent(TelemetryEvent::Scan, 1, tag);
    statusAndLog(QStringLiteral("Scan complete."));
    if (scanner.adwareDetected()) {
        if (remove) {
            removeAndReport(noReboot);
        } else {
            statusAndLog(QStringLiteral("Threats were not removed."));
            ConsoleApplication::reportThreatsRemain();
        }
    }
    return true;
}

// A write failure is reported as a partial failure, yet the unhashed notice still follows, since
// the list is filled before the file is written. With one unhashed finding the notice reads "1
// finding was not hashed … its hash in ScanResults.xml is empty".
void ScanCmd::writeScanResults(bool ignorePU)
{
    const QString resultsPath = WorkingFolderFileWrite::inWorkingFolder(resultsFileName);
    QString error;
    QStringList unhashed;
    if (!generateScanResults(resultsPath, ignorePU, &error, &unhashed)) {
        ConsoleApplication::errorOut(
            QStringLiteral("The scan results could not be written to %1: %2.")
                .arg(StringExtensions::escapingControlCharacters(resultsPath), error));
        ConsoleApplication::reportPartialFailure();
    }
    if (unhashed.isEmpty())
        return;
    // Each finding is named in the leveled log; here only what a reader of the file must know.
    statusAndLog(
        QStringLiteral("%1 %2 not hashed within %3 seconds (Scan/ResultsHashTimeLimit): %4 "
                       "in %5 is empty; see %6")
            .arg(unhashed.size())
            .arg(unhashed.size() == 1 ? QStringLiteral("finding was")
                                      : QStringLiteral("findings were"))
            .arg(FindingHashes::configuredTimeLimitSeconds())
            .arg(unhashed.size() == 1 ? QStringLiteral("its hash") : QStringLiteral("their hash"),
                 resultsFileName,
                 StringExtensions::escapingControlCharacters(
                     SystemLogger::instance().currentLogFilePath())));
}

void ScanCmd::removeAndReport(bool noReboot)
{
    AdwareScanner &scanner = AdwareScanner::instance();
    // The removal runs under its own Ctrl+C handler so the item being moved can finish. The scan's
    // handler is put back before anything is reported.
    InterruptWatcher::setHandler(onRemovalInterrupt);
    const bool ran = CommandLineRemoval::removeDetectedAdware(scanner);
    InterruptWatcher::setHandler(onInterrupt);
    if (!ran) {
        // Nothing was removed, so nothing waits for a restart.
        statusAndLog(QStringLiteral("Threats were not removed."));
        ConsoleApplication::reportThreatsRemain();
        return;
    }
    const bool stopped = CommandLineRemoval::stopped();
    // Failed items mean threats remain, whether the removal was stopped or not.
    if (scanner.failedRemovedItemCount > 0)
        ConsoleApplication::reportThreatsRemain();
    statusAndLog(stopped ? QStringLiteral("---- Threat quarantine stopped by the user ----")
                         : QStringLiteral("---- Threat quarantine complete ----"));
    statusLine(QStringLiteral("Items removed: %1").arg(scanner.removedItemCount));
    statusLine(
        QStringLiteral("Items that failed to Remove: %1").arg(scanner.failedRemovedItemCount));
    statusLine(QStringLiteral("Empty folders removed: %1").arg(scanner.removedFolderCount));
    if (stopped) {
        // The rest was not looked at: no restart, and what it held is still in place.
        ConsoleApplication::reportThreatsRemain();
        return;
    }
    // A restart is considered only for a removal that ran to its end and that the scanner says
    // needs one.
    if (!scanner.needsReboot())
        return;
    if (noReboot) {
        statusLine(QStringLiteral(
            "Some of the threats require a reboot in order to complete the quarantine process. "
            "Please be sure to reboot as soon as possible."));
        Logger::instance().writeLog(QStringLiteral("===== User declined restart ====="));
        return;
    }
    statusAndLog(QStringLiteral("===== Attempting restart ====="));
    // A failed restart is only warned about in the system log; the command still succeeds.
    if (!System::restart())
        SystemLogger::instance().warn("the restart after the removal did not take place");
}

bool ScanCmd::validateTagValue(const QString &tag)
{
    // Counts UTF-16 code units, so a character outside the Basic Multilingual Plane uses two of
    // the 100.
    if (tag.size() > 100) {
        ConsoleApplication::errorOut(
            QStringLiteral("The specified tag value cannot be greater than 100 characters."));
        return false;
    }
    // Checked per code point, so a letter written as a surrogate pair is judged as one letter.
    for (const char32_t codePoint : tag.toUcs4()) {
        if (!isCodePointAllowedInTag(codePoint)) {
            ConsoleApplication::errorOut(
                QStringLiteral("The specified tag value contains invalid characters.  Valid "
                               "characters are alphanumeric and spaces."));
            return false;
        }
    }
    return true;
}

// Fifty cells of two percent each, where cell i is filled when percent × 0.5 ≥ i. At 42 percent,
// 21.0 fills cells 0 to 21, giving 22 '=' and 28 blanks inside the brackets.
QString ScanCmd::buildBarGraph(float percent)
{
    QString bar = QStringLiteral("[");
    for (int cell = 0; cell < 50; ++cell)
        bar += percent * 0.5f >= float(cell) ? QLatin1Char('=') : QLatin1Char(' ');
    return bar + QLatin1Char(']');
}

// ---- Results file and scan log ---------------------------------------------------------

qint64 ScanCmd::resultsClassOf(const AdwareRemovalAction &item)
{
    if (dynamic_cast<const AdwareFileRemovalAction *>(&item))
        return Utility::folderExists(item.description()) ? 2 : 1;
    if (dynamic_cast<const AdwareLoginRemovalAction *>(&item))
        return 4;
    if (dynamic_cast<const AdwareExtensionRemovalAction *>(&item))
        return 8;
    return 0;
}

bool ScanCmd::generateScanResults(const QString &path, bool ignorePU, QString *error,
                                  QStringList *unhashed)
{
    // On every path except a failed document, the error, if any, comes from writing the file.
    XmlDocumentPtr document = newDocument("ScanResults");
    if (!document) {
        if (error)
            *error = QStringLiteral("the document cannot be made");
        return false;
    }
    xmlNode *detections = xmlNewChild(xmlDocGetRootElement(document.get()), nullptr,
                                      BAD_CAST "Detections", nullptr);
    // All paths are gathered first, so FindingHashes hashes the whole set in one go before any
    // detection is written.
    const QList<AdwareDetectionGroupPtr> groups = AdwareScanner::instance().detectedAdwareItems();
    QStringList paths;
    for (const AdwareDetectionGroupPtr &group : groups) {
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals())
            paths.append(item->description());
    }
    const FindingHashes hashes(paths);
    // Filled even when the file then fails to be written.
    if (unhashed)
        *unhashed = hashes.unhashed();
    // Unlike the listing, every removal item gets a Detection, whether it still exists or repeats
    // another.
    for (const AdwareDetectionGroupPtr &group : groups) {
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals()) {
            const QString itemPath = item->description();
            const QString hash = hashes.hashOf(itemPath);
            // The hash is looked up by the item's description, while Path holds its finding texts
            // joined with escaping.
            const QVariantMap info {
                {QStringLiteral("Name"), xmlSafe(item->adwareName())},
                {QStringLiteral("Path"), StringExtensions::joiningEscaped(item->findingTexts())},
                {QStringLiteral("Class"), QString::number(resultsClassOf(*item))},
                {QStringLiteral("Hash"), hash},
            };
            xmlNode *detection = xmlNewChild(detections, nullptr, BAD_CAST "Detection", nullptr);
            xmlAddChild(
                detection,
                DictionaryExtensions::xmlElementWithName(info, QStringLiteral("Info")).release());
            // "ignore" only for a PUP item when -ignorepu was given; everything else is marked
            // "remove".
            addTextChild(detection, "Action",
                         ignorePU && item->pupItem() ? QStringLiteral("ignore")
                                                     : QStringLiteral("remove"));
        }
    }
    return replaceWith(document, path, error);
}

// The second argument is unused. The document carries a header (date, log file name, isadmin
// "no"), the rules version, system details and three empty sections. Write errors are not passed
// on; only the result says whether it worked.
bool ScanCmd::generateScanLog(const QString &path, const QString &)
{
    XmlDocumentPtr document = newDocument("zelk-log");
    if (!document)
        return false;
    xmlNode *root = xmlDocGetRootElement(document.get());
    xmlNode *header = xmlNewChild(root, nullptr, BAD_CAST "header", nullptr);
    addTextChild(header, "date",
                 DateExtensions::formatDate(QDateTime::currentDateTime(),
                                            QStringLiteral("yyyy'/'MM'/'dd HH':'mm':'ss Z")));
    addTextChild(header, "logfile", xmlSafe(QFileInfo(path).fileName()));
    addTextChild(header, "isadmin", QStringLiteral("no"));
    xmlNode *engine = xmlNewChild(root, nullptr, BAD_CAST "engine", nullptr);
    addTextChild(engine, "signatureversion", VersionInfo::signaturesVersion());
    xmlNode *system = xmlNewChild(root, nullptr, BAD_CAST "system", nullptr);
    addTextChild(system, "osversion", xmlSafe(Utility::getSystemVersion()));
    addTextChild(system, "username", xmlSafe(Utility::getUserName(false)));
    addTextChild(system, "arch", xmlSafe(Utility::getSystemArchitecture()));
    for (const char *empty : {"summary", "options", "items"})
        xmlNewChild(root, nullptr, BAD_CAST empty, nullptr);
    return replaceWith(document, path, nullptr);
}

// ---- Listing ------------------------------------------------------------------------------

bool ScanCmd::checkDisplayDuplicateItem(const QString &adwareName, const QString &description)
{
    // True only the first time a name and text pair is seen, told by the set growing on insert.
    const qsizetype before = m_duplicateDisplayItems.size();
    m_duplicateDisplayItems.insert(FindingIdentity(adwareName, description));
    return m_duplicateDisplayItems.size() != before;
}

// The seen set is cleared on each call, so repeats are dropped within one listing only. Items that
// no longer exist are skipped.
QStringList ScanCmd::detectionLines(const QList<AdwareDetectionGroupPtr> &groups)
{
    m_duplicateDisplayItems.clear();
    QStringList lines;
    for (const AdwareDetectionGroupPtr &group : groups) {
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals()) {
            if (!item->exists())
                continue;
            // One line per path (or per user of a login item), never the joined description
            // split again: a path may hold a comma.
            for (const QString &part : item->findingTexts()) {
                if (checkDisplayDuplicateItem(item->adwareName(), part))
                    lines.append(QStringLiteral("%1 : %2").arg(
                        StringExtensions::escapingControlCharacters(item->adwareName()),
                        StringExtensions::escapingControlCharacters(part)));
            }
        }
    }
    return lines;
}

// The count is the number of unique lines shown, not of items. When no listed item still exists,
// the header is printed without a count.
void ScanCmd::showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups)
{
    if (groups.isEmpty()) {
        statusLine(QStringLiteral("Tessaly Quillon did not find any threats on your system.\n"));
    } else {
        statusLine(QStringLiteral("Detected threats:"));
        const QStringList lines = detectionLines(groups);
        for (const QString &line : lines)
            statusLine(line);
        if (!lines.isEmpty())
            statusLine(QStringLiteral("Files detected: %1").arg(lines.size()));
    }
    statusLine(QStringLiteral("*** Scan time: %1 ***")
                   .arg(Utility::formatTimeInterval(AdwareScanner::instance().scanTime())));
}

// Called by the scanner on the plain path, while this command is its delegate.
void ScanCmd::consoleStatusMessage(AdwareScanner &, const QString &message)
{
    ConsoleApplication::statusOut(message);
}

void ScanCmd::consoleErrorMessage(AdwareScanner &, const QString &message)
{
    ConsoleApplication::errorOut(message);
}

// ---- Full-screen display ------------------------------------------------------------------

void ScanCmd::scanStart()
{
    // Held so that no redraw runs while the screen is being set up.
    QMutexLocker lock(&commandLock);
    std::setlocale(LC_ALL, "");
    // Not on a pipe or file; newterm, unlike initscr, reports a missing terminal instead of
    // ending the process.
    if (!::isatty(STDOUT_FILENO) || !newterm(nullptr, stdout, stdin)) {
        // A notice like the scan's other ones, not an error: the scan goes on.
        ConsoleApplication::setStdOutType(ConsoleApplication::StdOutDefault);
        ConsoleApplication::statusOut(QStringLiteral(
            "The full-screen display needs a terminal; the scan goes on without it."));
        return;
    }
    // Colours are set up only when the terminal has them; otherwise the pairs are never defined
    // and the drawing runs without colour.
    if (has_colors()) {
        start_color();
        if (can_change_color())
            init_color(COLOR_WHITE, 1000, 1000, 1000);
        init_pair(White, COLOR_WHITE, COLOR_BLACK);
        init_pair(Yellow, COLOR_YELLOW, COLOR_BLACK);
        init_pair(Green, COLOR_GREEN, COLOR_BLACK);
        init_pair(Cyan, COLOR_CYAN, COLOR_BLACK);
    }
    sIsFullScreen = true;
}

// The progress hook runs on the worker and queues each record to the main thread. The timer
// redraws every 500 ms, and the worker queues the loop's quit when the scan returns. Success comes
// from the last record; with no record it is false. scanEnd gives the terminal back before
// returning.
bool ScanCmd::runFullScreenScan()
{
    AdwareScanner &scanner = AdwareScanner::instance();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    scanner.setProgressHook(
        [start](const ScanProgress &progress) { scanCallback(infoFrom(progress, start)); });
    QEventLoop loop;
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [this] { scanUpdateTimer(); });
    redraw.start(500);
    {
        QMutexLocker lock(&commandLock);
        sIsScanning = true;
    }
    // Drawn once at once, so the screen is not blank for the first 500 ms.
    scanUpdateTimer();
    // The worker's last call comes after its last record, so the loop sees every record.
    std::thread worker([&scanner, &loop] {
        scanner.scan();
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // The loop on the main thread runs both the redraw timer and the queued progress records.
    loop.exec();
    // Joined before the hook is cleared, so no hook call can overlap its removal.
    worker.join();
    redraw.stop();
    scanner.setProgressHook(nullptr);
    {
        QMutexLocker lock(&commandLock);
        sIsScanning = false;
    }
    const bool success = sScanInfo && sScanInfo->scanSuccess;
    scanEnd();
    return success;
}

// Runs on the worker thread. The record is copied into a lambda queued to the application object,
// so it is handled on the main thread. Without an application the record is dropped. The command
// pointer is read at delivery, not at queueing.
void ScanCmd::scanCallback(const ScanInfo &info)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [info] {
            if (ScanCmd *command = thisScanCmd.load())
                command->scanCallbackNotification(info);
        },
        Qt::QueuedConnection);
}

void ScanCmd::scanCallbackNotification(const ScanInfo &info)
{
    if (!sFullScreenScan)
        return;
    sScanInfo = info;
    scanUpdate(info);
    // Only the two final states clear the scanning flag; running records only redraw.
    if (info.scanState != ScanInfo::FinishedState && info.scanState != ScanInfo::DetectedState)
        return;
    // The groups themselves are read from the scanner once the worker is done.
    QMutexLocker lock(&commandLock);
    sIsScanning = false;
}

void ScanCmd::scanUpdateTimer()
{
    // Before the first record arrives, a placeholder record built field by field is drawn.
    scanUpdate(sScanInfo.value_or(ScanInfo {false, 0, -1, std::nullopt, QStringLiteral(""),
                                            QStringLiteral(""), 0, 0, std::nullopt}));
}

void ScanCmd::scanUpdate(const ScanInfo &info)
{
    // The lock is held for the whole frame, so scanEnd cannot close the screen in the middle of a
    // redraw.
    QMutexLocker lock(&commandLock);
    if (!sIsFullScreen)
        return;
    attron(A_BOLD | COLOR_PAIR(White));
    put(0, 0, QStringLiteral("Tessaly Quillon for Mac %1").arg(Utility::getAppVersion()));
    put(1, 0, QStringLiteral("Copyright (C) Tessaly. All rights reserved."));
    attroff(A_BOLD | COLOR_PAIR(White));

    attron(COLOR_PAIR(Yellow));
    putBlanks(3, 0, 60);
    // Rows are fixed. Labels go at column 1 and values at column 20, each value after blanks that
    // clear the last one.
    put(3, 0, info.scanMessage);
    attroff(COLOR_PAIR(Yellow));

    putLabel(5, "Scanning for:");
    putBlanks(5, 20, 60);
    put(5, 20, info.adwareName);
    putLabel(7, "Objects scanned:");
    putBlanks(7, 20, 27);
    put(7, 20, QString::number(info.objectsScanned));
    putLabel(9, "Items detected:");
    putBlanks(9, 20, 27);
    put(9, 20, QString::number(info.itemsDetected));
    putLabel(11, "Scan completion:");
    putBlanks(11, 20, 27);
    put(11, 20,
        QStringLiteral("%1% %2")
            .arg(int(info.scanCompletion))
            .arg(buildBarGraph(info.scanCompletion)));
    putLabel(13, "Time elapsed:");
    put(13, 20, info.elapsedTime());

    attron(COLOR_PAIR(Green));
    mvaddstr(15, 1, "(Press control+C to cancel scanning.)");
    attroff(COLOR_PAIR(Green));
    // The cursor is parked below the text, and echo stays off each frame so typed keys do not
    // scribble on the screen.
    move(17, 1);
    noecho();
    refresh();
}

void ScanCmd::scanEnd()
{
    QMutexLocker lock(&commandLock);
    // A second call, e.g. from the interrupt handler after the scan ended, does nothing because
    // sIsFullScreen is already false.
    if (!sFullScreenScan || !sIsFullScreen)
        return;
    ConsoleApplication::setStdOutType(ConsoleApplication::StdOutDefault);
    echo();
    endwin();
    sIsFullScreen = false;
}
