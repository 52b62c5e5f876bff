#include "platform/ProductSettings.h"

#include <QSettings>

QString ProductSettings::filePath()
{
    const QString configured = qEnvironmentVariable("TESSALY_CONFIG");
    return configured.isEmpty() ? QStringLiteral("/etc/tessaly/tessaly.conf") : configured;
}

QVariant ProductSettings::value(const QString &key, const QVariant &defaultValue)
{
    // Read afresh each time: tests point TESSALY_CONFIG at new files between cases.
    QSettings settings(filePath(), QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

QString ProductSettings::text(const QString &key, const QString &defaultValue)
{
    return value(key, defaultValue).toString();
}

double ProductSettings::positiveSeconds(const QString &key, double fallback)
{
    bool ok = false;
    const double seconds = value(key, fallback).toDouble(&ok);
    return ok && seconds > 0 ? seconds : fallback;
}
