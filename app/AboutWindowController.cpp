#include "app/AboutWindowController.h"

#include "app/AboutView.h"
#include "app/AppIcon.h"
#include "app/WebLinkButton.h"
#include "base/Utility.h"
#include "engine/AdwareScanner.h"
#include "engine/SignatureData.h"
#include "platform/ProductSettings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AboutWindowController::AboutWindowController(QWidget *parent)
    : QDialog(parent)
    , m_titleLabel(new QLabel)
    , m_signatureLabel(new QLabel)
    , m_copyrightLabel(new QLabel)
    , m_betaTag(new QLabel)
    , m_webLinkButton(new WebLinkButton)
{
    setObjectName(QStringLiteral("AboutWindow"));
    // The outer layout has no margins, so the gradient view covers the whole dialog and the
    // 24-pixel margins sit inside it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *background = new AboutView(this);
    outer->addWidget(background);
    auto *layout = new QHBoxLayout(background);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    auto *icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(AppIcon::image(96)));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    // The title is bold and 1.3 times the label's default size, so 13 points becomes 16.9.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    m_titleLabel->setFont(bold);
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_signatureLabel);
    texts->addWidget(m_copyrightLabel);
    texts->addWidget(m_webLinkButton, 0, Qt::AlignLeft);
    // The stretch keeps the labels and the link at the top of the column.
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    m_betaTag->hide(); // the pre-release tag; this is a release
}

QString AboutWindowController::productPageURL()
{
    // The base comes from settings with a built-in fallback, and the fixed product path is
    // appended to it.
    return ProductSettings::text(QStringLiteral("Network/WebSiteURL"),
                                 QStringLiteral("https://www.tessaly.com"))
        + QStringLiteral("/antimalware/mac/");
}

void AboutWindowController::windowDidLoad()
{
    m_webLinkButton->setTitle(productPageURL());
    m_webLinkButton->setUrl(productPageURL());

    AdwareScanner &scanner = AdwareScanner::instance();
    // Loading first means signatureData below reflects the rules just loaded rather than older
    // ones.
    scanner.loadSignatures();
    const QString aboutTitle = Utility::localizedString(QStringLiteral("AboutTitle"));
    m_titleLabel->setText(QStringLiteral("%1 %2").arg(aboutTitle, Utility::getAppVersion()));
    setWindowTitle(aboutTitle);
    m_copyrightLabel->setText(Utility::localizedString(QStringLiteral("AboutCopyright")));
    const SignatureDataPtr rules = scanner.signatureData();
    // With no rules loaded, the line reads the label, then 0, then empty parentheses.
    m_signatureLabel->setText(
        QStringLiteral("%1 %2 (%3)")
            .arg(Utility::localizedString(QStringLiteral("AboutSignatureFileVersion")))
            .arg(rules ? rules->loadedSigVersion() : 0)
            .arg(rules ? rules->loadedSigMofifiedDate() : QString()));
}
