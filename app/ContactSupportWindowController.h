#pragma once

#include <QColor>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The contact-support window: the user's name and a description of the problem, with an editable
// system report, sent as a support mail through the desktop's mail program or copied to the
// clipboard. A mail that cannot be handed over is reported and the window stays as it was.
class ContactSupportWindowController : public QDialog
{
    Q_OBJECT
public:
    explicit ContactSupportWindowController(QWidget *parent = nullptr);

    // Labels, buttons, the status notice and a fresh system report.
    void windowDidLoad();
    void verifyDataFields();
    void enableOptions();
    void showStatus(const QString &text);
    void showStatus(const QString &text, const QColor &color);
    QString emailBodyText() const;
    // Hands the mail to the desktop's mail program; false when that could not be started. When
    // it turns the mail down later, the window comes back and the user is told.
    bool sendEmail(const QString &subject, const QString &body);

    static QString supportMailSubject();
    // The support mail address (product setting "Network/SupportMailAddress").
    static QString supportMailAddress();

    QLabel *supportInstructionsTextField() const { return m_instructions; }
    QLabel *supportNameTextField() const { return m_nameLabel; }
    QLabel *supportEnterDescriptionTextField() const { return m_descriptionLabel; }
    QLabel *supportSystemReportTextField() const { return m_reportLabel; }
    QLineEdit *userNameTextField() const { return m_userName; }
    QLineEdit *userDescriptionTextField() const { return m_userDescription; }
    QPlainTextEdit *sysReportTextView() const { return m_sysReportTextView; }
    QLabel *statusTextField() const { return m_status; }
    QPushButton *sendAlternateButton() const { return m_sendAlternateButton; }
    QPushButton *sendMailButton() const { return m_sendMailButton; }

public Q_SLOTS:
    void clickSendMailButton();
    void clickSendAlternateButton();
    void controlTextDidChange();
    void textDidChange();

private:
    void tellMailNotSent();
    QLabel *m_instructions;
    QLabel *m_nameLabel;
    QLabel *m_descriptionLabel;
    QLabel *m_reportLabel;
    QLineEdit *m_userName;
    QLineEdit *m_userDescription;
    QPlainTextEdit *m_sysReportTextView;
    QLabel *m_status;
    QPushButton *m_sendAlternateButton;
    QPushButton *m_sendMailButton;
};
