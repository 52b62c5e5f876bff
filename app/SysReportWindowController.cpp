/*
 * Shows the system report in a read-only, fixed-width text view that does not wrap lines.
 * windowDidLoad loads the report and then sets the title. loadReport replaces the text, widens the
 * window so the report's first line fits, and scrolls back to the top left.
 */
#include "app/SysReportWindowController.h"

#include "base/Utility.h"
#include "report/SystemReporter.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

SysReportWindowController::SysReportWindowController(QWidget *parent)
    : QDialog(parent)
    , m_sysReportTextView(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("SysReportWindow"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addWidget(m_sysReportTextView);
    m_sysReportTextView->setReadOnly(true);
    // Without wrapping, columns stay aligned and long lines scroll sideways.
    m_sysReportTextView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_sysReportTextView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    resize(640, 520);
}

void SysReportWindowController::windowDidLoad()
{
    loadReport();
    setWindowTitle(Utility::localizedString(QStringLiteral("SystemReportTitle")));
}

void SysReportWindowController::loadReport()
{
    m_sysReportTextView->setPlainText(SystemReporter::reportOrRootProblem());
    widenForFirstLine();
    // Setting new text can leave the view scrolled, so the cursor and both scroll bars go back to
    // the start.
    m_sysReportTextView->moveCursor(QTextCursor::Start);
    m_sysReportTextView->verticalScrollBar()->setValue(0);
    m_sysReportTextView->horizontalScrollBar()->setValue(0);
}

void SysReportWindowController::widenForFirstLine()
{
    // The first line (title, version and date) says what the report is: it is shown whole, as
    // far as the screen allows; longer lines below it scroll.
    QPlainTextEdit *view = m_sysReportTextView;
    const QString firstLine = view->document()->firstBlock().text();
    const int text = QFontMetrics(view->font()).horizontalAdvance(firstLine);
    const QMargins margins = layout()->contentsMargins();
    // Adds what surrounds the text: the layout's side margins, the frame on both sides, a vertical
    // scroll bar's width, the document margin on both sides and 2 spare pixels.
    const int around = margins.left() + margins.right() + 2 * view->frameWidth()
        + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view)
        + 2 * int(std::ceil(view->document()->documentMargin())) + 2;
    int wanted = text + around;
    // Never wider than the screen's usable width.
    if (const QScreen *display = screen())
        wanted = qMin(wanted, display->availableGeometry().width());
    // Only grows: a window that is already wider, or that the user widened, keeps its width when
    // the report is loaded again.
    if (wanted > width())
        resize(wanted, height());
}
