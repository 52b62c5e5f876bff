/*
 * Gives every fuzz target its input as a QByteArray, one QCoreApplication for the process and a
 * scratch folder on disk. ensureApplication runs first in each target, and writeScratchFile builds
 * its path on scratchFolder, replacing the file of that name on each input.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

namespace FuzzSupport {
QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // argc and argv are static because QCoreApplication keeps references to them for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "tessaly-fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    // Refusals are expected by the thousand; the console stays readable.
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
}

QString scratchFolder()
{
    static QTemporaryDir *const folder = new QTemporaryDir();
    return folder->path();
}

QString writeScratchFile(const QString &name, const QByteArray &bytes)
{
    const QString path = scratchFolder() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    // The path is returned even when the file could not be opened or written.
    return path;
}
} // namespace FuzzSupport
