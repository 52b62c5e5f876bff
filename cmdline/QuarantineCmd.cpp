#include "cmdline/QuarantineCmd.h"

#include "base/Logger.h"
#include "base/ProtectedFolders.h"
#include "base/ScanSkips.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "cmdline/CommandLineAppSettings.h"
#include "cmdline/CommandLineRules.h"
#include "cmdline/CommandLineUpdate.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/ConsoleQuarantineSink.h"
#include "cmdline/InterruptWatcher.h"
#include "cmdline/TelemetryEvent.h"
#include "cmdline/VersionInfo.h"
#include "engine/AdwareScanner.h"
#include "platform/MachineRoot.h"
#include "platform/ThreadMountView.h"
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineFolderLength.h"
#include "quarantine/QuarantineInterruption.h"
#include "quarantine/QuarantineRestoreBounds.h"
#include "quarantine/QuarantineRestoreCatalog.h"
#include "quarantine/QuarantineTrust.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {
const QStringList validOptions {QStringLiteral("-path"),      QStringLiteral("-resetpath"),
                                QStringLiteral("-list"),      QStringLiteral("-help"),
                                QStringLiteral("-?"),         QStringLiteral("-restoreall"),
                                QStringLiteral("-restore"),   QStringLiteral("-restorelist"),
                                QStringLiteral("-deleteall"), QStringLiteral("-delete")};
const QString noFiles = QStringLiteral("  <no files in quarantine>");
const QString noCatalog = QStringLiteral("  Quarantine Catalog does not exist");
const QString noMigration = QStringLiteral(" Could not migrate files");

void status(const QString &text)
{
    ConsoleApplication::statusOut(text);
}

void blankLine()
{
    ConsoleApplication::statusOut(QStringLiteral(" "));
}

void scanLog(const QString &text)
{
    Logger::instance().writeLog(text);
}

void statusAndLog(const QString &text)
{
    status(text);
    scanLog(text);
}

void folderLine(const QString &folder)
{
    status(QStringLiteral("\nQuarantine folder path:\n  %1\n").arg(folder));
}

QString currentFolder()
{
    return CommandLineAppSettings::instance().quarantineFolderPath();
}

void debugLine(const QString &text)
{
    SystemLogger::instance().debug("%s", qUtf8Printable(text));
}

// Invalid rules are replaced through the update service before the catalog is touched.
void checkRules()
{
    AdwareScanner &scanner = AdwareScanner::instance();
    const QString path = scanner.getSignatureFilePath();
    if (AdwareScanner::isValidSignatureFile(path)) {
        debugLine(QStringLiteral("QuarantineCmd Valid Signature file: %1").arg(path));
        return;
    }
    debugLine(QStringLiteral("QuarantineCmd Invalid Signature file: %1").arg(path));
    bool installed = false;
    if (!CommandLineUpdate::instance().commandLineUpdateSignatures(&installed))
        return;
    if (installed) {
        status(QStringLiteral("\n%1").arg(QStringLiteral("Rule update succeeded.")));
        status(QStringLiteral("  %1 %2\n")
                   .arg(QStringLiteral("Rules version:"), VersionInfo::signaturesVersion()));
        Cmd::registerTelemetryEvent(TelemetryEvent::RulesUpdate, 1, QString());
    } else {
        status(QStringLiteral("\n%1").arg(QStringLiteral("Updating rules failed.")));
    }
    Cmd::updateSignatureTimestamp();
}

// After Ctrl+C no further item is begun; the one being restored stops where it leaves nothing
// behind and stays in the quarantine.
bool interrupted()
{
    if (!QuarantineInterruption::stopRequested())
        return false;
    statusAndLog(QStringLiteral("\nQuarantine command cancelled: the items not yet done stay in "
                                "the quarantine."));
    return true;
}

