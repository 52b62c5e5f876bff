#pragma once

#include <QString>

// The helper's own program run as its scan worker (with `argument`): it reads one scan request on
// standard input, scans as the helper did in its own thread (the caller's mount view, log and
// rules), and writes the scan's notifications and its result on standard output
// (ScanWorkerChannel). A byte on standard input, or its end, cancels the scan. The helper kills it
// at the scan's time limit, and it dies with the helper. The engine's state is the process's: each
// scan gets a process of its own, so one stuck in a file system that never answers holds no other.
class ScanWorker
{
public:
    static const QString argument;

    // The message keys both sides use.
    static const QString uidKey;
    static const QString guidKey;
    static const QString rulesKey;
    static const QString logKey;
    static const QString notificationKey;
    static const QString parametersKey;
    static const QString successKey;
    static const QString cancelledKey;
    static const QString adwareDetectedKey;
    // The findings in a notification's parameters.
    static const QString detectedThreatsKey;
    // The scan's findings, encoded once (DetectedThreatsCoding) and sent in pieces of at most
    // findingsPieceBytes, before the notification that shows them and before the result: the
    // notification's "detectedThreats" and the result's groups are these bytes.
    static const QString findingsPieceKey;
    static constexpr qint64 findingsPieceBytes = 16 * 1024 * 1024;

    // First of all, before Qt opens anything.
    static void prepareProcess();
    // Serves one request; the process's exit code.
    static int run();
};
