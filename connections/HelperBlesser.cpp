#include "connections/HelperBlesser.h"

#include "BlessTemplates.h"
#include "connections/GardwellAgent.h"
#include "connections/HelperSignature.h"
#include "platform/ProductSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcBless, "tessaly.bless")

namespace {
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

QFileDevice::Permissions permissionsOf(int mode)
{
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (mode & 0111)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    return permissions;
}

void reloadSystemBus()
{
    QDBusMessage reload = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
    const QDBusMessage answer = QDBusConnection::systemBus().call(reload, QDBus::Block, 5000);
    if (answer.type() != QDBusMessage::ReplyMessage)
        qCWarning(lcBless).noquote()
            << "the system bus did not reload its configuration:" << answer.errorMessage();
}
} // namespace

QString HelperBlesser::busPolicyPath(const QString &label)
{
    return ProductSettings::text(QStringLiteral("Install/BusPolicyDir"),
                                 QStringLiteral("/etc/dbus-1/system.d"))
        + QLatin1Char('/') + label + QStringLiteral(".conf");
}

QString HelperBlesser::polkitPolicyPath(const QString &label)
{
    return ProductSettings::text(QStringLiteral("Install/PolkitActionsDir"),
                                 QStringLiteral("/usr/share/polkit-1/actions"))
        + QLatin1Char('/') + label + QStringLiteral(".policy");
}

QString HelperBlesser::fill(QString text, const QString &label, const QString &helper,
                            const QString &bless)
{
    return text.replace(QStringLiteral("%LABEL%"), label)
        .replace(QStringLiteral("%HELPER%"), helper)
        .replace(QStringLiteral("%BLESS%"), bless);
}

bool HelperBlesser::writeAtomically(const QString &path, const QByteArray &bytes, int mode,
                                    QString *why)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return refuse(why, QStringLiteral("cannot create the folder of %1").arg(path));
    // A temporary file in the same folder renamed over the target: readers see old or new.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissionsOf(mode))
        || file.write(bytes) != bytes.size() || !file.commit())
        return refuse(why, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

bool HelperBlesser::bless(const QString &label, const QString &sourcePath,
                          const QString &blessProgramPath, QString *why)
{
    const auto program
        = HelperSignature::readFile(sourcePath, HelperSignature::maxProgramSize, why);
    if (!program)
        return false;
    const auto signature = HelperSignature::readFile(sourcePath + QStringLiteral(".sig"),
                                                     HelperSignature::maxSignatureSize, why);
    if (!signature)
        return false;
    QString refused;
    if (!HelperSignature::verify(*program, *signature, label, &refused))
        return refuse(why, QStringLiteral("the helper's signature is refused: %1").arg(refused));

    const QString helper = GardwellAgent::gardwellFilePath();
    const QString bless = QFileInfo(blessProgramPath).absoluteFilePath();
    const struct
    {
        QString path;
        QByteArray bytes;
        int mode;
    } files[] = {
        {helper, *program, 0755},
        {helper + QStringLiteral(".sig"), *signature, 0644},
        {GardwellAgent::activationFilePath(),
         fill(QString::fromUtf8(BlessTemplates::activationFile), label, helper, bless).toUtf8(),
         0644},
        {busPolicyPath(label),
         fill(QString::fromUtf8(BlessTemplates::busPolicy), label, helper, bless).toUtf8(), 0644},
        {polkitPolicyPath(label),
         fill(QString::fromUtf8(BlessTemplates::polkitPolicy), label, helper, bless).toUtf8(),
         0644},
    };
    for (const auto &file : files) {
        if (!writeAtomically(file.path, file.bytes, file.mode, why))
            return false;
    }
    reloadSystemBus();
    return true;
}
