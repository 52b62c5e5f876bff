#pragma once

#include "base/MemInfo.h"
#include "base/NetworkCardInfo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Facts about this computer, read from /sys, /proc and /etc below HostRoot. The machine
// identifier uses only sources every user can read, so root and user processes agree on it.
class MachineInfo
{
public:
    // Upper-case hex SHA-1 of hardware UUID + serial number + MAC of the first physical interface.
    static QString getMachineID();
    static QString SHA1(const QString &text);

    // /etc/machine-id (world-readable, unlike the firmware's UUID) as an upper-case UUID; "".
    static QString getHardwareUUID();
    // The device tree's serial number; missing where the firmware's serial is root-only (DMI).
    static std::optional<QString> getSerialNumber();
    // Address of firstPhysicalInterface(), or one of the failure texts.
    static QString getMACAddress();
    // "0A:1B:2C:3D:4E:5F" for the named interface; missing on any failure.
    static std::optional<QString> getMacAddress(const QString &interfaceName);
    // The interfaces backed by a hardware device with an Ethernet-type address (wired or
    // wireless), in interface-index order; loopback, bridges, tunnels and veths are not.
    static QStringList physicalInterfaces();
    // The first of physicalInterfaces(); "" when there is none.
    static QString firstPhysicalInterface();

    static QString getMachineModel();
    static bool isRunningVM();
    static std::optional<QList<QVariantMap>> getUSBDevices();

    static QString getHostName();
    static QString getMachineName();
    static QString getFullyQualifiedHostName();
    static QString getDomainName();
    static QString getDHCPScopeName();
    static QString getIPAddress();

    // The scanned machine's system version (MacSystemVersion); the others describe this host.
    static QString getSystemVersion();
    static QString getOSVersion();
    static QString getOSVersionInfo(bool withBuild);
    static QString sysCtlValue(const QString &name);
    static QString getOSPlatform();
    static QString getOSArchitecture();

    static QStringList getMountedVolumes();
    static std::optional<QString> getVolumeName(const QString &path);
    static MemInfo getSystemMemoryInfo();
    static QList<NetworkCardInfo> getNetworkInterfaces();
    static QString getNetworkInterfacesString();
    static QString getLanguageCulture();
    static QString getTimeZoneLocale();
};
