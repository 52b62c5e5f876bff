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

// Downloads a URL into a local file.
class DownloadManager
{
public:
    // Called on the main thread with the HTTP status and no error after a download that was
    // written whole, else with the error's code and the error.
    using Callback = std::function<void(int code, const std::optional<DownloadError> &error)>;

    static DownloadManager &instance();

    // Starts the download and returns true; false (and a log line) when it cannot start.
    bool downloadFile(const QUrl &url, const QString &localFilePath, Callback callback);
};
