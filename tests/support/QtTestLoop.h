#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Qt needs an application object for event loops and network access; tests that use them call
// this first. The object lives until the test program ends.
void ensureCoreApplication();

// Runs the event loop until the condition holds; false when the safety limit ran out first
// (a guard against a hanging test, not a timing check).
bool runEventsUntil(const std::function<bool()> &condition, int safetyLimitMs = 60000);

// Collects every Qt log message while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    QString text() const { return lines().join(QLatin1Char('\n')); }
};
