#pragma once

#include <QDialog>

class QPlainTextEdit;

// The system-report window: the plain-text report of a new SystemReporter (or why the scanned
// root allows none), made again each time the window is shown so it is always fresh.
class SysReportWindowController : public QDialog
{
    Q_OBJECT
public:
    explicit SysReportWindowController(QWidget *parent = nullptr);

    // Loads the report and sets the window title.
    void windowDidLoad();
    // Gathers a new report into the text view and scrolls to its start.
    void loadReport();

    QPlainTextEdit *sysReportTextView() const { return m_sysReportTextView; }

private:
    void widenForFirstLine();

    QPlainTextEdit *m_sysReportTextView;
};
