#include "base/NetworkRequests.h"

#include "base/SystemLogger.h"
#include "platform/ProductSettings.h"

#include <QSslCertificate>
#include <QTimer>

#include <limits>
#include <optional>

namespace {
constexpr char limitProperty[] = "tessalyLimitExceeded";
constexpr char announcedProperty[] = "tessalyAnnouncedLength";
constexpr char receivedProperty[] = "tessalyReceivedLength";

// The body length the answer announced, when its bytes are the body's bytes (not encoded).
std::optional<qint64> announcedLength(const QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader(QByteArrayLiteral("Content-Encoding")).trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && announced >= 0 ? std::optional<qint64>(announced) : std::nullopt;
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

void NetworkRequests::limit(QNetworkReply *reply)
{
    if (!reply || reply->isFinished())
        return;
    // Marks the reply as no whole answer; one still running is aborted.
    const auto cut = [reply](const QString &why) {
        if (!reply->property(limitProperty).isNull())
            return;
        reply->setProperty(limitProperty, why);
        SystemLogger::instance().warn(
            "%s: %s",
            qUtf8Printable(reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
            qUtf8Printable(why));
        if (!reply->isFinished())
            reply->abort();
    };
    const double deadline = requestDeadlineSeconds();
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, cut, deadline] {
        if (!reply->isFinished())
            cut(QStringLiteral("no whole answer within %1 s").arg(deadline));
    });
    timer->start(int(std::min(deadline * 1000.0, double(std::numeric_limits<int>::max()))));
    const qint64 cap = maxResponseBytes();
    const QString tooLarge = QStringLiteral("answer larger than %1 bytes").arg(cap);
    // The announced length and the bytes received are kept, so isWhole() can tell a body the
    // connection cut short from a whole one.
    reply->setProperty(receivedProperty, qint64(0));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cut, cap, tooLarge] {
        const std::optional<qint64> announced = announcedLength(reply);
        reply->setProperty(announcedProperty, announced ? QVariant(*announced) : QVariant());
        bool known = false;
        const qint64 declared
            = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && declared > cap)
            cut(tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, cut, cap, tooLarge](qint64 received, qint64 total) {
                         reply->setProperty(receivedProperty, received);
                         if (received > cap || total > cap)
                             cut(tooLarge);
                     });
}

QString NetworkRequests::limitExceeded(const QNetworkReply *reply)
{
    return reply ? reply->property(limitProperty).toString() : QString();
}

bool NetworkRequests::isWhole(const QNetworkReply *reply)
{
    return reply && reply->isFinished() && limitExceeded(reply).isEmpty()
        && reply->error() != QNetworkReply::OperationCanceledError && !endedShort(reply);
}

bool NetworkRequests::endedShort(const QNetworkReply *reply)
{
    if (!reply)
        return false;
    const QVariant announced = reply->property(announcedProperty);
    if (announced.isNull())
        return false;
    return reply->property(receivedProperty).toLongLong() < announced.toLongLong();
}

QString NetworkRequests::extraCAFile()
{
    return ProductSettings::text(QStringLiteral("Network/ExtraCAFile"));
}

double NetworkRequests::requestTimeoutSeconds()
{
    return ProductSettings::positiveSeconds(QStringLiteral("Network/RequestTimeout"), 60.0);
}

double NetworkRequests::probeTimeoutSeconds()
{
    return ProductSettings::positiveSeconds(QStringLiteral("Network/ProbeTimeout"), 10.0);
}

double NetworkRequests::requestDeadlineSeconds()
{
    return ProductSettings::positiveSeconds(QStringLiteral("Network/RequestDeadline"), 300.0);
}

qint64 NetworkRequests::maxResponseBytes()
{
    constexpr qint64 fallback = qint64(64) << 20;
    bool ok = false;
    const qint64 bytes
        = ProductSettings::value(QStringLiteral("Network/MaxResponseBytes"), fallback)
              .toLongLong(&ok);
    return ok && bytes > 0 ? bytes : fallback;
}
