/*
 * Streams an https download into a local file on the application object's thread. downloadFile
 * checks the request, packs its callbacks into a shared Transfer and queues startOnThisThread on
 * the QCoreApplication object. startOnThisThread creates a network manager, hooks each reply's
 * readyRead to writeArrived and its progress to the Progress callback, and hands the final reply
 * to finish. writeArrived opens the destination only when a 2xx answer sends bytes, so redirect
 * hops and error bodies never reach the file. finish drains the last bytes and lets finishFile
 * reduce the reply to at most one DownloadError; it then deletes a partial file on failure and
 * calls the Callback.
 */
#include "webservices/DownloadManager.h"

#include "base/NetworkRequests.h"
#include "base/SystemLogger.h"
#include "webservices/HttpTransport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <memory>

namespace {
// One download in flight; shared by the reply's handlers.
struct Transfer
{
    // Asked only when the first bytes of a successful answer arrive, with the server's suggested
    // name; an empty result refuses the download.
    DownloadManager::Destination destination;
    DownloadManager::Progress progress;
    DownloadManager::Callback callback;
    // Stays empty until the destination has answered; it feeds both QFile and the error texts.
    QString path;
    // Null until the destination opens, and reset again when opening fails, so finish then has
    // nothing to remove.
    std::unique_ptr<QFile> file;
    // Holds the first local failure; once it is set, writeArrived writes nothing more and
    // finishFile reports it ahead of any network or HTTP error.
    std::optional<DownloadError> fileError;
};

DownloadError fileError(const QString &path, const QFile &file)
{
    return DownloadError {DownloadError::File, int(file.error()),
                          QStringLiteral("Cannot write %1: %2").arg(path, file.errorString())};
}

// A reply without a status attribute gives toInt() 0 and so counts as unsuccessful; redirect
// answers (3xx) do not count either.
bool answeredWithSuccess(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

// The name the server suggests: "Content-Disposition"'s file name, else the last segment of
// the address; never a path.
QString suggestedFileName(const QNetworkReply *reply)
{
    static const QRegularExpression dispositionName(
        QStringLiteral(R"re(filename\s*=\s*"?([^";]+)"?)re"),
        QRegularExpression::CaseInsensitiveOption);
    const QString disposition
        = QString::fromLatin1(reply->rawHeader(QByteArrayLiteral("Content-Disposition")));
    const QRegularExpressionMatch match = dispositionName.match(disposition);
    // Example: 'attachment; filename="rules.zip"' gives rules.zip; with no such header, the URL
    // path /a/b/rules.zip gives rules.zip; QFileInfo::fileName drops folders, so filename="../x"
    // gives x.
    const QString name = match.hasMatch() ? match.captured(1).trimmed() : reply->url().path();
    return QFileInfo(name).fileName();
}

// Writes what has arrived of a successful answer, opening the destination on the first bytes.
// A local failure stops the transfer.
void writeArrived(Transfer &transfer, QNetworkReply *reply)
{
    // Non-2xx replies are left unread here, so their bodies are never written.
    if (transfer.fileError || !answeredWithSuccess(reply))
        return;
    if (!transfer.file) {
        transfer.path = transfer.destination(suggestedFileName(reply));
        if (transfer.path.isEmpty()) {
            transfer.fileError = DownloadError {DownloadError::File, 0,
                                                QStringLiteral("No place to write the download")};
            // Aborting stops further data; finish then reports the stored fileError before
            // anything the network says.
            reply->abort();
            return;
        }
        transfer.file = std::make_unique<QFile>(transfer.path);
        // Truncate replaces any earlier content of a file already at that path.
        if (!transfer.file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            transfer.fileError = fileError(transfer.path, *transfer.file);
            transfer.file.reset();
            reply->abort();
            return;
        }
    }
    const QByteArray chunk = reply->readAll();
    // A short write counts as a failure: if only 1024 bytes of a 4096-byte chunk are written, the
    // transfer stops.
    if (transfer.file->write(chunk) != chunk.size()) {
        transfer.fileError = fileError(transfer.path, *transfer.file);
        reply->abort();
    }
}

// The order of the checks decides which error the caller sees: local failure, then no answer, then
// a non-2xx status, then a 2xx answer that never sent a byte (so no file was opened), then a
// failed flush or close.
std::optional<DownloadError> finishFile(Transfer &transfer, const HttpAnswer &answer)
{
    if (transfer.fileError)
        return transfer.fileError;
    if (!answer.arrived)
        return DownloadError {DownloadError::Network, int(answer.error), answer.errorText};
    if (answer.statusCode < 200 || answer.statusCode > 299)
        return DownloadError {DownloadError::Http, answer.statusCode, answer.errorText};
    if (!transfer.file)
        return DownloadError {DownloadError::File, 0, QStringLiteral("Nothing was written")};
    // The flush result is kept because close() does not return one; the error() test after close
    // also catches a failure raised while closing.
    const bool flushed = transfer.file->flush();
    transfer.file->close();
    if (!flushed || transfer.file->error() != QFileDevice::NoError)
        return fileError(transfer.path, *transfer.file);
    return std::nullopt;
}

void finish(const std::shared_ptr<Transfer> &transfer, QNetworkReply *reply)
{
    // Reads bytes that arrived after the last readyRead before collect runs; collect then finds
    // the body drained, which does not matter because only its status and error are used here.
    if (reply->error() == QNetworkReply::NoError)
        writeArrived(*transfer, reply);
    const HttpAnswer answer = HttpTransport::collect(reply);
    const std::optional<DownloadError> error = finishFile(*transfer, answer);
    if (error) {
        SystemLogger::instance().error("Download failed: %s", qUtf8Printable(error->description));
        if (transfer->file) {
            transfer->file->close();
            // Removing the file means a failed download leaves no file behind; a file that failed
            // to open was already reset and is not touched.
            transfer->file->remove();
        }
    }
    if (transfer->callback)
        transfer->callback(error ? error->code : answer.statusCode, error);
}

void startOnThisThread(const QUrl &url, const std::shared_ptr<Transfer> &transfer)
{
    // Created on the application's thread for each download and freed by deleteLater after the
    // final reply; the connections below use it as their context, so they end with it.
    auto *manager = new QNetworkAccessManager;
    // Each hop of the redirects is watched alike: only a successful answer is written.
    const auto watch = [manager, transfer](QNetworkReply *reply) {
        QObject::connect(reply, &QNetworkReply::readyRead, manager,
                         [transfer, reply] { writeArrived(*transfer, reply); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, manager,
                         [transfer, reply](qint64 received, qint64 total) {
                             // Progress from redirect hops and error answers is not reported; an
                             // unknown total reports 0.0, and 512 of 2048 bytes reports 0.25.
                             if (transfer->progress && answeredWithSuccess(reply))
                                 transfer->progress(total > 0 ? double(received) / double(total)
                                                              : 0.0);
                         });
    };
    NetworkRequests::send(manager, QByteArrayLiteral("GET"),
                          NetworkRequests::download(url, NetworkRequests::requestTimeoutSeconds()),
                          {}, {watch, [manager, transfer](QNetworkReply *reply) {
                                   finish(transfer, reply);
                                   // deleteLater is used rather than delete because this runs
                                   // inside a handler of the reply.
                                   reply->deleteLater();
                                   manager->deleteLater();
                               }});
}
} // namespace

DownloadManager &DownloadManager::instance()
{
    static DownloadManager shared;
    return shared;
}

bool DownloadManager::downloadFile(const QUrl &url, const QString &localFilePath, Callback callback)
{
    if (localFilePath.isEmpty()) {
        SystemLogger::instance().error("EXCEPTION: DownloadManager:downloadFile: %s",
                                       "no local file path");
        return false;
    }
    // The fixed path ignores the server's suggested name, and no progress is reported.
    return downloadFile(
        url, [localFilePath](const QString &) { return localFilePath; }, {}, std::move(callback));
}

bool DownloadManager::downloadFile(const QUrl &url, Destination destination, Progress progress,
                                   Callback callback)
{
    QString refusal;
    // User info is removed from the address before it goes into the log line.
    if (!url.isValid() || url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
        refusal
            = QStringLiteral("not an https address: %1").arg(url.toString(QUrl::RemoveUserInfo));
    else if (!destination)
        refusal = QStringLiteral("no local file path");
    else if (!QCoreApplication::instance())
        refusal = QStringLiteral("no application object");
    if (!refusal.isEmpty()) {
        SystemLogger::instance().error("EXCEPTION: DownloadManager:downloadFile: %s",
                                       qUtf8Printable(refusal));
        return false;
    }
    // Every handler shares the Transfer, so it lives until the last of them is gone.
    auto transfer = std::make_shared<Transfer>();
    transfer->destination = std::move(destination);
    transfer->progress = std::move(progress);
    transfer->callback = std::move(callback);
    // Queued onto the application object's thread, so the manager and every callback run there;
    // true means only that the download was queued, and its outcome comes through the callback.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [url, transfer] { startOnThisThread(url, transfer); },
        Qt::QueuedConnection);
    return true;
}
