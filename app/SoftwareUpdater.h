#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QNetworkAccessManager;

// The notify-only check for a newer version of the application. It reads the update feed named
// by the product setting "Network/AppUpdateFeedURL" (a JSON object: "version", the newest version,
// and "url", the https page that offers it) and, when that version is newer than the running one,
// tells the user and offers to open the page. It never downloads or runs anything itself.
class SoftwareUpdater : public QObject
{
    Q_OBJECT
public:
    struct Release
    {
        QString version;
        QString pageURL;
    };

    explicit SoftwareUpdater(QObject *parent = nullptr);
    ~SoftwareUpdater() override;

    // Quiet unless a newer version is found; failures are only logged.
    void checkForUpdatesInBackground();
    // Asked for by the user: every outcome is shown, "up to date" and failures included.
    void checkForUpdates();
    bool isChecking() const { return m_reply != nullptr; }

    static QString feedURL();
    // The release a feed announces; null with the reason when the feed is not a usable one.
    static std::optional<Release> parseFeed(const QByteArray &document, QString *error);
    // True when the announced version is higher than the running one.
    static bool isNewer(const QString &announced, const QString &running);

Q_SIGNALS:
    // A check ended (shown to the user or not).
    void checkFinished();

private:
    void check(bool userInitiated);
    void finished(bool userInitiated);
    void report(bool userInitiated, const QString &message, const QString &information);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
};
