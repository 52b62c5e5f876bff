#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// What tessaly-bless does as root: checks the shipped helper's detached signature, then installs
// the very bytes it checked as the helper (atomic rename), its signature, the system-bus
// activation file, the bus policy and the polkit policy, and asks the system bus to reload; and
// at uninstall removes all of them again and stops the running helper. Every place comes from the
// product settings (root's file), never from the caller: "Install/HelperPrefix",
// "Install/BusPolicyDir" (/etc/dbus-1/system.d) and "Install/PolkitActionsDir"
// (/usr/share/polkit-1/actions). Every folder on the way, and the installer's own (the polkit
// policy names it), must be root's alone, sticky folders such as /tmp refused, and on no FUSE
// file system; it is walked without following anyone else's link (TrustedFolder), for removal
// too; the files that name a program root runs name it by the walked path. Folders are made 0755,
// the helper 0755 and the other files 0644, whatever the umask.
class HelperBlesser
{
public:
    static QString busPolicyPath(const QString &label);
    static QString polkitPolicyPath(const QString &label);
    // Everything bless installs, the helper first.
    static QStringList installedPaths(const QString &label);

    // sourcePath: the helper to install; its signature is sourcePath + ".sig".
    static bool bless(const QString &label, const QString &sourcePath,
                      const QString &blessProgramPath, QString *why);
    // Removes the activation file and the bus policy (so nothing starts or reaches the helper
    // again), stops the running helper, then removes the helper, its signature and the polkit
    // policy, and last the installer itself when installerPath (its own program) is given.
    // Files already gone count as removed; what failed is said in why.
    static bool remove(const QString &label, const QString &installerPath, QString *why);

    static QString fill(QString text, const QString &label, const QString &helper,
                        const QString &bless);

private:
    // Writes into the open folder the file named by path (for messages: its walked folder's).
    static bool writeAtomically(int folder, const QString &path, const QByteArray &bytes, int mode,
                                QString *why);
    // The program at path, named by its walked folder; empty when the walk is refused.
    static QString walkedProgram(const QString &path, QString *why);
    // A missing folder on the way counts as removed. With sameAs, only that very file goes.
    static bool removeFile(const QString &path, QString *why, const struct stat *sameAs = nullptr);
    static bool stopRunningHelper(const QString &label, const QString &helper, QString *why);
    static bool removeInstaller(const QString &installerPath, QString *why);
};