// The items a Ctrl+C left unbegun stay in the quarantine: each is named, and counted as not
// restored, so the command's status tells a script that the work is not done.
int keepUnbegun(const QStringList &uuids)
{
    for (const QString &uuid : uuids) {
        const QuarantineItemPtr item = QuarantineCatalog::instance().findQuarantineItemByUUID(uuid);
        const QString path = item ? item->filePath() : uuid;
        statusAndLog(QStringLiteral(" Not restored, kept in the quarantine: %1:  %2")
                         .arg(QuarantineInterruption::stoppedText(),
                              StringExtensions::escapingControlCharacters(path)));
    }
    return int(uuids.size());
}

// The users' file systems the command does not enter, named as a scan names them.
void nameHiddenMounts(const ThreadMountView &view, const QString &root)
{
    for (QString line : ScanSkips::mountLines(view.hidden(), root))
        statusAndLog(line.replace(QStringLiteral("Not searched:"), QStringLiteral("Not entered:")));
}

// Loaded on first use, after any change of the folder by this command.
QuarantineCatalog &catalog()
{
    return QuarantineCatalog::instance();
}

void finishEmptiedCatalog()
{
    QuarantineRestoreCatalog::instance().deleteQuarantineRestoreFile(currentFolder());
    if (!catalog().deleteQuarantineCatalogFile())
        statusAndLog(noCatalog);
}

// The UUID texts of the tokens; the others are reported and counted.
QStringList uuidsOf(const QStringList &tokens, int *invalid)
{
    QStringList uuids;
    for (const QString &token : tokens) {
        if (token.size() == 36) {
            if (!uuids.contains(token))
                uuids.append(token);
            continue;
        }
        statusAndLog(QStringLiteral(" %1:  %2").arg(QStringLiteral(" UUID is invalid"), token));
        ++*invalid;
    }
    return uuids;
}

