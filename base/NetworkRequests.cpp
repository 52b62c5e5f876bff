#include "base/NetworkRequests.h"

#include "base/SystemLogger.h"
#include "platform/ProductSettings.h"

#include <QSslCertificate>

namespace {
double positiveSeconds(const QString &key, double fallback)
{
    bool ok = false;
    const double seconds = ProductSettings::value(key, fallback).toDouble(&ok);
    return ok && seconds > 0 ? seconds : fallback;
}
} // namespace

QSslConfiguration NetworkRequests::sslConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString extraFile = extraCAFile();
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

QNetworkRequest NetworkRequests::request(const QUrl &url, double timeoutSeconds)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    request.setTransferTimeout(int(timeoutSeconds * 1000));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

QString NetworkRequests::extraCAFile()
{
    return ProductSettings::text(QStringLiteral("Network/ExtraCAFile"));
}

double NetworkRequests::requestTimeoutSeconds()
{
    return positiveSeconds(QStringLiteral("Network/RequestTimeout"), 60.0);
}

double NetworkRequests::probeTimeoutSeconds()
{
    return positiveSeconds(QStringLiteral("Network/ProbeTimeout"), 10.0);
}
