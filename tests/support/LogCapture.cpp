#include "LogCapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex captureLock;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&captureLock);
    captured.append(message);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&captureLock);
    captured.clear();
    previousHandler = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureLock);
    return captured;
}
