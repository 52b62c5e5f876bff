/*
 * Drives the main window: three panels whose buttons start a scan or open web pages, plus the
 * chain of sheets that follows a scan. The scan service reports both through callbacks on this
 * object, which registers as the agent's scan callback, and through notifications. Both routes
 * lead into the same handlers, so keys taken from the service connection's unique name make sure
 * each outcome and each detection list is shown only once per scan. Widget work is queued onto
 * this object's thread with onMainThread. At most one progress, message, detection and follow-up
 * sheet is held at a time, and progress is mirrored on the dock tile and the touch bar.
 */
#include "app/MainViewController.h"

#include "app/AdwareDetectionWindowController.h"
#include "app/AdwareRemovalFollowUpWindowController.h"
#include "app/AppIcon.h"
#include "app/ColorExtensions.h"
#include "app/DockProgressView.h"
#include "app/DockTile.h"
#include "app/HighlightButton.h"
#include "app/MessageWindowController.h"
#include "app/ProgressWindowController.h"
#include "app/TouchBarController.h"
#include "app/TouchBarProgressView.h"
#include "app/WebLinkButton.h"
#include "base/AppNotifier.h"
#include "base/Logger.h"
#include "base/Processes.h"
#include "base/System.h"
#include "base/Utility.h"
#include "base/ZelkNotification.h"
#include "connections/AdwareScanAgent.h"
#include "connections/GardwellAgent.h"
#include "connections/XPCProtocols.h"
#include "connections/XPCServiceMonitor.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareScanner.h"
#include "engine/DetectedThreatsCoding.h"
#include "engine/DetectedThreatsPieces.h"
#include "engine/QuarantineErrors.h"
#include "platform/BusConnection.h"
#include "platform/MachineRoot.h"
#include "platform/ProductSettings.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QStyle>
#include <QVBoxLayout>

#include <typeinfo>

Q_LOGGING_CATEGORY(lcMainView, "tessaly.app.main")

namespace {
QString localized(const char *key)
{
    return Utility::localizedString(QLatin1String(key));
}

// The dock progress bar is a strip 128 pixels wide and 12 high at the tile content's origin.
constexpr int dockProgressHeight = 12;
constexpr int dockTileWidth = 128;

QImage standardImage(QStyle::StandardPixmap pixmap)
{
    // Standard icons are rendered at 48x48, the same size as the application icon used for the
    // scan button.
    return QApplication::style()->standardIcon(pixmap).pixmap(48, 48).toImage();
}
} // namespace

