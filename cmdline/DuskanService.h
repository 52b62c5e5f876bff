#pragma once

#include "cmdline/TelemetryEvent.h"
#include "webservices/WebService.h"

#include <QByteArray>

// Client of the telemetry service: posts one event as a JSON record.
class DuskanService : public WebService
{
public:
    enum Method { RecordMethod = 0 };

    static DuskanService &instance();

    QVariantMap requestDuskanHeaders() const;
    // The record address below the configured base address; null for another method or when no
    // telemetry address is configured.
    QString urlForMethod(int method) const;

    // Posts the record and waits (a bounded time) for the answer, so a command-line process
    // does not end before its request leaves. The completion gets the HTTP status, 0 when no
    // answer came. Always true.
    bool registerTelemetryEvent(const TelemetryEvent &event, const Callback &completion) const;

    // The record: "header" before "client", as the service reads it.
    static QByteArray recordJSON(const TelemetryEvent &event);

private:
    DuskanService() = default;
};
