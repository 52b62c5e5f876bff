/*
 * Implements each progress callback by appending a short line under one mutex, so a test on the
 * main thread can read, in order, what the bus delivered. Some callbacks also keep their data: the
 * detected groups, the removal and download fractions, and the quarantine errors. Readers return
 * copies taken under the lock. folded collapses runs of one progress line, so an expectation does
 * not depend on how many progress updates came.
 */
#pragma once

#include "connections/ZelkServiceProgressUpdate.h"

#include <QMutex>
#include <QStringList>

// The application's callback object in the service tests: records each callback as a short
// line, in order, with the last groups and removal outcome.
class CallbackRecorder : public ZelkServiceProgressUpdate
{
public:
    QStringList calls() const
    {
        QMutexLocker lock(&m_lock);
        return m_calls;
    }
    // The calls with repeated progress lines folded into one.
    QStringList folded() const
    {
        // Only consecutive repeats of a line ending in "progress" are merged. For example,
        // [download progress, download progress, rules checked 0] becomes [download progress,
        // rules checked 0], while two "rules checked 0" lines in a row would both stay.
        QStringList lines;
        // calls() returns a copy taken under the lock, so this loop runs without holding it.
        for (const QString &call : calls()) {
            if (lines.isEmpty() || lines.last() != call
                || !call.endsWith(QLatin1String("progress")))
                lines.append(call);
        }
        return lines;
    }
    QList<AdwareDetectionGroupPtr> groups() const
    {
        QMutexLocker lock(&m_lock);
        return m_groups;
    }
    QList<double> removalFractions() const
    {
        QMutexLocker lock(&m_lock);
        return m_removalFractions;
    }
    QList<double> downloadFractions() const
    {
        QMutexLocker lock(&m_lock);
        return m_downloadFractions;
    }
    QStringList quarantineErrors() const
    {
        QMutexLocker lock(&m_lock);
        return m_quarantineErrors;
    }
    // Only the call lines and the fractions restart. The groups and quarantine errors stay until
    // the next callback replaces them.
    void clear()
    {
        QMutexLocker lock(&m_lock);
        m_calls.clear();
        m_removalFractions.clear();
        m_downloadFractions.clear();
    }

    void showScanProgress(const QString &, const QString &, double) override
    {
        add(QStringLiteral("scan progress"));
    }
    void showMessage(const QString &title, const QString &) override { add("message " + title); }
    // The groups and their line are written under one lock, so a reader never sees the line
    // without the groups.
    void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups) override
    {
        QMutexLocker lock(&m_lock);
        m_groups = groups;
        m_calls.append(QStringLiteral("detected %1").arg(groups.size()));
    }
    void scanStarted() override { add(QStringLiteral("scan started")); }
    void scanComplete(bool success, const BusError &, bool detected) override
    {
        // arg prints each bool as 1 or 0, for example "scan complete 0 0".
        add(QStringLiteral("scan complete %1 %2").arg(success).arg(detected));
    }
    void scanCancelled() override { add(QStringLiteral("scan cancelled")); }
    void showRemovalProgress(const QString &, const QString &message, double progress) override
    {
        QMutexLocker lock(&m_lock);
        m_removalFractions.append(progress);
        m_calls.append(QStringLiteral("removal progress"));
    }
    void removalComplete(bool success, const BusError &error, bool restart, qint32 count,
                         const QStringList &errors) override
    {
        QMutexLocker lock(&m_lock);
        m_quarantineErrors = errors;
        // The line holds success, "-" for a null error or "error", restart, count and the number
        // of errors. For example, "removal complete 1 - 0 2 0".
        m_calls.append(QStringLiteral("removal complete %1 %2 %3 %4 %5")
                           .arg(success)
                           .arg(error.isNull() ? "-" : "error")
                           .arg(restart)
                           .arg(count)
                           .arg(errors.size()));
    }
    void showSignatureDownloadProgress(const QString &, const QString &, double progress) override
    {
        QMutexLocker lock(&m_lock);
        m_downloadFractions.append(progress);
        m_calls.append(QStringLiteral("download progress"));
    }
    void signatureDownloadCancelled() override { add(QStringLiteral("download cancelled")); }
    void signatureCheckComplete(bool success) override
    {
        add(QStringLiteral("rules checked %1").arg(success));
    }
    void replyServiceStateOK() override { add(QStringLiteral("service ok")); }
    void replyGardwellVersion(const NullableText &version) override
    {
        add("helper version " + version.text());
    }

private:
    void add(const QString &call)
    {
        QMutexLocker lock(&m_lock);
        m_calls.append(call);
    }

    // Mutable so that the const readers can lock it.
    mutable QMutex m_lock;
    QStringList m_calls;
    QList<AdwareDetectionGroupPtr> m_groups;
    QList<double> m_removalFractions;
    QList<double> m_downloadFractions;
    QStringList m_quarantineErrors;
};
