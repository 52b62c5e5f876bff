/*
 * Shows a modal alert: a bold message, smaller informative text (plain, HTML or a rich fragment),
 * an optional icon and accessory view, and a row of buttons. Setters only store content and mark
 * parts visible; the first run lays everything out through AttributedAlertLayout, which returns
 * frames counted from the bottom that place turns into widget geometry. A click records
 * firstButtonCode plus the button's index, or 0 for the built-in OK, and ends the dialog; runModal
 * and beginSheetModalForWindow both return that code.
 */
#include "app/NSAttributedAlert.h"

#include "app/AlertButton.h"
#include "app/AppIcon.h"
#include "base/Utility.h"

#include <QAbstractTextDocumentLayout>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

namespace {
const QString panelTitle = QStringLiteral("Tessaly Anti-Malware");
}

NSAttributedAlert::NSAttributedAlert(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_iconView(new QLabel(this))
{
    resize(int(AttributedAlertLayout::initialContentWidth),
           int(AttributedAlertLayout::initialContentHeight));
    setIcon(AppIcon::image(int(AttributedAlertLayout::iconSize)));

    QFont messageFont = font();
    messageFont.setBold(true);
    m_messageView = makeTextView(messageFont);
    // For example a 13 pt regular font gives 11 pt informative text.
    QFont informationFont = font();
    // The informative text is the small system size, which stands to the regular one as 11 to 13.
    informationFont.setPointSizeF(informationFont.pointSizeF() * 11 / 13);
    m_informationView = makeTextView(informationFont);

    // The built-in OK is made the key button but kept out of m_buttons, so it records 0 and shows
    // only when layout gives it a frame.
    m_defaultButton = createButtonWithTitle(Utility::localizedString(QStringLiteral("OK")), true);
    m_defaultButton->hide();
}

QTextBrowser *NSAttributedAlert::makeTextView(const QFont &font)
{
    auto *view = new QTextBrowser(this);
    view->setFont(font);
    view->document()->setDefaultFont(font);
    // No margin, so the height measured by heightForString, which also zeroes it, matches the
    // shown text.
    view->document()->setDocumentMargin(0);
    view->setFrameShape(QFrame::NoFrame);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    view->setFocusPolicy(Qt::NoFocus);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    // Links never navigate inside the view; a clicked link opens outside it, and only when
    // Utility::isURL accepts it.
    view->setOpenLinks(false);
    connect(view, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (Utility::isURL(url.toString()))
            Utility::openURL(url);
    });
    // Hidden until layout places it; a part given no frame stays hidden.
    view->hide();
    return view;
}

int NSAttributedAlert::showAttributedAlertPromptWithButtons(
    const QString &message, const QTextDocumentFragment &information, const QString &button1,
    const QString &button2)
{
    // The first button answers firstButtonCode, the second one more.
    NSAttributedAlert alert;
    alert.setMessageText(message);
    alert.setInformativeAttributedText(information);
    alert.addButtonWithTitle(button1);
    alert.addButtonWithTitle(button2);
    alert.setWindowTitle(panelTitle);
    return alert.runModal();
}

int NSAttributedAlert::showAlertPromptWithButtons(const QString &message,
                                                  const QString &information,
                                                  const QString &button1, const QString &button2)
{
    return Utility::showAlertPromptWithButtons(message, information, button1, button2);
}

void NSAttributedAlert::setIcon(const QImage &icon)
{
    m_icon = icon;
    m_iconView->setPixmap(icon.isNull() ? QPixmap() : QPixmap::fromImage(icon));
}

void NSAttributedAlert::addButtonWithTitle(const QString &title)
{
    m_buttons.append(createButtonWithTitle(title, m_buttons.isEmpty()));
}

QPushButton *NSAttributedAlert::createButtonWithTitle(const QString &title, bool isKeyButton)
{
    auto *button = new AlertButton(title, this);
    // The 80 width is provisional: sizeToFitButton sets it to text width plus padding, keeping
    // buttonHeight.
    button->setGeometry(0, 0, 80, int(AttributedAlertLayout::buttonHeight));
    button->setAutoDefault(false);
    button->setDefault(isKeyButton);
    connect(button, &QPushButton::clicked, this, [this, button] { selectButton(button); });
    sizeToFitButton(button);
    return button;
}

double NSAttributedAlert::widthForString(const QString &text, const QFont &font)
{
    return float(QFontMetricsF(font).horizontalAdvance(text));
}

double NSAttributedAlert::heightForString(const QTextDocument &document, double width)
{
    // Measured on a clone, so setting the width does not reflow the shown view; the height rounds
    // up to whole pixels.
    std::unique_ptr<QTextDocument> copy(document.clone());
    copy->setDocumentMargin(0);
    copy->setTextWidth(width);
    return float(std::ceil(copy->documentLayout()->documentSize().height()));
}

double NSAttributedAlert::sizeToFitButton(QPushButton *button) const
{
    const double width = float(widthForString(button->text(), button->font())
                               + AttributedAlertLayout::buttonPadding);
    // The width rounds up so the text fits, e.g. 70.2 becomes 71, while the caller gets the
    // unrounded 70.2.
    button->resize(int(std::ceil(width)), button->height());
    return width;
}

void NSAttributedAlert::setMessageText(const QString &text)
{
    m_messageView->setPlainText(text);
    m_messageVisible = true;
}

void NSAttributedAlert::setMessageText(const QString &text, bool containsHtml)
{
    if (!containsHtml)
        return setMessageText(text);
    setTextContentWithHtml(m_messageView, text);
    m_messageVisible = true;
}

