/*
 * Builds a fake Mac tree in a temporary folder and points the product's environment variables into
 * it. setEnv remembers each variable's earlier state the first time it is set, and the destructor
 * restores those states. MachineRoot::reload runs after the variables change, in both the
 * constructor and the destructor. The create helpers take Mac paths, make missing parents, throw
 * on failure and return host paths. A gtest environment registered here shuts the system logger
 * down after all tests.
 */
#include "FakeMac.h"

#include "base/SystemLogger.h"
#include "platform/MachineRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The leveled log's worker may still be writing at exit while Qt's globals it made are torn
// down; every test program links this file, so stop the log once the tests have run, as the
// programs do before they return.
class StopLevelledLogAtEnd : public ::testing::Environment
{
public:
    void TearDown() override { SystemLogger::instance().shutdown(); }
};
// Registering at static initialisation needs no code in each test's main; gtest takes ownership of
// the object.
[[maybe_unused]] ::testing::Environment *const stopLevelledLog
    = ::testing::AddGlobalTestEnvironment(new StopLevelledLogAtEnd);

QString loginName()
{
    // A uid with no password entry still gets a home, named "runner".
    const passwd *entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("runner");
}
} // namespace

FakeMac::FakeMac()
{
    if (!m_dir.isValid())
        throw std::runtime_error("FakeMac: cannot create a temporary folder");
    // Both the root and the scratch folder hang off the canonical path, so every host path handed
    // out has no symbolic link in its prefix.
    const QString base = QFileInfo(m_dir.path()).canonicalFilePath();
    m_root = base + QStringLiteral("/machine");
    m_scratch = base + QStringLiteral("/scratch");
    QDir().mkpath(m_scratch);

    for (const char *folder : {"/Users/alice/Library", "/Users/bob/Library", "/Users/Shared",
                               "/Library/Application Support", "/System/Library"})
        makeFolder(QString::fromLatin1(folder));
    writeFile(QStringLiteral("/Users/.localized"));
    // The link's target is alice's absolute host path.
    makeLink(m_root + QStringLiteral("/Users/alice"), QStringLiteral("/Users/alias-of-alice"));
    // Turns the host home back into a Mac path. For example, root "/t/machine" and home
    // "/t/machine/Users/carol" give "/Users/carol/Library".
    makeFolder(runningUserHome().mid(m_root.size()) + QStringLiteral("/Library"));

    setEnv("TESSALY_ROOT", m_root);
    setEnv("TESSALY_CONFIG", configFile());
    setEnv("HOME", m_scratch + QStringLiteral("/home"));
    setEnv("XDG_DATA_HOME", m_scratch + QStringLiteral("/xdg/data"));
    setEnv("XDG_CONFIG_HOME", m_scratch + QStringLiteral("/xdg/config"));
    setEnv("XDG_CACHE_HOME", m_scratch + QStringLiteral("/xdg/cache"));
    QDir().mkpath(m_scratch + QStringLiteral("/home"));
    MachineRoot::reload();
}

FakeMac::~FakeMac()
{
    // Variables that were set before get their saved value back; those that were unset are removed
    // again.
    for (auto it = m_hadEnv.constBegin(); it != m_hadEnv.constEnd(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), m_savedEnv.value(it.key()));
        else
            qunsetenv(it.key().constData());
    }
    MachineRoot::reload();
}

void FakeMac::setEnv(const char *name, const QString &value)
{
    const QByteArray key(name);
    // Only the first call for a name records the earlier state, so setting it twice still restores
    // the value from before the fixture.
    if (!m_hadEnv.contains(key)) {
        m_hadEnv.insert(key, qEnvironmentVariableIsSet(name));
        m_savedEnv.insert(key, qgetenv(name));
    }
    qputenv(name, value.toLocal8Bit());
}

QString FakeMac::path(const QString &macPath) const
{
    // "/a" and "a" both map to "<root>/a".
    return macPath.startsWith(QLatin1Char('/')) ? m_root + macPath
                                                : m_root + QLatin1Char('/') + macPath;
}

QString FakeMac::runningUserHome() const
{
    return getuid() == 0 ? m_root + QStringLiteral("/var/root")
                         : m_root + QStringLiteral("/Users/") + loginName();
}

QString FakeMac::configFile() const
{
    return m_scratch + QStringLiteral("/tessaly.conf");
}

QString FakeMac::makeFolder(const QString &macPath) const
{
    const QString host = path(macPath);
    if (!QDir().mkpath(host))
        throw std::runtime_error("FakeMac: cannot create " + host.toStdString());
    return host;
}

QString FakeMac::writeFile(const QString &macPath, const QByteArray &content) const
{
    const QString host = path(macPath);
    // A failure here is not checked; it shows up as the open below failing and throwing.
    QDir().mkpath(QFileInfo(host).path());
    QFile file(host);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        throw std::runtime_error("FakeMac: cannot write " + host.toStdString());
    return host;
}

QString FakeMac::makeLink(const QString &target, const QString &macPath) const
{
    const QString host = path(macPath);
    QDir().mkpath(QFileInfo(host).path());
    if (::symlink(target.toLocal8Bit().constData(), host.toLocal8Bit().constData()) != 0)
        throw std::runtime_error("FakeMac: cannot link " + host.toStdString());
    return host;
}

QString FakeMac::addUser(const QString &name) const
{
    // chopped drops the 8 characters of "/Library", so addUser("carol") returns
    // "<root>/Users/carol".
    return makeFolder(QStringLiteral("/Users/") + name + QStringLiteral("/Library"))
        .chopped(int(sizeof("/Library") - 1));
}

QString FakeMac::makeFifo(const QString &macPath) const
{
    const QString host = path(macPath);
    QDir().mkpath(QFileInfo(host).path());
    if (::mkfifo(host.toLocal8Bit().constData(), 0600) != 0)
        throw std::runtime_error("FakeMac: cannot make the pipe " + host.toStdString());
    return host;
}

QString FakeMac::makeSocket(const QString &macPath) const
{
    const QString host = path(macPath);
    QDir().mkpath(QFileInfo(host).path());
    const QByteArray native = host.toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, which the zeroed address provides. A path that
    // leaves no room throws instead of being cut short.
    if (size_t(native.size()) >= sizeof address.sun_path)
        throw std::runtime_error("FakeMac: socket path too long: " + host.toStdString());
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file. Closing right away leaves the file in place with no one
    // listening.
    const bool bound
        = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!bound)
        throw std::runtime_error("FakeMac: cannot make the socket " + host.toStdString());
    return host;
}

QString FakeMac::makeAlias(const QString &macPath) const
{
    // The explicit length keeps the embedded NUL bytes; subtracting one drops only the literal's
    // terminating NUL.
    static const char bookmark[] = "book\0\0\0\0mark\0\0\0\0\x30\0\0\0";
    return writeFile(macPath, QByteArray(bookmark, sizeof bookmark - 1));
}

void FakeMac::setProductSetting(const QString &key, const QVariant &value) const
{
    // sync writes the file at once, so a process started afterwards reads the new value.
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}
