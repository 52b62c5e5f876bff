#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Collects every Qt log message, and every line the process's leveled log (SystemLogger) adds to
// its rolling files, while it lives. The leveled lines are only this process's when the test
// program binds the process logger to a folder of its own (see bindProcessLoggerToPrivateFolder).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    QString text() const { return lines().join(QLatin1Char('\n')); }

    // Starts the process logger in a temporary folder that this process alone writes to; the
    // data folder (XDG_DATA_HOME) that puts a child process's logger there too.
    static QString bindProcessLoggerToPrivateFolder();

private:
    QHash<QString, qint64> m_logSizesAtStart;
};
