#pragma once

#include <QPushButton>

// A borderless button that looks like a blue, underlined hyperlink and opens its address with
// the default application. A title that is a web address is its own address.
class WebLinkButton : public QPushButton
{
    Q_OBJECT
public:
    explicit WebLinkButton(const QString &title = {}, QWidget *parent = nullptr);

    QString url() const { return m_url; }
    // Also the tool tip.
    void setUrl(const QString &url);
    void setTitle(const QString &title);

    // Opens the address when it is set and is a web address; otherwise nothing.
    void openLink();

private:
    void setButtonTitle(const QString &title, const QString &hexColor);

    QString m_url;
};
