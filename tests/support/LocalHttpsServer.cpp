/*
 * Drives a Python HTTPS server child process through files in a temporary folder. The constructor
 * makes a CA and a server certificate with openssl, writes an empty routes table, starts the
 * script and reads the port it prints. setRoute rewrites routes.json, which the script reads, and
 * records(), requests(), tlsFailures() and sawCredentials() read the JSON lines it appends to
 * requests.jsonl. The static helpers build Route values that the tests pass to setRoute.
 */
#include "LocalHttpsServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

#include <iterator>
#include <stdexcept>
#include <zlib.h>

namespace {
// Output and errors are merged so that a failure's exception carries everything the tool printed;
// a tool that has not finished after 60 seconds counts as failed.
void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        throw std::runtime_error("LocalHttpsServer: " + program.toStdString()
                                 + " failed: " + process.readAll().toStdString());
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // A short write throws as well, so a half-written file is never used.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw std::runtime_error("LocalHttpsServer: cannot write " + path.toStdString());
}
} // namespace

LocalHttpsServer::LocalHttpsServer(Certificate certificate, int timeLimitSeconds)
{
    if (!m_dir.isValid())
        throw std::runtime_error("LocalHttpsServer: no temporary folder");
    makeCertificates(certificate);
    // An empty table exists before the server starts, so it can load routes from the first request
    // on.
    writeText(file(QStringLiteral("routes.json")), "{}");

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString script = QStringLiteral(TESSALY_TEST_SUPPORT_DIR "/https_server.py");
    if (python.isEmpty() || !QFile::exists(script))
        throw std::runtime_error("LocalHttpsServer: python3 or " + script.toStdString()
                                 + " missing");
    // Only the server's stderr is forwarded; stdout stays readable here, because the port is read
    // from it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python,
                    {script, QStringLiteral("--cert"), file(QStringLiteral("server.pem")),
                     QStringLiteral("--key"), file(QStringLiteral("server.key")),
                     QStringLiteral("--routes"), file(QStringLiteral("routes.json")),
                     QStringLiteral("--record"), file(QStringLiteral("requests.jsonl")),
                     QStringLiteral("--time-limit"), QString::number(timeLimitSeconds)});
    // Each wait allows up to 30 seconds for more output; the loop ends at the first complete line,
    // or when a wait times out.
    while (m_process.waitForReadyRead(30000)) {
        if (m_process.canReadLine())
            break;
    }
    bool ok = false;
    // After a timeout readLine gives nothing, toUShort fails and the constructor throws, with the
    // child still running until the destructor kills it.
    m_port = m_process.readLine().trimmed().toUShort(&ok);
    if (!ok)
        throw std::runtime_error("LocalHttpsServer: the server did not start");
}

LocalHttpsServer::~LocalHttpsServer()
{
    // kill, not terminate: the server is not asked to shut down cleanly.
    m_process.kill();
    m_process.waitForFinished(10000);
}

QString LocalHttpsServer::baseURL() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

QString LocalHttpsServer::caFile() const
{
    return file(QStringLiteral("ca.pem"));
}

