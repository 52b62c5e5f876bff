/*
 * Gives tests one QCoreApplication for the whole process and a loop that processes events until a
 * condition holds, sleeping one millisecond between rounds.
 */
#include "QtTestLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

void ensureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    // These are static because QCoreApplication keeps referring to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "tessaly-tests";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // kept for the whole test program
}

bool runEventsUntil(const std::function<bool()> &condition, int safetyLimitMs)
{
    QDeadlineTimer deadline(safetyLimitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(1);
    }
    return true;
}
