#pragma once

#include <QByteArray>
#include <QString>

// The host's own system files (/proc, /sys, /etc) are read below this root, so machine and
// process facts can be tested against a fake tree. Default "/"; unlike the scanned machine's
// root it is never taken from the environment.
class HostRoot
{
public:
    // "" for the real host, else the folder that stands for "/".
    static QString root();
    // The host path of an absolute system path ("/sys/class/net" -> "<root>/sys/class/net").
    static QString path(const QString &systemPath);
    // Small system file as text (trailing white space trimmed); empty when it cannot be read.
    static QByteArray readValue(const QString &systemPath);
    static void setRoot(const QString &root);
};
