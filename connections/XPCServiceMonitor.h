#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>

// The watchdog of the application's service connection: while a scan, a removal or a rules
// update with a callback runs, it asks the service for its state every ten seconds and logs a
// missing connection. Its timer lives in the agent's thread; start and stop may come from any
// thread (answers arrive on other threads).
class XPCServiceMonitor : public QObject
{
    Q_OBJECT

public:
    enum Function {
        StoppedFunction = -1,
        RulesUpdateFunction = 0,
        ScanFunction = 1,
        RemovalFunction = 2
    };
    static constexpr int IntervalMs = 10000;
    static const char *InterruptionLine;

    static XPCServiceMonitor &instance();

    // Nothing while a watchdog runs (its function stays).
    void start(int function);
    void stop();
    void watchdogTimerTick();
    void interruptionDetected();
    void statusCheckReply();

    int serviceFunction() const { return m_serviceFunction; }
    bool isRunning() const;
    QDateTime lastServiceReply() const;
    // Tests shorten the interval.
    void setInterval(int milliseconds);

private:
    XPCServiceMonitor();
    void runHere(std::function<void()> work);

    std::atomic<int> m_serviceFunction = StoppedFunction;
    QPointer<QTimer> m_watchdogTimer;
    int m_interval = IntervalMs;
    QDateTime m_lastServiceReply;
};
