#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The rights polkit knows for the helper: the actions its installed policy declares. Polkit reads
// its actions only from policy files that root installs (blessing writes the helper's), so this
// is where a right "exists in the authorization database" here.
class InstalledRights
{
public:
    // Largest policy file read; ours is a few kilobytes.
    static constexpr qint64 maxPolicySize = 1024 * 1024;

    // The action ids of the installed policy of the label; empty when none is installed or it
    // cannot be read (logged).
    static QStringList actionIds(const QString &label);
    // The action ids a policy document declares, in document order; empty when it does not parse.
    static QStringList actionIdsOfPolicy(const QByteArray &policy);
};
