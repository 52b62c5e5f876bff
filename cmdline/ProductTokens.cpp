/*
 * Reads the product settings for requests; the token and the timeout hand their defaults to
 * ProductSettings.
 */
#include "cmdline/ProductTokens.h"

#include "platform/ProductSettings.h"

namespace ProductTokens {

QString productToken()
{
    return ProductSettings::text(QStringLiteral("Tokens/Product"),
                                 QStringLiteral("Qe7tLzrN2ksXvaBc9HyU"));
}

QString telemetryServiceURL()
{
    QString url = ProductSettings::text(QStringLiteral("Network/TelemetryServiceURL"));
    // Trailing slashes are dropped, so "a//" gives "a".
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

double telemetryTimeoutSeconds()
{
    return ProductSettings::positiveSeconds(QStringLiteral("Network/TelemetryTimeout"), 10.0);
}

} // namespace ProductTokens