MainViewController::MainViewController(QWidget *parent)
    : QWidget(parent)
    , m_scanLabel(new QLabel(this))
    , m_scanInfoLabel(new QLabel(this))
    , m_nextStepsLabel(new QLabel(this))
    , m_nextStepsInfoLabel(new QLabel(this))
    , m_getHelpLabel(new QLabel(this))
    , m_getHelpInfoLabel(new QLabel(this))
    , m_scanAdwareButton(new HighlightButton(AppIcon::image(48), {}, this))
    , m_nextStepsButton(
          new HighlightButton(standardImage(QStyle::SP_MessageBoxInformation), {}, this))
    , m_getHelpButton(new HighlightButton(standardImage(QStyle::SP_DialogHelpButton), {}, this))
    , m_betaTagImageView(new QLabel(this))
    , m_webLinkBusinessVersion(new WebLinkButton({}, this))
    , m_applicationControl {&Processes::isApplicationRunning, &Processes::terminateApplication}
{
    setObjectName(QStringLiteral("MainView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 12);
    layout->setSpacing(12);
    layout->addWidget(makePanel(m_scanLabel, m_scanInfoLabel, m_scanAdwareButton));
    layout->addWidget(makePanel(m_nextStepsLabel, m_nextStepsInfoLabel, m_nextStepsButton));
    layout->addWidget(makePanel(m_getHelpLabel, m_getHelpInfoLabel, m_getHelpButton));
    auto *footer = new QHBoxLayout;
    footer->addWidget(m_betaTagImageView);
    footer->addStretch(1);
    footer->addWidget(m_webLinkBusinessVersion);
    layout->addLayout(footer);
    for (QLabel *title : {m_scanLabel, m_nextStepsLabel, m_getHelpLabel}) {
        QFont bold = title->font();
        bold.setBold(true);
        // Panel titles are bold and 1.3 times larger: a 13-point font becomes 16.9 points.
        bold.setPointSizeF(bold.pointSizeF() * 1.3);
        title->setFont(bold);
    }
    connect(m_scanAdwareButton, &QPushButton::clicked, this, [this] { clickScanAdwareButton(); });
    connect(m_nextStepsButton, &QPushButton::clicked, this, [this] { clickNextStepsButton(); });
    connect(m_getHelpButton, &QPushButton::clicked, this, [this] { clickGetHelpButton(); });
    hide(); // until set up
}

MainViewController::~MainViewController()
{
    AdwareScanAgent &agent = AdwareScanAgent::instance();
    // The callback is cleared only if it still points here, so another object registered later
    // keeps its registration.
    if (agent.scanCallback() == this)
        agent.setScanCallback(nullptr);
    // The connection exports this object: it must not outlive it.
    agent.closeService();
    for (QWidget *sheet : std::initializer_list<QWidget *> {m_detectionWindow, m_progressWindow,
                                                            m_followUpWindow, m_messageWindow})
        delete sheet;
    // The tile's content is cleared before the view is deleted, and only if it is this view, so
    // the tile is never left holding a deleted view.
    if (DockTile::instance().contentView() == m_dockProgressView)
        DockTile::instance().setContentView(nullptr);
    delete m_dockProgressView;
}

QFrame *MainViewController::makePanel(QLabel *title, QLabel *info, HighlightButton *button)
{
    auto *panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(panel);
    auto *texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(info, 1);
    info->setWordWrap(true);
    row->addLayout(texts, 1);
    // A fixed 72x72 button, centred vertically, while the text column takes all the remaining
    // width.
    button->setFixedSize(72, 72);
    row->addWidget(button, 0, Qt::AlignVCenter);
    return panel;
}

QString MainViewController::userGuideURL()
{
    // The base comes from the setting, or the built-in default when unset, and the guide's path is
    // appended to it.
    return ProductSettings::text(QStringLiteral("Network/WebSiteURL"),
                                 QStringLiteral("https://www.tessaly.com"))
        + QStringLiteral("/pdf/guides/Zelk-Mac-Guide.pdf");
}

QString MainViewController::supportArticleURL()
{
    return AdwareRemovalFollowUpWindowController::supportArticleURL();
}

QString MainViewController::businessProductURL()
{
    return ProductSettings::text(QStringLiteral("Network/WebSiteURL"),
                                 QStringLiteral("https://www.tessaly.com"))
        + QStringLiteral("/business/quillon/");
}

void MainViewController::onMainThread(std::function<void()> work)
{
    // A queued invocation always runs later, from the event loop of this object's thread, even
    // when called on that thread. Queued calls run in the order they were made, which the handlers
    // below rely on.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// --- set-up and the main view ---

void MainViewController::viewDidLoad()
{
    initMainView();
}

void MainViewController::initMainView()
{
    // Setup runs once; a repeated viewDidLoad would otherwise register the notifications and the
    // scan callback a second time.
    if (m_initFlag)
        return;
    m_webLinkBusinessVersion->setUrl(businessProductURL());
    m_webLinkBusinessVersion->setTitle(localized("BusinessLinkTitle"));
    m_scanLabel->setText(localized("ScanLabel"));
    m_scanInfoLabel->setText(localized("ScanInfo"));
    m_nextStepsLabel->setText(localized("NextStepsLabel"));
    m_nextStepsInfoLabel->setText(localized("NextStepsInfo"));
    m_getHelpLabel->setText(localized("GetHelpLabel"));
    m_getHelpInfoLabel->setText(localized("GetHelpInfo"));
    // This queues enabling of the buttons; the scan button also needs the helper to be installed.
    showScanProgress(false);
    m_betaTagImageView->hide(); // the pre-release tag; this is a release

    AdwareScanAgent &agent = AdwareScanAgent::instance();
    agent.setScanCallback(this);
    // The version answer arrives later, in replyGardwellVersion.
    agent.checkGardwellVersion(this);

    const QString names[]
        = {ZelkNotification::ScanStartedNotification, ZelkNotification::ScanCancelledNotification,
           ZelkNotification::ScanProgressNotification, ZelkNotification::ScanCompletedNotification,
           ZelkNotification::ScanShowDetectedThreatNotification};
    for (const QString &name : names) {
        // Each of the five names gets its own sender rule, and all of them lead to
        // zelkNotification.
        ZelkNotification::registerNotification(
            this,
            [this](const QString &notification, const QVariantMap &userInfo) {
                zelkNotification(notification, userInfo);
            },
            name, NotificationSenders::frontEndRuleFor(name));
    }

    show();
    m_initFlag = true;
    // Allows one "update rules" alert until beginScan allows it again.
    m_badSignatureDialog = true;
    TouchBarController::instance().setWindowController(window());
}

void MainViewController::showScanProgress(bool busy)
{
    onMainThread([this, busy] {
        // The scan button needs both an idle state and the helper installed; the other two buttons
        // need only the idle state.
        m_scanAdwareButton->setEnabled(!busy && GardwellAgent::isGardwellInstalled());
        m_nextStepsButton->setEnabled(!busy);
        m_getHelpButton->setEnabled(!busy);
        TouchBarController::instance().setTouchBarContext(TouchBarController::ProgressContext);
    });
}

void MainViewController::enableScan(bool enable)
{
    // Unlike showScanProgress, this runs at once rather than being queued.
    m_scanAdwareButton->setEnabled(enable && GardwellAgent::isGardwellInstalled());
}

void MainViewController::clickScanAdwareButton(QObject *)
{
    startAdwareScan();
}

void MainViewController::clickNextStepsButton(QObject *)
{
    Utility::openURL(QUrl(supportArticleURL()));
}

void MainViewController::clickGetHelpButton(QObject *)
{
    showHelp();
}

void MainViewController::showHelp()
{
    Utility::openURL(QUrl(userGuideURL()));
}

// --- the scan start ---

void MainViewController::startAdwareScan()
{
    // Each click resets the flag, so each click may request one rules check.
    m_rulesCheckedForThisScan = false;
    scanWithRulesCheck();
}

void MainViewController::scanWithRulesCheck()
{
    AdwareScanAgent &agent = AdwareScanAgent::instance();
    // While the agent is busy the rules check is skipped and the scan starts directly.
    if (!agent.isBusy()) {
        // Makes signatureCheckComplete call this method again. Trace: rules invalid, so an alert
        // and a check request; the check answers; the retry finds the flag set and goes to
        // beginScan whether or not the rules are valid by then.
        m_waitForSignaturesThenScan = true;
        const QString rules = AdwareScanner::instance().getSignatureFilePath();
        // One rules check per click: a check that leaves the rules invalid would otherwise
        // start the next check for ever; the scan then reports what it could not do.
        if (!AdwareScanner::isValidSignatureFile(rules) && !m_rulesCheckedForThisScan) {
            if (m_badSignatureDialog) {
                Utility::showAlert(localized("UpdateSignatures"),
                                   localized("UpdateSignaturesMessage"));
                m_badSignatureDialog = false;
            }
            m_rulesCheckedForThisScan = true;
            agent.checkForSignatureUpdates(this, AdwareScanAgent::ProductName,
                                           AdwareScanAgent::productToken());
            return;
        }
    }
    beginScan();
}

void MainViewController::beginScan()
{
    // Clearing the wait means later rules answers no longer restart this sequence.
    m_waitForSignaturesThenScan = false;
    m_badSignatureDialog = true;
    TouchBarController::instance().setTouchBarContext(TouchBarController::ProgressContext);
    showScanProgress(true);
    // The scan sheet is opened with its cancel button enabled, before any progress arrives.
    showScanProgressWindow(true);
    updateProgressWindow(localized("ScanningForAdware"), QString(), 0.0);
    AdwareScanAgent::instance().startAdwareScan(this);
}

// --- notifications ---

void MainViewController::zelkNotification(const QString &name, const QVariantMap &userInfo)
{
    // Notifications meant for another notifier's guid are ignored.
    if (!ZelkNotification::matchesNotifier(userInfo, AppNotifier::instance()->guid()))
        return;
    // Detection lists sent in pieces are collected apart from the single-message form handled at
    // the end.
    if (name == ZelkNotification::ScanShowDetectedThreatNotification
        && DetectedThreatsPieces::isPiece(userInfo)) {
        takeDetectedThreatsPiece(userInfo);
        return;
    }
    // A scan's pieces all come before its end, and none before its start.
    if (name != ZelkNotification::ScanProgressNotification
        && m_detectedThreatsPieces.dropUnfinished(QStringLiteral("the scan ended or started")))
        qCWarning(lcMainView).noquote()
            << "detected threats not shown:" << m_detectedThreatsPieces.why();
    if (name == ZelkNotification::ScanStartedNotification) {
        scanStarted();
    } else if (name == ZelkNotification::ScanProgressNotification) {
        showScanProgress(localized("ScanningForItem"),
                         userInfo.value(QStringLiteral("message")).toString(),
                         userInfo.value(QStringLiteral("progress")).toDouble());
    } else if (name == ZelkNotification::ScanCancelledNotification) {
        scanCancelled();
    } else if (name == ZelkNotification::ScanCompletedNotification) {
        // The notification route carries no error, so an empty BusError is passed; only a callback
        // can report a real error.
        scanComplete(userInfo.value(QStringLiteral("success")).toBool(), BusError(),
                     userInfo.value(QStringLiteral("adwareDetected")).toBool());
    } else if (name == ZelkNotification::ScanShowDetectedThreatNotification) {
        showDetectedAdware(DetectedThreatsCoding::decode(
            userInfo.value(QStringLiteral("detectedThreats")).toByteArray()));
    }
}

void MainViewController::takeDetectedThreatsPiece(const QVariantMap &userInfo)
{
    // Waiting means more pieces are due; Complete hands over the assembled groups; Dropped is
    // logged and nothing is shown.
    switch (m_detectedThreatsPieces.take(userInfo, AppNotifier::instance()->guid())) {
    case DetectedThreatsPieces::State::Waiting:
        return;
    case DetectedThreatsPieces::State::Complete:
        showDetectedAdware(m_detectedThreatsPieces.takeGroups());
        return;
    case DetectedThreatsPieces::State::Dropped:
        qCWarning(lcMainView).noquote()
            << "detected threats not shown:" << m_detectedThreatsPieces.why();
        return;
    }
}

// --- callbacks of the scan service ---

void MainViewController::showScanProgress(const QString &title, const QString &message,
                                          double progress)
{
    // Progress after the agent stops scanning is dropped, so a late message cannot reopen the
    // sheet.
    if (!AdwareScanAgent::instance().scanning())
        return;
    onMainThread([this, title, message, progress] {
        // A sheet opened here has no cancel button; an open sheet is reused.
        if (!m_progressWindow)
            showScanProgressWindow();
        updateProgressWindow(SheetMessage {title, message, progress, true, {}, 0});
    });
}

void MainViewController::showMessage(const QString &title, const QString &message)
{
    onMainThread([this, title, message] {
        showMessageAlert(SheetMessage {.title = title, .message = message});
    });
}

QString MainViewController::currentScanKey()
{
    BusConnection *connection = AdwareScanAgent::instance().serviceConnection();
    // An empty key means there is no connection; firstOutcomeOfScan then reports false.
    return connection ? connection->uniqueName() : QString();
}

bool MainViewController::firstOutcomeOfScan()
{
    const QString scan = currentScanKey();
    // For a key K, the first call stores K and returns true, and each repeat with K returns false;
    // an empty key always gives false, so nothing is shown.
    if (scan.isEmpty() || m_outcomeShownFor == scan)
        return false;
    m_outcomeShownFor = scan;
    return true;
}

void MainViewController::showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups)
{
    // The key is read before queueing, so the check uses the scan that was current when the groups
    // arrived.
    const QString scan = currentScanKey();
    onMainThread([this, groups, scan] {
        // The groups come by notification and by callback: one sheet per scan.
        if (groups.isEmpty() || m_detectionShownFor == scan)
            return;
        m_detectionShownFor = scan;
        hideProgressWindow();
        showDetectedAdwareList(groups);
    });
}

void MainViewController::scanStarted()
{
    showScanProgress(true);
}

void MainViewController::scanComplete(bool success, const BusError &error, bool adwareDetected)
{
    // Re-enabling the buttons, telling the agent and hiding the sheet happen on both routes,
    // before the check for a duplicate.
    showScanProgress(false);
    AdwareScanAgent &agent = AdwareScanAgent::instance();
    agent.scanComplete();
    TouchBarController::instance().setTouchBarContext(TouchBarController::MainWindowContext, this);
    onMainThread([this] { hideProgressWindow(); });
    // The completion comes by notification and by callback: the first one speaks.
    if (!firstOutcomeOfScan())
        return;
    // A clean scan shows the nothing-found sheet and closes the service. A failure shows an error.
    // A successful scan with adware shows nothing here: its list comes through showDetectedAdware,
    // and the service stays open for the removal.
    if (error.isNull() && success && !adwareDetected) {
        SheetMessage nothingFound;
        nothingFound.title = localized("ScanComplete");
        nothingFound.message = localized("NoMalwareFoundMessage");
        nothingFound.urlLink
            = URLLink {localized("WhatToDoProblemNotSolved"), QUrl(supportArticleURL())};
        nothingFound.touchBarContext = TouchBarController::NothingFoundContext;
        TouchBarController::instance().setTouchBarContext(TouchBarController::NothingFoundContext);
        onMainThread([this, nothingFound] { showMessageAlert(nothingFound); });
        agent.closeService();
    } else if (!success || !error.isNull()) {
        onMainThread([this, error] { showFailure("ScanFailedTitle", "ScanFailedMessage", error); });
    }
}

void MainViewController::scanCancelled()
{
    showScanProgress(false);
    onMainThread([this] { hideProgressWindow(); });
    // The key is read before closeService, which acts on the connection that the key comes from.
    const bool first = firstOutcomeOfScan();
    AdwareScanAgent::instance().closeService();
    if (!first)
        return;
    SheetMessage cancelled;
    cancelled.title = localized("ScanCancelled");
    cancelled.message = localized("AdwareScanWasCancelled");
    cancelled.touchBarContext = TouchBarController::ScanCancelledContext;
    TouchBarController &touchBar = TouchBarController::instance();
    touchBar.setTouchBarContext(TouchBarController::MainWindowContext);
    touchBar.setTouchBarContext(TouchBarController::MainWindowContext, this);
    onMainThread([this, cancelled] { showMessageAlert(cancelled); });
}

void MainViewController::showRemovalProgress(const QString &title, const QString &message,
                                             double progress)
{
    onMainThread([this, title, message, progress] {
        // Without a cancel button; an open sheet is reused as it is.
        showScanProgressWindow();
        updateProgressWindow(
            SheetMessage {.title = title, .message = message, .progress = progress});
    });
}

void MainViewController::removalComplete(bool success, const BusError &error, bool promptRestart,
                                         qint32, const QStringList &quarantineErrors)
{
    onMainThread([this] { hideProgressWindow(); });
    // Errors are stored before the queued follow-up sheet reads them in showAdwareRemovalComplete.
    QuarantineErrors::sharedQuarantineErrorsArray().setQuarantineErrorsArray(quarantineErrors);
    if (success) {
        onMainThread([this, promptRestart] { showAdwareRemovalComplete(promptRestart); });
    } else {
        onMainThread(
            [this, error] { showFailure("RemovalFailedTitle", "RemovalFailedMessage", error); });
    }
    // The service is closed at once; the queued sheet work runs afterwards.
    AdwareScanAgent::instance().closeService();
}

void MainViewController::showSignatureDownloadProgress(const QString &title, const QString &message,
                                                       double progress)
{
    onMainThread([this, title, message, progress] {
        showDownloadProgressWindow();
        updateProgressWindow(
            SheetMessage {.title = title, .message = message, .progress = progress});
    });
}

void MainViewController::signatureDownloadCancelled()
{
    // A rules answer never ends a running scan or its connection.
    if (AdwareScanAgent::instance().scanning()) {
        qCInfo(lcMainView) << "rules download cancelled while a scan runs; the scan goes on";
        return;
    }
    // Hides the download sheet, closes the service, reports the cancellation, then re-enables the
    // buttons.
    onMainThread([this] { hideProgressWindow(); });
    AdwareScanAgent::instance().closeService();
    onMainThread([this] {
        showMessageAlert(SheetMessage {.title = localized("SignatureDownloadCancelledTitle"),
                                       .message = localized("SignatureDownloadCancelledMessage")});
    });
    showScanProgress(false);
}

void MainViewController::signatureCheckComplete(bool)
{
    // A rules answer never ends a running scan or its connection.
    if (AdwareScanAgent::instance().scanning()) {
        qCInfo(lcMainView) << "rules check answered while a scan runs; the scan goes on";
        return;
    }
    onMainThread([this] { hideProgressWindow(); });
    AdwareScanAgent::instance().closeService();
    showScanProgress(false);
    // A retry happens only when a scan click is waiting for the rules.
    if (m_waitForSignaturesThenScan)
        onMainThread([this] { scanWithRulesCheck(); });
}

void MainViewController::replyServiceStateOK()
{
    // Forwards the service's status reply to the monitor.
    XPCServiceMonitor::instance().statusCheckReply();
}

void MainViewController::replyGardwellVersion(const NullableText &version)
{
    qInfo().noquote() << QStringLiteral("helper tool version: %1").arg(version.text());
}

// --- sheets ---

void MainViewController::showFailure(const QString &titleKey, const QString &messageKey,
                                     const BusError &error)
{
    SheetMessage failure;
    failure.title = Utility::localizedString(titleKey);
    // A refusal of the helper says so in words of its own; other errors add their description.
    const bool refused = error.domain() == XPCProtocols::AccessDeniedError;
    QString text
        = Utility::localizedString(refused ? QStringLiteral("NotAuthorizedMessage") : messageKey);
    if (!refused && !error.isNull() && !error.description().isEmpty())
        text += QStringLiteral("\n\n") + error.description();
    failure.message = text;
    failure.touchBarContext = TouchBarController::MainWindowContext;
    showMessageAlert(failure);
}

void MainViewController::replaceMessageWindow(MessageWindowController *sheet)
{
    // The old sheet is deleted later through the event loop, not at once.
    if (m_messageWindow && m_messageWindow != sheet)
        m_messageWindow->deleteLater();
    m_messageWindow = sheet;
}

void MainViewController::showMessageAlert(const SheetMessage &message)
{
    // Any progress sheet is closed first, even when the message is then dropped.
    hideProgressWindow();
    // A message sheet that is still visible wins, and this message is not shown.
    if (m_messageWindow && m_messageWindow->isVisible())
        return;
    auto *sheet = new MessageWindowController;
    sheet->setTitle(message.title.value_or(QString()));
    sheet->setMessage(message.message.value_or(QString()));
    sheet->setUrlLink(message.urlLink);
    sheet->setTouchBarContext(message.touchBarContext);
    sheet->windowDidLoad();
    replaceMessageWindow(sheet);
    sheet->beginSheet(window());
}

void MainViewController::showScanProgressWindow(bool cancelAllowed)
{
    // Only one progress sheet exists at a time; an existing one keeps its own cancel setting.
    if (m_progressWindow)
        return;
    auto *sheet = new ProgressWindowController;
    sheet->setEnableCancelButton(cancelAllowed);
    sheet->setProgressType(ProgressWindowController::ScanOrRemovalProgress);
    if (cancelAllowed)
        sheet->setCancelRequest([] { AdwareScanAgent::instance().cancelScan(); });
    sheet->windowDidLoad();
    m_progressWindow = sheet;
    sheet->beginSheet(window());
}

void MainViewController::showScanProgressWindow()
{
    showScanProgressWindow(false);
}

void MainViewController::showDownloadProgressWindow()
{
    if (m_progressWindow)
        return;
    auto *sheet = new ProgressWindowController;
    sheet->setEnableCancelButton(true);
    sheet->setProgressType(ProgressWindowController::RulesDownloadProgress);
    // Cancel stops the rules download; the answer comes back through signatureDownloadCancelled.
    sheet->setCancelRequest([] { AdwareScanAgent::instance().cancelSignatureUpdates(); });
    sheet->windowDidLoad();
    sheet->setTitle(localized("LoadingSignaturesTitle"));
    sheet->setMessage(localized("DownloadingSignaturesMessage"));
    m_progressWindow = sheet;
    sheet->beginSheet(window());
}

void MainViewController::updateProgressWindow(const SheetMessage &message)
{
    // A message with no progress counts as 0.0 for the sheet, the dock tile and the touch bar.
    const double progress = message.progress.value_or(0.0);
    if (m_progressWindow) {
        m_progressWindow->setTitle(message.title.value_or(QString()));
        m_progressWindow->setMessage(message.message.value_or(QString()));
        m_progressWindow->setProgress(progress);
        m_progressWindow->showCancelButton(message.enableCancelButton);
    }
    showDockIconProgress(true, progress);
    showTouchBarProgress(true, progress);
    // The touch bar status reads "Scanning: " followed by the message, or by nothing when there is
    // none.
    if (TouchBarProgressView *view = TouchBarController::instance().touchBarProgressView())
        view->setStatusMessage(
            QStringLiteral("Scanning: %1").arg(message.message.value_or(QString())));
}

void MainViewController::updateProgressWindow(const QString &title, const QString &message,
                                              double progress)
{
    // Unlike the SheetMessage overload, this one leaves the cancel button and the touch bar status
    // text as they are.
    if (m_progressWindow) {
        m_progressWindow->setTitle(title);
        m_progressWindow->setMessage(message);
        m_progressWindow->setProgress(progress);
    }
    showDockIconProgress(true, progress);
    showTouchBarProgress(true, progress);
}

void MainViewController::hideProgressWindow()
{
    showDockIconProgress(false, 0.0);
    showTouchBarProgress(false, 0.0);
    if (ProgressWindowController *sheet = m_progressWindow) {
        // The pointer is cleared before the sheet closes, so code run during the close sees no
        // progress sheet; deletion waits for the event loop.
        m_progressWindow = nullptr;
        sheet->closeSheetWindow(ModalSheetWindowController::ReturnEndedByApplication);
        sheet->deleteLater();
    }
}

void MainViewController::showDetectedAdwareList(const QList<AdwareDetectionGroupPtr> &groups)
{
    hideProgressWindow();
    if (m_detectionWindow)
        m_detectionWindow->deleteLater();
    auto *sheet = new AdwareDetectionWindowController;
    sheet->setDetectedAdware(groups);
    sheet->setCloseServiceRequest([] { AdwareScanAgent::instance().closeService(); });
    sheet->windowDidLoad();
    m_detectionWindow = sheet;
    // On OK, the selected rows first go through the browser check; when that shows its prompt,
    // removal waits for the answer. The dock badge is cleared whatever the code.
    sheet->beginSheet(window(), [this, sheet](int code) {
        if (code == ModalSheetWindowController::ReturnOK) {
            const QList<AdwareDetectionItemPtr> rows = sheet->adwareItems();
            if (!checkCloseBrowsers(rows))
                removeAdware(rows);
        }
        DockTile::instance().setBadgeLabel(QString());
        DockTile::instance().display();
    });
}

void MainViewController::removeAdware(const QList<AdwareDetectionItemPtr> &rows)
{
    // False means nothing was sent to the service.
    if (!AdwareScanAgent::instance().removeAdware(rows)) {
        // Nothing was sent, so no progress or completion will come.
        showFailure(QStringLiteral("RemovalFailedTitle"), QStringLiteral("RemovalNotSentMessage"),
                    BusError());
    }
}

bool MainViewController::checkCloseBrowsers(const QList<AdwareDetectionItemPtr> &rows)
{
    bool safari = false, chrome = false, firefox = false;
    for (const AdwareDetectionItemPtr &row : rows) {
        // Null rows, group rows and unselected rows take no part in the check.
        if (!row || row->isGroupItem() || !row->selected())
            continue;
        const AdwareRemovalActionPtr action = row->adwareRemovalAction();
        // Exactly the extension rule item: its subclasses do not count.
        if (!action || typeid(*action) != typeid(AdwareExtensionRemovalAction))
            continue;
        const auto &extension = static_cast<const AdwareExtensionRemovalAction &>(*action);
        // The flags are ORed over all rows, so one extension of a browser is enough to mark it.
        safari = safari || extension.includesSafariExtension();
        chrome = chrome || extension.includesChromeExtension();
        firefox = firefox || extension.includesFirefoxExtension();
    }
    QStringList running;
    const std::pair<bool, QString> browsers[] = {{safari, QStringLiteral("Safari")},
                                                 {chrome, QStringLiteral("Google Chrome")},
                                                 {firefox, QStringLiteral("Firefox")}};
    for (const auto &[touched, name] : browsers) {
        // Only browsers that are both touched by the removal and running are offered for closing.
        if (touched && m_applicationControl.isApplicationRunning(name))
            running << name;
    }
    if (running.isEmpty())
        return false;

    QString prompt;
    for (const QString &name : running)
        prompt += name + QLatin1Char('\n');
    prompt += QLatin1Char('\n') + localized("CloseBrowsersPrompt");
    auto *sheet = new MessageWindowController;
    sheet->setTitle(localized("CloseBrowsersTitle"));
    sheet->setMessage(prompt);
    sheet->setOkCancelMode(true);
    sheet->windowDidLoad();
    replaceMessageWindow(sheet);
    m_browsersToClose = running;
    sheet->beginSheet(window(), [this, rows](int code) {
        // Taking the list by exchange empties it, so the browsers are quit at most once for each
        // prompt.
        const QStringList browsers = std::exchange(m_browsersToClose, {});
        // Declining closes the service without removing anything.
        if (code != ModalSheetWindowController::ReturnOK) {
            AdwareScanAgent::instance().closeService();
            return;
        }
        for (const QString &name : browsers)
            m_applicationControl.terminateApplication(name);
        removeAdware(rows);
    });
    return true;
}

void MainViewController::showAdwareRemovalComplete(bool promptRestartNeeded)
{
    hideProgressWindow();
    if (m_followUpWindow)
        m_followUpWindow->deleteLater();
    auto *sheet = new AdwareRemovalFollowUpWindowController;
    sheet->setErrorQuarantineFileArray(
        QuarantineErrors::sharedQuarantineErrorsArray().quarantineErrorsArray());
    sheet->windowDidLoad();
    m_followUpWindow = sheet;
    // The sheet's return code is ignored; only the restart flag decides what follows.
    sheet->beginSheet(window(), [this, promptRestartNeeded](int) {
        if (!promptRestartNeeded)
            return;
        // Restarting acts on this host: a removal from a mounted disk never offers it.
        if (!MachineRoot::isHostRoot()) {
            qCInfo(lcMainView) << "no restart offered: the scanned machine is a mounted disk";
            return;
        }
        onMainThread([this] { promptRestart(); });
    });
    // The service is closed as soon as the follow-up sheet opens, without waiting for it to close.
    AdwareScanAgent::instance().closeService();
}

void MainViewController::promptRestart()
{
    const int answer = Utility::showAlertYesNoPrompt(localized("PromptRestartMessage"),
                                                     localized("PromptRestartInformation"));
    // Only the answer 1000 leads to the restart attempt; every other answer is logged as declined.
    if (answer == 1000) {
        Logger::instance().writeLog(localized("LogAttemptingRestart"));
        if (!System::restart())
            qCWarning(lcMainView) << "the restart was refused";
    } else {
        Logger::instance().writeLog(localized("LogDeclinedRestart"));
    }
}

// --- Dock and Touch Bar progress ---

void MainViewController::showDockIconProgress(bool show, double progress)
{
    DockTile &tile = DockTile::instance();
    if (show) {
        // The view is created once with a range of 0.0 to 1.0, so progress is a fraction: 0.35
        // fills 35 percent of the bar.
        if (!m_dockProgressView) {
            m_dockProgressView = new DockProgressView;
            m_dockProgressView->setGeometry(0, 0, dockTileWidth, dockProgressHeight);
            m_dockProgressView->setBackgroundColor(Qt::black);
            m_dockProgressView->setMinValue(0.0);
            m_dockProgressView->setMaxValue(1.0);
            m_dockProgressView->setDoubleValue(0.0);
            m_dockProgressView->setTintColor(ColorExtensions::appMainColor().toQColor());
        }
        m_dockProgressView->setDoubleValue(progress);
        // The view is set as tile content on every update, so it shows again after an earlier
        // hide.
        tile.setContentView(m_dockProgressView);
    } else if (m_dockProgressView) {
        // Hidden, not removed: the view is kept for the next scan.
        tile.setContentView(nullptr);
    }
    // The tile is redrawn after every change, shown or hidden.
    tile.display();
}

void MainViewController::showTouchBarProgress(bool, double progress)
{
    // The flag is ignored: hiding passes progress 0.0, which is what resets the bar.
    TouchBarController::instance().setProgress(progress);
}
