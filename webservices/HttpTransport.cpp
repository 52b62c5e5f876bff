/*
 * Turns Qt network replies into HttpAnswer values. collect reads a reply that has already
 * finished. exchange runs a whole blocking request on a local manager and then passes its reply to
 * collect.
 */
#include "webservices/HttpTransport.h"

#include "base/NetworkRequests.h"
#include "base/SystemLogger.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <memory>

HttpAnswer HttpTransport::collect(QNetworkReply *reply)
{
    HttpAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status attribute is present only when an HTTP answer came back, whatever its status.
    answer.arrived = status.isValid();
    answer.statusCode = status.toInt();
    answer.error = reply->error();
    answer.errorText = reply->errorString();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name);
        const QString text = QString::fromUtf8(value);
        const QString earlier = answer.headers.value(key).toString();
        // Repeated headers are joined: two Set-Cookie lines a=1 and b=2 become "a=1, b=2".
        answer.headers.insert(key,
                              earlier.isEmpty() ? text : earlier + QStringLiteral(", ") + text);
    }
    if (reply->isOpen())
        answer.body = reply->readAll();
    // A reply cut short carries at most part of the body: it never counts as an answer.
    const QString notWhole = NetworkRequests::notWholeReason(reply);
    if (!notWhole.isEmpty()) {
        answer.arrived = false;
        // statusCode and error are kept, so callers still see what the cut-off reply reported.
        answer.body.clear();
        answer.errorText = notWhole;
    }
    return answer;
}

HttpAnswer HttpTransport::exchange(const QByteArray &verb, const QNetworkRequest &request,
                                   const QByteArray &body)
{
    if (!QCoreApplication::instance()) {
        SystemLogger::instance().error(
            "No application object: cannot reach %s",
            qUtf8Printable(request.url().toString(QUrl::RemoveUserInfo)));
        // Without an application object no manager can run, so the answer has arrived false and a
        // network error.
        HttpAnswer none;
        none.error = QNetworkReply::UnknownNetworkError;
        none.errorText = QStringLiteral("no application object");
        return none;
    }
    QNetworkAccessManager manager;
    // The reply is declared after the manager, so it is destroyed first.
    const std::unique_ptr<QNetworkReply> reply
        = NetworkRequests::exchange(manager, verb, request, body);
    return collect(reply.get());
}
