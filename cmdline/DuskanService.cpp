/*
 * Builds and posts a telemetry record. urlForMethod gives the record address below the configured
 * base address, and recordJSON turns an event into the JSON body. registerTelemetryEvent sends
 * that body with a JSON content type and hands the HTTP status and the parsed answer to the
 * caller's completion. Without a configured address nothing is sent.
 */
#include "cmdline/DuskanService.h"

#include "base/MachineInfo.h"
#include "base/NetworkRequests.h"
#include "base/Utility.h"
#include "cmdline/ProductTokens.h"
#include "webservices/HttpTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
void insertUnlessMissing(QJsonObject &object, const QString &key, const QString &value)
{
    // Only a null string is skipped; an empty but non-null value is still written, as "key": "".
    if (!value.isNull())
        object.insert(key, value);
}
} // namespace

DuskanService &DuskanService::instance()
{
    static DuskanService service;
    return service;
}

QVariantMap DuskanService::requestDuskanHeaders() const
{
    return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

QString DuskanService::urlForMethod(int method) const
{
    const QString base = ProductTokens::telemetryServiceURL();
    // Any other method, or an empty base address, gives a null string, which
    // registerTelemetryEvent reads as nothing to send.
    if (method != RecordMethod || base.isEmpty())
        return {};
    return base + QStringLiteral("/v1/streams/client/record");
}

QByteArray DuskanService::recordJSON(const TelemetryEvent &event)
{
    QJsonObject header;
    insertUnlessMissing(header, QStringLiteral("uuid"), MachineInfo::getMachineID());
    header.insert(
        QStringLiteral("time"),
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy'-'MM'-'dd'T'HH:mm:ss'Z'")));

    QJsonObject caller;
    insertUnlessMissing(caller, QStringLiteral("name"), event.name());
    insertUnlessMissing(caller, QStringLiteral("trigger"), event.trigger());
    QJsonObject client;
    insertUnlessMissing(client, QStringLiteral("program"), event.program());
    insertUnlessMissing(client, QStringLiteral("build"), event.build());
    // The caller object is inserted even when both of its fields were skipped, as {}.
    client.insert(QStringLiteral("caller"), caller);
    insertUnlessMissing(client, QStringLiteral("architecture"), event.architecture());
    insertUnlessMissing(client, QStringLiteral("os_version"), event.osVersion());
    insertUnlessMissing(client, QStringLiteral("language"), event.language());
    insertUnlessMissing(client, QStringLiteral("filesystem"), event.filesystem());
    insertUnlessMissing(client, QStringLiteral("version"), Utility::getProductVersion());
    if (!event.components().isNull())
        client.insert(QStringLiteral("components"), QJsonArray {event.components()});

    // QJsonObject sorts its keys, so the top level is joined by hand to keep "header" first.
    return QByteArray("{\"header\":") + QJsonDocument(header).toJson(QJsonDocument::Compact)
        + ",\"client\":" + QJsonDocument(client).toJson(QJsonDocument::Compact) + '}';
}

bool DuskanService::registerTelemetryEvent(const TelemetryEvent &event,
                                           const Callback &completion) const
{
    const QString url = urlForMethod(RecordMethod);
    // With no address the completion still runs, with status 0 and no body, and the call reports
    // true.
    if (url.isEmpty()) {
        if (completion)
            completion(0, {});
        return true;
    }
    QNetworkRequest request
        = NetworkRequests::request(QUrl(url), ProductTokens::telemetryTimeoutSeconds());
    const QVariantMap headers = requestDuskanHeaders();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    const HttpAnswer answer = HttpTransport::exchange("POST", request, recordJSON(event));
    if (completion) {
        const QJsonDocument body = QJsonDocument::fromJson(answer.body);
        // A body that is not JSON reaches the completion as an invalid QVariant.
        completion(answer.arrived ? answer.statusCode : 0,
                   body.isNull() ? QVariant() : body.toVariant());
    }
    return true;
}
