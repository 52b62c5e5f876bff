/*
 * Gathers facts about the host, mostly by reading sysfs, procfs and /etc through HostRoot, plus a
 * few Qt and POSIX calls. Physical interfaces are found by listing /sys/class/net, keeping entries
 * with a device link and address type 1, and ordering them by ifindex. The first of them feeds
 * getMACAddress and so getMachineID. The first three, matched against the getifaddrs IPv4 list,
 * feed getNetworkInterfaces. sysCtlValue maps BSD-style control names onto DMI, uname or
 * /proc/sys, and the model, VM and OS-version getters build on it. No getter keeps state between
 * calls.
 */
#include "base/MachineInfo.h"

#include "platform/HostRoot.h"
#include "platform/MacSystemVersion.h"
#include "platform/OsRelease.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHostInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTimeZone>

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
// The trailing slash lets callers append an interface name and then an attribute path directly.
const QString netClass = QStringLiteral("/sys/class/net/");
constexpr int etherAddressType = 1; // ARPHRD_ETHER: wired and wireless alike

// Interface names are path components here; anything else is no interface.
bool isInterfaceName(const QString &name)
{
    // The name is spliced into a path, so empty names, names of 16 or more characters, names
    // containing '/', and "." or ".." are all refused.
    return !name.isEmpty() && name.size() < 16 && !name.contains(QLatin1Char('/'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

int interfaceIndex(const QString &name)
{
    bool ok = false;
    const int index = HostRoot::readValue(netClass + name + QStringLiteral("/ifindex")).toInt(&ok);
    // An unreadable or non-numeric ifindex gives -1, which sorts such an interface before all
    // others in physicalInterfaces.
    return ok ? index : -1;
}

bool isPhysicalInterface(const QString &name)
{
    // Only hardware-backed interfaces have a "device" link.
    const QFileInfo device(HostRoot::path(netClass + name + QStringLiteral("/device")));
    if (!device.exists())
        return false;
    // A missing or non-numeric type file reads as 0, which excludes the interface.
    return HostRoot::readValue(netClass + name + QStringLiteral("/type")).toInt()
        == etherAddressType;
}

std::optional<QString> formattedMac(const QByteArray &raw)
{
    // Only six colon-separated hex pairs pass. Trimming first drops surrounding whitespace such as
    // a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    const QString text = QString::fromLatin1(raw).trimmed();
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return text.toUpper();
}

QString kernelControlPath(const QString &name)
{
    // BSD names map onto /proc/sys ("kern.osrelease" -> /proc/sys/kernel/osrelease).
    QStringList parts = name.split(QLatin1Char('.'));
    // split never returns an empty list, so first() is always valid. For example, "kern.osversion"
    // becomes ["kernel","version"] and then /proc/sys/kernel/version, while "vm.swappiness" stays
    // /proc/sys/vm/swappiness.
    if (parts.first() == QLatin1String("kern"))
        parts.first() = QStringLiteral("kernel");
    if (parts.size() == 2 && parts.first() == QLatin1String("kernel")
        && parts.last() == QLatin1String("osversion"))
        parts.last() = QStringLiteral("version");
    return QStringLiteral("/proc/sys/") + parts.join(QLatin1Char('/'));
}

bool isControlName(const QString &name)
{
    // At least two dot-separated words of letters, digits and underscores are required. This keeps
    // "..", "/" and empty parts out of the path kernelControlPath builds.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)+$"));
    return pattern.match(name).hasMatch();
}

qint64 meminfoBytes(const QByteArray &meminfo, const QByteArray &key)
{
    for (const QByteArray &line : meminfo.split('\n')) {
        // Matching "Key:" keeps "MemFree" from matching another key that merely starts with it.
        // The value is taken as kB, so "MemTotal:  16384 kB" gives 16384 × 1024 = 16777216. A
        // missing key gives 0.
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

QString ipv4Text(const sockaddr *address)
{
    // Only called for AF_INET entries, so the sockaddr_in view matches the address family.
    const auto *inet = reinterpret_cast<const sockaddr_in *>(address);
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

// Every (interface, IPv4 address) pair in the order the system lists them.
QList<std::pair<QString, QString>> ipv4Addresses()
{
    QList<std::pair<QString, QString>> result;
    ifaddrs *list = nullptr;
    // On failure nothing was allocated, so an empty list returns without freeing.
    if (getifaddrs(&list) != 0) {
        qWarning("getifaddrs failed");
        return result;
    }
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address are skipped. An interface with several IPv4 addresses appears
        // once per address.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            result.append({QString::fromLocal8Bit(entry->ifa_name), ipv4Text(entry->ifa_addr)});
    }
    // Names and addresses were already copied into QStrings, so the list can be freed here.
    freeifaddrs(list);
    return result;
}
} // namespace

QString MachineInfo::getMachineID()
{
    // A missing serial contributes the text a missing object prints as.
    const QString serial = getSerialNumber().value_or(QStringLiteral("(null)"));
    // Each part falls back to fixed text (an empty UUID, "(null)" or a MAC failure text), so an
    // identifier is always produced, a 40-digit hex string.
    return SHA1(getHardwareUUID() + serial + getMACAddress());
}

QString MachineInfo::SHA1(const QString &text)
{
    return QString::fromLatin1(
               QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex())
        .toUpper();
}

QString MachineInfo::getHardwareUUID()
{
    for (const char *source : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const QByteArray id = HostRoot::readValue(QString::fromLatin1(source));
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
        const QString text = QString::fromLatin1(id);
        // A missing file, or one that is not exactly 32 hex digits, moves on to the next source.
        if (!hex32.match(text).hasMatch())
            continue;
        const QString upper = text.toUpper();
        // Split 8-4-4-4-12, e.g. "0123456789abcdef0123456789abcdef" gives
        // "01234567-89AB-CDEF-0123-456789ABCDEF".
        return upper.left(8) + QLatin1Char('-') + upper.mid(8, 4) + QLatin1Char('-')
            + upper.mid(12, 4) + QLatin1Char('-') + upper.mid(16, 4) + QLatin1Char('-')
            + upper.mid(20);
    }
    return QString();
}

std::optional<QString> MachineInfo::getSerialNumber()
{
    QByteArray serial
        = HostRoot::readValue(QStringLiteral("/sys/firmware/devicetree/base/serial-number"));
    // Device-tree strings end in a NUL.
    while (serial.endsWith('\0'))
        serial.chop(1);
    // A value made only of NUL bytes counts as no serial.
    if (serial.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(serial);
}

QStringList MachineInfo::physicalInterfaces()
{
    QList<std::pair<int, QString>> indexed;
    const QStringList names
        = QDir(HostRoot::path(netClass))
              .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        if (isPhysicalInterface(name))
            indexed.append({interfaceIndex(name), name});
    }
    // Pairs sort by index, then by name, so interfaces with equal or unknown (-1) indices fall
    // back to alphabetical order.
    std::sort(indexed.begin(), indexed.end());
    QStringList result;
    for (const auto &entry : indexed)
        result.append(entry.second);
    return result;
}

QString MachineInfo::firstPhysicalInterface()
{
    // value(0) gives an empty string when no physical interface exists.
    return physicalInterfaces().value(0);
}

QString MachineInfo::getMACAddress()
{
    const QString name = firstPhysicalInterface();
    // Each failure returns its own fixed text instead of an address, and getMachineID hashes
    // whichever text results.
    if (name.isEmpty())
        return QStringLiteral("if_nametoindex failure");
    const QByteArray raw = HostRoot::readValue(netClass + name + QStringLiteral("/address"));
    if (raw.isEmpty())
        return QStringLiteral("sysctl mgmtInfoBase failure");
    return formattedMac(raw).value_or(QStringLiteral("sysctl msgBuffer failure"));
}

std::optional<QString> MachineInfo::getMacAddress(const QString &interfaceName)
{
    // The name is checked before it becomes a path component under /sys/class/net.
    if (!isInterfaceName(interfaceName))
        return std::nullopt;
    return formattedMac(HostRoot::readValue(netClass + interfaceName + QStringLiteral("/address")));
}

QString MachineInfo::getMachineModel()
{
    const QString model = sysCtlValue(QStringLiteral("hw.model"));
    // An empty or unreadable DMI product name falls back to the fixed model text.
    return model.isEmpty() ? QStringLiteral("Apple Computer") : model;
}

bool MachineInfo::isRunningVM()
{
    const QString model = sysCtlValue(QStringLiteral("hw.model"));
    // The check is a case-sensitive substring test on the DMI product name.
    return !model.isEmpty()
        && (model.contains(QLatin1String("VMware")) || model.contains(QLatin1String("Parallels")));
}

std::optional<QList<QVariantMap>> MachineInfo::getUSBDevices()
{
    const QString folder = QStringLiteral("/sys/bus/usb/devices/");
    const QDir devices(HostRoot::path(folder));
    // No value means the sysfs USB folder is absent. An existing folder with no devices gives an
    // empty list instead.
    if (!devices.exists())
        return std::nullopt;
    QList<QVariantMap> result;
    const QStringList names
        = devices.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        // Devices carry vendor ids; their interfaces ("1-1:1.0") do not.
        if (HostRoot::readValue(folder + name + QStringLiteral("/idVendor")).isEmpty())
            continue;
        QVariantMap device;
        // A missing attribute file gives an empty string for that key rather than leaving the key
        // out.
        device.insert(
            QStringLiteral("name"),
            QString::fromLatin1(HostRoot::readValue(folder + name + QStringLiteral("/product"))));
        device.insert(QStringLiteral("manufacturer"),
                      QString::fromLatin1(
                          HostRoot::readValue(folder + name + QStringLiteral("/manufacturer"))));
        device.insert(
            QStringLiteral("serial"),
            QString::fromLatin1(HostRoot::readValue(folder + name + QStringLiteral("/serial"))));
        result.append(device);
    }
    return result;
}

QString MachineInfo::getHostName()
{
    return QSysInfo::machineHostName();
}

QString MachineInfo::getMachineName()
{
    return getHostName();
}

QString MachineInfo::getFullyQualifiedHostName()
{
    QString result = getHostName();
    const QString domain = QHostInfo::localDomainName();
    const QStringList names {result,
                             domain.isEmpty() ? QString() : result + QLatin1Char('.') + domain};
    // The bare name is checked first, then name.domain, and the later match wins. Host "box" with
    // domain "local" gives "box.local", while with domain "lan" the result stays "box".
    for (const QString &name : names) {
        if (name.endsWith(QLatin1String(".local")))
            result = name;
    }
    return result;
}

QString MachineInfo::getDomainName()
{
    // The SMB workgroup, as the Samba configuration names it.
    const QString path = HostRoot::path(QStringLiteral("/etc/samba/smb.conf"));
    // Without the Samba configuration file the workgroup is empty.
    if (!QFileInfo(path).isFile())
        return QString();
    QSettings smb(path, QSettings::IniFormat);
    return smb.value(QStringLiteral("global/workgroup")).toString();
}

QString MachineInfo::getDHCPScopeName()
{
    return QString();
}

QString MachineInfo::getIPAddress()
{
    const auto addresses = ipv4Addresses();
    return addresses.isEmpty() ? QStringLiteral("0.0.0.0") : addresses.last().second;
}

QString MachineInfo::getSystemVersion()
{
    return MacSystemVersion::text();
}

QString MachineInfo::getOSVersion()
{
    const auto version = OsRelease::version();
    // When OsRelease gives no version, the kernel-release formatting below is used.
    if (!version)
        return getOSVersionInfo(false);
    return QStringLiteral("%1.%2.%3")
        .arg(version->majorVersion())
        .arg(version->minorVersion())
        .arg(version->microVersion());
}

QString MachineInfo::getOSVersionInfo(bool withBuild)
{
    const QString release = sysCtlValue(QStringLiteral("kern.osrelease"));
    const QString build = sysCtlValue(QStringLiteral("kern.osversion"));
    static const QRegularExpression punctuation(QStringLiteral("[\\p{P}]"));
    // Splits on every punctuation mark. For example, release "5.15.0-91" gives
    // ["5","15","0","91"], so minor is 5−4 = 1 and patch is "15", producing "10.1.15". An empty
    // release gives "10.x.x".
    const QStringList parts = release.split(punctuation);
    const QString minor
        = release.isEmpty() ? QStringLiteral("x") : QString::number(parts.value(0).toLong() - 4);
    const QString patch = parts.size() > 1 ? parts.at(1) : QStringLiteral("x");
    if (withBuild)
        return QStringLiteral("10.%1.%2 (%3)").arg(minor, patch, build);
    return QStringLiteral("10.%1.%2").arg(minor, patch);
}

QString MachineInfo::sysCtlValue(const QString &name)
{
    // Only hw.model and hw.machine have fixed sources. Every other valid name is read under
    // /proc/sys.
    if (name == QLatin1String("hw.model"))
        return QString::fromLocal8Bit(
            HostRoot::readValue(QStringLiteral("/sys/class/dmi/id/product_name")));
    if (name == QLatin1String("hw.machine")) {
        utsname system {};
        return uname(&system) == 0 ? QString::fromLocal8Bit(system.machine) : QString();
    }
    // A name failing the pattern returns empty without touching the filesystem.
    if (!isControlName(name))
        return QString();
    return QString::fromLocal8Bit(HostRoot::readValue(kernelControlPath(name)));
}

QString MachineInfo::getOSPlatform()
{
    return QStringLiteral("MacOS");
}

QString MachineInfo::getOSArchitecture()
{
    QString architecture = QSysInfo::buildCpuArchitecture();
    if (architecture.isEmpty())
        architecture = sysCtlValue(QStringLiteral("hw.machine"));
    // Only these two values are renamed. Any other architecture, including arm64, is reported as
    // "Intel64".
    if (architecture == QLatin1String("x86_64"))
        return QStringLiteral("amd64");
    if (architecture == QLatin1String("i386"))
        return QStringLiteral("x86");
    return QStringLiteral("Intel64");
}

QStringList MachineInfo::getMountedVolumes()
{
    QStringList paths;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        paths.append(volume.rootPath());
    return paths;
}

std::optional<QString> MachineInfo::getVolumeName(const QString &path)
{
    const QStorageInfo volume(path);
    // No value when Qt finds no valid volume for the path.
    if (!volume.isValid())
        return std::nullopt;
    return volume.displayName();
}

MemInfo MachineInfo::getSystemMemoryInfo()
{
    MemInfo info;
    const QByteArray meminfo = HostRoot::readValue(QStringLiteral("/proc/meminfo"));
    // A missing /proc/meminfo is only logged, and every figure read from it is then 0.
    if (meminfo.isEmpty())
        qWarning("Failed to get VM statistics.");
    const qint64 freeBytes = meminfoBytes(meminfo, "MemFree");
    info.free = freeBytes;
    info.used = freeBytes + meminfoBytes(meminfo, "Inactive");
    info.physMem = meminfoBytes(meminfo, "MemTotal");
    const QList<QByteArray> statm
        = HostRoot::readValue(QStringLiteral("/proc/self/statm")).split(' ');
    // The second statm field counts resident pages. For example, 2500 pages × 4096 bytes gives
    // 10240000. A missing file gives 0.
    info.total = statm.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
    return info;
}

QList<NetworkCardInfo> MachineInfo::getNetworkInterfaces()
{
    // The first three physical interfaces stand for "en0" to "en2".
    const QStringList names = physicalInterfaces().mid(0, 3);
    const auto addresses = ipv4Addresses();
    QList<NetworkCardInfo> result;
    for (const QString &name : names) {
        // Interfaces without an IPv4 address are left out, and only the first address listed for
        // each is kept.
        const auto found = std::find_if(addresses.begin(), addresses.end(),
                                        [&](const auto &entry) { return entry.first == name; });
        if (found == addresses.end())
            continue;
        NetworkCardInfo card;
        card.ifaceName = name;
        card.desc = name;
        card.macAddress = getMacAddress(name);
        card.ipAddresses.append(found->second);
        result.append(card);
    }
    return result;
}

QString MachineInfo::getNetworkInterfacesString()
{
    QString text;
    for (const NetworkCardInfo &card : getNetworkInterfaces())
        text += card.toString() + QLatin1Char('\n');
    return text;
}

QString MachineInfo::getLanguageCulture()
{
    return QLocale::system().name();
}

QString MachineInfo::getTimeZoneLocale()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}
