#pragma once

#include "webservices/OrvastService.h"

#include <optional>

// Update service client of the cloud-managed endpoint agent: asks for a newer agent or plug-in
// package besides the rules, identifying the installation by the hardware UUID.
class CirraneOrvastWebService : public OrvastService
{
public:
    enum CloudMethod {
        AgentMethod = 300,
        AgentMethod2 = 350,
        PluginMethod = 400,
        PluginMethod2 = 401
    };
    enum CloudStatus { NoUpdatedAgent = 224, NoUpdatedPlugin = 225 };

    CirraneOrvastWebService();

    static CirraneOrvastWebService &instance();

    QString urlForMethod(int method) const override;
    QString getInstallationToken() const;
    // "<major>.<minor>.<patch>" of the running system.
    QString getOSVersion() const;

    bool checkUpdatedAgent(const QString &productVersion, const QString &agentVersion,
                           Callback callback);
    bool checkUpdatedAgent(const QString &product, const QString &build, const QString &semver,
                           const QString &agentVersion, const QString &osversion,
                           const QString &productCode, const QVariantList &installedPackages,
                           Callback completion);
    bool checkUpdatedPlugin(const QVariant &unused, const std::optional<QVariantList> &packages,
                            bool update, Callback callback);
    bool checkUpdatedPlugin(const QString &product, const QString &build, const QString &semver,
                            const QString &osversion, const QString &productCode,
                            const QVariantList &installedPackages, bool update,
                            Callback completion);
    bool parseCheckUpdatedAgentResponse(const QVariant &answer, const QString &agentVersion,
                                        QString &agentURL, QString &updateVersion) const;
    bool parseCheckUpdatedPluginResponse(const QVariant &answer,
                                         const std::optional<QVariantList> &installedPackages,
                                         QString &pluginURL) const;
    // Synchronous rules check of the agent; true for status 200 or 226.
    bool checkUpdatedSignatures(const QString &installationToken, const QString &productVersion,
                                QVariantMap &results);

    QString orvastToken() const;
    void setOrvastToken(const QString &token);
    QString channel() const;
    void setChannel(const QString &channel);

private:
    QVariantMap cloudBody(const QString &productCode, const QString &build, const QString &semver,
                          const QString &osversion, const QVariantList &installedPackages) const;
    // The request lines of the information level; the installation token stays hidden.
    void logRequest(int method, const QVariantMap &body) const;

    mutable QMutex m_fieldLock;
    QString m_orvastToken;
    QString m_channel = QStringLiteral("release");
};
