/*
 * Builds a sheet that shows the licence text above Decline and Accept buttons, and ends the sheet
 * with the OK or the Cancel code. The constructor only lays out and wires the widgets.
 * windowDidLoad must be called afterwards to fill in the text and every label, which stay empty
 * until then.
 */
#include "app/LicenseAgreementWindowController.h"

#include "app/SheetLayout.h"
#include "base/MainBundle.h"
#include "base/Utility.h"
#include "platform/RegularFile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

LicenseAgreementWindowController::LicenseAgreementWindowController(QWidget *parent)
    : ModalSheetWindowController(parent)
    , m_licenseHeaderLabel(SheetLayout::makeSubjectLabel(this))
    , m_licenseTextView(new QPlainTextEdit(this))
    , m_agreeButton(new QPushButton(this))
    , m_declineButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("LicenseAgreementWindow"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addWidget(m_licenseHeaderLabel);
    // The stretch factor gives the text view all spare height when the sheet is resized.
    layout->addWidget(m_licenseTextView, 1);
    auto *buttons = new QHBoxLayout;
    // The leading stretch pushes both buttons to the right edge, with Decline placed left of
    // Accept.
    buttons->addStretch(1);
    buttons->addWidget(m_declineButton);
    buttons->addWidget(m_agreeButton);
    layout->addLayout(buttons);
    m_licenseTextView->setReadOnly(true);
    resize(560, 420);
    // The lambdas drop clicked's bool and call the slots with their default null sender.
    connect(m_agreeButton, &QPushButton::clicked, this, [this] { clickAgreeButton(); });
    connect(m_declineButton, &QPushButton::clicked, this, [this] { clickDeclineButton(); });
}

void LicenseAgreementWindowController::windowDidLoad()
{
    const QString path
        = MainBundle::pathForResource(QStringLiteral("VOSK-EULA"), QStringLiteral("txt"));
    QString text;
    // A null path means the resource was not found; the view is then set to an empty text.
    if (!path.isNull()) {
        // The read is limited to 4 MiB; any result that is not ok leaves the text empty.
        const RegularFile::Contents contents = RegularFile::read(path, 4 * 1024 * 1024);
        if (contents.ok())
            text = QString::fromUtf8(contents.data);
    }
    m_licenseTextView->setPlainText(text);
    SheetLayout::setSheetTitle(this,
                               Utility::localizedString(QStringLiteral("LicenseAgreementTitle")));
    m_licenseHeaderLabel->setText(Utility::localizedString(QStringLiteral("LicenseHeader")));
    m_agreeButton->setText(Utility::localizedString(QStringLiteral("AcceptButton")));
    m_declineButton->setText(Utility::localizedString(QStringLiteral("DeclineButton")));
}

void LicenseAgreementWindowController::clickAgreeButton(QObject *)
{
    closeSheetWindow(ReturnOK);
}

void LicenseAgreementWindowController::clickDeclineButton(QObject *)
{
    closeSheetWindow(ReturnCancel);
}
