#pragma once

#include "base/FindingIdentity.h"
#include "cmdline/Cmd.h"
#include "cmdline/ScanInfo.h"
#include "engine/AdwareScanner.h"

#include <QSet>
#include <QStringList>

// The "scan" command: checks the rules, validates its options, requires root, runs the
// process's scanner with console output or under the full-screen progress display, lists what
// was found, optionally removes it (and restarts when a finding asks for it) and records a
// telemetry event.
//
// Full-screen display ("-stdout summary"): the scan runs on a worker thread; the scanner's
// progress hook turns each report into a ScanInfo that is handed to the main thread, which draws
// it (and redraws every half second). Ctrl+C is taken by InterruptWatcher's thread, which closes
// the screen under the command's lock, prints "Scan cancelled." and ends the process with 0.
class ScanCmd : public Cmd, public AdwareScannerDelegate
{
public:
    static const ScanCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    // Runs a fresh command object.
    bool execute(const QStringList &arguments) const override;

    static bool validateTagValue(const QString &tag);
    // "[" + 50 cells + "]"; cell i is "=" when percent * 0.5 >= i.
    static QString buildBarGraph(float percent);
    // The lines of the detection list, as printed after a scan.
    QStringList detectionLines(const QList<AdwareDetectionGroupPtr> &groups);
    void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups);
    // False when the family already showed this finding (the same file, or the same text).
    bool checkDisplayDuplicateItem(const QString &adwareName, const QString &description);

    // The results file: every rule item the scanner detected, as
    // <ScanResults><Detections><Detection><Info>...</Info><Action>...</Action></Detection>...
    // Replaces the file at the path (the old one stays whole when the new one cannot be
    // written); false when it cannot be written, with the cause in error. The findings whose
    // hashing ran out of time (their hash is empty) go to `unhashed`.
    static bool generateScanResults(const QString &path, bool ignorePU, QString *error = nullptr,
                                    QStringList *unhashed = nullptr);
    // An XML scan log of the header, the rules version and the system, with empty summary,
    // options and items. `scanTimeStart` is not used.
    static bool generateScanLog(const QString &path, const QString &scanTimeStart);
    // The class code of the results file: 1 file, 2 folder, 4 login item, 8 browser extension,
    // 0 any other rule item.
    static qint64 resultsClassOf(const AdwareRemovalAction &item);

    // AdwareScannerDelegate
    void consoleStatusMessage(AdwareScanner &, const QString &message) override;
    void consoleErrorMessage(AdwareScanner &, const QString &message) override;

    // Full-screen display.
    static void scanStart();
    bool runFullScreenScan();
    void scanUpdate(const ScanInfo &info);
    void scanUpdateTimer();
    void scanEnd();
    // Hands a record to the main thread, where it is drawn.
    static void scanCallback(const ScanInfo &info);
    void scanCallbackNotification(const ScanInfo &info);

private:
    ScanCmd() = default;
    bool run(const QStringList &arguments);
    void removeAndReport(bool noReboot);
    static void writeScanResults(bool ignorePU);

    QSet<FindingIdentity> m_duplicateDisplayItems;
};
