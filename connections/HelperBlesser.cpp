#include "connections/HelperBlesser.h"

#include "BlessTemplates.h"
#include "connections/GardwellAgent.h"
#include "connections/HelperSignature.h"
#include "platform/FileDescriptor.h"
#include "platform/ProductSettings.h"
#include "platform/SafeFileWrite.h"
#include "platform/TrustedFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcBless, "tessaly.bless")

namespace {
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

constexpr int programMode = 0755;
constexpr int dataMode = 0644;
// How long the helper has to end after being asked, and after being killed.
constexpr int stopWaitMs = 10000;

// Waits until the process behind the pidfd has ended.
bool ended(int process, int timeoutMs)
{
    pollfd watch {process, POLLIN, 0};
    return ::poll(&watch, 1, timeoutMs) == 1;
}

// The program a process runs, as the kernel names it (" (deleted)" once it was replaced).
QString programOf(uint pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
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

QStringList HelperBlesser::installedPaths(const QString &label)
{
    const QString helper = GardwellAgent::gardwellFilePath();
    return {helper, helper + QStringLiteral(".sig"), GardwellAgent::activationFilePath(),
            busPolicyPath(label), polkitPolicyPath(label)};
}

bool HelperBlesser::writeAtomically(int folder, const QString &path, const QByteArray &bytes,
                                    int mode, QString *why)
{
    // Readers see the old file or the new one; whatever another user left at the name is
    // replaced, never written through.
    SafeFileWrite::Options options = SafeFileWrite::Options::replacingEntry();
    options.mode = unsigned(mode);
    QString error;
    if (!SafeFileWrite::replaceContentsAt(folder, QFile::encodeName(QFileInfo(path).fileName()),
                                          bytes, options, &error))
        return refuse(why, QStringLiteral("cannot write %1: %2").arg(path, error));
    return true;
}

QString HelperBlesser::walkedProgram(const QString &path, QString *why)
{
    const QFileInfo program(path);
    const TrustedFolder::Walk folder = TrustedFolder::walk(program.absolutePath(), false, why);
    return folder.folder.valid() ? folder.path + QLatin1Char('/') + program.fileName() : QString();
}

bool HelperBlesser::removeFile(const QString &path, QString *why, const struct stat *sameAs)
{
    const QFileInfo target(path);
    QString failure;
    const TrustedFolder::Walk folder = TrustedFolder::walk(target.path(), false, &failure);
    if (folder.missing)
        return true;
    if (!folder.folder.valid())
        return refuse(why, QStringLiteral("cannot remove %1: %2").arg(path, failure));
    const QByteArray name = QFile::encodeName(target.fileName());
    if (sameAs) {
        struct stat entry
        {
        };
        if (::fstatat(folder.folder.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(entry.st_mode) || entry.st_dev != sameAs->st_dev
            || entry.st_ino != sameAs->st_ino)
            return refuse(why, QStringLiteral("%1 is not the running installer").arg(path));
    }
    if (::unlinkat(folder.folder.get(), name.constData(), 0) != 0 && errno != ENOENT)
        return refuse(why, QStringLiteral("cannot remove %1: %2").arg(path, systemError()));
    return true;
}

bool HelperBlesser::stopRunningHelper(const QString &label, const QString &helper, QString *why)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(label).value())
        return true; // the helper never outlives its bus
    const QDBusReply<uint> pid = bus.interface()->servicePid(label);
    if (!pid.isValid())
        return refuse(why, QStringLiteral("cannot tell the process of %1").arg(label));
    // The process is held from here on, so the pid cannot name another one later.
    FileDescriptor process(int(::syscall(SYS_pidfd_open, pid_t(pid.value()), 0)));
    if (!process.valid())
        return errno == ESRCH
            || refuse(why, QStringLiteral("cannot reach the helper: %1").arg(systemError()));
    // Only root may own the name (bus policy); of root's programs only the installed helper is
    // stopped here.
    const QString program = programOf(pid.value());
    if (program != helper && program != helper + QStringLiteral(" (deleted)"))
        return refuse(
            why,
            QStringLiteral("%1 is served by %2, not by the installed helper").arg(label, program));
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0) != 0)
            return errno == ESRCH
                || refuse(why, QStringLiteral("cannot stop the helper: %1").arg(systemError()));
        if (ended(process.get(), stopWaitMs))
            return true;
    }
    return refuse(why, QStringLiteral("the helper did not end"));
}

bool HelperBlesser::remove(const QString &label, const QString &installerPath, QString *why)
{
    const QString helper = GardwellAgent::gardwellFilePath();
    // Named as the kernel names the running program: by the walked path the activation file
    // holds. A refused walk leaves a name that no running helper has, so nothing is stopped;
    // removing the helper's file below says why.
    const QString walked = walkedProgram(helper, nullptr);
    const QString runningHelper = walked.isEmpty() ? helper : walked;
    QStringList failures;
    const auto removed = [&failures](const QString &path) {
        QString failure;
        if (removeFile(path, &failure))
            return true;
        failures << failure;
        return false;
    };
    // First nothing may start or reach the helper any more, then it is stopped.
    removed(GardwellAgent::activationFilePath());
    removed(busPolicyPath(label));
    reloadSystemBus();
    QString failure;
    if (!stopRunningHelper(label, runningHelper, &failure))
        failures << failure;
    removed(helper);
    removed(helper + QStringLiteral(".sig"));
    removed(polkitPolicyPath(label));
    if (!installerPath.isEmpty() && !removeInstaller(installerPath, &failure))
        failures << failure;
    if (!failures.isEmpty())
        return refuse(why, failures.join(QStringLiteral("; ")));
    return true;
}

bool HelperBlesser::removeInstaller(const QString &installerPath, QString *why)
{
    // Only this very program: the file at the path must be the one running.
    struct stat running
    {
    };
    if (::stat("/proc/self/exe", &running) != 0)
        return refuse(
            why, QStringLiteral("cannot examine the running installer: %1").arg(systemError()));
    return removeFile(installerPath, why, &running);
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
    struct Destination
    {
        QString path;
        const char *text; // a template, or nullptr for the bytes below
        QByteArray bytes;
        int mode;
    } files[] = {
        {helper, nullptr, *program, programMode},
        {helper + QStringLiteral(".sig"), nullptr, *signature, dataMode},
        {GardwellAgent::activationFilePath(), BlessTemplates::activationFile, {}, dataMode},
        {busPolicyPath(label), BlessTemplates::busPolicy, {}, dataMode},
        {polkitPolicyPath(label), BlessTemplates::polkitPolicy, {}, dataMode},
    };
    // Every folder is walked before anything is written, so a refusal changes nothing.
    TrustedFolder::Walk folders[std::size(files)];
    for (size_t i = 0; i < std::size(files); ++i) {
        folders[i] = TrustedFolder::walk(QFileInfo(files[i].path).path(), true, why);
        if (!folders[i].folder.valid())
            return false;
    }
    // What root is told to run is named by the walked path: no link can redirect it later.
    const QString walkedHelper = folders[0].path + QLatin1Char('/') + QFileInfo(helper).fileName();
    const QString walkedBless = walkedProgram(blessProgramPath, why);
    if (walkedBless.isEmpty())
        return false;
    for (size_t i = 0; i < std::size(files); ++i) {
        Destination &file = files[i];
        if (file.text)
            file.bytes
                = fill(QString::fromUtf8(file.text), label, walkedHelper, walkedBless).toUtf8();
        if (!writeAtomically(folders[i].folder.get(), file.path, file.bytes, file.mode, why))
            return false;
    }
    reloadSystemBus();
    return true;
}