void LocalHttpsServer::makeCertificates(Certificate certificate) const
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        throw std::runtime_error("LocalHttpsServer: openssl missing");
    // An unencrypted P-256 key (-nodes), shared by the CA request and the server request.
    const QStringList ecKey {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The self-signed CA, valid for two days, limited to signing certificates and CRLs.
    run(openssl,
        QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
            + QStringList {
                QStringLiteral("-keyout"), file(QStringLiteral("ca.key")), QStringLiteral("-out"),
                caFile(), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Tessaly Test CA"), QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    const bool thisHost = certificate == Certificate::ForThisHost;
    // A certificate request for the server key; its CN is chosen here, but clients match the
    // subjectAltName that is added when the certificate is signed.
    run(openssl,
        QStringList {QStringLiteral("req")} + ecKey
            + QStringList {
                QStringLiteral("-keyout"), file(QStringLiteral("server.key")),
                QStringLiteral("-out"), file(QStringLiteral("server.csr")), QStringLiteral("-subj"),
                thisHost ? QStringLiteral("/CN=127.0.0.1") : QStringLiteral("/CN=other.invalid")});
    writeText(file(QStringLiteral("server.ext")),
              QByteArray("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=serverAuth\nsubjectAltName=")
                  + (thisHost ? "IP:127.0.0.1,DNS:localhost\n" : "DNS:other.invalid\n"));
    // -CAcreateserial makes the serial file the CA signature needs, because none exists in the
    // fresh folder.
    run(openssl,
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
         file(QStringLiteral("server.csr")), QStringLiteral("-CA"), caFile(),
         QStringLiteral("-CAkey"), file(QStringLiteral("ca.key")),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
         file(QStringLiteral("server.pem")), QStringLiteral("-days"), QStringLiteral("2"),
         QStringLiteral("-extfile"), file(QStringLiteral("server.ext"))});
}

namespace {
// Length, and any value outside the enum, map to "length".
QString framingName(LocalHttpsServer::Framing framing)
{
    switch (framing) {
    case LocalHttpsServer::Framing::Chunked:
        return QStringLiteral("chunked");
    case LocalHttpsServer::Framing::None:
        return QStringLiteral("none");
    case LocalHttpsServer::Framing::Length:
        break;
    }
    return QStringLiteral("length");
}

QString endingName(LocalHttpsServer::Ending ending)
{
    switch (ending) {
    case LocalHttpsServer::Ending::Reset:
        return QStringLiteral("reset");
    case LocalHttpsServer::Ending::Plain:
        return QStringLiteral("plain");
    case LocalHttpsServer::Ending::Tls:
        return QStringLiteral("tls");
    // Default maps to an empty string, leaving the choice of ending to the script.
    case LocalHttpsServer::Ending::Default:
        break;
    }
    return {};
}
} // namespace

void LocalHttpsServer::setRoute(const QString &path, const Route &route)
{
    // JSON has no byte arrays, so header names and values are passed as Latin-1 strings.
    QVariantMap headers;
    for (auto it = route.headers.constBegin(); it != route.headers.constEnd(); ++it)
        headers.insert(QString::fromLatin1(it.key()), QString::fromLatin1(it.value()));
    // m_routes keeps every route set so far, and the whole table is rewritten each time; setting a
    // path again replaces its route.
    m_routes.insert(path,
                    QVariantMap {
                        {QStringLiteral("status"), route.status},
                        {QStringLiteral("body_base64"), QString::fromLatin1(route.body.toBase64())},
                        {QStringLiteral("content_type"), QString::fromLatin1(route.contentType)},
                        {QStringLiteral("stall"), route.stall},
                        {QStringLiteral("trickle"), route.trickle},
                        {QStringLiteral("cut_after"), route.cutAfter},
                        {QStringLiteral("announced_length"), route.announcedLength},
                        {QStringLiteral("headers"), headers},
                        {QStringLiteral("framing"), framingName(route.framing)},
                        {QStringLiteral("ending"), endingName(route.ending)},
                    });
    // Written whole and renamed, so the server never reads half a table.
    const QString temporary = file(QStringLiteral("routes.json.new"));
    writeText(temporary, QJsonDocument::fromVariant(m_routes).toJson());
    // QFile::rename refuses to overwrite an existing file, so the old table is removed first.
    QFile::remove(file(QStringLiteral("routes.json")));
    if (!QFile::rename(temporary, file(QStringLiteral("routes.json"))))
        throw std::runtime_error("LocalHttpsServer: cannot replace the routes");
}

QList<LocalHttpsServer::NamedRoute> LocalHttpsServer::unprovenAnswers(const QByteArray &body)
{
    // For example, if the gzip of the body is 40 bytes, 20 are sent under a Content-Length of 20,
    // so only decompressing shows the cut.
    Route cutGzip {200, gzip(body), "application/octet-stream"};
    cutGzip.body.truncate(cutGzip.body.size() / 2);
    cutGzip.headers.insert("Content-Encoding", "gzip");
    Route cutChunked {200, body, "application/octet-stream"};
    cutChunked.framing = Framing::Chunked;
    // For a 100-byte body, 50 bytes of chunks are sent, then the TLS close, without the empty last
    // chunk.
    cutChunked.cutAfter = body.size() / 2;
    cutChunked.ending = Ending::Tls;
    Route cutNoLength {200, body, "application/octet-stream"};
    cutNoLength.framing = Framing::None;
    // No length is announced, so only the missing TLS close shows that the 50 of 100 bytes are not
    // the whole body.
    cutNoLength.cutAfter = body.size() / 2;
    cutNoLength.ending = Ending::Plain;
    return {{"gzip stream cut short", cutGzip},
            {"chunked body without its last chunk", cutChunked},
            {"no length, closed without the TLS close", cutNoLength}};
}

QByteArray LocalHttpsServer::gzip(const QByteArray &body)
{
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream stream {};
    // 16 + 15 window bits: a gzip wrapper around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        throw std::runtime_error("LocalHttpsServer: deflateInit2 failed");
    // deflateBound is the largest output possible for this input, so one Z_FINISH call must end
    // the stream.
    QByteArray out(int(deflateBound(&stream, uLong(body.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    stream.avail_in = uInt(body.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // The stream is released before the result is checked, so a throw leaks no zlib state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("LocalHttpsServer: deflate failed");
    // total_out is the number of bytes actually written into the bound-sized buffer.
    out.truncate(int(stream.total_out));
    return out;
}

QList<QVariantMap> LocalHttpsServer::records() const
{
    QList<QVariantMap> result;
    QFile log(file(QStringLiteral("requests.jsonl")));
    // An absent log means no request has been recorded yet, so the result is empty.
    if (!log.open(QIODevice::ReadOnly))
        return result;
    // One JSON object per line; blank lines, including the one after the final newline, are
    // skipped.
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            result.append(QJsonDocument::fromJson(line).toVariant().toMap());
    }
    return result;
}

QList<QVariantMap> LocalHttpsServer::requests(const QString &path) const
{
    QList<QVariantMap> result;
    for (const QVariantMap &record : records()) {
        // Only "request" events count; an empty path matches every path.
        if (record.value(QStringLiteral("event")) == QStringLiteral("request")
            && (path.isEmpty() || record.value(QStringLiteral("path")) == path))
            result.append(record);
    }
    return result;
}

int LocalHttpsServer::tlsFailures() const
{
    int count = 0;
    for (const QVariantMap &record : records())
        count += record.value(QStringLiteral("event")) == QStringLiteral("tls-error");
    return count;
}

bool LocalHttpsServer::sawCredentials(const QByteArray &secret) const
{
    for (const QVariantMap &request : requests()) {
        const QVariantMap headers = request.value(QStringLiteral("headers")).toMap();
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
            // Any Authorization header counts, whatever its value, and names are matched in any
            // case.
            if (it.key().compare(QStringLiteral("Authorization"), Qt::CaseInsensitive) == 0)
                return true;
        }
        // The recorded body is read back as a string and checked for the secret as a byte
        // sequence.
        if (request.value(QStringLiteral("body")).toByteArray().contains(secret))
            return true;
    }
    return false;
}

QString LocalHttpsServer::caBundle(const QString &path,
                                   const QList<const LocalHttpsServer *> &servers)
{
    QByteArray bundle;
    // The bundle follows the order of servers, with a newline after each PEM; an unreadable CA
    // file throws before anything is written.
    for (const LocalHttpsServer *server : servers) {
        QFile ca(server->caFile());
        if (!ca.open(QIODevice::ReadOnly))
            throw std::runtime_error("LocalHttpsServer: cannot read "
                                     + ca.fileName().toStdString());
        bundle += ca.readAll() + '\n';
    }
    writeText(path, bundle);
    return path;
}

// For example, with servers A and B, three hops and the first path "/start": A answers "/start"
// with 302 to B's "/hop1", B answers "/hop1" with 307 to A's "/hop2", A answers "/hop2" with 301
// to B's "/hop3", and B serves last at "/hop3" and is returned. With zero hops, the first server
// serves last at firstPath.
LocalHttpsServer *LocalHttpsServer::redirectChain(const QList<LocalHttpsServer *> &servers,
                                                  const QString &firstPath, int hops,
                                                  const Route &last)
{
    // These statuses are used in turn and start again after five hops.
    static const int statuses[] = {302, 307, 301, 308, 303};
    QString path = firstPath;
    for (int hop = 0; hop < hops; ++hop) {
        LocalHttpsServer *from = servers.at(hop % servers.size());
        const LocalHttpsServer *to = servers.at((hop + 1) % servers.size());
        const QString next = QStringLiteral("/hop%1").arg(hop + 1);
        // A redirect on the same server names the path alone, as servers often do.
        const QString location = from == to ? next : to->baseURL() + next;
        from->setRoute(path, redirectTo(location, statuses[hop % std::size(statuses)]));
        path = next;
    }
    LocalHttpsServer *end = servers.at(hops % servers.size());
    end->setRoute(path, last);
    return end;
}