QString dateText(const QVariant &value)
{
    return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

QString entryText(const QVariantMap &entry)
{
    return QStringLiteral("{ uuid = %1; threatFamily = %2; filePath = %3; }")
        .arg(entry.value(QStringLiteral("uuid")).toString(),
             entry.value(QStringLiteral("threatFamily")).toString(),
             entry.value(QStringLiteral("filePath")).toString());
}

enum class PathChange { Done, Refused, Unusable };

// After a link ".." leads where the kernel goes, not where the text seems to: such a path is
// refused rather than guessed at.
bool holdsParentName(const QString &path)
{
    return path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// Why the folder cannot be the quarantine whoever owns it ("" when it can).
QString unusableFolderReason(const QString &path)
{
    if (holdsParentName(path))
        return QStringLiteral("it holds \"..\", which leads wherever the links before it lead; "
                              "name the folder without \"..\"");
    return QuarantineFolderLength::refusal(path);
}

void refusePathChange(const QString &why)
{
    ConsoleApplication::errorOut(StringExtensions::escapingControlCharacters(
        QStringLiteral("The quarantine folder was not changed: %1.").arg(why)));
    ConsoleApplication::reportPartialFailure();
}

// Unusable when the folder cannot be used at all (a relative path naming no folder); Refused
// (said on an error line) when root may not keep its quarantine there.
PathChange changePath(const QuarantineCmd::Parameters &parameters)
{
    const bool absolute = parameters.path.startsWith(QLatin1Char('/'));
    if (Utility::folderExists(parameters.path)
        || (absolute && !Utility::filePathContainsInvalidCharacters(parameters.path))) {
        if (const QString why = unusableFolderReason(parameters.path); !why.isEmpty()) {
            refusePathChange(why);
            return PathChange::Refused;
        }
        // Kept absolute: a later run from another working folder must find the same catalog.
        // Without "..", the text names the folder every run opens.
        const QString path
            = absolute ? parameters.path : QFileInfo(parameters.path).absoluteFilePath();
        int error = 0;
        if (const QString why = QuarantineTrust::folderRefusal(path, &error); !why.isEmpty()) {
            refusePathChange(error == EACCES
                                 ? QStringLiteral("run as root, the quarantine is kept only where "
                                                  "root alone may write, and %1. Name a folder "
                                                  "that only root may write, and every folder "
                                                  "above it too")
                                       .arg(why)
                                 : why);
            return PathChange::Refused;
        }
        CommandLineAppSettings &settings = CommandLineAppSettings::instance();
        settings.setQuarantineFolderPath(path);
        settings.saveData();
        if (!parameters.has("-list"))
            folderLine(path);
        return PathChange::Done;
    }
    if (absolute) {
        status(QStringLiteral("Invalid characters in specified path"));
        ConsoleApplication::reportPartialFailure();
        return PathChange::Done;
    }
    ConsoleApplication::errorOut(
        QStringLiteral("The quarantine folder was not changed: %1 is not an absolute path.")
            .arg(parameters.path));
    return PathChange::Unusable;
}

// Run as root, a folder others could change is not used at all: nothing there is read, moved or
// written, and the line says how to move the quarantine.
bool folderUsable()
{
    int error = 0;
    const QString folder = currentFolder();
    // A folder an earlier version stored unchecked says why it cannot serve before root's rule.
    QString why = unusableFolderReason(folder);
    if (!why.isEmpty()) {
        const QString message = StringExtensions::escapingControlCharacters(
            QStringLiteral("The quarantine folder %1 is not used: %2. Name another with -path, "
                           "or use -resetpath for the disk's default folder.")
                .arg(folder, why));
        ConsoleApplication::errorOut(message);
        scanLog(message);
        ConsoleApplication::reportPartialFailure();
        return false;
    }
    why = QuarantineTrust::folderRefusal(folder, &error);
    if (why.isEmpty())
        return true;
    const QString message = StringExtensions::escapingControlCharacters(
        QuarantineTrust::refusedFolderText(folder, why, error));
    ConsoleApplication::errorOut(message);
    scanLog(message);
    ConsoleApplication::reportPartialFailure();
    return false;
}

// The default is stored as no folder at all, so it follows the machine of each run.
void resetPath()
{
    CommandLineAppSettings &settings = CommandLineAppSettings::instance();
    settings.setQuarantineFolderPath({});
    settings.saveData();
    const QString path = QuarantineCmd::defaultQuarantineFolderPath();
    if (!QuarantineCatalog::ensureQuarantineFolder(path))
        ConsoleApplication::reportPartialFailure();
    folderLine(path);
}

// An empty list from a refused catalog would claim an empty quarantine: say why instead.
bool catalogRefused()
{
    const QString refusal = catalog().refusal();
    if (refusal.isEmpty())
        return false;
    ConsoleApplication::errorOut(
        QStringLiteral("The quarantine catalog was refused: %1").arg(refusal));
    ConsoleApplication::reportPartialFailure();
    return true;
}

void listContents()
{
    if (catalogRefused())
        return;
    const QString folder = currentFolder();
    QuarantineCmd::checkForDefaultQuarantineFolderPath();
    folderLine(folder);
    status(QStringLiteral("Quarantine List:"));
    const QList<QVariantMap> entries = catalog().quarantineContents();
    for (const QVariantMap &entry : entries) {
        status(QStringLiteral("  Threat Type: %1")
                   .arg(entry.value(QStringLiteral("threatType")).toString()));
        status(QStringLiteral("           ID: %1")
                   .arg(entry.value(QStringLiteral("uuid")).toString()));
        status(QStringLiteral("         Name: %1")
                   .arg(entry.value(QStringLiteral("threatFamily")).toString()));
        status(QStringLiteral("         Path: %1")
                   .arg(entry.value(QStringLiteral("filePath")).toString()));
        status(QStringLiteral("         Time: %1")
                   .arg(dateText(entry.value(QStringLiteral("quarantineDateTime")))));
        if (entry.value(QStringLiteral("restored")).toBool())
            status(QStringLiteral("        State: restored; its archive could not be removed "
                                  "and stays until it can be"));
        blankLine();
    }
    if (entries.isEmpty())
        statusAndLog(noFiles);
    else
        statusAndLog(QStringLiteral("Items in quarantine: %1").arg(entries.size()));
    blankLine();
}

void restoreAll()
{
    QuarantineCmd::checkForDefaultQuarantineFolderPath();
    scanLog(QStringLiteral("----- Quarantine Restore Started -----"));
    folderLine(currentFolder());
    const QList<QVariantMap> entries = catalog().quarantineContents();
    if (!entries.isEmpty()) {
        status(QStringLiteral("\nRestore results:\n"));
        int restored = 0;
        int failed = 0;
        QStringList uuids;
        for (const QVariantMap &entry : entries)
            uuids.append(entry.value(QStringLiteral("uuid")).toString());
        for (qsizetype index = 0; index < uuids.size(); ++index) {
            if (interrupted()) {
                failed += keepUnbegun(uuids.mid(index));
                break;
            }
            const QString &uuid = uuids.at(index);
            debugLine(QStringLiteral("Go Through mutableSet with => quarantineUUID: %1").arg(uuid));
            ++(catalog().restoreItemFromQuarantine(uuid) ? restored : failed);
        }
        status(QStringLiteral("\n  Items restored: %1").arg(restored));
        status(QStringLiteral("\n  Items failed to restore: %1").arg(failed));
        if (failed > 0)
            ConsoleApplication::reportPartialFailure();
    }
    if (catalog().quarantineContents().isEmpty())
        finishEmptiedCatalog();
    if (entries.isEmpty() && !catalogRefused())
        status(noFiles);
    scanLog(QStringLiteral("------ Quarantine Restore Ended ------"));
    blankLine();
}

void restoreByUuid(const QStringList &tokens)
{
    QuarantineCmd::checkForDefaultQuarantineFolderPath();
    scanLog(QStringLiteral("----- Quarantine Restore Started -----"));
    folderLine(currentFolder());
    status(QStringLiteral("\nRestore results:\n"));
    int failed = 0;
    int restored = 0;
    const QStringList uuids = uuidsOf(tokens, &failed);
    for (qsizetype index = 0; index < uuids.size(); ++index) {
        if (interrupted()) {
            failed += keepUnbegun(uuids.mid(index));
            break;
        }
        const QString &uuid = uuids.at(index);
        debugLine(QStringLiteral("Go Through mutableSet with => quarantineUUID: %1").arg(uuid));
        ++(catalog().restoreItemFromQuarantine(uuid) ? restored : failed);
    }
    status(QStringLiteral("\n  Items restored: %1").arg(restored));
    status(QStringLiteral("\n  Items failed to restore: %1").arg(failed));
    if (failed > 0)
        ConsoleApplication::reportPartialFailure();
    QuarantineRestoreCatalog::instance().deleteQuarantineRestoreFile(currentFolder());
    if (catalog().quarantineContents().isEmpty() && !catalog().deleteQuarantineCatalogFile())
        statusAndLog(noCatalog);
    scanLog(QStringLiteral("------ Quarantine Restore Ended ------"));
    blankLine();
}

void deleteAll()
{
    // Deleting only what the catalog lists would leave an archive it lost behind, unseen: such
    // archives are recovered (and named) first, as every repair does.
    catalog().recoverArchivesWithoutEntries(currentFolder());
    scanLog(QStringLiteral("----- Quarantine Delete Started -----"));
    folderLine(currentFolder());
    status(QStringLiteral("\nDelete results:\n"));
    const QList<QVariantMap> entries = catalog().quarantineContents();
    int deleted = 0;
    for (const QVariantMap &entry : entries) {
        if (interrupted())
            break;
        const QString uuid = entry.value(QStringLiteral("uuid")).toString();
        if (catalog().deleteItemFromQuarantine(uuid)) {
            statusAndLog(QStringLiteral(" %1  %2").arg(QStringLiteral(" Deleted:"), uuid));
            ++deleted;
        } else {
            // An entry whose archive was there stays in the catalog, and the line says so.
            const bool kept = catalog().findQuarantineItemByUUID(uuid) != nullptr;
            statusAndLog(QStringLiteral("  %1  %2")
                             .arg(kept ? QStringLiteral("Not deleted, kept in the quarantine:")
                                       : QStringLiteral(
                                           "An error occurred deleting the file, File Missing:"),
                                  entryText(entry)));
            ConsoleApplication::reportPartialFailure();
        }
    }
    if (deleted > 0)
        status(QStringLiteral("\n  Items deleted: %1").arg(deleted));
    if (catalog().quarantineContents().isEmpty())
        finishEmptiedCatalog();
    if (entries.isEmpty() && !catalogRefused())
        status(noFiles);
    scanLog(QStringLiteral("------ Quarantine Delete Ended ------"));
    blankLine();
}

void deleteByUuid(const QStringList &tokens)
{
    QuarantineCmd::checkForDefaultQuarantineFolderPath();
    scanLog(QStringLiteral("----- Quarantine Delete Started -----"));
    folderLine(currentFolder());
    status(QStringLiteral("\nDelete results:\n"));
    int failed = 0;
    int deleted = 0;
    const bool heldEntries = !catalog().quarantineContents().isEmpty();
    const QStringList uuids = uuidsOf(tokens, &failed);
    for (const QString &uuid : uuids) {
        if (interrupted())
            break;
        debugLine(QStringLiteral("Go Through mutableSet with => quarantineUUID: %1").arg(uuid));
        ++(catalog().deleteItemFromQuarantine(uuid) ? deleted : failed);
    }
    status(QStringLiteral("\n  Items deleted: %1").arg(deleted));
    status(QStringLiteral("\n  Items failed to delete: %1").arg(failed));
    if (failed > 0)
        ConsoleApplication::reportPartialFailure();
    if (heldEntries)
        QuarantineRestoreCatalog::instance().deleteQuarantineRestoreFile(currentFolder());
    if (catalog().quarantineContents().isEmpty())
        finishEmptiedCatalog();
    if (uuids.isEmpty())
        status(noFiles);
    scanLog(QStringLiteral("------ Quarantine Delete Ended ------"));
    blankLine();
}

// The damage notice, shown only when the settings name a catalog folder that exists.
std::optional<QString> damageNotice(const QString &folder)
{
    const QString catalogFolder = CommandLineAppSettings::instance().qurantineCatalogFolderPath();
    if (catalogFolder.isEmpty() || !Utility::fileExists(catalogFolder))
        return std::nullopt;
    return QStringLiteral("The quarantine catalog has been damaged. Previously quarantined threats "
                          "have been moved to:")
        + folder + QStringLiteral("Recovered Files");
}

void showNotice(const std::optional<QString> &notice, bool logged)
{
    if (!notice)
        return;
    blankLine();
    status(*notice);
    blankLine();
    if (logged)
        scanLog(*notice);
}

bool migrate(const QString &folder)
{
    if (!catalog().migrateRecoveredQuarantineItems(folder, folder))
        return true;
    status(noMigration);
    blankLine();
    scanLog(noMigration);
    ConsoleApplication::reportPartialFailure();
    return false;
}
} // namespace

const QuarantineCmd &QuarantineCmd::shared()
{
    static const QuarantineCmd command;
    return command;
}

QString QuarantineCmd::getUsage() const
{
    return QStringLiteral("  quarantine [[-path <quarantine_path>] | [-resetpath]]\n\t[-list] "
                          "\n\t[-restoreall] \n\t[-restore:<UUID>,<UUID>] \n\t[-restore "
                          "<UUID>,<UUID>] \n\t[-restore=<UUID>,<UUID>] \n\t[-deleteall] \n");
}

QString QuarantineCmd::getDescription() const
{
    return QStringLiteral("  #\n  # Manages quarantine path and quarantined items\n  #");
}

QString QuarantineCmd::defaultQuarantineFolderPath()
{
    return ProtectedFolders::defaultQuarantineFolder();
}

bool QuarantineCmd::execute() const
{
    std::fputs("NOT IMPLEMENTED\n\n", stdout);
    std::fflush(stdout);
    return false;
}

QuarantineCmd::Parameters QuarantineCmd::parseParameters(const QStringList &arguments)
{
    Parameters parameters;
    QString current; // the option the next plain words belong to
    bool pathValueDue = false;
    const auto addValues = [&](const QString &option, const QStringList &values) {
        (option == QLatin1String("-restore") ? parameters.restoreTokens : parameters.deleteTokens)
            .append(values);
    };
    const auto uuidPieces = [](const QString &text) {
        QStringList pieces;
        for (const QString &piece : text.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts))
            pieces.append(StringExtensions::cleanStringOfNonAlphanumeric(piece));
        return pieces;
    };
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QString &given = arguments.at(index);
        if (pathValueDue && !given.startsWith(QLatin1Char('-'))) {
            parameters.path = given;
            pathValueDue = false;
            continue;
        }
        pathValueDue = false;
        QString argument = given;
        argument.replace(QStringLiteral(", "), QStringLiteral(","));
        if (argument.startsWith(QLatin1String("-path:"))
            || argument.startsWith(QLatin1String("-path="))) {
            parameters.options.append(QStringLiteral("-path"));
            parameters.pathGiven = true;
            parameters.path = given.mid(6);
            current.clear();
            continue;
        }
        bool attached = false;
        for (const QString &option : {QStringLiteral("-restore"), QStringLiteral("-delete")}) {
            if (argument.startsWith(option + QLatin1Char(':'))
                || argument.startsWith(option + QLatin1Char('='))) {
                parameters.options.append(option);
                QString rest = argument.mid(option.size() + 1);
                rest.remove(argument.at(option.size()));
                addValues(option, uuidPieces(rest));
                current = option;
                attached = true;
                break;
            }
        }
        if (attached)
            continue;
        // Any other word with ":" or "=" names nothing the command knows and is passed over.
        if (argument.contains(QLatin1Char(':')) || argument.contains(QLatin1Char('=')))
            continue;
        if (argument.startsWith(QLatin1Char('-'))) {
            parameters.options.append(argument);
            current = argument;
            if (argument == QLatin1String("-path")) {
                parameters.pathGiven = true;
                pathValueDue = true;
            }
            if (!validOptions.contains(argument) && parameters.invalidParameter.isEmpty())
                parameters.invalidParameter = argument;
            continue;
        }
        // A plain word that belongs to no option is passed over, as words with ":" are.
        const QStringList pieces = argument.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (current == QLatin1String("-restore") || current == QLatin1String("-delete"))
            addValues(current, pieces);
        else if (!pieces.isEmpty())
            debugLine(QStringLiteral("QuarantineCmd ignores the word: %1").arg(argument));
    }
    return parameters;
}

