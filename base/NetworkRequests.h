#pragma once

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

// The one place that builds the product's HTTP requests (Utility's probes, the update service
// clients, the command line): certificates and host names are always verified, against the
// system's CAs and the extra CA file of the product settings; the cache is never used.
class NetworkRequests
{
public:
    static QSslConfiguration sslConfiguration();
    // A request that gives up after the given idle time (seconds).
    static QNetworkRequest request(const QUrl &url, double timeoutSeconds);

    // "Network/ExtraCAFile": PEM file of CA certificates trusted besides the system's (tests).
    static QString extraCAFile();
    // "Network/RequestTimeout": seconds a request may stay idle (the platform default, 60).
    static double requestTimeoutSeconds();
    // "Network/ProbeTimeout": seconds of the reachability probe before a page is fetched (10).
    static double probeTimeoutSeconds();
};
