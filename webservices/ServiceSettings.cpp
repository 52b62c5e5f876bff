#include "webservices/ServiceSettings.h"

#include "platform/ProductSettings.h"

namespace ServiceSettings {
namespace {
double positiveSeconds(const QString &key, double fallback)
{
    bool ok = false;
    const double seconds = ProductSettings::value(key, fallback).toDouble(&ok);
    return ok && seconds > 0 ? seconds : fallback;
}
} // namespace

QString updateServiceURL()
{
    QString url = ProductSettings::text(QStringLiteral("Network/UpdateServiceURL"),
                                        QStringLiteral("https://updates.tessaly.com"));
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString developmentHost()
{
    return ProductSettings::text(QStringLiteral("Network/DevelopmentHost"),
                                 QStringLiteral("updates-dev.tessaly.com"));
}

QString extraCAFile()
{
    return ProductSettings::text(QStringLiteral("Network/ExtraCAFile"));
}

double requestTimeoutSeconds()
{
    return positiveSeconds(QStringLiteral("Network/RequestTimeout"), 60.0);
}

double probeTimeoutSeconds()
{
    return positiveSeconds(QStringLiteral("Network/ProbeTimeout"), 10.0);
}

QString cloudAgentToken()
{
    return ProductSettings::text(QStringLiteral("Tokens/CloudAgent"),
                                 QStringLiteral("_RbqnGqTekvLyDoKjcWm"));
}

} // namespace ServiceSettings
