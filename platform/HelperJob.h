#pragma once

#include <QString>

// The system job of a helper label: its system-bus activation file below the helper prefix
// (product setting "Install/HelperPrefix", default /usr/local), the program that file starts and
// that program's bundle version (from its embedded information list).
class HelperJob
{
public:
    static QString helperPrefix();
    static QString activationFilePath(const QString &label);
    // The activation file's Exec= program; empty without a job or when it names no absolute path.
    static QString programPath(const QString &label);
    // "CFBundleVersion" of that program; "" without a job or a list.
    static QString bundleVersion(const QString &label);
};
