/*
 * Checks an https feed for a newer version of the application and only ever offers to open its
 * page. check validates the feed address and sends one GET; the first callback stores the reply so
 * it can be aborted, and the second calls finished. finished turns transport errors, the HTTP
 * status, the size and the parse into either a release or an error text. It then reports the
 * result, but only when the user asked for the check, while a newer version always brings up the
 * prompt. checkFinished is emitted once for each check that starts, the missing-feed case
 * included.
 */
#include "app/SoftwareUpdater.h"

#include "base/NetworkRequests.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "platform/ProductSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QVersionNumber>

namespace {
QString localized(const char *key)
{
    return Utility::localizedString(QString::fromLatin1(key));
}

// A feed is a small document; anything larger is not one.
constexpr qint64 feedCap = 64 * 1024;
} // namespace

SoftwareUpdater::SoftwareUpdater(QObject *parent)
    : QObject(parent)
{
}

SoftwareUpdater::~SoftwareUpdater()
{
    // A check still in flight is aborted when the updater goes away.
    if (m_reply)
        m_reply->abort();
}

QString SoftwareUpdater::feedURL()
{
    return ProductSettings::text(QStringLiteral("Network/AppUpdateFeedURL"));
}

std::optional<SoftwareUpdater::Release> SoftwareUpdater::parseFeed(const QByteArray &document,
                                                                   QString *error)
{
    QJsonParseError parseError {};
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    // A syntax error leaves json null, so this one test also covers unparsable input.
    if (!json.isObject()) {
        *error = QStringLiteral("the feed is not a JSON object");
        return std::nullopt;
    }
    const Release release {json.object().value(QStringLiteral("version")).toString(),
                           json.object().value(QStringLiteral("url")).toString()};
    if (QVersionNumber::fromString(release.version).isNull()) {
        *error = QStringLiteral("the feed names no version");
        return std::nullopt;
    }
    // Only a secure web page is ever offered to the user.
    const QUrl page(release.pageURL, QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty()) {
        *error = QStringLiteral("the feed's page is not an https address");
        return std::nullopt;
    }
    return release;
}

bool SoftwareUpdater::isNewer(const QString &announced, const QString &running)
{
    // Compares numeric segments, so "1.10" is newer than "1.9".
    return QVersionNumber::fromString(announced) > QVersionNumber::fromString(running);
}

void SoftwareUpdater::checkForUpdatesInBackground()
{
    check(false);
}

void SoftwareUpdater::checkForUpdates()
{
    check(true);
}

void SoftwareUpdater::check(bool userInitiated)
{
    if (m_reply)
        return; // one check at a time; the running one answers
    const QUrl url(feedURL(), QUrl::StrictMode);
    // An address that is not https is refused before any request is sent.
    if (feedURL().isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https")) {
        SystemLogger::instance().warn("no usable application update feed is set");
        report(userInitiated, localized("SoftwareUpdateFailedMessage"),
               localized("SoftwareUpdateNoFeedInfo"));
        // Emitted although no request started, so a caller waiting for the end of the check is not
        // left hanging.
        Q_EMIT checkFinished();
        return;
    }
    // Created on the first check and kept, owned by the updater.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    // m_reply follows the redirects, so an abort reaches the request in flight.
    NetworkRequests::send(m_network, QByteArrayLiteral("GET"),
                          NetworkRequests::request(url, NetworkRequests::requestTimeoutSeconds()),
                          {},
                          {[this](QNetworkReply *reply) { m_reply = reply; },
                           [this, userInitiated](QNetworkReply *) { finished(userInitiated); }});
}

void SoftwareUpdater::finished(bool userInitiated)
{
    QNetworkReply *reply = m_reply;
    // Cleared first, so isChecking() is already false while the result alert below is showing.
    m_reply = nullptr;
    // The reply is still read below; deleteLater frees it only once control returns to the event
    // loop.
    reply->deleteLater();
    QString error;
    std::optional<Release> release;
    // 0 when the reply carries no HTTP status.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!NetworkRequests::isWhole(reply) || reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    else if (status != 200)
        error = QStringLiteral("HTTP status %1").arg(status);
    else {
        // Reading one byte past the cap tells "exactly the cap" from "more": 65536 bytes are
        // parsed, 65537 are refused.
        const QByteArray document = reply->read(feedCap + 1);
        if (document.size() > feedCap)
            error = QStringLiteral("the feed is larger than %1 bytes").arg(feedCap);
        else
            release = parseFeed(document, &error);
    }
    const QString running = Utility::getAppVersion();
    if (!release) {
        SystemLogger::instance().warn("application update check failed: %s", qUtf8Printable(error));
        report(userInitiated, localized("SoftwareUpdateFailedMessage"),
               localized("SoftwareUpdateFailedInfo").arg(error));
    } else if (!isNewer(release->version, running)) {
        report(userInitiated, localized("SoftwareUpdateCurrentMessage"),
               localized("SoftwareUpdateCurrentInfo").arg(running));
    } else {
        SystemLogger::instance().info("version %s of the application is available",
                                      qUtf8Printable(release->version));
        const int answer = Utility::showAlertPromptWithButtons(
            localized("SoftwareUpdateAvailableMessage"),
            localized("SoftwareUpdateAvailableInfo").arg(release->version, running),
            localized("SoftwareUpdateOpenPageButton"), localized("SoftwareUpdateLaterButton"));
        // 1000 is the first button, "open page"; any other answer does nothing.
        if (answer == 1000)
            Utility::openURL(QUrl(release->pageURL));
    }
    Q_EMIT checkFinished();
}

void SoftwareUpdater::report(bool userInitiated, const QString &message, const QString &information)
{
    // Background checks show nothing for failures or "up to date".
    if (userInitiated)
        Utility::showAlert(message, information);
}