void NSAttributedAlert::setMessageAttributedText(const QTextDocumentFragment &text)
{
    // Clearing first makes each setter replace, not append to, earlier text.
    m_messageView->clear();
    m_messageView->textCursor().insertFragment(text);
    m_messageVisible = true;
}

void NSAttributedAlert::setInformativeText(const QString &text)
{
    m_informationView->setPlainText(text);
    m_informationVisible = true;
}

void NSAttributedAlert::setInformativeText(const QString &text, bool containsHtml)
{
    if (!containsHtml)
        return setInformativeText(text);
    setTextContentWithHtml(m_informationView, text);
    m_informationVisible = true;
}

void NSAttributedAlert::setInformativeAttributedText(const QTextDocumentFragment &text)
{
    m_informationView->clear();
    QTextCursor cursor(m_informationView->document());
    cursor.insertFragment(text);
    m_informationVisible = true;
}

void NSAttributedAlert::setTextContentWithHtml(QTextBrowser *view, const QString &html)
{
    QString text = html;
    // HTML ignores raw newlines, so each becomes a line break; the span then applies the view's
    // font, its size cut to whole points (10.5 becomes 10).
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    const QFont font = view->font();
    view->setHtml(QStringLiteral("<span style=\"font-family:'%1'; font-size:%2pt;\">%3</span>")
                      .arg(font.family())
                      .arg(int(font.pointSizeF()))
                      .arg(text));
}

void NSAttributedAlert::setAccessoryView(QWidget *view)
{
    // An earlier accessory is detached, so the alert no longer owns it.
    if (m_accessoryView && m_accessoryView != view)
        m_accessoryView->setParent(nullptr);
    m_accessoryView = view;
    if (view) {
        view->setParent(this);
        // Its size now is what layout reserves for it, so size it before the alert runs.
        view->hide();
    }
}

void NSAttributedAlert::setupContentIfNeeded()
{
    // None of the setters sets m_needsLayout, so content changed after the first layout is not
    // laid out again.
    if (m_needsLayout)
        layout();
}

void NSAttributedAlert::place(QWidget *widget, const QRectF &frame) const
{
    // Frames count y upward from the bottom of the content. Edges are rounded, so frames that
    // share an edge (the buttons of the row) stay edge to edge rather than overlap.
    const double contentHeight = m_layout.contentSize.height();
    // For example, with content 200 high, a frame at y 20 and 30 high gets its top at 200 - 20 -
    // 30 = 150.
    widget->setGeometry(
        QRectF(frame.x(), contentHeight - frame.y() - frame.height(), frame.width(), frame.height())
            .toRect());
    widget->show();
}

void NSAttributedAlert::layout()
{
    m_needsLayout = false;
    AttributedAlertLayout::Input input;
    input.iconSize = m_icon.isNull() ? std::nullopt : std::optional<QSizeF>(m_icon.size());
    input.messageVisible = m_messageVisible;
    input.informationVisible = m_informationVisible;
    // Heights are asked as functions of width so layout measures the text at the width it picks.
    input.messageHeight
        = [this](double width) { return heightForString(*m_messageView->document(), width); };
    input.informationHeight
        = [this](double width) { return heightForString(*m_informationView->document(), width); };
    if (m_accessoryView)
        input.accessorySize = QSizeF(m_accessoryView->size());
    for (QPushButton *button : std::as_const(m_buttons))
        input.buttonSizes.append(QSizeF(sizeToFitButton(button), button->height()));
    input.defaultButtonSize = QSizeF(m_defaultButton->size());
    m_layout = AttributedAlertLayout::layout(input);

    setFixedSize(m_layout.contentSize.toSize());
    if (m_layout.iconFrame)
        place(m_iconView, *m_layout.iconFrame);
    else
        m_iconView->hide();
    if (m_layout.messageFrame)
        place(m_messageView, *m_layout.messageFrame);
    else
        m_messageView->hide();
    if (m_layout.informationFrame)
        place(m_informationView, *m_layout.informationFrame);
    else
        m_informationView->hide();
    if (m_accessoryView && m_layout.accessoryFrame)
        place(m_accessoryView, *m_layout.accessoryFrame);
    if (m_layout.defaultButtonFrame)
        place(m_defaultButton, *m_layout.defaultButtonFrame);
    // buttonFrames holds one frame per button, in the order added.
    for (qsizetype index = 0; index < m_buttons.size(); ++index)
        place(m_buttons[index], m_layout.buttonFrames[index]);
    // Focus goes to the first added button, or to the built-in OK when there is none.
    QPushButton *first = m_buttons.isEmpty() ? m_defaultButton : m_buttons.first();
    first->setFocus();
}

void NSAttributedAlert::selectButton(QAbstractButton *button)
{
    const qsizetype index = m_buttons.indexOf(static_cast<QPushButton *>(button));
    // A button not in m_buttons, the built-in OK, gives index -1 and code 0; the second added
    // button gives firstButtonCode + 1.
    m_code = index < 0 ? 0 : AttributedAlertLayout::firstButtonCode + index;
    done(int(m_code));
    hide();
}

int NSAttributedAlert::runModal()
{
    setupContentIfNeeded();
    exec();
    return int(m_code);
}

int NSAttributedAlert::beginSheetModalForWindow(QWidget *window,
                                                const std::function<void(int)> &didEnd)
{
    setupContentIfNeeded();
    if (window) {
        // Like a sheet: parented to the window with the sheet flag and blocking only that window.
        setParent(window, windowFlags() | Qt::Sheet);
        setWindowModality(Qt::WindowModal);
    }
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    open();
    // open returns at once for a window-modal dialog, so the local loop blocks until finished; the
    // wait is skipped when the alert did not show.
    if (isVisible())
        loop.exec();
    if (didEnd)
        didEnd(int(m_code));
    return int(m_code);
}
