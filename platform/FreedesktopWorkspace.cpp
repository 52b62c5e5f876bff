#include "platform/FreedesktopWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QProcess>
#include <QStringList>

bool FreedesktopWorkspace::openURL(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // An argument list, never a shell line.
    if (QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()}))
        return true;
    qWarning().noquote() << "Could not open" << url.toString();
    return false;
}

bool FreedesktopWorkspace::activateFileViewerSelectingURLs(const QList<QUrl> &urls)
{
    QStringList uris;
    for (const QUrl &url : urls)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Not waited for, so the window stays responsive; a refusal is logged when it arrives.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qWarning() << "No session bus to ask the file manager";
        return false;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [uris](QDBusPendingCallWatcher *finished) {
                         if (finished->isError())
                             qWarning().noquote()
                                 << "The file manager could not show" << uris.join(QLatin1Char(' '))
                                 << finished->error().message();
                         finished->deleteLater();
                     });
    return true;
}
