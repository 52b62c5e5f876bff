#pragma once

#include <QString>
#include <QVersionNumber>

#include <optional>

// The running operating system's own version, from os-release (read below HostRoot): the
// structured version ("VERSION_ID") and the human-readable text ("PRETTY_NAME").
class OsRelease
{
public:
    // Missing when os-release names no numeric version.
    static std::optional<QVersionNumber> version();
    // "" when os-release has no readable name.
    static QString prettyName();
    // One field of os-release with its quotes removed; "" when absent.
    static QString field(const QString &key);
};
