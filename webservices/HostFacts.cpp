/*
 * Fetches a page as UTF-8 text with two GET exchanges: a probe under the short probe time-out,
 * whose failure is logged, then the real fetch under the normal request time-out.
 */
#include "webservices/HostFacts.h"

#include "base/SystemLogger.h"
#include "webservices/HttpTransport.h"
#include "webservices/ServiceSettings.h"

#include <QStringDecoder>
#include <QUrl>

namespace HostFacts {

bool urlPageContent(const QString &url, QString &content)
{
    const QUrl address(url);
    const HttpAnswer probe = HttpTransport::exchange(
        "GET", HttpTransport::request(address, ServiceSettings::probeTimeoutSeconds()));
    if (!probe.arrived) {
        SystemLogger::instance().error(
            "%s",
            qUtf8Printable(QStringLiteral("Cannot reach %1: %2")
                               .arg(address.toString(QUrl::RemoveUserInfo), probe.errorText)));
        return false;
    }
    const HttpAnswer page = HttpTransport::exchange(
        "GET", HttpTransport::request(address, ServiceSettings::requestTimeoutSeconds()));
    if (!page.arrived || page.body.isEmpty())
        return false;
    // Stateless decoding with hasError() rejects any body that is not valid UTF-8; content is set
    // only on the final path, so every false return before it leaves content untouched.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(page.body);
    if (utf8.hasError())
        return false;
    content = text;
    return !text.isEmpty();
}

} // namespace HostFacts
