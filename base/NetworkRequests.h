#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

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
    // Its redirects wait for limit()'s verdict.
    static QNetworkRequest request(const QUrl &url, double timeoutSeconds);
    // A request for a file that replaces something (the rule file): its answer counts only when
    // its end is proven by the answer's framing (a Content-Length that was met, a chunked body
    // that got its last chunk, HTTP/2), never by the end of the connection alone, and when it
    // came in no content coding.
    static QNetworkRequest download(const QUrl &url, double timeoutSeconds);
    // Aborts the reply when the exchange outlasts requestDeadlineSeconds() or its body grows
    // past maxResponseBytes(), and vets its redirects: never from https to anything else, and
    // never to another origin (scheme, host, port) when the request carries credentials (an
    // Authorization header, a cookie, a body). Call it on the reply's thread right after sending:
    // a redirect of a request built here is followed only once limit() allows it.
    static void limit(QNetworkReply *reply);
    // Why limit() cut the reply short; empty when it did not.
    static QString limitExceeded(const QNetworkReply *reply);
    // True when the reply ended with a whole answer (notWholeReason() is empty).
    static bool isWhole(const QNetworkReply *reply);
    // Why a reply limit() watched is no whole answer: aborted, refused a redirect, cut short,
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
