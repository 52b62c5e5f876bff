#pragma once

#include <QString>
#include <QVariant>

// The product's own settings (not the user's): one INI file, /etc/tessaly/tessaly.conf
// (root-owned) or the file named by TESSALY_CONFIG. Each key falls back to the default its
// caller passes, so an absent file means the shipped values.
class ProductSettings
{
public:
    static QString filePath();
    static QVariant value(const QString &key, const QVariant &defaultValue = {});
    static QString text(const QString &key, const QString &defaultValue = {});
    // A number of seconds; the fallback when the key is absent, not a number or not above 0.
    static double positiveSeconds(const QString &key, double fallback);
};
