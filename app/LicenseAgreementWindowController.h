#pragma once

#include "app/ModalSheetWindowController.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The end-user agreement: Accept ends with 1, Decline with 0. Escape or closing the window is
// no answer, so it never declines.
class LicenseAgreementWindowController : public ModalSheetWindowController
{
    Q_OBJECT
public:
    explicit LicenseAgreementWindowController(QWidget *parent = nullptr);

    // Reads the bundle's "VOSK-EULA.txt" (UTF-8); a missing text leaves the view empty.
    void windowDidLoad();
    std::optional<int> escapeCode() const override { return std::nullopt; }

    QLabel *licenseHeaderLabel() const { return m_licenseHeaderLabel; }
    QPlainTextEdit *licenseTextView() const { return m_licenseTextView; }
    QPushButton *agreeButton() const { return m_agreeButton; }
    QPushButton *declineButton() const { return m_declineButton; }

public Q_SLOTS:
    void clickAgreeButton(QObject *sender = nullptr);
    void clickDeclineButton(QObject *sender = nullptr);

private:
    QLabel *m_licenseHeaderLabel;
    QPlainTextEdit *m_licenseTextView;
    QPushButton *m_agreeButton;
    QPushButton *m_declineButton;
};
