#include "base/NetworkRequests.h"

#include "base/SystemLogger.h"
#include "platform/ProductSettings.h"

#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QTimer>

#include <limits>
#include <optional>

namespace {
constexpr char limitProperty[] = "tessalyLimitExceeded";
constexpr char announcedProperty[] = "tessalyAnnouncedLength";
constexpr char receivedProperty[] = "tessalyReceivedLength";
// Marks a download() request.
constexpr auto provenEndAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

// The answer's content coding, empty for none or "identity".
QByteArray contentCoding(const QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader(QByteArrayLiteral("Content-Encoding")).trimmed();
    return encoding.compare("identity", Qt::CaseInsensitive) == 0 ? QByteArray() : encoding;
}

// Errors of the connection itself (not an HTTP status Qt turned into an error): whatever body
// arrived may be any part of the answer.
bool droppedByNetwork(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error <= QNetworkReply::UnknownProxyError)
        || error == QNetworkReply::ProtocolFailure;
}

bool expectsNoBody(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->operation() == QNetworkAccessManager::HeadOperation
        || (status >= 100 && status <= 199) || status == 204 || status == 304;
}

// Whether the body's end is known from the answer itself: a Content-Length (held against the
// bytes received), a chunked body (Qt reports a connection that ends before the last chunk as an
// error) or HTTP/2's framing. A body that only the end of the connection ends is never proven:
// Qt's client does not say whether the TLS session was closed in good order or just dropped.
bool endIsProven(const QNetworkReply *reply)
{
    if (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool() || expectsNoBody(reply))
        return true;
    const QByteArray coding = reply->rawHeader(QByteArrayLiteral("Transfer-Encoding")).trimmed();
    if (!coding.isEmpty())
        return coding.compare("chunked", Qt::CaseInsensitive) == 0;
    return reply->header(QNetworkRequest::ContentLengthHeader).isValid();
}

// The body length the answer announced. Requests name their own Accept-Encoding, so Qt never
// decodes a body: what arrives is what the length counts, coded or not.
std::optional<qint64> announcedLength(const QNetworkReply *reply)
{
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && announced >= 0 ? std::optional<qint64>(announced) : std::nullopt;
}

// Marks the reply as no whole answer; one still running is aborted.
void cutShort(QNetworkReply *reply, const QString &why)
{
    if (!reply->property(limitProperty).isNull())
        return;
    reply->setProperty(limitProperty, why);
    SystemLogger::instance().warn(
        "%s: %s", qUtf8Printable(reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
        qUtf8Printable(why));
    if (!reply->isFinished())
        reply->abort();
}

bool sameOrigin(const QUrl &one, const QUrl &other)
{
    const auto defaultPort = [](const QUrl &url) {
        return url.scheme() == QLatin1String("https") ? 443
            : url.scheme() == QLatin1String("http")   ? 80
                                                      : -1;
    };
    return one.scheme() == other.scheme() && one.host() == other.host()
        && one.port(defaultPort(one)) == other.port(defaultPort(other));
}

// A request whose headers or body may hold a secret: the Authorization header, a cookie, or any
// body (the update service's requests carry the installation token in theirs).
bool carriesCredentials(const QNetworkReply *reply)
{
    const QNetworkRequest request = reply->request();
    return request.hasRawHeader(QByteArrayLiteral("Authorization"))
        || request.hasRawHeader(QByteArrayLiteral("Proxy-Authorization"))
        || request.hasRawHeader(QByteArrayLiteral("Cookie"))
        || (reply->operation() != QNetworkAccessManager::GetOperation
            && reply->operation() != QNetworkAccessManager::HeadOperation);
}

// Why the redirect must not be followed; empty when it may. A redirect resends the headers and
// (for 307 and 308) the body: those go to the address they were meant for and nowhere else.
QString redirectRefusal(const QUrl &from, bool withCredentials, const QUrl &to)
{
    const QString target = to.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https"))
        return QStringLiteral("refused a redirect to the less safe address %1").arg(target);
    if (withCredentials && !sameOrigin(from, to))
        return QStringLiteral("refused a redirect to another server (%1): the request carries "
                              "credentials")
            .arg(target);
    return {};
}

// Requests ask to verify each redirect (request()): every hop is held against the address the
// request was sent to.
void watchRedirects(QNetworkReply *reply)
{
    const QUrl origin = reply->url();
    const bool withCredentials = carriesCredentials(reply);
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, origin, withCredentials](const QUrl &to) {
                         const QString refusal = redirectRefusal(origin, withCredentials, to);
                         if (refusal.isEmpty())
                             Q_EMIT reply->redirectAllowed();
                         else
                             cutShort(reply, refusal);
                     });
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
    // limit() vets each redirect: Qt's own policies would resend credentials to any host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // Left to itself Qt asks for gzip and inflates it, and a stream cut short then reads as a
    // shorter whole body. A server that codes its answer anyway sends bytes that are not the body
    // asked for: a download() refuses them; to the other requests they are no JSON.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    return request;
}

QNetworkRequest NetworkRequests::download(const QUrl &url, double timeoutSeconds)
{
    QNetworkRequest download = request(url, timeoutSeconds);
    download.setAttribute(provenEndAttribute, true);
    return download;
}

void NetworkRequests::limit(QNetworkReply *reply)
{
    if (!reply || reply->isFinished())
        return;
    const auto cut = [reply](const QString &why) { cutShort(reply, why); };
    watchRedirects(reply);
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
    return reply && notWholeReason(reply).isEmpty();
}

QString NetworkRequests::notWholeReason(const QNetworkReply *reply)
{
    if (!reply || !reply->isFinished())
        return QStringLiteral("the answer has not ended");
    const QString limit = limitExceeded(reply);
    if (!limit.isEmpty())
        return limit;
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("no answer within the time-out");
    if (droppedByNetwork(reply->error()))
        return reply->errorString();
    const bool mustBeProven = reply->request().attribute(provenEndAttribute).toBool();
    const QByteArray coding = mustBeProven ? contentCoding(reply) : QByteArray();
    if (!coding.isEmpty())
        return QStringLiteral(
                   "the answer came in the content coding \"%1\", which was not asked for")
            .arg(QString::fromLatin1(coding));
    if (endedShort(reply))
        return QStringLiteral("the answer ended before its announced length");
    if (mustBeProven && !endIsProven(reply))
        return QStringLiteral("the answer gave no length, so it cannot be known whole");
    return {};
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
