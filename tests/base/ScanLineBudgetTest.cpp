/*
 * Checks the per-scan cap on log lines about scanned items. Between begin and end, admit lets
 * through the first linesPerKind lines of each kind and at most linesPerScan lines in all. The
 * installed message filter drops what admit refuses and writes one summary line when the scan
 * ends, giving the dropped count for each kind. Only the thread that began the scan, and threads
 * that carry its log scope, spend from the budget.
 */
#include "base/ScanLineBudget.h"

#include "LogCapture.h"
#include "base/SystemLogger.h"
#include "base/ThreadLogScope.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>
#include <thread>

namespace {
Q_LOGGING_CATEGORY(lcNoisyItems, "tessaly.test.noisyitems")
} // namespace

TEST(ScanLineBudget, AScanWritesTheFirstLinesOfEachKindAndCountsTheRestInOneLine)
{
    const LogCapture log;
    // In front of the capture, as programs put it in front of their own handler.
    ScanLineBudget::installMessageFilter();
    // From here to end(), lines logged on this thread count against the budget.
    ScanLineBudget::instance().begin();
    for (int i = 0; i < 1000; ++i)
        qCWarning(lcNoisyItems) << "noisy item" << i;
    for (int i = 0; i < 3; ++i)
        qWarning() << "a rule item's own problem" << i;
    for (int i = 0; i < 500; ++i)
        SystemLogger::instance().warnOfScannedItem("test members", "member %d passed over", i);
    qCritical() << "an error about an item";
    SystemLogger::instance().warn("a move of root's own");
    ScanLineBudget::instance().end();
    // After end() nothing is counted, so this line is written.
    qCWarning(lcNoisyItems) << "noisy item after the scan";

    const QStringList lines = log.lines();
    // The filter also matches the line written after the scan, hence the +1. Of the 1000 lines,
    // the summary reports 980 as dropped, which fits linesPerKind being 20.
    EXPECT_EQ(lines.filter("noisy item ").size(), ScanLineBudget::linesPerKind + 1);
    EXPECT_EQ(lines.filter("noisy item after the scan").size(), 1);
    EXPECT_EQ(lines.filter("a rule item's own problem").size(), 3);
    EXPECT_EQ(lines.filter(" passed over").size(), ScanLineBudget::linesPerKind);
    EXPECT_EQ(lines.filter("an error about an item").size(), 1);
    EXPECT_EQ(lines.filter("a move of root's own").size(), 1);
    // The summary counts only dropped lines, 980 plus 480, grouped by kind.
    EXPECT_EQ(lines
                  .filter("Not written: 1460 more lines about the scanned items "
                          "(tessaly.test.noisyitems: 980, test members: 480)")
                  .size(),
              1)
        << lines.join('\n').toStdString();
}

TEST(ScanLineBudget, ManyKindsShareOneBoundPerScan)
{
    ScanLineBudget &budget = ScanLineBudget::instance();
    budget.begin();
    qint64 admitted = 0;
    // 50 kinds of 30 lines each would pass far more than linesPerScan per kind. The exact total
    // admitted shows the scan-wide bound is the one that applies.
    for (int kind = 0; kind < 50; ++kind) {
        for (int line = 0; line < 30; ++line)
            admitted += budget.admit(QString::number(kind)) ? 1 : 0;
    }
    EXPECT_EQ(admitted, ScanLineBudget::linesPerScan);
    budget.end();
    EXPECT_TRUE(budget.admit(QStringLiteral("0"))) << "outside a scan every line is written";
    // A new scan starts from nothing.
    budget.begin();
    EXPECT_TRUE(budget.admit(QStringLiteral("0")));
    budget.end();
}

// The budget is the scan's: a move served beside it on another thread writes every line, while
// the scan's own worker threads count against it.
TEST(ScanLineBudget, OnlyTheScansOwnThreadsCountAgainstIt)
{
    ScanLineBudget &budget = ScanLineBudget::instance();
    // The scan begins on its own thread, so the budget belongs to that thread and not to the
    // test's main thread.
    std::thread scan([&budget] {
        budget.begin();
        // Twice the scan bound, spread over 20 kinds, uses up the whole budget.
        for (int line = 0; line < 2 * ScanLineBudget::linesPerScan; ++line)
            budget.admit(QString::number(line % 20));
        qint64 workersAdmitted = 0;
        // carry wraps the worker's function so the new thread counts against the scan that started
        // it.
        std::thread worker(ThreadLogScope::carry([&] {
            for (int line = 0; line < 50; ++line)
                workersAdmitted += budget.admit(QStringLiteral("worker")) ? 1 : 0;
        }));
        worker.join();
        EXPECT_EQ(workersAdmitted, 0) << "the scan's budget is spent";

        qint64 moveAdmitted = 0;
        // A plain thread carries no scan scope, so all of its lines are admitted even while the
        // scan's budget is spent.
        std::thread move([&] {
            for (int line = 0; line < 300; ++line)
                moveAdmitted += budget.admit(QStringLiteral("move")) ? 1 : 0;
        });
        move.join();
        EXPECT_EQ(moveAdmitted, 300);
        budget.end();
    });
    scan.join();
}
