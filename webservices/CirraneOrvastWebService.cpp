/*
 * Builds update-manifest requests for the agent and plug-in packages, posts them to the update
 * service, and turns each answer into a callback result; it also runs a blocking rules check. The
 * short overloads check connectivity first, then fill in the fixed product code, the "common"
 * build and the OS version before calling the full overloads. Those overloads build the body with
 * cloudBody, log it, and post it with the stored token. The response callback then forwards a
 * non-200 status unchanged, reports a missing or non-newer package as NoUpdatedAgent or
 * NoUpdatedPlugin, or returns the answer map with the parsed download url added. The token and
 * channel fields are read and written only while holding m_fieldLock.
 */
#include "webservices/CirraneOrvastWebService.h"

#include "base/ArrayExtensions.h"
#include "base/DictionaryExtensions.h"
#include "base/MachineInfo.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "platform/OsRelease.h"
#include "webservices/ServiceSettings.h"

#include <QMutexLocker>
#include <QVersionNumber>

namespace {
const QString productKesh = QStringLiteral("kesh-mac");
const QString buildCommon = QStringLiteral("common");

// Compares the strings as numeric segments rather than as text, so "2.0.9" is lower than "2.0.10"
// even though it sorts higher as a string.
bool isLower(const QString &installed, const QString &offered)
{
    return QVersionNumber::compare(QVersionNumber::fromString(installed),
                                   QVersionNumber::fromString(offered))
        < 0;
}

// Renders only maps and lists as JSON for the error log; any other type, including an invalid
// variant, prints as "(null)".
QString answerText(const QVariant &answer)
{
    if (answer.typeId() == QMetaType::QVariantMap)
        return DictionaryExtensions::jsonString(answer.toMap());
    if (answer.typeId() == QMetaType::QVariantList)
        return ArrayExtensions::jsonString(answer.toList());
    return QStringLiteral("(null)");
}
} // namespace

// The token is read from the settings once, at construction; after that only setOrvastToken
// changes it.
CirraneOrvastWebService::CirraneOrvastWebService()
    : m_orvastToken(ServiceSettings::cloudAgentToken())
{
}

// A function-local static, so it is built on first use (once, even under concurrent first calls)
// and lives until the program exits.
CirraneOrvastWebService &CirraneOrvastWebService::instance()
{
    static CirraneOrvastWebService shared;
    return shared;
}

QString CirraneOrvastWebService::urlForMethod(int method) const
{
    switch (method) {
    case AgentMethod:
    case AgentMethod2:
    case PluginMethod:
    case PluginMethod2:
        if (ServiceSettings::updateServiceURL().isEmpty())
            return {};
        return ServiceSettings::updateServiceURL() + QStringLiteral("/api/v1/updates/manifest");
    default:
        return OrvastService::urlForMethod(method);
    }
}

// The identity depends only on the hardware UUID, so it stays the same across reinstalls on the
// same machine.
QString CirraneOrvastWebService::getInstallationToken() const
{
    return QStringLiteral("local_uuid:%1").arg(MachineInfo::getHardwareUUID());
}

// Segments the system doesn't report print as 0, so version 14.2 gives "14.2.0", and no version at
// all gives "0.0.0".
QString CirraneOrvastWebService::getOSVersion() const
{
    const QVersionNumber version = OsRelease::version().value_or(QVersionNumber(0, 0, 0));
    return QStringLiteral("%1.%2.%3")
        .arg(qMax(0, version.majorVersion()))
        .arg(qMax(0, version.minorVersion()))
        .arg(qMax(0, version.microVersion()));
}

bool CirraneOrvastWebService::checkUpdatedAgent(const QString &productVersion,
                                                const QString &agentVersion, Callback callback)
{
    // Declares one installed package, the daemon, at the given agent version and on the current
    // channel; the server compares its offer against this.
    const QVariantList packages {QVariantMap {
        {QStringLiteral("name"), QStringLiteral("kesh.mac.daemon")},
        {QStringLiteral("semver"), agentVersion},
        {QStringLiteral("channel"), channel()},
    }};
    // Returns false without posting anything. A true return only means the request was sent;
    // whether an update exists comes later, through the callback.
    if (!canConnectToService())
        return false;
    checkUpdatedAgent(productKesh, buildCommon, productVersion, agentVersion, getOSVersion(),
                      productKesh, packages, std::move(callback));
    return true;
}

