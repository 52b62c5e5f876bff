#pragma once

#include "connections/BusError.h"
#include "connections/NullableText.h"
#include "engine/AdwareDetectionGroup.h"

#include <QList>
#include <QString>
#include <QStringList>

// The callbacks of the scan service into the application (all one-way), in the protocol's
// order: implemented by the application's callback object, which AdwareScanAgent exports on its
// connection through ProgressUpdateAdaptor, and sent by the service through
// ProgressUpdateSender.
class ZelkServiceProgressUpdate
{
public:
    virtual ~ZelkServiceProgressUpdate() = default;

    virtual void showScanProgress(const QString &title, const QString &message, double progress)
        = 0;
    virtual void showMessage(const QString &title, const QString &message) = 0;
    virtual void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups) = 0;
    virtual void scanStarted() = 0;
    virtual void scanComplete(bool success, const BusError &error, bool adwareDetected) = 0;
    virtual void scanCancelled() = 0;
    virtual void showRemovalProgress(const QString &title, const QString &message, double progress)
        = 0;
    virtual void removalComplete(bool success, const BusError &error, bool promptRestart,
                                 qint32 removalCount, const QStringList &quarantineErrors)
        = 0;
    virtual void showSignatureDownloadProgress(const QString &title, const QString &message,
                                               double progress)
        = 0;
    virtual void signatureDownloadCancelled() = 0;
    virtual void signatureCheckComplete(bool success) = 0;
    virtual void replyServiceStateOK() = 0;
    virtual void replyGardwellVersion(const NullableText &version) = 0;
};
