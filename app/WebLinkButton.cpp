/*
 * Makes a push button look and act like a hyperlink. setTitle restyles it, and a click calls
 * openLink, which opens the stored address through Utility.
 */
#include "app/WebLinkButton.h"

#include "app/ColorExtensions.h"
#include "base/Utility.h"

#include <QUrl>

namespace {
const QString linkColor = QStringLiteral("0000FF");
}

WebLinkButton::WebLinkButton(const QString &title, QWidget *parent)
    : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setTitle(title);
    connect(this, &QPushButton::clicked, this, &WebLinkButton::openLink);
    // A title that passes Utility::isURL also becomes the address and the tool tip.
    if (m_url.isEmpty() && Utility::isURL(title))
        setUrl(title);
}

void WebLinkButton::setUrl(const QString &url)
{
    m_url = url;
    setToolTip(url);
}

void WebLinkButton::setTitle(const QString &title)
{
    setButtonTitle(title, linkColor);
    // adjustSize shrinks the button to fit the new text.
    adjustSize();
}

void WebLinkButton::setButtonTitle(const QString &title, const QString &hexColor)
{
    setText(title);
    setFlat(true);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    const QColor color = ColorExtensions::colorWithHexString(hexColor).toQColor();
    // The stylesheet removes the frame, padding and background and left-aligns the text, so only
    // the underlined, coloured title shows.
    setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; "
                                 "padding: 0px; background: transparent; }")
                      .arg(color.name()));
}

void WebLinkButton::openLink()
{
    if (m_url.isEmpty() || !Utility::isURL(m_url))
        return;
    // "www." addresses have no scheme; the web is meant.
    const QString address
        = m_url.startsWith(QLatin1String("www.")) ? QStringLiteral("https://") + m_url : m_url;
    Utility::openURL(QUrl(address));
}
