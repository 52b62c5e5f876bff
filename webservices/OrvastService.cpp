/*
 * Asks the update service whether newer rules exist and remembers where to download them.
 * checkSignatures gathers the product, rules and system versions and checks the service through
 * canConnectToService. It then posts a manifest body, either asynchronously or synchronously; both
 * paths clear the stored address first and pass the answer to parseCheckUpdatedSignatures. That
 * method takes the first offered package, turns its file_hash url into an https address and stores
 * it, unless the loaded rules already carry the offered version. A mutex guards the stored
 * address, and the rules source and call method are atomics.
 */
#include "webservices/OrvastService.h"

#include "BundleInfo.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "webservices/RulesVersionSource.h"
#include "webservices/ServiceSettings.h"

#include <QMutexLocker>
#include <QRegularExpression>

namespace {
// Names the statuses that logResponseCode reports; any other status, 200 among them, gives nullptr
// and is not logged.
const char *responseCodeName(int statusCode)
{
    switch (statusCode) {
    case OrvastService::NoUpdatedSignatures:
        return "NoUpdatedSignatures";
    case OrvastService::BadRequestResponseCode:
        return "BadRequestResponseCode";
    case OrvastService::IncorrectRequestResponseCode:
        return "IncorrectRequestResponseCode";
    case OrvastService::ClientFileNotRegistered:
        return "ClientFileNotRegistered";
    case OrvastService::InternalError422:
        return "InternalError422";
    case OrvastService::InternetError500:
        return "InternetError500";
    case OrvastService::MaintenanceMode:
        return "MaintenanceMode";
    case OrvastService::CannotConnect:
        return "CannotConnect";
    default:
        return nullptr;
    }
}
} // namespace

OrvastService::OrvastService() = default;

OrvastService &OrvastService::instance()
{
    static OrvastService shared;
    return shared;
}

void OrvastService::setRulesVersionSource(RulesVersionSource *source)
{
    m_rules.store(source);
}

QString OrvastService::urlForMethod(int method) const
{
    // Without a configured service address every method gets a null address.
    if (ServiceSettings::updateServiceURL().isEmpty())
        return {};
    switch (method) {
    case ManifestMethod:
        return ServiceSettings::updateServiceURL()
            + QStringLiteral("/api/v1/updates/manifest.json");
    case HealthMethod:
        return ServiceSettings::updateServiceURL() + QStringLiteral("/api/v1/health.json");
    default:
        return {};
    }
}

bool OrvastService::canConnectToService()
{
    // A non-empty refusal from the settings stops the check before any request is sent.
    const QString refusal = ServiceSettings::updateServiceRefusal();
    if (!refusal.isEmpty()) {
        SystemLogger::instance().error("%s", qUtf8Printable(refusal));
        return false;
    }
    return healthCheckStatus(urlForMethod(HealthMethod));
}

bool OrvastService::checkSignatures(const QString &installationToken, QVariantMap *results,
                                    const QString &productName, const QString &productToken,
                                    Callback callback)
{
    // The versions are read before the connection check, so getSignatureSemver loads the rules
    // even when the service then proves unreachable.
    const QString productVersion = getProductSemver();
    const QString rulesVersion = getSignatureSemver();
    const QString systemVersion = Utility::getSystemVersion();
    const QVariantList packages = installedRulesPackage(rulesVersion, QStringLiteral("release"));
    if (!canConnectToService())
        return false;
    // With a callback, the result only says that the request was sent; the outcome comes through
    // the callback.
    if (callback) {
        return processUpdatedSignatures(productName, QStringLiteral("web"), productVersion,
                                        systemVersion, installationToken, productToken, packages,
                                        std::move(callback));
    }
    // Results are always written somewhere; a null results pointer sends them into this local map.
    QVariantMap unused;
    const int status = processUpdatedSignaturesSync(
        productName, QStringLiteral("web"), productVersion, systemVersion, installationToken,
        productToken, packages, results ? *results : unused);
    // processUpdatedSignaturesSync returns 200 even when it has rewritten the statusCode in
    // results to 226, so both a newer offer and an unchanged one count as success.
    return status == 200 || status == NoUpdatedSignatures;
}

