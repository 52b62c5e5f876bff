#include "webservices/DownloadManager.h"

#include "base/NetworkRequests.h"
#include "base/SystemLogger.h"
#include "webservices/HttpTransport.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
std::optional<DownloadError> writeWhole(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()
        || !file.flush()) {
        file.close();
        return DownloadError {DownloadError::File, int(file.error()),
                              QStringLiteral("Cannot write %1: %2").arg(path, file.errorString())};
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return DownloadError {DownloadError::File, int(file.error()),
                              QStringLiteral("Cannot write %1: %2").arg(path, file.errorString())};
    return std::nullopt;
}

void finish(const HttpAnswer &answer, const QString &localFilePath,
            const DownloadManager::Callback &callback)
{
    std::optional<DownloadError> error;
    if (!answer.arrived)
        error = DownloadError {DownloadError::Network, int(answer.error), answer.errorText};
    else if (answer.statusCode < 200 || answer.statusCode > 299)
        error = DownloadError {DownloadError::Http, answer.statusCode, answer.errorText};
    else
        error = writeWhole(localFilePath, answer.body);
    if (error)
        SystemLogger::instance().error("Download failed: %s", qUtf8Printable(error->description));
    if (callback)
        callback(error ? error->code : answer.statusCode, error);
}

void startOnThisThread(const QUrl &url, const QString &localFilePath,
                       const DownloadManager::Callback &callback)
{
    auto *manager = new QNetworkAccessManager;
    QNetworkReply *reply
        = manager->get(NetworkRequests::request(url, NetworkRequests::requestTimeoutSeconds()));
    NetworkRequests::limit(reply);
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [manager, reply, localFilePath, callback] {
                         const HttpAnswer answer = HttpTransport::collect(reply);
                         reply->deleteLater();
                         manager->deleteLater();
                         finish(answer, localFilePath, callback);
                     });
}
} // namespace

DownloadManager &DownloadManager::instance()
{
    static DownloadManager shared;
    return shared;
}

bool DownloadManager::downloadFile(const QUrl &url, const QString &localFilePath, Callback callback)
{
    QString refusal;
    if (!url.isValid() || url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
        refusal
            = QStringLiteral("not an https address: %1").arg(url.toString(QUrl::RemoveUserInfo));
    else if (localFilePath.isEmpty())
        refusal = QStringLiteral("no local file path");
    else if (!QCoreApplication::instance())
        refusal = QStringLiteral("no application object");
    if (!refusal.isEmpty()) {
        SystemLogger::instance().error("EXCEPTION: DownloadManager:downloadFile: %s",
                                       qUtf8Printable(refusal));
        return false;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [url, localFilePath, callback] { startOnThisThread(url, localFilePath, callback); },
        Qt::QueuedConnection);
    return true;
}