// Whatever layer says an error (the catalog, the folder, the trust checks), the command's status
// says it too.
bool QuarantineCmd::execute(const QStringList &arguments) const
{
    ConsoleQuarantineSink::install();
    const int errorsBefore = ConsoleApplication::errorLineCount();
    const bool done = run(arguments);
    if (ConsoleApplication::errorLineCount() != errorsBefore)
        ConsoleApplication::reportPartialFailure();
    return done;
}

bool QuarantineCmd::run(const QStringList &arguments) const
{
    // A catalog's paths are data: the command restores only onto the disk named now.
    QuarantineRestoreBounds::confineToMachine(true);
    // Ctrl+C ends the command where it leaves nothing half done, as it ends a scan.
    InterruptWatcher::setHandler([] { QuarantineInterruption::requestStop(); });
    // So do kill, timeout and service stops: what a restore moved aside goes back first.
    InterruptWatcher::setTerminationHandler([] { QuarantineInterruption::requestStop(); });
    if (checkSignaturesExpired()) {
        ConsoleApplication::errorOut(QStringLiteral(
            "The current rules have expired.  Please update your rules before scanning."));
        return false;
    }
    checkRules();
    const Parameters parameters = parseParameters(arguments);
    if (::getuid() != 0 || !Utility::currentUserIsAdmin()) {
        const QString message = QStringLiteral("Root privileges are needed for Quarantine. Please "
                                               "repeat the Quarantine process using the sudo "
                                               "command.");
        ConsoleApplication::errorOut(message);
        scanLog(message);
        return false;
    }
    // Root enters no file system that a plain user mounted inside the disk, as a scan does not:
    // its server may never answer while the quarantine's lock is held. The command keeps the view
    // to its end; one that is not sure changes nothing.
    const QString root = MachineRoot::isHostRoot() ? QStringLiteral("/") : MachineRoot::root();
    const ThreadMountView view(ThreadMountView::Choice::inside(root, QDir::currentPath()),
                               ThreadMountView::Lifetime::ForGood);
    if (!view.error().isEmpty()) {
        const QString message
            = QStringLiteral("The quarantine was not used: root's view of the disk cannot be "
                             "made: %1")
                  .arg(view.error());
        ConsoleApplication::errorOut(message);
        scanLog(message);
        ConsoleApplication::reportPartialFailure();
        return true;
    }
    nameHiddenMounts(view, root);
    // Checked again now that root is certain: the first check's update may not have been able to
    // install the rules.
    checkRules();
    if (!parameters.invalidParameter.isEmpty()) {
        ConsoleApplication::errorOut(
            QStringLiteral("Invalid parameter: %1").arg(parameters.invalidParameter));
        return false;
    }
    if (parameters.options.isEmpty()) {
        folderLine(currentFolder());
        showUsage();
        return true;
    }
    if (parameters.has("-help") || parameters.has("-?")) {
        showUsage();
        return true;
    }
    if (parameters.pathGiven && parameters.has("-resetpath")) {
        ConsoleApplication::errorOut(
            QStringLiteral("Cannot use the -path and -resetpath parameters together"));
        return false;
    }
    if (parameters.pathGiven) {
        if (parameters.path.isEmpty()) {
            ConsoleApplication::errorOut(
                QStringLiteral("No path provided for the -path parameter."));
            return false;
        }
        switch (changePath(parameters)) {
        case PathChange::Done:
            break;
        case PathChange::Refused:
            return true;
        case PathChange::Unusable:
            return false;
        }
    }
    // The default folder lies on the disk named: with none named it would be made on this host,
    // and its empty list would hide the quarantine of the disk the user meant.
    const bool defaultFolder = parameters.has("-resetpath")
        || CommandLineAppSettings::instance().namedQuarantineFolderPath().isEmpty();
    if (defaultFolder && !checkMachineRoot())
        return true;
    if (parameters.has("-resetpath"))
        resetPath();
    const bool usesCatalog = parameters.has("-list") || parameters.has("-restoreall")
        || parameters.has("-restore") || parameters.has("-deleteall") || parameters.has("-delete");
    if (usesCatalog && !folderUsable())
        return true;
    if (parameters.has("-list"))
        listContents();
    if (parameters.has("-restoreall"))
        restoreAll();
    if (parameters.has("-restore"))
        restoreByUuid(parameters.restoreTokens);
    if (parameters.has("-deleteall"))
        deleteAll();
    if (parameters.has("-delete"))
        deleteByUuid(parameters.deleteTokens);
    return true;
}

