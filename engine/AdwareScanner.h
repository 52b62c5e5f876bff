#pragma once

#include "base/FindingIdentity.h"
#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareRemovalAction.h"
#include "engine/LoginItemEntry.h"
#include "engine/SignatureData.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AdwareScanner;
class AppNotifier;
class BrowserExtCollection;
class BrowserExtension;
class ChromeExtCollection;
class FirefoxExtCollection;
class Logger;
class SafariExtCollection;

// The console delegate of the in-process loop; every method is optional.
class AdwareScannerDelegate
{
public:
    virtual ~AdwareScannerDelegate() = default;
    virtual void adwareScannerDidStart(AdwareScanner &) { }
    virtual void adwareScannerDidCancel(AdwareScanner &) { }
    virtual void adwareScannerDidComplete(AdwareScanner &) { }
    virtual void consoleStatusMessage(AdwareScanner &, const QString &) { }
    virtual void consoleErrorMessage(AdwareScanner &, const QString &) { }
    virtual void didDetectThreat(AdwareScanner &, const AdwareDetectionGroupPtr &) { }
};

// The two calls of the front end's callback interface that the in-process loop sends.
class ScanProgressCallback
{
public:
    virtual ~ScanProgressCallback() = default;
    virtual void showScanProgress(const QString &title, const QString &message, double progress)
        = 0;
    virtual void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups) = 0;
};

// What the engine needs of the XPC service's delegate; the service implements it.
class AdwareScannerServiceDelegate
{
public:
    virtual ~AdwareScannerServiceDelegate() = default;
    // The callback proxy of the front end's current connection; null without one.
    virtual std::shared_ptr<ScanProgressCallback> xpcConnectionProxy() = 0;
    virtual bool cancelScanning() = 0;
};

// Where the helper loop's scan notifications go.
class ScanNotificationPoster
{
public:
    virtual ~ScanNotificationPoster() = default;
    virtual bool post(const QString &name, const QVariantMap &parameters,
                      const AppNotifier *notifier)
        = 0;
};

// The default poster: ZelkNotification on the system bus, to every observer, or only to the
// connections of one uid (the scan caller's) when given.
class ZelkScanNotificationPoster : public ScanNotificationPoster
{
public:
    explicit ZelkScanNotificationPoster(std::optional<uint> callerUid = std::nullopt)
        : m_callerUid(callerUid)
    {
    }
    bool post(const QString &name, const QVariantMap &parameters,
              const AppNotifier *notifier) override;

private:
    std::optional<uint> m_callerUid;
};

// One progress report of the in-process loop for a progress display: sent before each family
// (familiesScanned of familiesTotal done) and once at the end with the outcome and the groups.
// The in-process scan's progress. The work is the files whose contents the scan reads and
// matches (handed to its threads as the walk lists them) and the families: `fraction` is the
// share of both that is done, never going back when more files are listed.
struct ScanProgress
{
    QString familyName;
    double fraction = 0.0;
    qint64 filesRead = 0; // files read and matched so far
    qint64 filesAnswered = 0; // of filesToRead, answered (read now or earlier)
    qint64 filesToRead = 0; // files the scan will read, as far as listed
    void updateFraction();
    qint64 familiesScanned = 0;
    qint64 familiesTotal = 0;
    qint64 itemsScanned = 0;
    qint64 itemsDetected = 0;
    bool finished = false;
    bool success = false;
    bool cancelled = false;
    QList<AdwareDetectionGroupPtr> groups;
};

// The per-process scan engine: it owns the rule file (finding, validating, deciphering, loading,
// installing, the bundled fallback), runs a scan over every family of the rules and keeps the
// detected groups. scan() is the in-process loop, scanGUIRoot() the helper's loop, which reports
// through scan notifications. One scan at a time per process.
class AdwareScanner
{
public:
    // The shared scanner, created on first use.
    static AdwareScanner &instance();

    AdwareScanner();
    explicit AdwareScanner(const QString &signatureFilePath);
    ~AdwareScanner();
    AdwareScanner(const AdwareScanner &) = delete;
    AdwareScanner &operator=(const AdwareScanner &) = delete;

    // ---- Rule file -----------------------------------------------------------------------
    static QString signatureFileName() { return QStringLiteral("signatures.ref"); }
    // "signatures.ref" in the product's data folder (created when missing).
    static QString defaultSignatureFilePath();
    QString getSignatureFilePath() const;
    QString sigFilePath() const;
    void setSigFilePath(const QString &path);

