#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// Base of the clients of the maker's web services: request header sets, JSON POST (asynchronous
// with a callback, or synchronous into a results dictionary) and the health check. Keeps no
// state between requests.
class WebService
{
public:
    // Called with the HTTP status (0 when no answer arrived) and the answer parsed as JSON
    // (a null QVariant when there was none).
    using Callback = std::function<void(int statusCode, const QVariant &object)>;

    virtual ~WebService() = default;

    static QString buildUserAgentString();
    // "Authorization" "Token token=<token>", "Accept", "Content-Type".
    QVariantMap requestHeaders(const QString &token) const;
    // The development header set; the content is not used.
    QVariantMap requestHeaders(const QString &token, const QVariant &content) const;
    // Pretty-printed JSON of the parameters, "" when they cannot be written.
    QString buildJSONParameterString(const QVariantMap &parameters) const;

    // Posts the parameters as JSON and returns at once (always true); the callback runs later
    // on the application's main thread.
    bool postRequest(const QString &url, const QVariantMap &headers, const QVariantMap &parameters,
                     Callback callback) const;
    // Blocks until the answer: true when one arrived (any status), with the results filled in
    // ("statusCode", "headers", "response", and "status"/"message" of a JSON object body).
    bool postSyncRequest(const QString &url, const QVariantMap &headers,
                         const QVariantMap &parameters, QVariantMap &results) const;
    // The same with an idle time-out in seconds; an empty parameter map sends no body.
    bool postSyncRequest(const QString &url, const QVariantMap &headers,
                         const QVariantMap &parameters, QVariantMap &results,
                         double timeoutSeconds) const;

    // True when the health document at the address says "status" "ok" (any letter case).
    bool healthCheckStatus(const QString &url) const;
    virtual bool canConnectToService();

protected:
    // The parameters as JSON for a log line, with the installation token hidden.
    static QString parametersForLog(const QVariantMap &parameters);

private:
    bool postSync(const QString &url, const QVariantMap &headers, const QByteArray *body,
                  QVariantMap &results, double timeoutSeconds) const;
};
