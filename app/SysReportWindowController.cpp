#include "app/SysReportWindowController.h"

#include "base/Utility.h"
#include "report/SystemReporter.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

SysReportWindowController::SysReportWindowController(QWidget *parent)
    : QDialog(parent)
    , m_sysReportTextView(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("SysReportWindow"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_sysReportTextView);
    m_sysReportTextView->setReadOnly(true);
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
    m_sysReportTextView->setPlainText(SystemReporter().getReport());
    m_sysReportTextView->moveCursor(QTextCursor::Start);
    m_sysReportTextView->verticalScrollBar()->setValue(0);
    m_sysReportTextView->horizontalScrollBar()->setValue(0);
}