    static bool isValidSignatureFile(const QString &path);
    // isValidSignatureFile() without a second read when the path names the file the loaded
    // rules were validated from and its status (device, inode, size, times) shows it unchanged
    // since. An edit in place of the same size within one tick of the file system's clock is
    // not told apart; a scan uses the rules it loaded either way.
    bool signatureFileIsValid(const QString &path) const;
    // The deciphered document as UTF-16 with a byte-order mark; null when it cannot be read or
    // deciphers to nothing.
    static QByteArray decryptSignatureFileData(const QString &path);
    static QByteArray decryptSignatureData(QByteArray stored);
    bool readSignaturesFromFile();
    // Installs the bundled rule file at the default location, enciphered with the program-wide
    // key (the bundle is written with the shipped key).
    bool installInternalSigFile();
    bool extractDefaultSignatures();
    // Loads the bundled rules from the bundle itself, leaving the rule file as it is.
    bool readBundledSignatures();
    void loadSignatures();
    // A path or "file://" address of a downloaded rule file.
    bool updateSignatureFile(const QString &pathOrAddress, QString *error = nullptr);
    // Installs rules held in memory (a download) once they validate: what was checked is what
    // is installed, whatever happens to a file on the way.
    bool installSignatureData(const QByteArray &data, QString *error = nullptr);
    bool checkValidSignatures();
    bool signatureFileExists() const;
    // Fetches the rule file from the product's web site ("Network/WebSiteURL") and installs it
    // only when it validates.
    bool downloadSignatureFile();

    SignatureDataPtr signatureData() const;
    void setSignatureData(const SignatureDataPtr &data);

    // ---- Rule items ----------------------------------------------------------------------
    AdwareRemovalActionPtr parseAdwareItemNode(const SignatureNode &item,
                                               const QString &adwareName);
    AdwareRemovalActionPtr parseAdwareItemSignature(const QVariantMap &item,
                                                    const QString &adwareName);
    static bool isExtensionRuleType(const SignatureNode &item);
    QList<std::shared_ptr<BrowserExtension>> findMatchingExtensions(const QString &namePattern,
                                                                    const QString &contentPattern);
    // The same search under its other name.
    QList<std::shared_ptr<BrowserExtension>> findMatchingYaraRule(const QString &namePattern,
                                                                  const QString &contentPattern)
    {
        return findMatchingExtensions(namePattern, contentPattern);
    }

    // ---- Settings ------------------------------------------------------------------------
    void loadBrowserExtensionsList();
    bool ignorePUPs() const { return m_ignorePUPs; }
    void setIgnorePUPs(bool value) { m_ignorePUPs = value; }
    bool ignoreBrowserExtensions() const { return m_ignoreBrowserExtensions; }
    void setIgnoreBrowserExtensions(bool value) { m_ignoreBrowserExtensions = value; }
    // The helper's cancel request; safe from any thread.
    bool cancelScanning() const { return m_cancelScanning; }
    void setCancelScanning(bool value) { m_cancelScanning = value; }
    void setServiceDelegate(AdwareScannerServiceDelegate *delegate)
    {
        m_serviceDelegate = delegate;
    }
    void setAppNotifier(const AppNotifier *notifier) { m_appNotifier = notifier; }
    void setDelegate(AdwareScannerDelegate *delegate) { m_delegate = delegate; }
    AdwareScannerDelegate *delegate() const { return m_delegate; }
    // The default posts through ZelkNotification (to every observer, or to one uid when set).
    void setNotificationPoster(std::shared_ptr<ScanNotificationPoster> poster);
    // Reports of the in-process loop for a progress display (apart from the service delegate).
    void setProgressHook(std::function<void(const ScanProgress &)> hook);

    // ---- Scans ---------------------------------------------------------------------------
    bool scan(AdwareScannerDelegate *delegate);
    bool scan();
    bool scanGUIRoot();

    bool adwareDetected() const { return m_adwareDetected; }
    QList<AdwareDetectionGroupPtr> detectedAdwareItems() const { return m_detectedAdwareItems; }
    double scanTime() const { return m_scanTime; }
    bool needsReboot() const;

