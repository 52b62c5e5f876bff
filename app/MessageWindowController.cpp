/*
 * Builds the message sheet's widgets once and fills them in windowDidLoad from the properties set
 * before it, so the order is the setters, then windowDidLoad, then the base's beginSheet. Every
 * button ends the sheet through closeSheetWindow, which hands the code to the opener's completion.
 */
#include "app/MessageWindowController.h"

#include "app/SheetLayout.h"
#include "app/TouchBarStrip.h"
#include "app/WebLinkButton.h"
#include "base/Utility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MessageWindowController::MessageWindowController(QWidget *parent)
    : ModalSheetWindowController(parent)
    , m_subjectTextField(SheetLayout::makeSubjectLabel(this))
    , m_messageTextField(SheetLayout::makeMessageLabel(this))
    , m_webLinkButton(new WebLinkButton(QString(), this))
    , m_okButton(new QPushButton(this))
    , m_closeButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("MessageWindow"));
    // Also sets m_touchBarStrip through the out-pointer; windowDidLoad uses it, so the strip
    // exists only after this call.
    QVBoxLayout *texts = SheetLayout::makeIconSheet(this, &m_touchBarStrip);
    texts->addWidget(m_subjectTextField);
    texts->addWidget(m_messageTextField);
    texts->addWidget(m_webLinkButton, 0, Qt::AlignLeft);
    texts->addStretch(1);
    auto *buttons = new QHBoxLayout;
    // The stretch pushes the buttons right, with OK after Close so it sits rightmost.
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_okButton);
    texts->addLayout(buttons);
    m_messageTextField->setMinimumWidth(340);

    connect(m_okButton, &QPushButton::clicked, this, [this] { clickOKButton(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { clickCloseButton(); });
}

void MessageWindowController::windowDidLoad()
{
    m_subjectTextField->setText(m_title);
    SheetLayout::setSheetTitle(this, m_title);
    m_messageTextField->setText(m_message);
    if (m_urlLink) {
        m_webLinkButton->setTitle(m_urlLink->title);
        m_webLinkButton->setUrl(m_urlLink->url.toString());
        m_webLinkButton->show();
    } else {
        m_webLinkButton->hide();
    }
    // In OK/Cancel mode the close button reads Cancel and still ends with 0, while OK is the
    // default so Return gives 1; otherwise Close alone is the default and Return gives 0.
    if (m_okCancelMode) {
        m_okButton->setText(Utility::localizedString(QStringLiteral("OKButton")));
        m_closeButton->setText(Utility::localizedString(QStringLiteral("CancelButton")));
        m_okButton->show();
        m_okButton->setDefault(true);
    } else {
        m_closeButton->setText(Utility::localizedString(QStringLiteral("CloseButton")));
        m_okButton->hide();
        m_closeButton->setDefault(true);
    }
    m_touchBarStrip->setProvider(this);
    m_touchBarStrip->updateVisibility();
    // Resizes the sheet to the texts and buttons just set.
    adjustSize();
}

void MessageWindowController::clickOKButton(QObject *)
{
    closeSheetWindow(ReturnOK);
}

void MessageWindowController::clickCloseButton(QObject *)
{
    closeSheetWindow(ReturnCancel);
}

void MessageWindowController::clickCancelButton(QObject *)
{
    closeSheetWindow(ReturnCancel);
}