// The product argument is ignored and the body uses productCode. The result always arrives
// asynchronously through completion, which may be empty.
bool CirraneOrvastWebService::checkUpdatedAgent(const QString &, const QString &build,
                                                const QString &semver, const QString &agentVersion,
                                                const QString &osversion,
                                                const QString &productCode,
                                                const QVariantList &installedPackages,
                                                Callback completion)
{
    const QVariantMap body = cloudBody(productCode, build, semver, osversion, installedPackages);
    SystemLogger::instance().info("OrvastService: checkUpdatedAgent:");
    logRequest(AgentMethod, body);
    // agentVersion and completion are captured by value because the reply comes after this call
    // returns; capturing this relies on the object being the long-lived singleton.
    postRequest(urlForMethod(AgentMethod), requestHeaders(orvastToken()), body,
                [this, agentVersion, completion](int statusCode, const QVariant &answer) {
                    // Failed requests reach the caller with the server's own status and answer.
                    if (statusCode != 200) {
                        SystemLogger::instance().error(
                            "checkUpdatedAgent error - status code: %d: %s", statusCode,
                            qUtf8Printable(answerText(answer)));
                        if (completion)
                            completion(statusCode, answer);
                        return;
                    }
                    QString url;
                    QString version;
                    // Covers no offered package, an offer that isn't newer than agentVersion, and
                    // an unusable download url; each is reported as 224 with the raw answer.
                    if (!parseCheckUpdatedAgentResponse(answer, agentVersion, url, version)) {
                        if (completion)
                            completion(NoUpdatedAgent, answer);
                        return;
                    }
                    // The url and version keys are added at the top level of the answer and
                    // replace any keys of the same name.
                    QVariantMap offered = answer.toMap();
                    offered.insert(QStringLiteral("url"), url);
                    offered.insert(QStringLiteral("version"), version);
                    if (completion)
                        completion(200, offered);
                });
    return true;
}

// The first argument is ignored and the product semver is fixed at "1.0.0". When no packages are
// given the list is empty, so the parser skips its version check.
bool CirraneOrvastWebService::checkUpdatedPlugin(const QVariant &,
                                                 const std::optional<QVariantList> &packages,
                                                 bool update, Callback callback)
{
    if (!canConnectToService())
        return false;
    return checkUpdatedPlugin(productKesh, buildCommon, QStringLiteral("1.0.0"), getOSVersion(),
                              productKesh, packages.value_or(QVariantList()), update,
                              std::move(callback));
}

bool CirraneOrvastWebService::checkUpdatedPlugin(const QString &, const QString &build,
                                                 const QString &semver, const QString &osversion,
                                                 const QString &productCode,
                                                 const QVariantList &installedPackages, bool update,
                                                 Callback completion)
{
    const QVariantMap body = cloudBody(productCode, build, semver, osversion, installedPackages);
    SystemLogger::instance().info("OrvastService: checkUpdatedPlugin:");
    logRequest(PluginMethod, body);
    // The installed list is passed to the parser only when update is true; otherwise any offered
    // package with a usable url counts as an update.
    const std::optional<QVariantList> compared
        = update ? std::optional<QVariantList>(installedPackages) : std::nullopt;
    postRequest(
        urlForMethod(PluginMethod), requestHeaders(orvastToken()), body,
        [this, compared, completion](int statusCode, const QVariant &answer) {
            if (statusCode != 200) {
                SystemLogger::instance().error(
                    "CirransOrvastWebService:checkUpdatedPlugin error - status code: %d: %s",
                    statusCode, qUtf8Printable(answerText(answer)));
                if (completion)
                    completion(statusCode, answer);
                return;
            }
            QString url;
            // Any parse failure becomes 225 with the raw answer; no version is added on success,
            // only the url.
            if (!parseCheckUpdatedPluginResponse(answer, compared, url)) {
                if (completion)
                    completion(NoUpdatedPlugin, answer);
                return;
            }
            QVariantMap offered = answer.toMap();
            offered.insert(QStringLiteral("url"), url);
            if (completion)
                completion(200, offered);
        });
    return true;
}

// Success needs an offered package whose semver is strictly above agentVersion (1.4.0 against
// 1.4.0 fails) and a file_hash url that downloadAddress accepts. The output strings are written
// only on success.
bool CirraneOrvastWebService::parseCheckUpdatedAgentResponse(const QVariant &answer,
                                                             const QString &agentVersion,
                                                             QString &agentURL,
                                                             QString &updateVersion) const
{
    const QVariantMap offered = offeredPackage(answer);
    if (offered.isEmpty())
        return false;
    const QString semver = offered.value(QStringLiteral("semver")).toString();
    if (!isLower(agentVersion, semver))
        return false;
    const std::optional<QString> address = downloadAddress(
        offered.value(QStringLiteral("file_hash")).toMap().value(QStringLiteral("url")).toString());
    if (!address)
        return false;
    agentURL = *address;
    updateVersion = semver;
    return true;
}

