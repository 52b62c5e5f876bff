#include "base/NetworkRequests.h"

#include "base/SystemLogger.h"
#include "platform/ProductSettings.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace {
constexpr char limitProperty[] = "tessalyLimitExceeded";
constexpr char announcedProperty[] = "tessalyAnnouncedLength";
constexpr char receivedProperty[] = "tessalyReceivedLength";
// Marks a download() request.
constexpr auto provenEndAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
// The redirects a request of a chain followed before it.
constexpr auto redirectsAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);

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

// The server of an address, as a refusal names it: scheme, host and port.
QString serverOf(const QUrl &url)
{
    return url
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                  | QUrl::RemoveFragment)
        .toString();
}

// Why the redirect must not be followed; empty when it may. A redirect resends the headers and
// (for 307 and 308) the body: those go to the address they were meant for and nowhere else.
QString redirectRefusal(const QUrl &from, bool withCredentials, const QUrl &to, int followed)
{
    const QString redirect
        = QStringLiteral("the server %1 redirected to %2")
              .arg(serverOf(from), to.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    if (from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https"))
        return redirect + QStringLiteral(", which is not an https address: not followed");
    if (withCredentials && !sameOrigin(from, to))
        return redirect
            + QStringLiteral(", another server, and the request carries credentials: not followed");
    if (followed >= NetworkRequests::maxRedirects)
        return redirect
            + QStringLiteral(" after %1 redirects: no more are followed")
                  .arg(NetworkRequests::maxRedirects);
    return {};
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of a chain: the first, or a redirect it follows.
struct Hop
{
    QByteArray verb;
    QNetworkRequest request;
    QByteArray body;
};

// The request a finished reply's redirect leads to. No value when the reply is no redirect, was
// cut short or timed out, or when its redirect is refused: the reply is then cut short with the
// reason. A redirect's body counts for nothing, so its end need not be proven.
std::optional<Hop> nextHop(QNetworkReply *reply, const Hop &current)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!isRedirect(status) || !NetworkRequests::limitExceeded(reply).isEmpty()
        || reply->error() == QNetworkReply::OperationCanceledError)
        return std::nullopt;
    const QUrl from = current.request.url();
    const QByteArray location = reply->rawHeader(QByteArrayLiteral("Location")).trimmed();
    const QUrl to = from.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
    if (location.isEmpty() || !to.isValid() || to.host().isEmpty()) {
        cutShort(reply,
                 QStringLiteral("the server %1 answered with a redirect (%2) to no address")
                     .arg(serverOf(from))
                     .arg(status));
        return std::nullopt;
    }
    const int followed = current.request.attribute(redirectsAttribute).toInt();
    const QString refusal = redirectRefusal(from, carriesCredentials(reply), to, followed);
    if (!refusal.isEmpty()) {
        cutShort(reply, refusal);
        return std::nullopt;
    }
    Hop next = current;
    next.request.setUrl(to);
    next.request.setAttribute(redirectsAttribute, followed + 1);
    // As HTTP has it: a 303 asks for a GET, and a POST moved by a 301 or 302 becomes one.
    if ((status == 303 && current.verb != "HEAD")
        || ((status == 301 || status == 302) && current.verb == "POST")) {
        next.verb = QByteArrayLiteral("GET");
        next.body.clear();
        next.request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    }
    return next;
}

// What the whole chain of a request may still take: the deadline runs from the first request,
// and the bodies of the redirects count against the byte cap with the answer's.
struct ChainBudget
{
    double seconds = 0;
    QDeadlineTimer deadline;
    qint64 cap = 0;
    qint64 bytesLeft = 0;

    static ChainBudget fromSettings()
    {
        const double seconds = NetworkRequests::requestDeadlineSeconds();
        const qint64 cap = NetworkRequests::maxResponseBytes();
        return {seconds,
                QDeadlineTimer(qint64(
                    std::min(seconds * 1000.0, double(std::numeric_limits<qint64>::max() / 2)))),
                cap, cap};
    }
    QString deadlineText() const
    {
        return QStringLiteral("no whole answer within %1 s").arg(seconds);
    }
};

// Aborts the reply when the chain's deadline passes or its body takes more than the bytes left.
void limitWithin(QNetworkReply *reply, const ChainBudget &budget)
{
    if (!reply || reply->isFinished())
        return;
    const auto cut = [reply](const QString &why) { cutShort(reply, why); };
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, cut, why = budget.deadlineText()] {
        if (!reply->isFinished())
            cut(why);
    });
    timer->start(int(
        std::clamp<qint64>(budget.deadline.remainingTime(), 0, std::numeric_limits<int>::max())));
    const qint64 left = budget.bytesLeft;
    const QString tooLarge = QStringLiteral("answer larger than %1 bytes").arg(budget.cap);
    // The announced length and the bytes received are kept, so isWhole() can tell a body the
    // connection cut short from a whole one.
    reply->setProperty(receivedProperty, qint64(0));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cut, left, tooLarge] {
        const std::optional<qint64> announced = announcedLength(reply);
        reply->setProperty(announcedProperty, announced ? QVariant(*announced) : QVariant());
        bool known = false;
        const qint64 declared
            = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && declared > left)
            cut(tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, cut, left, tooLarge](qint64 received, qint64 total) {
                         reply->setProperty(receivedProperty, received);
                         if (received > left || total > left)
                             cut(tooLarge);
                     });
}

