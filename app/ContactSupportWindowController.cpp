/*
 * Builds the support dialog's widgets in the constructor and fills in their texts in
 * windowDidLoad. The text-change slots keep the status notice and both send buttons in step with
 * the name and description fields. Sending builds one body from the name, the description and the
 * system report. The mail button hands it to the desktop's mail program as a mailto URL, and the
 * other button puts it on the clipboard. If the mail program refuses the mail later, a guarded
 * pointer reopens the window and the user is told.
 */
#include "app/ContactSupportWindowController.h"

#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "platform/ProductSettings.h"
#include "platform/Workspace.h"
#include "report/SystemReporter.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Looks the key up through Utility's localized strings.
QString localized(const char *key)
{
    return Utility::localizedString(QString::fromLatin1(key));
}

// Wrapping lets long localized texts grow downward instead of widening the dialog.
QLabel *makeLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    return label;
}
} // namespace

// Every child widget is parented to the dialog, so it is deleted with the dialog; the layouts only
// place the widgets.
ContactSupportWindowController::ContactSupportWindowController(QWidget *parent)
    : QDialog(parent)
    , m_instructions(makeLabel(this))
    , m_nameLabel(makeLabel(this))
    , m_descriptionLabel(makeLabel(this))
    , m_reportLabel(makeLabel(this))
    , m_userName(new QLineEdit(this))
    , m_userDescription(new QLineEdit(this))
    , m_sysReportTextView(new QPlainTextEdit(this))
    , m_status(makeLabel(this))
    , m_sendAlternateButton(new QPushButton(this))
    , m_sendMailButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("ContactSupportWindow"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addWidget(m_instructions);
    auto *fields = new QGridLayout;
    fields->addWidget(m_nameLabel, 0, 0);
    fields->addWidget(m_userName, 0, 1);
    fields->addWidget(m_descriptionLabel, 1, 0);
    fields->addWidget(m_userDescription, 1, 1);
    // Only the field column stretches, so the labels keep their natural width.
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);
    layout->addWidget(m_reportLabel);
    // No wrapping and a fixed-width font keep the report's columns aligned. The stretch factor of
    // 1 below gives the report all spare height.
    m_sysReportTextView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_sysReportTextView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_sysReportTextView, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_sendAlternateButton);
    buttons->addWidget(m_sendMailButton);
    layout->addLayout(buttons);
    resize(620, 560);

    // Edits to the name and description re-check the status and the buttons. Edits to the report
    // re-check only the buttons, because the report is not a required field.
    connect(m_userName, &QLineEdit::textChanged, this,
            &ContactSupportWindowController::controlTextDidChange);
    connect(m_userDescription, &QLineEdit::textChanged, this,
            &ContactSupportWindowController::controlTextDidChange);
    connect(m_sysReportTextView, &QPlainTextEdit::textChanged, this,
            &ContactSupportWindowController::textDidChange);
    connect(m_sendMailButton, &QPushButton::clicked, this,
            &ContactSupportWindowController::clickSendMailButton);
    connect(m_sendAlternateButton, &QPushButton::clicked, this,
            &ContactSupportWindowController::clickSendAlternateButton);
}

// Texts are set here and not in the constructor, so this must be called before the window is
// shown; until then labels and buttons are blank.
void ContactSupportWindowController::windowDidLoad()
{
    setWindowTitle(localized("ContactSupportTitle"));
    m_instructions->setText(localized("ContactSupportInstructions"));
    m_nameLabel->setText(localized("ContactSupportNameLabel"));
    m_descriptionLabel->setText(localized("ContactSupportDescriptionLabel"));
    m_reportLabel->setText(localized("ContactSupportSystemReportLabel"));
    m_sendAlternateButton->setText(localized("SendWithAlternateButton"));
    m_sendMailButton->setText(localized("SendWithMailButton"));
    m_sendMailButton->setDefault(true);
    // The status is cleared first. Validation can then post a red notice at once, because both
    // fields start empty.
    showStatus(QString());
    verifyDataFields();
    enableOptions();
    // Without a macOS disk to report on, the mail carries the reason in place of the report.
    m_sysReportTextView->setPlainText(SystemReporter::reportOrRootProblem());
    // Puts the cursor at the start, so the report shows from its first line.
    m_sysReportTextView->moveCursor(QTextCursor::Start);
}