bool OrvastService::processUpdatedSignatures(const QString &productName, const QString &build,
                                             const QString &semver, const QString &osversion,
                                             const QString &installationToken,
                                             const QString &productToken,
                                             const QVariantList &installedPackages,
                                             Callback completion)
{
    // Cleared first so an address from an earlier check never survives a check that offers
    // nothing.
    setSignaturesUpdateURL({});
    const QVariantMap body
        = manifestBody(productName, build, semver, osversion, installationToken, installedPackages);
    postRequest(urlForMethod(orvastUpdateCallMethod()), requestHeaders(productToken), body,
                [this, completion](int statusCode, const QVariant &answer) {
                    int finalStatus = statusCode;
                    // The completion sees 200 only when newer rules were offered and 226 for a 200
                    // answer without them; any other status is logged and passed on unchanged.
                    if (statusCode == 200)
                        finalStatus
                            = parseCheckUpdatedSignatures(answer) ? 200 : NoUpdatedSignatures;
                    else
                        logResponseCode(statusCode);
                    if (completion)
                        completion(finalStatus, answer);
                });
    return true;
}

int OrvastService::processUpdatedSignaturesSync(const QString &productName, const QString &build,
                                                const QString &semver, const QString &osversion,
                                                const QString &installationToken,
                                                const QString &productToken,
                                                const QVariantList &installedPackages,
                                                QVariantMap &results)
{
    setSignaturesUpdateURL({});
    const QVariantMap body
        = manifestBody(productName, build, semver, osversion, installationToken, installedPackages);
    if (!postSyncRequest(urlForMethod(orvastUpdateCallMethod()), requestHeaders(productToken), body,
                         results))
        return 0;
    const int status = results.value(QStringLiteral("statusCode")).toInt();
    if (status == 200) {
        // The raw response text is parsed here; on success results gains a url key, otherwise its
        // statusCode becomes 226 while this method still returns 200.
        const QVariant answer = StringExtensions::jsonDictionary(
            results.value(QStringLiteral("response")).toString());
        if (parseCheckUpdatedSignatures(answer))
            results.insert(QStringLiteral("url"), signaturesUpdateURL());
        else
            results.insert(QStringLiteral("statusCode"), int(NoUpdatedSignatures));
        return 200;
    }
    logResponseCode(status);
    return status;
}

bool OrvastService::parseCheckUpdatedSignatures(const QVariant &answer)
{
    const QVariantMap offered = offeredPackage(answer);
    // An answer without a file_hash offers nothing to download.
    if (offered.isEmpty() || !offered.contains(QStringLiteral("file_hash")))
        return false;
    const QString url = offered.value(QStringLiteral("file_hash"))
                            .toMap()
                            .value(QStringLiteral("url"))
                            .toString();
    const std::optional<QString> address = downloadAddress(url);
    if (!address)
        return false;
    // Stored before the version check and cleared again below when the offer turns out to be
    // current.
    setSignaturesUpdateURL(*address);

    RulesVersionSource *rules = rulesVersionSource();
    // Without a rules source, a rule document or a loaded version, the offer counts as newer.
    if (!rules || !rules->hasRuleDocument())
        return true;
    const QString loaded = rules->signatureVersion();
    if (loaded.isEmpty())
        return true;
    const QString semver = offered.value(QStringLiteral("semver")).toString();
    // Example: an offer of 1.0.240 with 240 loaded counts as current, so the address is dropped
    // and false is returned.
    if (isCurrentVersion(semver, loaded)) {
        setSignaturesUpdateURL({});
        return false;
    }
    return true;
}

