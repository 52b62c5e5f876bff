#pragma once

#include "app/ModalSheetWindowController.h"
#include "app/TouchBarProvider.h"

#include <QStringList>

class QLabel;
class QPushButton;
class TouchBarStrip;
class WebLinkButton;

// The sheet after a removal: a link for problems that remain, and, when some moves failed, a
// red notice and a button that opens the scan log. OK ends it with 1, the Touch Bar's Close
// with 0.
class AdwareRemovalFollowUpWindowController : public ModalSheetWindowController,
                                              public TouchBarProvider
{
    Q_OBJECT
public:
    // Added to the height when the failure notice shows.
    static constexpr int errorNoticeHeight = 20;

    explicit AdwareRemovalFollowUpWindowController(QWidget *parent = nullptr);

    void setErrorQuarantineFileArray(const QStringList &paths) { m_errorPaths = paths; }
    QStringList errorQuarantineFileArray() const { return m_errorPaths; }
    void windowDidLoad();
    static QString supportArticleURL();

    int touchBarContext() const override { return 4; }
    QObject *touchBarResponder() override { return this; }

    WebLinkButton *notSolvedWebLink() const { return m_notSolvedWebLink; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *openLogFileButton() const { return m_openLogFileButton; }
    QLabel *quarantineErrorText() const { return m_quarantineErrorText; }

public Q_SLOTS:
    void clickOKButton(QObject *sender = nullptr);
    void clickOpenLogFileButton(QObject *sender = nullptr);
    void clickCancelButton(QObject *sender = nullptr);

private:
    QStringList m_errorPaths;
    WebLinkButton *m_notSolvedWebLink;
    QPushButton *m_okButton;
    QPushButton *m_openLogFileButton;
    QLabel *m_quarantineErrorText;
    TouchBarStrip *m_touchBarStrip;
};
