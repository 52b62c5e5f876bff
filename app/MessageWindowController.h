#pragma once

#include "app/ModalSheetWindowController.h"
#include "app/TouchBarProvider.h"
#include "app/URLLink.h"

#include <optional>

class QLabel;
class QPushButton;
class TouchBarStrip;
class WebLinkButton;

// The message sheet: a subject, a message, an optional link, and either Close alone or OK and
// Cancel. OK ends it with 1, Close and Cancel with 0.
class MessageWindowController : public ModalSheetWindowController, public TouchBarProvider
{
    Q_OBJECT
public:
    explicit MessageWindowController(QWidget *parent = nullptr);

    void setTitle(const QString &title) { m_title = title; }
    void setMessage(const QString &message) { m_message = message; }
    void setUrlLink(const std::optional<URLLink> &link) { m_urlLink = link; }
    void setOkCancelMode(bool mode) { m_okCancelMode = mode; }
    void setTouchBarContext(int context) { m_touchBarContext = context; }

    // Fills the sheet from the properties; call once they are set.
    void windowDidLoad();

    int touchBarContext() const override { return m_touchBarContext; }
    QObject *touchBarResponder() override { return this; }

    QLabel *subjectTextField() const { return m_subjectTextField; }
    QLabel *messageTextField() const { return m_messageTextField; }
    WebLinkButton *webLinkButton() const { return m_webLinkButton; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *closeButton() const { return m_closeButton; }
    TouchBarStrip *touchBarStrip() const { return m_touchBarStrip; }

public Q_SLOTS:
    void clickOKButton(QObject *sender = nullptr);
    void clickCloseButton(QObject *sender = nullptr);
    void clickCancelButton(QObject *sender = nullptr);

private:
    QString m_title;
    QString m_message;
    std::optional<URLLink> m_urlLink;
    bool m_okCancelMode = false;
    int m_touchBarContext = 3;
    QLabel *m_subjectTextField;
    QLabel *m_messageTextField;
    WebLinkButton *m_webLinkButton;
    QPushButton *m_okButton;
    QPushButton *m_closeButton;
    TouchBarStrip *m_touchBarStrip;
};
