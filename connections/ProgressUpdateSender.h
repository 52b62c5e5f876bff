/*
 * Declares the service-side implementation of the progress callback interface, which turns each
 * callback into a bus message for one connection.
 */
#pragma once

#include "connections/ZelkServiceProgressUpdate.h"

#include <QDBusConnection>
#include <QString>

// The service's way of calling back one application connection: each callback is a one-way
// message to that connection's unique name (the reply, if any, is ignored).
class ProgressUpdateSender : public ZelkServiceProgressUpdate
{
public:
    // The connection is held by value, and destination is the unique name that every message goes
    // to.
    ProgressUpdateSender(const QDBusConnection &connection, const QString &destination);

    // Lets the owner tell which application connection this sender calls back.
    QString destination() const { return m_destination; }

    void showScanProgress(const QString &title, const QString &message, double progress) override;
    void showMessage(const QString &title, const QString &message) override;
    void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups) override;
    void scanStarted() override;
    void scanComplete(bool success, const BusError &error, bool adwareDetected) override;
    void scanCancelled() override;
    void showRemovalProgress(const QString &title, const QString &message,
                             double progress) override;
    void removalComplete(bool success, const BusError &error, bool promptRestart,
                         qint32 removalCount, const QStringList &quarantineErrors) override;
    void showSignatureDownloadProgress(const QString &title, const QString &message,
                                       double progress) override;
    void signatureDownloadCancelled() override;
    void signatureCheckComplete(bool success) override;
    void replyServiceStateOK() override;
    void replyGardwellVersion(const NullableText &version) override;

private:
    // Returns whether the message was queued; the overrides ignore the result.
    bool send(const char *method, const QVariantList &arguments = {});

    QDBusConnection m_connection;
    // Set at construction; no member changes it afterwards.
    QString m_destination;
};
