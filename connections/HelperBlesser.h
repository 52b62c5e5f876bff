#pragma once

#include <QByteArray>
#include <QString>

// What tessaly-bless does as root: checks the shipped helper's detached signature, then installs
// the very bytes it checked as the helper (atomic rename), its signature, the system-bus
// activation file, the bus policy and the polkit policy, and asks the system bus to reload.
// Every place comes from the product settings (root's file), never from the caller:
// "Install/HelperPrefix", "Install/BusPolicyDir" (/etc/dbus-1/system.d) and
// "Install/PolkitActionsDir" (/usr/share/polkit-1/actions).
class HelperBlesser
{
public:
    static QString busPolicyPath(const QString &label);
    static QString polkitPolicyPath(const QString &label);

    // sourcePath: the helper to install; its signature is sourcePath + ".sig".
    static bool bless(const QString &label, const QString &sourcePath,
                      const QString &blessProgramPath, QString *why);

    static QString fill(QString text, const QString &label, const QString &helper,
                        const QString &bless);

private:
    static bool writeAtomically(const QString &path, const QByteArray &bytes, int mode,
                                QString *why);
};
