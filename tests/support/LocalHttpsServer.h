#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

// A local HTTPS server (tests/support/https_server.py) on 127.0.0.1 at a random port, with a
// throw-away CA and server certificate made by the openssl command. It plays the update
// service's health, manifest and download endpoints and the telemetry endpoint (defaults: health
// "ok", a manifest offering rules "9.9.9" from its own download path, the download, telemetry 201),
// answers what setRoute() says instead, records every request, and stops itself after the time
// limit. Throws std::runtime_error when it cannot start.
class LocalHttpsServer
{
public:
    enum class Certificate {
        ForThisHost, // names 127.0.0.1 and localhost
        ForOtherHost, // names only another host: a verifying client must refuse it
    };
    // How the answer marks the body's end.
    enum class Framing {
        Length, // Content-Length
        Chunked, // chunked transfer coding, ended by its last (empty) chunk
        None, // neither: the server ends the connection after the body
    };
    // How the server ends a connection it ends itself.
    enum class Ending {
        Default, // a reset after cutAfter, otherwise a TLS close
        Reset, // a TCP reset, no TLS close
        Plain, // a TCP close without the TLS close
        Tls, // the TLS close, then the TCP close
    };
    struct Route
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool stall = false; // read the request, then never answer
        double trickle = 0; // seconds between the body's bytes, sent one at a time
        qint64 cutAfter = -1; // the whole length is announced, this many bytes sent, then a reset
        qint64 announcedLength = -1; // announced instead of the body's; the connection then closes
        QMap<QByteArray, QByteArray> headers = {}; // sent besides the usual ones
        Framing framing = Framing::Length; // with cutAfter, a chunked body lacks its last chunk
        Ending ending = Ending::Default;
    };

    explicit LocalHttpsServer(Certificate certificate = Certificate::ForThisHost,
                              int timeLimitSeconds = 120);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer &) = delete;
    LocalHttpsServer &operator=(const LocalHttpsServer &) = delete;

    quint16 port() const { return m_port; }
    QString baseURL() const;
    // PEM file of the throw-away CA (for the "Network/ExtraCAFile" product setting).
    QString caFile() const;

    void setRoute(const QString &path, const Route &route);
    static Route json(int status, const QByteArray &body) { return Route {status, body}; }
    static Route stalled() { return Route {200, {}, "application/json", true}; }
    static Route trickled(const QByteArray &body, double secondsPerByte)
    {
        return Route {200, body, "application/octet-stream", false, secondsPerByte};
    }

    // Announces the whole body, sends its first bytes, then drops the connection.
    static Route cutShort(const QByteArray &body, qint64 bytesSent)
    {
        Route route {200, body, "application/octet-stream"};
        route.cutAfter = bytesSent;
        return route;
    }
    // Announces more than the body holds, sends the body, then closes the connection cleanly.
    static Route shortBody(const QByteArray &body, qint64 announcedLength)
    {
        Route route {200, body, "application/octet-stream"};
        route.announcedLength = announcedLength;
        return route;
    }

    // A redirect (307 keeps the method and the body) to the address.
    static Route redirectTo(const QString &location, int status = 307)
    {
        Route route {status, {}};
        route.headers.insert("Location", location.toUtf8());
        return route;
    }
    // Sends firstPath through the given number of redirects (302, 307, 301, 308 and 303 in turn),
    // hop by hop to the servers in turn, each hop to a path of its own, to the last route on the
    // server the chain ends on, which it returns.
    static LocalHttpsServer *redirectChain(const QList<LocalHttpsServer *> &servers,
                                           const QString &firstPath, int hops, const Route &last);
    // Writes the CA files of the servers into one PEM file at path (for "Network/ExtraCAFile",
    // when a client must trust two servers) and returns the path.
    static QString caBundle(const QString &path, const QList<const LocalHttpsServer *> &servers);

    // The two ways an answer can end before its announced length: the connection dropped half-way
    // through the body, and a body shorter than announced.
    struct NamedRoute
    {
        const char *name;
        Route route;
    };
    static QList<NamedRoute> incompleteAnswers(const QByteArray &body)
    {
        return {{"connection dropped mid-body", cutShort(body, body.size() / 2)},
                {"body shorter than announced", shortBody(body, body.size() + 10)}};
    }

    // Answers whose framing looks complete but that do not prove the body whole: a gzip stream
    // cut short under a Content-Length that fits it, a chunked body missing its last chunk (then
    // a TLS close), and half a body without any length ended by a TCP close without the TLS close.
    static QList<NamedRoute> unprovenAnswers(const QByteArray &body);
    // body as a gzip stream.
    static QByteArray gzip(const QByteArray &body);

    // Every request recorded so far ("method", "path", "headers", "body"), optionally for one path.
    QList<QVariantMap> requests(const QString &path = {}) const;
    // True when a recorded request carried an Authorization header, or the secret in its body.
    bool sawCredentials(const QByteArray &secret) const;
    // Connections whose TLS handshake failed.
    int tlsFailures() const;

private:
    QList<QVariantMap> records() const;
    void makeCertificates(Certificate certificate) const;
    QString file(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QVariantMap m_routes;
};
