#pragma once

#include "QtPrinters.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

// A scanned-machine tree in a temporary folder: /Users with alice and bob, "Shared",
// ".localized" and a symbolic link, /Library, and the running user's home (root: /var/root).
// While it lives, TESSALY_ROOT, TESSALY_CONFIG, HOME and the XDG variables point into it, so
// nothing a test runs can reach the real machine's users, Trash or settings.
class FakeMac
{
public:
    FakeMac();
    ~FakeMac();
    FakeMac(const FakeMac &) = delete;
    FakeMac &operator=(const FakeMac &) = delete;

    // Canonical host path of the machine's "/".
    QString root() const { return m_root; }
    // Host path of a Mac path ("/Users/alice/Library" -> "<root>/Users/alice/Library").
    QString path(const QString &macPath) const;
    // Host path of the running user's home in the machine (what folder keys resolve against).
    QString runningUserHome() const;
    // Folder outside the machine for the product's own data (XDG) and scratch files.
    QString scratch() const { return m_scratch; }
    QString configFile() const;

    // Helpers that create entries by Mac path; each returns the host path.
    QString makeFolder(const QString &macPath) const;
    QString writeFile(const QString &macPath, const QByteArray &content = {}) const;
    QString makeLink(const QString &target, const QString &macPath) const;
    QString addUser(const QString &name) const;
    // Special entries: a named pipe, a listening-free socket and a Finder alias (bookmark data).
    QString makeFifo(const QString &macPath) const;
    QString makeSocket(const QString &macPath) const;
    QString makeAlias(const QString &macPath) const;
    // Writes a product settings key into the configuration file the fixture points at.
    void setProductSetting(const QString &key, const QVariant &value) const;

private:
    void setEnv(const char *name, const QString &value);

    QTemporaryDir m_dir;
    QString m_root;
    QString m_scratch;
    QHash<QByteArray, QByteArray> m_savedEnv;
    QHash<QByteArray, bool> m_hadEnv;
};
