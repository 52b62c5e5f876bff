#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// One network interface: its name, hardware address and IPv4 addresses.
class NetworkCardInfo
{
public:
    QString ifaceName;
    std::optional<QString> macAddress;
    QString desc;
    QStringList ipAddresses;

    // "mac_address", "description" and "ips"; a missing value leaves its key out.
    QVariantMap dictionary() const;
    // "en0-MAC:0A:1B:2C:3D:4E:5F-192.168.1.20"
    QString toString() const;
};
