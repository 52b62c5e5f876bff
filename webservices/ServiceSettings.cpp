#include "webservices/ServiceSettings.h"

#include "platform/ProductSettings.h"

namespace ServiceSettings {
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

QString cloudAgentToken()
{
    return ProductSettings::text(QStringLiteral("Tokens/CloudAgent"),
                                 QStringLiteral("_RbqnGqTekvLyDoKjcWm"));
}

} // namespace ServiceSettings
