#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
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

// Exchanges of the update service clients, over requests built by NetworkRequests.
class HttpTransport
{
public:
    // Reads a finished reply.
    static HttpAnswer collect(QNetworkReply *reply);
    // Sends the request, following its redirects (NetworkRequests::send()), and blocks the
    // calling thread on a private event loop until the last answer ends.
    static HttpAnswer exchange(const QByteArray &verb, const QNetworkRequest &request,
                               const QByteArray &body = {});
};
