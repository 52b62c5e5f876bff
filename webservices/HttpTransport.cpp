#include "webservices/HttpTransport.h"

#include "base/SystemLogger.h"
#include "webservices/ServiceSettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSslCertificate>

#include <memory>

QSslConfiguration HttpTransport::sslConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString extraFile = ServiceSettings::extraCAFile();
    if (extraFile.isEmpty())
        return config;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraFile, QSsl::Pem);
    if (extra.isEmpty()) {
        SystemLogger::instance().error("No CA certificate could be read from %s",
                                       qUtf8Printable(extraFile));
        return config;
    }
    // The system's list is read once per process: it is large and it does not change under us.
    static const QList<QSslCertificate> systemCAs = QSslConfiguration::systemCaCertificates();
    config.setCaCertificates(systemCAs + extra);
    return config;
}

QNetworkRequest HttpTransport::request(const QUrl &url, double timeoutSeconds)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    request.setTransferTimeout(int(timeoutSeconds * 1000));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

HttpAnswer HttpTransport::collect(QNetworkReply *reply)
{
    HttpAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.arrived = status.isValid();
    answer.statusCode = status.toInt();
    answer.error = reply->error();
    answer.errorText = reply->errorString();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name);
        const QString text = QString::fromUtf8(value);
        const QString earlier = answer.headers.value(key).toString();
        answer.headers.insert(key,
                              earlier.isEmpty() ? text : earlier + QStringLiteral(", ") + text);
    }
    if (reply->isOpen())
        answer.body = reply->readAll();
    if (answer.error == QNetworkReply::OperationCanceledError)
        answer.errorText = QStringLiteral("no answer within the time-out");
    return answer;
}

HttpAnswer HttpTransport::exchange(const QByteArray &verb, const QNetworkRequest &request,
                                   const QByteArray &body)
{
    if (!QCoreApplication::instance()) {
        SystemLogger::instance().error(
            "No application object: cannot reach %s",
            qUtf8Printable(request.url().toString(QUrl::RemoveUserInfo)));
        HttpAnswer none;
        none.error = QNetworkReply::UnknownNetworkError;
        none.errorText = QStringLiteral("no application object");
        return none;
    }
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return collect(reply.get());
}
