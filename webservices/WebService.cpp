/*
 * Sends JSON POST requests for the web service clients and builds their header sets. postRequest
 * queues the send onto the application object's thread. There a fresh QNetworkAccessManager runs
 * the request through NetworkRequests and hands the answer to deliver, which logs failures and
 * calls the callback. The synchronous overloads serialise the parameters and go through postSync,
 * which blocks in HttpTransport::exchange and fills a results map. Each asynchronous POST owns its
 * manager and reply until its completion handler schedules both for deletion.
 */
#include "webservices/WebService.h"

#include "base/DictionaryExtensions.h"
#include "base/NetworkRequests.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "webservices/HttpTransport.h"
#include "webservices/ServiceSettings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
// Each value is converted to text and set as a raw UTF-8 header, replacing any header of the same
// name set earlier, such as the Content-Type that postRequest sets first.
void setHeaders(QNetworkRequest &request, const QVariantMap &headers)
{
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
}

// Used for log lines: user info and the query are removed, so credentials or tokens carried in
// them are not logged.
QString shownAddress(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

// Success needs a 2xx status and a JSON body (or none at all); anything else takes the failure
// path with the status that arrived (0 without an answer) and whatever JSON the body holds.
void deliver(const QUrl &url, const HttpAnswer &answer, const WebService::Callback &callback)
{
    if (!answer.arrived)
        SystemLogger::instance().error("POST %s failed: %s", qUtf8Printable(shownAddress(url)),
                                       qUtf8Printable(answer.errorText));
    if (!callback)
        return;
    const QVariant object = StringExtensions::jsonDictionary(QString::fromUtf8(answer.body));
    // For example, a 204 with an empty body succeeds. A 200 whose body is HTML fails because the
    // body is neither empty nor parseable, and a 500 with a JSON body fails but still passes that
    // object to the callback.
    const bool success = answer.arrived && answer.statusCode >= 200 && answer.statusCode <= 299
        && (answer.body.trimmed().isEmpty() || object.isValid());
    callback(answer.arrived ? answer.statusCode : 0,
             success || object.isValid() ? object : QVariant());
}

// A manager is made per request on this thread. Both the manager and the reply are released with
// deleteLater in the completion handler, so neither outlives one POST.
void startPostOnThisThread(const QNetworkRequest &request, const QByteArray &body,
                           const WebService::Callback &callback)
{
    auto *manager = new QNetworkAccessManager;
    NetworkRequests::send(manager, QByteArrayLiteral("POST"), request, body,
                          {{}, [manager, callback](QNetworkReply *reply) {
                               // The answer and the URL are taken out before deleteLater, so
                               // deliver no longer needs the reply.
                               const HttpAnswer answer = HttpTransport::collect(reply);
                               const QUrl url = reply->url();
                               reply->deleteLater();
                               manager->deleteLater();
                               deliver(url, answer, callback);
                           }});
}
} // namespace

QString WebService::buildUserAgentString()
{
    // For app version "2.1" and system text "S", the fixed prefix is followed by "/2.1 (S)".
    return QStringLiteral("Tessaly XPC Service/%1 (%2)")
        .arg(Utility::getAppVersion(), Utility::getSystemVersion());
}