// Picks one red notice that names whichever required fields are empty. With both fields filled it
// clears the text, and the red stays in the label's palette.
void ContactSupportWindowController::verifyDataFields()
{
    const bool noName = m_userName->text().isEmpty();
    const bool noDescription = m_userDescription->text().isEmpty();
    if (noName && noDescription)
        showStatus(localized("ContactSupportNameAndDescription"), Qt::red);
    else if (noName)
        showStatus(localized("ContactSupportName"), Qt::red);
    else if (noDescription)
        showStatus(localized("ContactSupportDescription"), Qt::red);
    else
        showStatus(QString());
}

void ContactSupportWindowController::enableOptions()
{
    // Both send options need a non-empty name and description. Text made only of spaces counts as
    // filled.
    const bool complete = !m_userName->text().isEmpty() && !m_userDescription->text().isEmpty();
    m_sendAlternateButton->setEnabled(complete);
    m_sendMailButton->setEnabled(complete);
}

void ContactSupportWindowController::showStatus(const QString &text)
{
    m_status->setText(text);
}

void ContactSupportWindowController::showStatus(const QString &text, const QColor &color)
{
    // The colour stays in the label's palette, and the one-argument overload keeps whatever colour
    // was set last.
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, color);
    m_status->setPalette(palette);
    showStatus(text);
}

QString ContactSupportWindowController::emailBodyText() const
{
    // Body layout: "<name> <needs help>", a blank line, the description heading, the description,
    // a blank line, the report text and a closing blank line.
    return QStringLiteral("%1 %2").arg(m_userName->text(), localized("ContactSupportNeedsHelp"))
        + QStringLiteral("\n\n")
        + QStringLiteral("%1\n").arg(localized("ContactSupportProblemDescription"))
        + QStringLiteral("%1\n\n").arg(m_userDescription->text())
        + m_sysReportTextView->toPlainText() + QStringLiteral("\n\n");
}

QString ContactSupportWindowController::supportMailSubject()
{
    return QStringLiteral("Zelk for Mac support request");
}

QString ContactSupportWindowController::supportMailAddress()
{
    // Looks the address up under the product setting key, passing a built-in address as the
    // default.
    return ProductSettings::text(QStringLiteral("Network/SupportMailAddress"),
                                 QStringLiteral("support@tessaly.com"));
}

// The address is escaped with "@" left as it is, so it still reads as an address.
bool ContactSupportWindowController::sendEmail(const QString &subject, const QString &body)
{
    // Every reserved character is escaped, so "&", "=", "+" or "#" in what the user typed stay
    // text and never end the body early.
    const QByteArray url = "mailto:" + QUrl::toPercentEncoding(supportMailAddress(), "@")
        + "?subject=" + QUrl::toPercentEncoding(subject) + "&body=" + QUrl::toPercentEncoding(body);
    // A mail program that turns the mail down later brings the closed window back, with
    // everything the user typed.
    QPointer<ContactSupportWindowController> self(this);
    // The callback may run after the dialog was closed or destroyed. The QPointer check makes a
    // destroyed dialog a no-op.
    const auto refused = [self] {
        if (!self)
            return;
        self->show();
        self->raise();
        SystemLogger::instance().error("the mail program did not take the support mail");
        self->tellMailNotSent();
    };
    // A true result only means the hand-off started; clickSendMailButton then closes the window.
    if (Workspace::current()->openURL(QUrl::fromEncoded(url, QUrl::StrictMode), refused))
        return true;
    SystemLogger::instance().error("the support mail could not be handed to the mail program");
    return false;
}

// The support address fills the %1 in the localized information text.
void ContactSupportWindowController::tellMailNotSent()
{
    Utility::showAlert(localized("ContactSupportMailFailedMessage"),
                       localized("ContactSupportMailFailedInfo").arg(supportMailAddress()));
}

void ContactSupportWindowController::clickSendMailButton()
{
    // Closes only after a successful hand-off. A later refusal shows the same dialog again through
    // the callback, with its fields intact.
    if (sendEmail(supportMailSubject(), emailBodyText())) {
        close();
        return;
    }
    // The window stays open with everything the user typed, so nothing is lost.
    tellMailNotSent();
}

void ContactSupportWindowController::clickSendAlternateButton()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Clears the clipboard first, so the body replaces whatever it held before.
    clipboard->clear();
    clipboard->setText(emailBodyText());
    // Tells the user the text was copied and which address to send it to.
    Utility::showAlert(localized("ContactSupportMessageCopied"),
                       localized("ContactSupportMessageUserInfo").arg(supportMailAddress()));
}

// Handles edits to the line edits; it re-checks the required fields, then the buttons.
void ContactSupportWindowController::controlTextDidChange()
{
    verifyDataFields();
    enableOptions();
}

// Handles edits to the report; only the buttons are re-checked.
void ContactSupportWindowController::textDidChange()
{
    enableOptions();
}
