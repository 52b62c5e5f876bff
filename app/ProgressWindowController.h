#pragma once

#include "app/ModalSheetWindowController.h"
#include "app/TouchBarProvider.h"

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class TouchBarStrip;

// The progress sheet of a scan, a removal (type 0) or a rules download (type 2). Only the
// application ends it (code 999); Cancel asks for the cancellation and waits for it, and Escape
// or closing the window never cancel anything.
class ProgressWindowController : public ModalSheetWindowController, public TouchBarProvider
{
    Q_OBJECT
public:
    enum ProgressType : qint32 { ScanOrRemovalProgress = 0, RulesDownloadProgress = 2 };

    explicit ProgressWindowController(QWidget *parent = nullptr);

    void setEnableCancelButton(bool enable) { m_enableCancelButton = enable; }
    void setProgressType(qint32 type) { m_progressType = type; }
    // What Cancel asks for (the scan service's cancel); set by the opener.
    void setCancelRequest(const std::function<void()> &request) { m_cancelRequest = request; }

    void windowDidLoad();
    void setTitle(const QString &title);
    void setMessage(const QString &message);
    // 0.0 to 1.0.
    void setProgress(double value);
    double progress() const;
    void showBusy(bool busy);
    void showCancelButton(bool show);

    std::optional<int> escapeCode() const override { return std::nullopt; }
    // Context 1 for scan and removal progress; other types have no bar (null provider).
    int touchBarContext() const override;
    QObject *touchBarResponder() override { return this; }

    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QProgressBar *busyIndicator() const { return m_busyIndicator; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    TouchBarStrip *touchBarStrip() const { return m_touchBarStrip; }

public Q_SLOTS:
    void clickCancelButton(QObject *sender = nullptr);

private:
    static constexpr int progressSteps = 1000;

    bool m_enableCancelButton = false;
    qint32 m_progressType = ScanOrRemovalProgress;
    std::function<void()> m_cancelRequest;
    QLabel *m_titleLabel;
    QLabel *m_messageLabel;
    QProgressBar *m_progressIndicator;
    QProgressBar *m_busyIndicator;
    QPushButton *m_cancelButton;
    TouchBarStrip *m_touchBarStrip;
};