QVariantMap WebService::requestHeaders(const QString &token) const
{
    return {
        {QStringLiteral("Authorization"), QStringLiteral("Token token=%1").arg(token)},
        {QStringLiteral("Accept"), QStringLiteral("*/*")},
        {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
    };
}

QVariantMap WebService::requestHeaders(const QString &token, const QVariant &) const
{
    QVariantMap headers {
        {QStringLiteral("Accept"), QStringLiteral("application/json")},
        {QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")},
        {QStringLiteral("Host"), ServiceSettings::developmentHost()},
        {QStringLiteral("Accept-Encoding"), QStringLiteral("gzip, deflate")},
        {QStringLiteral("User-Agent"), buildUserAgentString()},
    };
    // With an empty token the header is left out, rather than sending a bare "Bearer ".
    if (!token.isEmpty())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer %1").arg(token));
    return headers;
}

QString WebService::buildJSONParameterString(const QVariantMap &parameters) const
{
    return DictionaryExtensions::jsonString(parameters);
}

QString WebService::parametersForLog(const QVariantMap &parameters)
{
    static const QString tokenKey = QStringLiteral("installation_token");
    // Works on a copy, so the caller's map keeps the real token. Only a top-level
    // installation_token key is masked.
    QVariantMap shown = parameters;
    if (shown.contains(tokenKey))
        shown.insert(tokenKey, QStringLiteral("<hidden>"));
    return DictionaryExtensions::jsonString(shown);
}

bool WebService::postRequest(const QString &url, const QVariantMap &headers,
                             const QVariantMap &parameters, Callback callback) const
{
    QNetworkRequest request
        = NetworkRequests::request(QUrl(url), NetworkRequests::requestTimeoutSeconds());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    setHeaders(request, headers);
    // The body is compact JSON here, while the synchronous path uses the pretty-printed
    // buildJSONParameterString.
    const QByteArray body = QJsonDocument::fromVariant(parameters).toJson(QJsonDocument::Compact);
    SystemLogger::instance().info("JSON: %s", qUtf8Printable(parametersForLog(parameters)));

    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object the POST is dropped, the callback never runs, and true is
    // still returned.
    if (!app) {
        SystemLogger::instance().error("No application object: POST %s not sent",
                                       qUtf8Printable(url));
        return true;
    }
    // The manager lives on the main thread, so the callback runs there too.
    QMetaObject::invokeMethod(
        app, [request, body, callback] { startPostOnThisThread(request, body, callback); },
        Qt::QueuedConnection);
    return true;
}

bool WebService::postSyncRequest(const QString &url, const QVariantMap &headers,
                                 const QVariantMap &parameters, QVariantMap &results) const
{
    const QByteArray body = buildJSONParameterString(parameters).toUtf8();
    // This overload always sends the serialised body, even for an empty parameter map.
    return postSync(url, headers, &body, results, NetworkRequests::requestTimeoutSeconds());
}

bool WebService::postSyncRequest(const QString &url, const QVariantMap &headers,
                                 const QVariantMap &parameters, QVariantMap &results,
                                 double timeoutSeconds) const
{
    const QByteArray body = buildJSONParameterString(parameters).toUtf8();
    return postSync(url, headers, parameters.isEmpty() ? nullptr : &body, results, timeoutSeconds);
}

// Returns false only when no answer arrived. Any HTTP status, including errors, returns true, and
// the caller reads "statusCode" from the results.
bool WebService::postSync(const QString &url, const QVariantMap &headers, const QByteArray *body,
                          QVariantMap &results, double timeoutSeconds) const
{
    QNetworkRequest request = NetworkRequests::request(QUrl(url), timeoutSeconds);
    setHeaders(request, headers);
    const HttpAnswer answer = HttpTransport::exchange("POST", request, body ? *body : QByteArray());
    if (!answer.arrived) {
        SystemLogger::instance().error("POST %s failed: %s",
                                       qUtf8Printable(shownAddress(QUrl(url))),
                                       qUtf8Printable(answer.errorText));
        return false;
    }
    results.insert(QStringLiteral("statusCode"), answer.statusCode);
    results.insert(QStringLiteral("headers"), answer.headers);
    results.insert(QStringLiteral("response"), QString::fromUtf8(answer.body));
    const QVariant parsed = StringExtensions::jsonDictionary(QString::fromUtf8(answer.body));
    // Only a JSON object body adds "status" and "message". Arrays or plain text leave just the raw
    // "response".
    if (parsed.typeId() == QMetaType::QVariantMap) {
        const QVariantMap object = parsed.toMap();
        for (const QString &key : {QStringLiteral("status"), QStringLiteral("message")}) {
            if (object.contains(key))
                results.insert(key, object.value(key));
        }
    }
    return true;
}

bool WebService::healthCheckStatus(const QString &url) const
{
    QString content;
    // A page that cannot be fetched counts as unhealthy. A body that is not an object becomes an
    // empty map and fails as well.
    if (!Utility::getURLPageContent(url, &content))
        return false;
    const QVariantMap document = StringExtensions::jsonDictionary(content).toMap();
    // "OK" and "Ok" pass after lowering, but " ok" with surrounding spaces does not.
    return document.value(QStringLiteral("status")).toString().toLower() == QStringLiteral("ok");
}

bool WebService::canConnectToService()
{
    return false;
}
