#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// The one place that builds the product's HTTP requests (Utility's probes, the update service
// clients, the command line): certificates and host names are always verified, against the
// system's CAs and the extra CA file of the product settings; the cache is never used. Besides
// the idle time-out of each request, limit() bounds a reply's whole exchange in time and size, so
// a server that trickles or floods cannot hold or swamp the program.
class NetworkRequests
{
public:
    static QSslConfiguration sslConfiguration();
    // A request that gives up after the given idle time (seconds). It asks for the body as it
    // stands (no content coding), so the length checks below see the bytes the server framed.
    // Its redirects are followed by send() alone.
    static QNetworkRequest request(const QUrl &url, double timeoutSeconds);
    // A request for a file that replaces something (the rule file): its answer counts only when
    // its end is proven by the answer's framing (a Content-Length that was met, a chunked body
    // that got its last chunk, HTTP/2), never by the end of the connection alone, and when it
    // came in no content coding.
    static QNetworkRequest download(const QUrl &url, double timeoutSeconds);
    // Aborts the reply when the exchange outlasts requestDeadlineSeconds() or its body grows
    // past maxResponseBytes(). Call it on the reply's thread right after sending.
    static void limit(QNetworkReply *reply);

    // Most redirects one request follows.
    static constexpr int maxRedirects = 10;
    struct ReplyHandlers
    {
        // Called with each reply as it is sent: the request's, then each redirect's.
        std::function<void(QNetworkReply *)> sent;
        // Called with the last reply once it has finished; it is the caller's to delete.
        std::function<void(QNetworkReply *)> finished;
    };
    // Sends a request built here ("GET" and "HEAD" without a body as what they are, any other
    // verb with the body) and follows its redirects, each as a new request on the manager; the
    // whole chain is held to limit()'s bounds as one request (the deadline runs from the first
    // request, and every hop's body counts against the byte cap). At most maxRedirects are
    // followed, never from https to anything else, never to another origin (scheme, host, port)
    // while the request carries credentials (an Authorization header, a cookie, a body). A 303,
    // and a 301 or 302 of a POST, is followed with a GET without the body. The last reply is the
    // answer, or the redirect that was not followed, cut short with the reason
    // (notWholeReason() names the redirect and its server, or the deadline). The replies before
    // it are deleted.
    static void send(QNetworkAccessManager *manager, const QByteArray &verb,
                     const QNetworkRequest &request, const QByteArray &body,
                     ReplyHandlers handlers);
    // send() on a private event loop of the calling thread; returns the last reply, finished.
    static std::unique_ptr<QNetworkReply> exchange(QNetworkAccessManager &manager,
                                                   const QByteArray &verb,
                                                   const QNetworkRequest &request,
                                                   const QByteArray &body = {});
    // Why limit() cut the reply short; empty when it did not.
    static QString limitExceeded(const QNetworkReply *reply);
    // True when the reply ended with a whole answer (notWholeReason() is empty).
    static bool isWhole(const QNetworkReply *reply);
    // Why a reply limit() watched is no whole answer: aborted, a refused redirect, cut short,
    // timed out, dropped by the network, short of the body its Content-Length announced, or (for
    // a download()) in a content coding or ended by nothing but the connection's end.
    // Empty when whole.
    static QString notWholeReason(const QNetworkReply *reply);
    // True when a reply limit() watched ended before the body it announced arrived whole.
    static bool endedShort(const QNetworkReply *reply);

    // "Network/ExtraCAFile": PEM file of CA certificates trusted besides the system's (tests).
    static QString extraCAFile();
    // "Network/RequestTimeout": seconds a request may stay idle (the platform default, 60).
    static double requestTimeoutSeconds();
    // "Network/ProbeTimeout": seconds of the reachability probe before a page is fetched (10).
    static double probeTimeoutSeconds();
    // "Network/RequestDeadline": seconds a whole request may take, however busy (300).
    static double requestDeadlineSeconds();
    // "Network/MaxResponseBytes": most bytes of an answer's body (64 MiB).
    static qint64 maxResponseBytes();
};
