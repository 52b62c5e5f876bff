/*
 * Builds the post-removal sheet in the constructor: subject, message, support link, a red failure
 * notice, and Open Log and OK buttons, at a fixed 480 by 200. setErrorQuarantineFileArray must be
 * called before windowDidLoad. windowDidLoad sets the link's address, and shows the notice, the
 * log button and the extra height only when failed paths were given. OK returns ReturnOK and
 * Cancel returns ReturnCancel, while the log button leaves the sheet open.
 */
#include "app/AdwareRemovalFollowUpWindowController.h"

#include "app/SheetLayout.h"
#include "app/TouchBarStrip.h"
#include "app/WebLinkButton.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "platform/ProductSettings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AdwareRemovalFollowUpWindowController::AdwareRemovalFollowUpWindowController(QWidget *parent)
    : ModalSheetWindowController(parent)
    , m_notSolvedWebLink(new WebLinkButton(QString(), this))
    , m_okButton(new QPushButton(this))
    , m_openLogFileButton(new QPushButton(this))
    , m_quarantineErrorText(SheetLayout::makeMessageLabel(this))
{
    setObjectName(QStringLiteral("AdwareRemovalFollowUpWindow"));
    QVBoxLayout *texts = SheetLayout::makeIconSheet(this, &m_touchBarStrip);
    QLabel *subject = SheetLayout::makeSubjectLabel(this);
    subject->setText(Utility::localizedString(QStringLiteral("RemovalFollowUpTitle")));
    // The window title reuses the subject text, so both read the same.
    SheetLayout::setSheetTitle(this, subject->text());
    QLabel *message = SheetLayout::makeMessageLabel(this);
    message->setText(Utility::localizedString(QStringLiteral("RemovalFollowUpMessage")));
    texts->addWidget(subject);
    texts->addWidget(message);
    texts->addWidget(m_notSolvedWebLink, 0, Qt::AlignLeft);
    texts->addWidget(m_quarantineErrorText);
    texts->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_openLogFileButton);
    buttons->addStretch(1);
    buttons->addWidget(m_okButton);
    texts->addLayout(buttons);

    m_notSolvedWebLink->setTitle(Utility::localizedString(QStringLiteral("RemovalNotSolvedLink")));
    m_okButton->setText(Utility::localizedString(QStringLiteral("OKButton")));
    m_okButton->setDefault(true);
    m_openLogFileButton->setText(Utility::localizedString(QStringLiteral("OpenLogFileButton")));
    m_quarantineErrorText->setText(
        Utility::localizedString(QStringLiteral("RemovalFailedFilesNotice")));
    // Only the notice's text colour is changed, to red, through a copy of its palette.
    QPalette red = m_quarantineErrorText->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_quarantineErrorText->setPalette(red);
    connect(m_okButton, &QPushButton::clicked, this, [this] { clickOKButton(); });
    connect(m_openLogFileButton, &QPushButton::clicked, this, [this] { clickOpenLogFileButton(); });
    // The size is fixed, so the user cannot resize the sheet, and windowDidLoad is the only place
    // that grows it.
    setFixedSize(480, 200);
}

QString AdwareRemovalFollowUpWindowController::supportArticleURL()
{
    // The support base comes from settings with a built-in fallback, and the article path is
    // appended to it.
    return ProductSettings::text(QStringLiteral("Network/SupportSiteURL"),
                                 QStringLiteral("https://support.tessaly.com"))
        + QStringLiteral("/docs/DOC-1065");
}

void AdwareRemovalFollowUpWindowController::windowDidLoad()
{
    m_notSolvedWebLink->setUrl(supportArticleURL());
    const bool failures = !m_errorPaths.isEmpty();
    m_openLogFileButton->setVisible(failures);
    m_quarantineErrorText->setVisible(failures);
    // Grows downward: the top edge stays where it is.
    if (failures)
        setFixedSize(width(), height() + errorNoticeHeight);
    m_touchBarStrip->setProvider(this);
    m_touchBarStrip->updateVisibility();
}

void AdwareRemovalFollowUpWindowController::clickOKButton(QObject *)
{
    closeSheetWindow(ReturnOK);
}

void AdwareRemovalFollowUpWindowController::clickOpenLogFileButton(QObject *)
{
    // Opening the log does not close the sheet.
    Logger::openLogFile();
}

void AdwareRemovalFollowUpWindowController::clickCancelButton(QObject *)
{
    closeSheetWindow(ReturnCancel);
}
