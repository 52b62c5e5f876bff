#pragma once

#include "engine/AdwareDetectionGroup.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One progress record of a scan for the full-screen display.
struct ScanInfo
{
    // Ends the display without detections / with the groups in detectedAdware.
    static constexpr qint32 FinishedState = 3;
    static constexpr qint32 DetectedState = 4;

    bool scanSuccess = false;
    float scanCompletion = 0; // percent
    qint32 scanState = -1;
    std::optional<QDateTime> startTime = QDateTime::currentDateTimeUtc();
    QString scanMessage = QStringLiteral("Starting threat scan...");
    QString adwareName = QStringLiteral("");
    qint64 objectsScanned = 0;
    qint64 itemsDetected = 0;
    std::optional<QList<AdwareDetectionGroupPtr>> detectedAdware;

    // "mm:ss" since startTime (minutes may run past two digits); "" without a start time.
    QString elapsedTime(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
};
