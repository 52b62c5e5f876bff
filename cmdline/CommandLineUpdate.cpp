/*
 * Runs one rules update for the command line. It asks the update service whether newer rules exist
 * and, when they do, downloads the rule file over HTTP. The bytes are staged in a private
 * temporary folder, then the shared scanner validates and installs them. Each failure after the
 * service check prints one error line and returns false, and the installed rules stay as they
 * were.
 */
#include "cmdline/CommandLineUpdate.h"

#include "base/FolderPaths.h"
#include "base/NetworkRequests.h"
#include "base/Utility.h"
#include "cmdline/CommandLineAppSettings.h"
#include "cmdline/CommandLineRules.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/ProductTokens.h"
#include "cmdline/VersionInfo.h"
#include "engine/AdwareScanner.h"
#include "platform/PrivateTemporaryFolders.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileWrite.h"
#include "webservices/HttpTransport.h"
#include "webservices/OrvastService.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

namespace {
const QString productName = QStringLiteral("vosk");

// The rule file's bytes; empty, with *why set, when no whole 200 answer arrived.
QByteArray download(const QString &address, QString *why)
{
    const QNetworkRequest request
        = NetworkRequests::download(QUrl(address), NetworkRequests::requestTimeoutSeconds());
    const HttpAnswer answer = HttpTransport::exchange("GET", request);
    if (!answer.arrived) {
        *why = answer.errorText;
        return {};
    }
    if (answer.statusCode != 200) {
        *why = QStringLiteral("HTTP status %1").arg(answer.statusCode);
        return {};
    }
    // A 200 answer with an empty body returns that empty body, and the caller treats any empty
    // result as a failed download, so why is set here too.
    if (answer.body.isEmpty())
        *why = QStringLiteral("the answer was empty");
    return answer.body;
}

// A new file in the private temporary folder, readable by root only.
bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    const SafeFileWrite::Options options = SafeFileWrite::Options::ownerOnly();
    return SafeFileWrite::replaceContents(path, data, options, error);
}
} // namespace

CommandLineUpdate &CommandLineUpdate::instance()
{
    static CommandLineUpdate update;
    return update;
}

bool CommandLineUpdate::commandLineUpdateSignatures(bool *installed) const
{
    // What earlier runs killed mid-download left behind.
    PrivateTemporaryFolders::removeAbandoned(QDir::tempPath());
    OrvastService &service = OrvastService::instance();
    service.setRulesVersionSource(&CommandLineRules::instance());
    // No connection or no installation token ends the update quietly: false, with no error line
    // from this method.
    if (!service.canConnectToService())
        return false;
    const QString token = CommandLineAppSettings::instance().installationToken();
    if (token.isEmpty())
        return false;

    QVariantMap results;
    if (!service.checkSignatures(token, &results, productName, ProductTokens::productToken(),
                                 nullptr)) {
        ConsoleApplication::errorOut(
            QStringLiteral("Unable to connect to update server. Try again later."));
        return false;
    }
    // The statusCode in the check's results decides: only NoUpdatedSignatures skips the download
    // and reports the installed version, with *installed set to false.
    if (results.value(QStringLiteral("statusCode")).toInt() == OrvastService::NoUpdatedSignatures) {
        ConsoleApplication::statusOut(
            QStringLiteral("\n%1").arg(QStringLiteral("Rules are up to date.")));
        ConsoleApplication::statusOut(
            QStringLiteral("  %1 %2\n")
                .arg(QStringLiteral("Rules version:"), VersionInfo::signaturesVersion()));
        if (installed)
            *installed = false;
        return true;
    }

    // The private folder is made before the download, so a run killed meanwhile leaves it marked
    // for the next one to remove.
    const QString folder = FolderPaths::getSystemFolderPath(FolderPaths::Temporary);
    if (folder.isEmpty()) {
        ConsoleApplication::errorOut(
            QStringLiteral("Unable to write signature file: no private temporary folder in %1.")
                .arg(QDir::tempPath()));
        return false;
    }
    QString why;
    const QByteArray data = download(service.signaturesUpdateURL(), &why);
    // Empty covers every download failure: no answer, a status other than 200, or an empty body.
    if (data.isEmpty()) {
        ConsoleApplication::errorOut(
            QStringLiteral("The rule file could not be downloaded (%1); the installed rules are "
                           "kept.")
                .arg(why));
        return false;
    }
    const QString temporary
        = folder + QLatin1Char('/') + FolderPaths::getTempFileName(QStringLiteral("ref"));
    QString error;
    if (!writeFile(temporary, data, &error)) {
        ConsoleApplication::errorOut(
            QStringLiteral("Unable to write signature file %1 (%2). Try running update command "
                           "with root permissions.")
                .arg(temporary, error));
        // A partly written file is removed before returning.
        RegularFile::remove(temporary);
        return false;
    }
    // The bytes checked are the bytes installed: the staged file is never read back.
    const bool result = AdwareScanner::instance().installSignatureData(data, &error);
    // The two failures are told apart by the error text: it is set when writing failed and empty
    // when the data was not valid.
    if (!result && !error.isEmpty()) {
        ConsoleApplication::errorOut(
            QStringLiteral("The rule file could not be installed at %1: %2.")
                .arg(CommandLineRules::signatureFilePath(), error));
    } else if (!result) {
        ConsoleApplication::errorOut(
            QStringLiteral("The downloaded rule file is not valid; the installed rules are kept."));
    }
    // *installed is written only on success; a failed install leaves it as the caller set it.
    if (result && installed)
        *installed = true;
    // The staged copy is removed on success and on failure alike.
    RegularFile::remove(temporary);
    return result;
}
