#pragma once

#include "app/AttributedAlertLayout.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTextDocumentFragment>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QTextBrowser;

// An alert laid out like the standard one whose message and informative texts are read-only,
// selectable rich texts, so the information can carry a link. Answers 1000 + the index of the
// pressed button among the added ones, 0 for the default OK button. Laid out once, on the first
// run.
class NSAttributedAlert : public QDialog
{
    Q_OBJECT
public:
    explicit NSAttributedAlert(QWidget *parent = nullptr);

    // Message and informative texts with the two buttons, title "Tessaly Anti-Malware", run
    // modally. The first button is the default (Return) button; titles are used as given.
    static int showAttributedAlertPromptWithButtons(const QString &message,
                                                    const QTextDocumentFragment &information,
                                                    const QString &button1, const QString &button2);
    // The standard alert with the same arguments.
    static int showAlertPromptWithButtons(const QString &message, const QString &information,
                                          const QString &button1, const QString &button2);

    QImage icon() const { return m_icon; }
    void setIcon(const QImage &icon);
    QList<QPushButton *> buttons() const { return m_buttons; }
    void addButtonWithTitle(const QString &title);

    void setMessageText(const QString &text);
    void setMessageText(const QString &text, bool containsHtml);
    void setMessageAttributedText(const QTextDocumentFragment &text);
    void setInformativeText(const QString &text);
    void setInformativeText(const QString &text, bool containsHtml);
    void setInformativeAttributedText(const QTextDocumentFragment &text);
    void setAccessoryView(QWidget *view);
    QWidget *accessoryView() const { return m_accessoryView; }

    int runModal();
    // Shows the panel window-modal over the window and waits for a button; didEnd gets the
    // code too.
    int beginSheetModalForWindow(QWidget *window, const std::function<void(int)> &didEnd = {});

    // Presses a button (as a click does): stores the code and ends the panel.
    void selectButton(QAbstractButton *button);
    qint64 code() const { return m_code; }

    // Lays the panel out if it has not been yet (also done by runModal); the gallery and tests
    // call it to look at the panel without running it.
    void setupContentIfNeeded();
    // The geometry applied by the layout.
    const AttributedAlertLayout::Result &layoutResult() const { return m_layout; }
    QTextBrowser *messageView() const { return m_messageView; }
    QTextBrowser *informationView() const { return m_informationView; }
    QPushButton *defaultButton() const { return m_defaultButton; }
    QLabel *iconView() const { return m_iconView; }

    static double widthForString(const QString &text, const QFont &font);
    static double heightForString(const QTextDocument &document, double width);
    // Line breaks become "<br>", wrapped in a span in the view's font and point size (points, as
    // the desktop's screens are not 72 dots to the inch).
    static void setTextContentWithHtml(QTextBrowser *view, const QString &html);

public Q_SLOTS:
    // No close control: Escape and closing requests do not end the panel.
    void reject() override { }

private:
    QTextBrowser *makeTextView(const QFont &font);
    QPushButton *createButtonWithTitle(const QString &title, bool isKeyButton);
    double sizeToFitButton(QPushButton *button) const;
    void layout();
    void place(QWidget *widget, const QRectF &frame) const;

    QLabel *m_iconView;
    QTextBrowser *m_messageView;
    QTextBrowser *m_informationView;
    bool m_messageVisible = false;
    bool m_informationVisible = false;
    QPointer<QWidget> m_accessoryView;
    QPushButton *m_defaultButton;
    QList<QPushButton *> m_buttons;
    QImage m_icon;
    bool m_needsLayout = true;
    qint64 m_code = 0;
    AttributedAlertLayout::Result m_layout;
};
