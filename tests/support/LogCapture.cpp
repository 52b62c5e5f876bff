/*
 * Collects log lines for the lifetime of one object. The constructor notes the size of each
 * rolling log file and routes Qt messages into a shared list. lines() returns that list plus
 * whatever each log file gained since the object was made. Shared state sits under one mutex and
 * in globals, so the process logger's folder can be bound once, before any capture starts.
 */
#include "LogCapture.h"

#include "base/SystemLogger.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

namespace {
QMutex captureLock;
QStringList captured;
QtMessageHandler previousHandler = nullptr;
// The folder the process logger was started in; its folder setting may have moved since.
QString boundLogFolder;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&captureLock);
    captured.append(message);
}

QHash<QString, qint64> rollingFileSizes()
{
    // A flush first, so that lines still buffered are in the file sizes and the text read here.
    SystemLogger::instance().flush();
    QHash<QString, qint64> sizes;
    // systemLogFilePath() is used as the folder to list, unless the logger was bound elsewhere.
    const QDir folder(boundLogFolder.isEmpty() ? SystemLogger::systemLogFilePath()
                                               : boundLogFolder);
    for (const QFileInfo &file : folder.entryInfoList({QStringLiteral("*.log")}, QDir::Files))
        sizes.insert(file.absoluteFilePath(), file.size());
    return sizes;
}
} // namespace

LogCapture::LogCapture()
    : m_logSizesAtStart(rollingFileSizes())
{
    QMutexLocker lock(&captureLock);
    captured.clear();
    // The previous handler is kept so the destructor can put it back.
    previousHandler = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
}

QStringList LogCapture::lines() const
{
    QStringList all;
    {
        QMutexLocker lock(&captureLock);
        all = captured;
    }
    const QHash<QString, qint64> sizes = rollingFileSizes();
    for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it) {
        QFile file(it.key());
        // Reading starts at the size noted at construction, or at the beginning for a log file
        // that appeared since, so only new lines are returned.
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_logSizesAtStart.value(it.key(), 0)))
            continue;
        all += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return all;
}

QString LogCapture::bindProcessLoggerToPrivateFolder()
{
    // Static, so the folder outlives every test, and each call reuses the same one.
    static QTemporaryDir folder;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path()));
    // The path and the first SystemLogger::instance() call are both made while XDG_DATA_HOME
    // points at the private folder, so the logger starts there.
    boundLogFolder = SystemLogger::systemLogFilePath();
    SystemLogger::instance();
    // isNull tells an unset variable from an empty one, so the environment is restored exactly as
    // it was.
    if (previous.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);
    return folder.path();
}
