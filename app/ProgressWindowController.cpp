/*
 * Builds the progress sheet: the shared icon layout holding a bold title, a plain message, a
 * determinate bar with a small spinning bar beside it, a right-aligned Cancel button and a Touch
 * Bar strip. windowDidLoad puts every part back to its starting state before each showing, so the
 * opener sets the cancel flag, type and request first. setProgress turns the 0 to 1 fraction into
 * bar steps and also hands it to the shared TouchBarController. Cancel works once per showing: it
 * disables itself and then calls the opener's request.
 */
#include "app/ProgressWindowController.h"

#include "app/SheetLayout.h"
#include "app/TouchBarController.h"
#include "app/TouchBarStrip.h"
#include "base/Utility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ProgressWindowController::ProgressWindowController(QWidget *parent)
    : ModalSheetWindowController(parent)
    , m_titleLabel(SheetLayout::makeSubjectLabel(this))
    , m_messageLabel(SheetLayout::makeMessageLabel(this))
    , m_progressIndicator(new QProgressBar(this))
    , m_busyIndicator(new QProgressBar(this))
    , m_cancelButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("ProgressWindow"));
    QVBoxLayout *texts = SheetLayout::makeIconSheet(this, &m_touchBarStrip);
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_messageLabel);
    auto *bars = new QHBoxLayout;
    bars->addWidget(m_progressIndicator, 1);
    bars->addWidget(m_busyIndicator);
    texts->addLayout(bars);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    texts->addLayout(buttons);
    m_messageLabel->setMinimumWidth(360);

    // With 1000 steps, progress() gives back the fraction to three places: setProgress(0.4567)
    // stores int(456.7) = 456, and progress() answers 0.456.
    m_progressIndicator->setRange(0, progressSteps);
    m_progressIndicator->setTextVisible(false);
    m_busyIndicator->setRange(0, 0); // spins while shown
    m_busyIndicator->setFixedWidth(48);
    m_busyIndicator->setTextVisible(false);
    // The label is at least one line tall even when empty, so clearing the message does not shrink
    // the sheet.
    m_messageLabel->setMinimumHeight(m_messageLabel->fontMetrics().height());
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { clickCancelButton(); });
}

void ProgressWindowController::windowDidLoad()
{
    setTitle(QString());
    m_messageLabel->clear();
    setProgress(0.0);
    m_cancelButton->setText(Utility::localizedString(QStringLiteral("CancelButton")));
    m_cancelButton->setEnabled(true);
    // Follows the flag given by setEnableCancelButton, so that call must come before this one.
    showCancelButton(m_enableCancelButton);
    showBusy(true);
    // A null provider leaves the strip without a bar, as for a rules download.
    m_touchBarStrip->setProvider(m_progressType == ScanOrRemovalProgress ? this : nullptr);
    m_touchBarStrip->updateVisibility();
}

void ProgressWindowController::setTitle(const QString &title)
{
    m_titleLabel->setText(title);
    SheetLayout::setSheetTitle(this, title);
}

void ProgressWindowController::setMessage(const QString &message)
{
    m_messageLabel->setText(message);
}

void ProgressWindowController::setProgress(double value)
{
    // Clamped for the bar only (1.5 gives 1000, -0.2 gives 0); the Touch Bar gets the value
    // unclamped.
    m_progressIndicator->setValue(int(qBound(0.0, value, 1.0) * progressSteps));
    TouchBarController::instance().setProgress(value);
}

double ProgressWindowController::progress() const
{
    return double(m_progressIndicator->value()) / progressSteps;
}

void ProgressWindowController::showBusy(bool busy)
{
    m_busyIndicator->setVisible(busy);
}

void ProgressWindowController::showCancelButton(bool show)
{
    m_cancelButton->setVisible(show);
}

int ProgressWindowController::touchBarContext() const
{
    return m_progressType == ScanOrRemovalProgress ? TouchBarController::ProgressContext : -1;
}

void ProgressWindowController::clickCancelButton(QObject *)
{
    // Pressed once: the sheet stays until the cancellation arrives and the application ends it.
    if (!m_cancelButton->isEnabled())
        return;
    // Disabled before the request runs, so a second click, or the Touch Bar's cancel that reaches
    // this slot too, returns early; windowDidLoad enables it again.
    m_cancelButton->setEnabled(false);
    if (m_cancelRequest)
        m_cancelRequest();
}