    // The scan's shared state, kept where the rule items read and set it.
    QList<LoginItemEntry> loginItems() const;
    bool isRemovingChromeExtension() const;
    bool isRemovingFirefoxExtension() const;
    bool isRemovingSafariExtension() const;
    QString getLoginItemsFromLastScan() const { return m_loginItemsAtLastScan; }

    // ---- Console output ------------------------------------------------------------------
    void statusOut(const QString &text);
    void errorOut(const QString &text);
    void showScanProgress();

    // ---- The scanner's own file list and counters -----------------------------------------
    void appendFileToRemove(const QString &path);
    qsizetype countFilesToRemove() const { return m_fileRemovalList.size(); }
    bool pathIsInRemovalList(const QString &path) const { return m_fileRemovalList.contains(path); }
    void refreshFileRemovalList() { m_fileRemovalList.clear(); }
    void removeFiles();
    std::shared_ptr<ChromeExtCollection> getChromeExtCollection();
    std::shared_ptr<FirefoxExtCollection> getFirefoxExtCollection();
    std::shared_ptr<SafariExtCollection> getSafariExtCollection();
    qint64 getCurrentSigVersion() const { return 0; }
    qint64 getLoadedAdwareSigCount() const { return 0; }
    qint64 getLoadedSigsVersion() const { return 0; }
    QString getLogFile() const;
    QStringList getAllAdwareItems(const AdwareRemovalActionPtr &item);
    bool isFilePathExcluded(const AdwareRemovalActionPtr &item);
    bool isDuplicateAdware(const AdwareRemovalActionPtr &item) const;
    bool checkDisplayDuplicateItem(const QString &adwareName, const QString &description);

    qint32 removedItemCount = 0;
    qint32 duplicateItemCount = 0;
    qint32 failedRemovedItemCount = 0;
    qint32 removedFolderCount = 0;

private:
    enum class Loop { InProcess, Helper };

    bool readSignaturesFromFile(const QString &path);
    // Checks and loads the file from one deciphering; false when it is not a valid rule file.
    bool loadValidSignatureFile(const QString &path);
    void rememberLoadedRulePath(const QString &path);
    bool walkFamilies(Loop loop);
    // Names the scanned machine and the rules on the first status lines and in the leveled
    // log; false (with the reason shown) when the root names no folder.
    bool announceScan();
    // Sums up what the scan could not search on its status line and in the scan log.
    void reportSkips();
    bool isCancelled(Loop loop) const;
    void postNotification(const QString &name, const QVariantMap &parameters);
    void reportProgress(const ScanProgress &progress);
    void addFinding(AdwareDetectionGroup &group, const AdwareRemovalActionPtr &action,
                    ScanProgress &progress);
    void logFinding(const QString &adwareName, const AdwareRemovalAction &action);

    mutable QMutex m_dataMutex;
    SignatureDataPtr m_signatureData;
    QString m_sigFilePath;
    // The file the loaded rules came from, and a notice for the next scan's status lines when
    // the bundled rules stand in for an invalid rule file.
    QString m_loadedRulePath;
    QString m_rulesNotice;
    // The status of the rule file as it was when the loaded rules were validated from it.
    struct FileStamp
    {
        QString path;
        QByteArray status;
    };
    std::optional<FileStamp> m_validatedRuleFile;

    bool m_adwareDetected = false;
    bool m_ignorePUPs = false;
    bool m_ignoreBrowserExtensions = false;
    std::atomic<bool> m_cancelScanning {false};
    AdwareScannerDelegate *m_delegate = nullptr;
    AdwareScannerServiceDelegate *m_serviceDelegate = nullptr;
    const AppNotifier *m_appNotifier = nullptr;
    std::shared_ptr<ScanNotificationPoster> m_poster;
    std::function<void(const ScanProgress &)> m_progressHook;

    QStringList m_fileRemovalList;
    std::unique_ptr<Logger> m_logger;
    std::shared_ptr<ChromeExtCollection> m_chromeExtensions;
    std::shared_ptr<FirefoxExtCollection> m_firefoxExtensions;
    std::shared_ptr<SafariExtCollection> m_safariExtensions;
    QString m_loginItemsAtLastScan;
    QList<AdwareDetectionGroupPtr> m_detectedAdwareItems;
    double m_scanTime = 0.0;
    std::optional<QSet<FindingIdentity>> m_duplicateDisplayItems;
};
