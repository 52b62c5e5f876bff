#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QVariantMap>

// What one HTTP exchange brought back.
struct HttpAnswer
{
    bool arrived = false; // an HTTP answer of any status came back
    int statusCode = 0;
    QVariantMap headers;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
};

// The one place that builds requests of the update service clients: certificates and host names
// are always verified, against the system's CAs and the extra CA file of the product settings.
class HttpTransport
{
public:
    static QSslConfiguration sslConfiguration();
    // A request that gives up after the given idle time (seconds); the cache is never used.
    static QNetworkRequest request(const QUrl &url, double timeoutSeconds);
    // Reads a finished reply.
    static HttpAnswer collect(QNetworkReply *reply);
    // Sends the request and blocks the calling thread on a private event loop until it ends.
    static HttpAnswer exchange(const QByteArray &verb, const QNetworkRequest &request,
                               const QByteArray &body = {});
};
