/*
 * While a service function is active, a repeating timer fires, and on each tick the monitor asks
 * the scan agent for the service's state. When that check fails, it writes a fixed interruption
 * line to the system log and to the logging category. All timer and state changes pass through
 * runHere, which runs them directly on the monitor's thread or queues them there. This lets start,
 * stop, setInterval and statusCheckReply be called from any thread.
 */
#include "connections/XPCServiceMonitor.h"

#include "base/SystemLogger.h"
#include "connections/AdwareScanAgent.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

Q_LOGGING_CATEGORY(lcServiceMonitor, "tessaly.connections.monitor")

const char *XPCServiceMonitor::InterruptionLine = "*** XPC service interruption detected ***";

XPCServiceMonitor::XPCServiceMonitor()
{
    // Moves to the application's thread so that queued work and the timer run there. Without an
    // application instance, the object stays in the constructing thread.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

XPCServiceMonitor &XPCServiceMonitor::instance()
{
    // Allocated on the heap and never deleted, so no destructor runs at exit.
    static XPCServiceMonitor *monitor = new XPCServiceMonitor;
    return *monitor;
}

void XPCServiceMonitor::runHere(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void XPCServiceMonitor::start(int function)
{
    runHere([this, function] {
        // A second start while the timer exists is ignored and keeps the earlier function.
        if (m_watchdogTimer)
            return;
        m_watchdogTimer = new QTimer(this);
        m_watchdogTimer->setInterval(m_interval);
        connect(m_watchdogTimer.data(), &QTimer::timeout, this,
                &XPCServiceMonitor::watchdogTimerTick);
        m_watchdogTimer->start();
        // Set inside the work that runHere may queue, so a caller on another thread can still see
        // isRunning false until that work has run.
        m_serviceFunction = function;
    });
}

void XPCServiceMonitor::stop()
{
    runHere([this] {
        if (m_watchdogTimer) {
            m_watchdogTimer->stop();
            // deleteLater frees the timer later, but the QPointer is cleared right away, so a
            // following start creates a new timer.
            m_watchdogTimer->deleteLater();
        }
        m_watchdogTimer = nullptr;
        m_serviceFunction = StoppedFunction;
    });
}

bool XPCServiceMonitor::isRunning() const
{
    return m_serviceFunction != StoppedFunction;
}

void XPCServiceMonitor::watchdogTimerTick()
{
    if (!AdwareScanAgent::instance().checkServiceState())
        interruptionDetected();
}

void XPCServiceMonitor::interruptionDetected()
{
    SystemLogger::instance().error("%s", InterruptionLine);
    qCWarning(lcServiceMonitor) << InterruptionLine;
}

void XPCServiceMonitor::statusCheckReply()
{
    runHere([this] { m_lastServiceReply = QDateTime::currentDateTime(); });
}

QDateTime XPCServiceMonitor::lastServiceReply() const
{
    return m_lastServiceReply;
}

void XPCServiceMonitor::setInterval(int milliseconds)
{
    runHere([this, milliseconds] {
        // Kept even when no timer exists, so the next start uses the new interval.
        m_interval = milliseconds;
        if (m_watchdogTimer)
            m_watchdogTimer->setInterval(milliseconds);
    });
}
