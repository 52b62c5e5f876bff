#include "platform/ProductSettings.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QMutex problemMutex;
ProductSettings::ProblemReporter problemReporter;
// One line per file and reason, however many keys are read.
QSet<QString> reportedProblems;

// Why an existing file cannot be read; nothing when it can, or when there is none. Opened
// without blocking, so a named pipe in its place cannot hold the program up.
std::optional<QString> unreadableReason(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        return qt_error_string(errno);
    }
    struct stat info
    {
    };
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular)
        return QStringLiteral("it is not a regular file");
    return std::nullopt;
}

void reportOnce(const QString &line)
{
    ProductSettings::ProblemReporter reporter;
    {
        QMutexLocker lock(&problemMutex);
        if (reportedProblems.contains(line))
            return;
        // Marked before reporting: the reporter may read settings itself.
        reportedProblems.insert(line);
        reporter = problemReporter;
    }
    if (reporter)
        reporter(line);
    else
        qWarning("%s", qUtf8Printable(line));
}
} // namespace

QString ProductSettings::filePath()
{
    const QString configured = qEnvironmentVariable("TESSALY_CONFIG");
    return configured.isEmpty() ? QStringLiteral("/etc/tessaly/tessaly.conf") : configured;
}

QVariant ProductSettings::value(const QString &key, const QVariant &defaultValue)
{
    // Read afresh each time: tests point TESSALY_CONFIG at new files between cases.
    const QString path = filePath();
    if (const std::optional<QString> reason = unreadableReason(path)) {
        reportOnce(QStringLiteral("The product settings file %1 cannot be read (%2): the "
                                  "default settings are used.")
                       .arg(path, *reason));
        return defaultValue;
    }
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

QString ProductSettings::text(const QString &key, const QString &defaultValue)
{
    return value(key, defaultValue).toString();
}

double ProductSettings::positiveSeconds(const QString &key, double fallback)
{
    bool ok = false;
    const double seconds = value(key, fallback).toDouble(&ok);
    return ok && seconds > 0 ? seconds : fallback;
}

void ProductSettings::setProblemReporter(ProblemReporter reporter)
{
    QMutexLocker lock(&problemMutex);
    problemReporter = std::move(reporter);
}
