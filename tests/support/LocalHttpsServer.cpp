#include "LocalHttpsServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

#include <stdexcept>

namespace {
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
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw std::runtime_error("LocalHttpsServer: cannot write " + path.toStdString());
}
} // namespace

LocalHttpsServer::LocalHttpsServer(Certificate certificate, int timeLimitSeconds)
{
    if (!m_dir.isValid())
        throw std::runtime_error("LocalHttpsServer: no temporary folder");
    makeCertificates(certificate);
    writeText(file(QStringLiteral("routes.json")), "{}");

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString script = QStringLiteral(TESSALY_TEST_SUPPORT_DIR "/https_server.py");
    if (python.isEmpty() || !QFile::exists(script))
        throw std::runtime_error("LocalHttpsServer: python3 or " + script.toStdString()
                                 + " missing");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python,
                    {script, QStringLiteral("--cert"), file(QStringLiteral("server.pem")),
                     QStringLiteral("--key"), file(QStringLiteral("server.key")),
                     QStringLiteral("--routes"), file(QStringLiteral("routes.json")),
                     QStringLiteral("--record"), file(QStringLiteral("requests.jsonl")),
                     QStringLiteral("--time-limit"), QString::number(timeLimitSeconds)});
    while (m_process.waitForReadyRead(30000)) {
        if (m_process.canReadLine())
            break;
    }
    bool ok = false;
    m_port = m_process.readLine().trimmed().toUShort(&ok);
    if (!ok)
        throw std::runtime_error("LocalHttpsServer: the server did not start");
}

LocalHttpsServer::~LocalHttpsServer()
{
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
    const QStringList ecKey {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    run(openssl,
        QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
            + QStringList {
                QStringLiteral("-keyout"), file(QStringLiteral("ca.key")), QStringLiteral("-out"),
                caFile(), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Tessaly Test CA"), QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    const bool thisHost = certificate == Certificate::ForThisHost;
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
    run(openssl,
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
         file(QStringLiteral("server.csr")), QStringLiteral("-CA"), caFile(),
         QStringLiteral("-CAkey"), file(QStringLiteral("ca.key")),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
         file(QStringLiteral("server.pem")), QStringLiteral("-days"), QStringLiteral("2"),
         QStringLiteral("-extfile"), file(QStringLiteral("server.ext"))});
}

void LocalHttpsServer::setRoute(const QString &path, const Route &route)
{
    m_routes.insert(path,
                    QVariantMap {
                        {QStringLiteral("status"), route.status},
                        {QStringLiteral("body_base64"), QString::fromLatin1(route.body.toBase64())},
                        {QStringLiteral("content_type"), QString::fromLatin1(route.contentType)},
                        {QStringLiteral("stall"), route.stall},
                        {QStringLiteral("trickle"), route.trickle},
                        {QStringLiteral("cut_after"), route.cutAfter},
                        {QStringLiteral("announced_length"), route.announcedLength},
                    });
    // Written whole and renamed, so the server never reads half a table.
    const QString temporary = file(QStringLiteral("routes.json.new"));
    writeText(temporary, QJsonDocument::fromVariant(m_routes).toJson());
    QFile::remove(file(QStringLiteral("routes.json")));
    if (!QFile::rename(temporary, file(QStringLiteral("routes.json"))))
        throw std::runtime_error("LocalHttpsServer: cannot replace the routes");
}

QList<QVariantMap> LocalHttpsServer::records() const
{
    QList<QVariantMap> result;
    QFile log(file(QStringLiteral("requests.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return result;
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
