#pragma once

#include <QDialog>

class QLabel;
class WebLinkButton;

// The About window: name and version, the loaded rules' version and date, the copyright and a
// link to the product page, on a soft gradient.
class AboutWindowController : public QDialog
{
    Q_OBJECT
public:
    explicit AboutWindowController(QWidget *parent = nullptr);

    // Loads the rules (so their version is current) and fills the labels.
    void windowDidLoad();
    static QString productPageURL();

    QLabel *aboutTitleLabel() const { return m_titleLabel; }
    QLabel *aboutSignatureFileVersionLabel() const { return m_signatureLabel; }
    QLabel *aboutCopyrightLabel() const { return m_copyrightLabel; }
    QLabel *betaTagImageView() const { return m_betaTag; }
    WebLinkButton *webLinkButton() const { return m_webLinkButton; }

private:
    QLabel *m_titleLabel;
    QLabel *m_signatureLabel;
    QLabel *m_copyrightLabel;
    QLabel *m_betaTag;
    WebLinkButton *m_webLinkButton;
};
