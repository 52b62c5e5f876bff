/*
 * Hands addresses and file selections to the desktop without blocking the caller. openURL starts
 * xdg-open as a heap QProcess and returns only whether it started; a failed exit found later calls
 * `refused`. activateFileViewerSelectingURLs sends ShowItems asynchronously on the session bus and
 * calls `refused` when the reply is an error. The process and the call watcher each delete
 * themselves once their outcome arrives, so the caller owns neither.
 */
#include "platform/FreedesktopWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QProcess>
#include <QStringList>

bool FreedesktopWorkspace::openURL(const QUrl &url, const Refusal &refused)
{
    // An invalid address returns false at once, starts nothing and never calls `refused`.
    if (!url.isValid())
        return false;
    // An argument list, never a shell line. The opener may run the application it chose until
    // that ends, so it is watched, never waited for.
    auto *opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({url.toString()});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    // Input and output go to the null device while the opener's error output is forwarded to ours,
    // so its own messages stay visible.
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString shown = url.toString();
    // With opener as the context object, the connection ends with it; `refused` and `shown` are
    // captured by value because the lambda runs long after this call returns.
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, refused, shown](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exitCode != 0) {
                             qWarning().noquote() << "The desktop could not open" << shown
                                                  << "(xdg-open status" << exitCode << ")";
                             if (refused)
                                 refused();
                         }
                         opener->deleteLater();
                     });
    opener->start();
    // If the program never starts, finished is not emitted, so the process is deleted here and
    // false is returned without calling `refused`.
    if (opener->waitForStarted())
        return true;
    qWarning().noquote() << "Could not open" << shown << ":" << opener->errorString();
    delete opener;
    return false;
}

bool FreedesktopWorkspace::activateFileViewerSelectingURLs(const QList<QUrl> &urls,
                                                           const Refusal &refused)
{
    QStringList uris;
    for (const QUrl &url : urls)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes the URI list and a startup id, which is sent empty.
    call << uris << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, false is returned before anything is sent, and `refused` is not
    // called.
    if (!bus.isConnected()) {
        qWarning() << "No session bus to ask the file manager";
        return false;
    }
    // Not waited for, so the window stays responsive; a bus without a file manager answers
    // with an error, which the caller hears of.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher is the context and deletes itself after the reply, whether or not it is an
    // error.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [uris, refused](QDBusPendingCallWatcher *finished) {
                         if (finished->isError()) {
                             qWarning().noquote()
                                 << "The file manager could not show" << uris.join(QLatin1Char(' '))
                                 << finished->error().message();
                             if (refused)
                                 refused();
                         }
                         finished->deleteLater();
                     });
    // True says only that the call was sent; the file manager's answer comes later through the
    // lambda.
    return true;
}
