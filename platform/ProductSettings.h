#pragma once

#include <QString>
#include <QVariant>

#include <functional>

// The product's own settings (not the user's): one INI file, /etc/tessaly/tessaly.conf
// (root-owned) or the file named by TESSALY_CONFIG. Each key falls back to the default its
// caller passes, so an absent file means the shipped values.
class ProductSettings
{
public:
    using ProblemReporter = std::function<void(const QString &line)>;

    static QString filePath();
    // A file that exists but cannot be read (no permission, not a regular file) gives every key
    // its default, and is reported once per process: a missing token or key would otherwise show
    // up much later as an unrelated failure.
    static QVariant value(const QString &key, const QVariant &defaultValue = {});
    static QString text(const QString &key, const QString &defaultValue = {});
    // A number of seconds; the fallback when the key is absent, not a number or not above 0.
    static double positiveSeconds(const QString &key, double fallback);
    // Where the report of an unreadable file goes; by default the program's log (a warning).
    static void setProblemReporter(ProblemReporter reporter);
};