bool OrvastService::isCurrentVersion(const QString &offered, const QString &loaded)
{
    if (offered == loaded)
        return true;
    // The service prefixes a short version text ("240" is offered as "1.0.240"); the boundary
    // keeps "1.0.1240" from passing for "240".
    return offered.endsWith(QLatin1Char('.') + loaded);
}

QString OrvastService::getProductSemver() const
{
    return QString::fromLatin1(BundleInfo::shortVersion);
}

QString OrvastService::getSignatureSemver()
{
    RulesVersionSource *rules = rulesVersionSource();
    if (!rules)
        return QStringLiteral("0.0.0");
    // The rules are loaded on every call before their version is read.
    rules->loadSignatures();
    const QString version = rules->hasRuleDocument() ? rules->signatureVersion() : QString();
    if (version.isEmpty())
        return QStringLiteral("0.0.0");
    // Versions without exactly three parts get "1.1." in front: 240 becomes 1.1.240, while 2.3.4
    // stays as it is.
    return version.split(QLatin1Char('.')).size() == 3 ? version : QStringLiteral("1.1.") + version;
}

QString OrvastService::signaturesUpdateURL() const
{
    QMutexLocker lock(&m_urlLock);
    return m_signaturesUpdateURL;
}

void OrvastService::setSignaturesUpdateURL(const QString &url)
{
    QMutexLocker lock(&m_urlLock);
    m_signaturesUpdateURL = url;
}

std::optional<QString> OrvastService::downloadAddress(const QString &offered)
{
    // The scheme is a letter followed by letters, digits, +, . or -, and then ://.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    if (offered.isEmpty()) {
        SystemLogger::instance().error("The offered package has no download address");
        return std::nullopt;
    }
    const QRegularExpressionMatch match = scheme.match(offered);
    if (!match.hasMatch())
        return QStringLiteral("https://") + offered;
    if (match.captured(1).compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0)
        return offered;
    SystemLogger::instance().error("Refused a download address that is not https: %s",
                                   qUtf8Printable(match.captured(1)));
    return std::nullopt;
}

QVariantMap OrvastService::manifestBody(const QString &productName, const QString &build,
                                        const QString &semver, const QString &osversion,
                                        const QString &installationToken,
                                        const QVariantList &installedPackages) const
{
    // installation_token is the same key that JsonText::forLog hides.
    return {
        {QStringLiteral("product"), productName},
        {QStringLiteral("build"), build},
        {QStringLiteral("semver"), semver},
        {QStringLiteral("os_version"), osversion},
        {QStringLiteral("installation_token"), installationToken},
        {QStringLiteral("installed_packages"), installedPackages},
    };
}

QVariantList OrvastService::installedRulesPackage(const QString &rulesVersion,
                                                  const QString &channel)
{
    // One entry, carrying the rules version and channel the caller passes in.
    return {QVariantMap {
        {QStringLiteral("name"), QStringLiteral("vosk.database.web")},
        {QStringLiteral("semver"), rulesVersion},
        {QStringLiteral("channel"), channel},
    }};
}

QVariantMap OrvastService::offeredPackage(const QVariant &answer)
{
    // Each step yields an empty value for a missing key or a wrong type, so a malformed answer
    // ends in an empty map instead of failing.
    const QVariantList packages = answer.toMap()
                                      .value(QStringLiteral("manifest"))
                                      .toMap()
                                      .value(QStringLiteral("packages"))
                                      .toList();
    if (packages.isEmpty())
        return {};
    const QVariantList available
        = packages.first().toMap().value(QStringLiteral("available_packages")).toList();
    // Only the first package and its first available offer are looked at.
    return available.isEmpty() ? QVariantMap() : available.first().toMap();
}

bool OrvastService::logResponseCode(int statusCode)
{
    const char *name = responseCodeName(statusCode);
    if (!name)
        return false;
    // Example: status 503 logs "***> EOrvastResponseCode_MaintenanceMode parameters: 503".
    SystemLogger::instance().error("***> EOrvastResponseCode_%s parameters: %d", name, statusCode);
    return true;
}
