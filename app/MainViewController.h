#pragma once

#include "app/AdwareDetectionWindowController.h"
#include "app/AdwareRemovalFollowUpWindowController.h"
#include "app/DockProgressView.h"
#include "app/MessageWindowController.h"
#include "app/ProgressWindowController.h"
#include "app/SheetMessage.h"
#include "app/TouchBarProvider.h"
#include "connections/ZelkServiceProgressUpdate.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/DetectedThreatsPieces.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class HighlightButton;
class QFrame;
class QLabel;
class WebLinkButton;

// The main view and the centre of the scan and removal flow: the Scan, Next steps and Get help
// panels, the scan start with its rules check, the callback object of every service connection,
// the five scan notifications, and the sheets, Dock and Touch Bar progress that follow from them.
class MainViewController : public QWidget, public ZelkServiceProgressUpdate, public TouchBarProvider
{
    Q_OBJECT
public:
    // Asking running browsers to quit; tests replace it (quitting acts on the host).
    struct ApplicationControl
    {
        std::function<bool(const QString &name)> isApplicationRunning;
        std::function<bool(const QString &name)> terminateApplication;
    };

    explicit MainViewController(QWidget *parent = nullptr);
    ~MainViewController() override;

    void viewDidLoad();
    // The one-time set-up: texts, idle display, callback registration, notifications.
    void initMainView();
    // The busy display, on the main thread after the current event.
    void showScanProgress(bool busy);
    // Scan is enabled when the argument is true and the helper is installed.
    void enableScan(bool enable);
    // A click on Scan: at most one rules check, then the scan.
    void startAdwareScan();

    void showMessageAlert(const SheetMessage &message);
    void showDetectedAdwareList(const QList<AdwareDetectionGroupPtr> &groups);
    // True when browsers must quit first (the prompt is up and removes when accepted).
    bool checkCloseBrowsers(const QList<AdwareDetectionItemPtr> &rows);
    void showDownloadProgressWindow();
    void showScanProgressWindow(bool cancelAllowed);
    void showScanProgressWindow();
    void updateProgressWindow(const SheetMessage &message);
    void updateProgressWindow(const QString &title, const QString &message, double progress);
    void hideProgressWindow();
    void showAdwareRemovalComplete(bool promptRestartNeeded);
    void promptRestart();
    void showDockIconProgress(bool show, double progress);
    void showTouchBarProgress(bool show, double progress);

    // One scan notification (already checked for its sender).
    void zelkNotification(const QString &name, const QVariantMap &userInfo);

    // ZelkServiceProgressUpdate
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

    int touchBarContext() const override { return 0; }
    QObject *touchBarResponder() override { return this; }

    void setApplicationControl(const ApplicationControl &control)
    {
        m_applicationControl = control;
    }
    static QString userGuideURL();
    static QString supportArticleURL();
    static QString businessProductURL();

    bool isWaitingForSignaturesThenScan() const { return m_waitForSignaturesThenScan; }
    // No scan follows the rules check about to start (the start-up and menu checks).
    void clearWaitForSignaturesThenScan() { m_waitForSignaturesThenScan = false; }
    ProgressWindowController *progressWindowController() const { return m_progressWindow; }
    MessageWindowController *messageWindowController() const { return m_messageWindow; }
    AdwareDetectionWindowController *adwareDetectionWindowController() const
    {
        return m_detectionWindow;
    }
    AdwareRemovalFollowUpWindowController *adwareRemovalFollowUpWindowController() const
    {
        return m_followUpWindow;
    }
    DockProgressView *dockProgressView() const { return m_dockProgressView; }
    HighlightButton *scanAdwareButton() const { return m_scanAdwareButton; }
    HighlightButton *nextStepsButton() const { return m_nextStepsButton; }
    HighlightButton *getHelpButton() const { return m_getHelpButton; }
    QLabel *scanLabel() const { return m_scanLabel; }
    WebLinkButton *webLinkBusinessVersion() const { return m_webLinkBusinessVersion; }

public Q_SLOTS:
    void clickScanAdwareButton(QObject *sender = nullptr);
    void clickNextStepsButton(QObject *sender = nullptr);
    void clickGetHelpButton(QObject *sender = nullptr);
    void showHelp();

private:
    QFrame *makePanel(QLabel *title, QLabel *info, HighlightButton *button);
    void scanWithRulesCheck();
    void beginScan();
    void removeAdware(const QList<AdwareDetectionItemPtr> &rows);
    void showFailure(const QString &titleKey, const QString &messageKey, const BusError &error);
    void replaceMessageWindow(MessageWindowController *sheet);
    // Findings too large for one message come in pieces: one sheet once the last has come.
    void takeDetectedThreatsPiece(const QVariantMap &userInfo);
    void onMainThread(std::function<void()> work);
    // The current scan's connection name; null without a connection.
    static QString currentScanKey();
    // True the first time it is asked for the current scan (never without a connection).
    bool firstOutcomeOfScan();

    QLabel *m_scanLabel;
    QLabel *m_scanInfoLabel;
    QLabel *m_nextStepsLabel;
    QLabel *m_nextStepsInfoLabel;
    QLabel *m_getHelpLabel;
    QLabel *m_getHelpInfoLabel;
    HighlightButton *m_scanAdwareButton;
    HighlightButton *m_nextStepsButton;
    HighlightButton *m_getHelpButton;
    QLabel *m_betaTagImageView;
    WebLinkButton *m_webLinkBusinessVersion;

    bool m_initFlag = false;
    bool m_waitForSignaturesThenScan = false;
    bool m_badSignatureDialog = false;
    // This click on Scan already ran its rules check.
    bool m_rulesCheckedForThisScan = false;
    // Each scan has a service connection of its own; its unique name tells scans apart,
    // however they were started. The groups and the outcome come twice (notification and
    // callback): each is shown once per scan.
    std::optional<QString> m_detectionShownFor;
    std::optional<QString> m_outcomeShownFor;
    QStringList m_browsersToClose;
    // The pieces of the current scan's findings gathered so far; main thread only.
    DetectedThreatsPieces m_detectedThreatsPieces;
    ApplicationControl m_applicationControl;

    QPointer<AdwareDetectionWindowController> m_detectionWindow;
    QPointer<ProgressWindowController> m_progressWindow;
    QPointer<AdwareRemovalFollowUpWindowController> m_followUpWindow;
    QPointer<MessageWindowController> m_messageWindow;
    QPointer<DockProgressView> m_dockProgressView;
};
