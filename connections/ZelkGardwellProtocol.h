#pragma once

#include "base/AppNotifier.h"
#include "connections/BusError.h"
#include "connections/NullableText.h"
#include "engine/AdwareDetectionGroup.h"
#include "platform/BusConnection.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// What the helper implements (requests of the service and the application), in the protocol's
// order. GardwellProtocolAdaptor decodes each call, checking the classes of its archives, and
// hands it here with the request (caller's unique name and connection, for uid and polkit
// checks) and a reply that may be called once, later and from any thread.
class ZelkGardwellProtocol
{
public:
    using EndpointReply = std::function<void()>;
    // archive: the groups as the reply carries them (ProtocolCoding) when the implementation has
    // them encoded already, sent as they are; empty, and they are encoded from groups.
    using ScanReply = std::function<void(bool success, const QList<AdwareDetectionGroupPtr> &groups,
                                         const QByteArray &archive)>;
    using MoveReply = std::function<void(const BusError &error, const QStringList &failedPaths)>;
    using VersionReply = std::function<void(const NullableText &version)>;

    virtual ~ZelkGardwellProtocol() = default;

    // Runs handle, which decodes the call and hands it to one of the methods below, when the
    // implementation takes the request up: at once here; an implementation open to every user
    // serves its callers in turn.
    virtual void admit(const BusDelayedReply &request, std::function<void()> handle)
    {
        Q_UNUSED(request)
        handle();
    }

    virtual void connectWithEndpointReply(const BusDelayedReply &request, EndpointReply reply) = 0;
    virtual void scanFiles(const BusDelayedReply &request,
                           const std::shared_ptr<AppNotifier> &notifier,
                           const QString &signatureFilePath, const QString &logFilePath,
                           const QString &testLogFilePath, ScanReply reply)
        = 0;
    virtual void moveFilesToQuarantine(const BusDelayedReply &request, const QStringList &files,
                                       const QString &quarantineFolder,
                                       const QList<QVariantMap> &loginItems,
                                       const QByteArray &authorization, MoveReply reply)
        = 0;
    virtual void gardwellVersionWithReply(const BusDelayedReply &request, VersionReply reply) = 0;

    // A call the adaptor refused for its arguments (already answered with an error): the line
    // to log, which an implementation open to every user keeps within its per-caller limits.
    virtual void argumentsRefused(const BusDelayedReply &request, const QString &line)
    {
        qWarning().noquote() << line << "from" << request.caller();
    }
};
