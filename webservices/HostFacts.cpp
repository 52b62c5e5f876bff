#include "webservices/HostFacts.h"

#include "BundleInfo.h"
#include "webservices/HttpTransport.h"
#include "webservices/ServiceLog.h"
#include "webservices/ServiceSettings.h"

#include <QFile>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>

namespace HostFacts {

QString appVersion()
{
    const QString shortVersion = QString::fromLatin1(BundleInfo::shortVersion);
    const QString build = QString::fromLatin1(BundleInfo::buildVersion);
    if (shortVersion.isEmpty() || build.isEmpty())
        return {};
    return build.contains(QLatin1Char('.')) ? build : shortVersion + QLatin1Char('b') + build;
}

QString systemVersion()
{
    return QSysInfo::prettyProductName();
}

QString hardwareUUID()
{
    QFile file(QStringLiteral("/sys/class/dmi/id/product_uuid"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(64)).trimmed().toUpper();
}

bool urlPageContent(const QString &url, QString &content)
{
    const QUrl address(url);
    const HttpAnswer probe = HttpTransport::exchange(
        "GET", HttpTransport::request(address, ServiceSettings::probeTimeoutSeconds()));
    if (!probe.arrived) {
        ServiceLog::error(QStringLiteral("Cannot reach %1: %2")
                              .arg(address.toString(QUrl::RemoveUserInfo), probe.errorText));
        return false;
    }
    const HttpAnswer page = HttpTransport::exchange(
        "GET", HttpTransport::request(address, ServiceSettings::requestTimeoutSeconds()));
    if (!page.arrived || page.body.isEmpty())
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(page.body);
    if (utf8.hasError())
        return false;
    content = text;
    return !text.isEmpty();
}

} // namespace HostFacts