bool QuarantineCmd::checkForDefaultQuarantineFolderPath()
{
    const QString folder = currentFolder();
    const std::optional<QString> notice = damageNotice(folder);
    QuarantineCatalog &shared = catalog();
    if (shared.quarantineContents().isEmpty()) {
        if (shared.migrateRecoveredQuarantineItems(folder, folder)) {
            status(noMigration);
            blankLine();
            scanLog(noMigration);
            status(noMigration);
            ConsoleApplication::reportPartialFailure();
        } else {
            showNotice(notice, true);
            QuarantineRestoreCatalog::instance().deleteQuarantineRestoreFile(folder);
            shared.deleteQuarantineCatalogFile();
        }
    } else if (folder.isEmpty()) {
        statusAndLog(QStringLiteral(" Restore items not found."));
    } else if (shared.checkFilesInQuarantine()) {
        // Everything goes to Recovered Files before the entries are dropped.
        if (migrate(folder)) {
            shared.deleteAllQuarantineContents();
            showNotice(notice, false);
            QuarantineRestoreCatalog::instance().deleteQuarantineRestoreFile(folder);
            shared.deleteQuarantineCatalogFile();
        }
    } else if (!shared.confirmQuarantineItems(folder) && !shared.fixQuarantineCatalog(folder)) {
        showNotice(notice, true);
        migrate(folder);
    }
    return true;
}