// A GET or HEAD without a body goes as what it is; any other verb carries the body.
QNetworkReply *sendOne(QNetworkAccessManager *manager, const Hop &hop)
{
    if (hop.verb == "GET" && hop.body.isEmpty())
        return manager->get(hop.request);
    if (hop.verb == "HEAD" && hop.body.isEmpty())
        return manager->head(hop.request);
    if (hop.verb == "POST")
        return manager->post(hop.request, hop.body);
    return manager->sendCustomRequest(hop.request, hop.verb, hop.body);
}

void sendHop(QNetworkAccessManager *manager, const Hop &hop,
             const std::shared_ptr<NetworkRequests::ReplyHandlers> &handlers, ChainBudget budget)
{
    QNetworkReply *reply = sendOne(manager, hop);
    limitWithin(reply, budget);
    if (handlers->sent)
        handlers->sent(reply);
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [manager, reply, hop, handlers, budget]() mutable {
                         std::optional<Hop> next = nextHop(reply, hop);
                         // A redirect that ends at the deadline is where the request ends.
                         if (next && budget.deadline.hasExpired()) {
                             cutShort(reply, budget.deadlineText());
                             next.reset();
                         }
                         if (!next) {
                             if (handlers->finished)
                                 handlers->finished(reply);
                             return;
                         }
                         budget.bytesLeft
                             -= std::max<qint64>(reply->property(receivedProperty).toLongLong(), 0);
                         reply->deleteLater();
                         sendHop(manager, *next, handlers, budget);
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
    // send() follows the redirects itself: Qt's own policies would resend credentials to any
    // host, and its client loses the answer after a second redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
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
    limitWithin(reply, ChainBudget::fromSettings());
}

void NetworkRequests::send(QNetworkAccessManager *manager, const QByteArray &verb,
                           const QNetworkRequest &request, const QByteArray &body,
                           ReplyHandlers handlers)
{
    sendHop(manager, Hop {verb, request, body},
            std::make_shared<ReplyHandlers>(std::move(handlers)), ChainBudget::fromSettings());
}

std::unique_ptr<QNetworkReply> NetworkRequests::exchange(QNetworkAccessManager &manager,
                                                         const QByteArray &verb,
                                                         const QNetworkRequest &request,
                                                         const QByteArray &body)
{
    std::unique_ptr<QNetworkReply> last;
    QEventLoop loop;
    send(&manager, verb, request, body, {{}, [&last, &loop](QNetworkReply *reply) {
                                             last.reset(reply);
                                             loop.quit();
                                         }});
    if (!last)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return last;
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
