#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Why a download failed: the network, the HTTP status or the local file.
struct DownloadError
{
    enum Domain { Network, Http, File };
    Domain domain = Network;
    int code = 0;
    QString description;
};

// Downloads a URL into a local file, written as the body arrives (never held whole in memory),
// within the request deadline and size cap of NetworkRequests. A download that fails leaves no
// file behind.
class DownloadManager
{
public:
    // Called on the main thread with the HTTP status and no error after a download that was
    // written whole, else with the error's code and the error.
    using Callback = std::function<void(int code, const std::optional<DownloadError> &error)>;
    // Called on the main thread as the body arrives: the fraction received, 0.0 while the size
    // is unknown.
    using Progress = std::function<void(double fractionCompleted)>;
    // Called once a successful answer's headers arrive, with the file name the server suggests
    // (from "Content-Disposition", else the address's last path segment); returns the path to
    // write to, or an empty path to refuse the download.
    using Destination = std::function<QString(const QString &suggestedFileName)>;

    static DownloadManager &instance();

    // Starts the download and returns true; false (and a log line) when it cannot start.
    bool downloadFile(const QUrl &url, const QString &localFilePath, Callback callback);
    bool downloadFile(const QUrl &url, Destination destination, Progress progress,
                      Callback callback);
};