bool CirraneOrvastWebService::parseCheckUpdatedPluginResponse(
    const QVariant &answer, const std::optional<QVariantList> &installedPackages,
    QString &pluginURL) const
{
    // Cleared first, so every false return leaves the caller with an empty url.
    pluginURL = QStringLiteral("");
    const QVariantMap offered = offeredPackage(answer);
    if (offered.isEmpty())
        return false;
    // The version check runs only with a non-empty installed list. It matches the name of the
    // first package in the raw answer's manifest.packages against the first installed package,
    // then requires a higher offered semver: installed 1.4.0 with offered 1.5.0 passes, 1.5.0 with
    // 1.5.0 fails.
    if (installedPackages && !installedPackages->isEmpty()) {
        SystemLogger::instance().info("Checking Orvast response for updated plugin version.");
        const QVariantMap firstPackage = answer.toMap()
                                             .value(QStringLiteral("manifest"))
                                             .toMap()
                                             .value(QStringLiteral("packages"))
                                             .toList()
                                             .first()
                                             .toMap();
        const QVariantMap installed = installedPackages->first().toMap();
        if (firstPackage.value(QStringLiteral("name")) != installed.value(QStringLiteral("name")))
            return false;
        const QString installedSemver = installed.value(QStringLiteral("semver")).toString();
        const QString offeredSemver = offered.value(QStringLiteral("semver")).toString();
        if (installedSemver == offeredSemver || !isLower(installedSemver, offeredSemver))
            return false;
    }
    SystemLogger::instance().info("Parsing plugin download URL...");
    const QString url = offered.value(QStringLiteral("file_hash"))
                            .toMap()
                            .value(QStringLiteral("url"))
                            .toString();
    // An empty url is rejected here without calling downloadAddress.
    const std::optional<QString> address = url.isEmpty() ? std::nullopt : downloadAddress(url);
    if (!address) {
        SystemLogger::instance().error("Could not parse plugin download URL from Orvast response!");
        return false;
    }
    pluginURL = *address;
    SystemLogger::instance().info("Plugin download URL: %s", qUtf8Printable(pluginURL));
    return true;
}

// Blocks until the request finishes. It sends the token held in the settings, not the stored
// orvastToken, and it builds the installed-rules package from the current signature semver and
// channel. NoUpdatedSignatures counts as success, so true covers both "rules updated" and "already
// current".
bool CirraneOrvastWebService::checkUpdatedSignatures(const QString &installationToken,
                                                     const QString &productVersion,
                                                     QVariantMap &results)
{
    const QString rulesVersion = getSignatureSemver();
    const QString systemVersion = Utility::getSystemVersion();
    const QVariantList packages = installedRulesPackage(rulesVersion, channel());
    if (!canConnectToService())
        return false;
    const int status = processUpdatedSignaturesSync(
        productKesh, buildCommon, productVersion, systemVersion, installationToken,
        ServiceSettings::cloudAgentToken(), packages, results);
    return status == 200 || status == NoUpdatedSignatures;
}

QString CirraneOrvastWebService::orvastToken() const
{
    QMutexLocker lock(&m_fieldLock);
    return m_orvastToken;
}

void CirraneOrvastWebService::setOrvastToken(const QString &token)
{
    QMutexLocker lock(&m_fieldLock);
    m_orvastToken = token;
}

QString CirraneOrvastWebService::channel() const
{
    QMutexLocker lock(&m_fieldLock);
    return m_channel;
}

void CirraneOrvastWebService::setChannel(const QString &channel)
{
    QMutexLocker lock(&m_fieldLock);
    m_channel = channel;
}

// Every manifest request carries the hardware-UUID installation token, whatever product code or
// packages the caller passes.
QVariantMap CirraneOrvastWebService::cloudBody(const QString &productCode, const QString &build,
                                               const QString &semver, const QString &osversion,
                                               const QVariantList &installedPackages) const
{
    return manifestBody(productCode, build, semver, osversion, getInstallationToken(),
                        installedPackages);
}

void CirraneOrvastWebService::logRequest(int method, const QVariantMap &body) const
{
    // The URL is worked out again here, so if no update service URL is set, an empty URL is
    // logged.
    SystemLogger::instance().info("URL: %s", qUtf8Printable(urlForMethod(method)));
    SystemLogger::instance().info("parameters: %s", qUtf8Printable(parametersForLog(body)));
}
