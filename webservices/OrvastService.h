#pragma once

#include "webservices/WebService.h"

#include <QMutex>
#include <QVariantList>

#include <atomic>
#include <optional>

class RulesVersionSource;

// Client of the update (manifest) service: checks the service's health, asks whether newer
// rules exist for this installation and keeps the download address of the newer rule file.
class OrvastService : public WebService
{
public:
    enum EOrvastResponseCode {
        NoUpdatedSignatures = 226,
        BadRequestResponseCode = 400,
        IncorrectRequestResponseCode = 403,
        ClientFileNotRegistered = 404,
        InternalError422 = 422,
        InternetError500 = 500,
        MaintenanceMode = 503,
        CannotConnect = 999,
    };
    enum Method { ManifestMethod = 0, HealthMethod = 1 };

    OrvastService();

    static OrvastService &instance();

    // The scanner whose loaded rules are compared with the offered ones; without one no rules
    // count as loaded.
    void setRulesVersionSource(RulesVersionSource *source);
    RulesVersionSource *rulesVersionSource() const { return m_rules.load(); }

    // Request address of a method, a null QString for an unknown one.
    virtual QString urlForMethod(int method) const;
    bool canConnectToService() override;

    // The rules check: with a callback asynchronous (false without a request when the service
    // is unwell), without one synchronous into the results (true for status 200 or 226).
    bool checkSignatures(const QString &installationToken, QVariantMap *results,
                         const QString &productName, const QString &productToken,
                         Callback callback);
    bool processUpdatedSignatures(const QString &productName, const QString &build,
                                  const QString &semver, const QString &osversion,
                                  const QString &installationToken, const QString &productToken,
                                  const QVariantList &installedPackages, Callback completion);
    int processUpdatedSignaturesSync(const QString &productName, const QString &build,
                                     const QString &semver, const QString &osversion,
                                     const QString &installationToken, const QString &productToken,
                                     const QVariantList &installedPackages, QVariantMap &results);
    // True when the answer offers rules newer than the loaded ones; sets signaturesUpdateURL.
    bool parseCheckUpdatedSignatures(const QVariant &answer);

    QString getProductSemver() const;
    // Loads the rules and gives their version as a three-part text ("0.0.0" without rules).
    QString getSignatureSemver();

    QString signaturesUpdateURL() const;
    void setSignaturesUpdateURL(const QString &url);
    int orvastUpdateCallMethod() const { return m_callMethod.load(); }
    void setOrvastUpdateCallMethod(int method) { m_callMethod.store(method); }

    // An offered download address: "https://" in front when it has no scheme; nullopt (and a
    // log line) for any scheme but https.
    static std::optional<QString> downloadAddress(const QString &offered);
    // The offered rules version names the loaded rules: the same text, or one ending in "."
    // and the loaded text.
    static bool isCurrentVersion(const QString &offered, const QString &loaded);

protected:
    QVariantMap manifestBody(const QString &productName, const QString &build,
                             const QString &semver, const QString &osversion,
                             const QString &installationToken,
                             const QVariantList &installedPackages) const;
    static QVariantList installedRulesPackage(const QString &rulesVersion, const QString &channel);
    // The offered package of a manifest answer (first of "available_packages" of the first of
    // "packages"), empty when there is none.
    static QVariantMap offeredPackage(const QVariant &answer);
    // Writes the error line of a listed status; false for a status the table does not list.
    static bool logResponseCode(int statusCode);

private:
    std::atomic<int> m_callMethod {ManifestMethod};
    std::atomic<RulesVersionSource *> m_rules {nullptr};
    mutable QMutex m_urlLock;
    QString m_signaturesUpdateURL;
};
