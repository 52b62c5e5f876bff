/*
 * Finds a helper's system-bus activation file from the configured prefix and reads its first Exec=
 * line for the program's absolute path. It then asks that program's embedded information list for
 * its bundle version. Each step yields empty when the one before found nothing.
 */
#include "platform/HelperJob.h"

#include "platform/EmbeddedPropertyList.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

namespace {
constexpr qint64 activationFileCap = 64 * 1024;
} // namespace

QString HelperJob::helperPrefix()
{
    return ProductSettings::text(QStringLiteral("Install/HelperPrefix"),
                                 QStringLiteral("/usr/local"));
}

QString HelperJob::activationFilePath(const QString &label)
{
    return helperPrefix() + QStringLiteral("/share/dbus-1/system-services/") + label
        + QStringLiteral(".service");
}

QString HelperJob::programPath(const QString &label)
{
    const RegularFile::Contents job
        = RegularFile::read(activationFilePath(label), activationFileCap);
    if (!job.ok())
        return {};
    // Only the first Exec= line counts. Runs of white space collapse and the first word is taken,
    // so "Exec=/usr/libexec/h --x" gives "/usr/libexec/h". A relative "Exec=h" gives empty without
    // looking at later lines.
    for (const QByteArray &line : job.data.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("Exec="))
            continue;
        const QString program = QString::fromUtf8(trimmed.mid(5).simplified().split(' ').value(0));
        return program.startsWith(QLatin1Char('/')) ? program : QString();
    }
    return {};
}

QString HelperJob::bundleVersion(const QString &label)
{
    const QString program = programPath(label);
    // Without a program, no list is opened and an empty but non-null string is returned.
    return program.isEmpty()
        ? QStringLiteral("")
        : EmbeddedPropertyList::informationValue(program, QStringLiteral("CFBundleVersion"));
}
